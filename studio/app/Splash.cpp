/*
 * Shows the start-up splash from its own thread through one shared object. CreateInstance hands
 * out that object, and Init copies the texts, starts the thread and waits until the window is up
 * or the thread has ended. Status calls then reach the presenter under m_section, until Close
 * makes it quit, joins the thread and deletes it. One count tracks users of the splash and closes
 * it at zero; a second one keeps the object itself alive, so the log can outlast the window.
 */
#include "studio/app/Splash.h"

#include <new>

#include "platform/ui/User.h"
#include "platform/win32/Printf.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/String.h"

namespace {

// Read on the splash thread when it starts, so a factory set after Init has no effect on that
// splash. Null selects CreateSplashWindow.
std::atomic<SplashPresenterFactory> g_presenterFactory{nullptr};

// The factory's lock and the one instance.
struct InstanceState {
  CRITICAL_SECTION section;
  CQBPMSplash* instance = nullptr;
  InstanceState() { InitializeCriticalSection(&section); }
};

// The local static is initialised once even if two threads arrive together, so the section is
// ready before its first use.
InstanceState& State() {
  static InstanceState state;
  return state;
}

std::u16string Copy(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// The version line: a format with one text conversion is filled with the
// version text; any other format is shown as it stands, so a format that
// asks for more arguments never reads what is not there.
std::u16string VersionLine(const WCHAR* format, const WCHAR* version) {
  if (!format) return {};
  int conversions = 0;
  bool onlyText = true;
  for (const WCHAR* p = format; *p;) {
    if (*p++ != u'%') continue;
    FormatSpec spec;
    p = ParseFormatSpec(p, &spec);
    // A specification that takes no argument does not count as a conversion.
    if (spec.arg == FormatArg::None) continue;
    ++conversions;
    // A width or precision taken from the arguments would use up a further one, and only the
    // version text is passed.
    if (spec.arg != FormatArg::WideString || spec.widthFromArg || spec.precisionFromArg) onlyText = false;
  }
  // "%d.%d" has two conversions, so it is returned unchanged.
  if (conversions != 1 || !onlyText) return format;
  Quelbrook::String line;
  line.Format(format, version ? version : u"");
  return line.GetString();
}

// The factory is a static object, so its Release only counts and does not delete.
class SplashFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }
  ULONG Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refCount)); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return CQBPMSplash::CreateInstance(outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  volatile LONG m_refCount = 1;
};

SplashFactory g_factory;

}  // namespace

void SetSplashPresenterFactory(SplashPresenterFactory factory) { g_presenterFactory.store(factory); }

IClassFactory* CQBPMSplash::GetFactory() { return &g_factory; }

// Repeated calls succeed without registering again.
HRESULT RegisterSplashFactory() {
  if (GetClassRegistry().Find(CLSID_CQBPMSplash) == &g_factory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBPMSplash, &g_factory);
}

// Drops the pointer without releasing the object. The old splash lives on, and its destructor
// leaves a newer instance in place because it compares with `this` first.
void ForgetSplashInstanceForTesting() {
  InstanceState& state = State();
  EnterCriticalSection(&state.section);
  state.instance = nullptr;
  LeaveCriticalSection(&state.section);
}

HRESULT CQBPMSplash::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (IsEqualIID(iid, IID_IClassFactory)) {
    g_factory.AddRef();
    *object = static_cast<IClassFactory*>(&g_factory);
    return S_OK;
  }
  if (!IsEqualIID(iid, IID_IQBPMSplash)) return E_NOINTERFACE;
  InstanceState& state = State();
  EnterCriticalSection(&state.section);
  // The lock is left before the wait, so a requester held up by a running Init does not block
  // others that need the section.
  if (CQBPMSplash* existing = state.instance) {
    existing->AddRef();
    LeaveCriticalSection(&state.section);
    // Init publishes the finished object; it always finishes.
    WaitForSingleObject(existing->m_initialisedEvent, INFINITE);
    *object = static_cast<IQBPMSplash*>(existing);
    return S_OK;
  }
  // With the non-throwing form, running out of memory comes back as null and the section is still
  // left. The new object gets no AddRef here, so its starting counts have to cover the caller's
  // reference.
  CQBPMSplash* created = new (std::nothrow) CQBPMSplash();
  if (!created) {
    LeaveCriticalSection(&state.section);
    return E_OUTOFMEMORY;
  }
  state.instance = created;
  LeaveCriticalSection(&state.section);
  *object = static_cast<IQBPMSplash*>(created);
  return S_OK;
}

// Until Init runs, a second requester must not wait: the initialised event
// starts set and Init resets it while it works.
CQBPMSplash::CQBPMSplash() : m_initialisedEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  InitializeCriticalSection(&m_section);
}

// Close must come first: it joins the thread that uses these members and still needs m_section.
// The event and the section go last.
CQBPMSplash::~CQBPMSplash() {
  Close();
  Wait();
  InstanceState& state = State();
  EnterCriticalSection(&state.section);
  if (state.instance == this) state.instance = nullptr;
  LeaveCriticalSection(&state.section);
  CloseHandle(m_initialisedEvent);
  DeleteCriticalSection(&m_section);
}

HRESULT CQBPMSplash::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBPMSplash)) {
    AddRef();
    *object = static_cast<IQBPMSplash*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQBPMSplash::AddRef() {
  InterlockedIncrement(&m_splashUsers);
  return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

// With both counts at 2, one Hide leaves 1 user and 2 references. The next Release reaches 0 users
// and closes the splash with 1 reference left; the last takes the users to -1, so it does not
// close again, and deletes the object.
ULONG CQBPMSplash::Release() {
  if (InterlockedDecrement(&m_splashUsers) == 0) Close();
  LONG n = InterlockedDecrement(&m_refCount);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CQBPMSplash::Init(HMODULE module, UINT resourceId, const WCHAR* logFolder, const WCHAR* versionFormat,
                          const WCHAR* versionText, const WCHAR* thirdText, const WCHAR* fourthText,
                          const WCHAR* firstSmallText, const WCHAR* secondSmallText, const WCHAR* imageName,
                          COLORREF textColour) {
  // Only the first call does the work; later calls return at once and their arguments are ignored.
  if (m_initialised.exchange(true)) return S_OK;
  ResetEvent(m_initialisedEvent);
  m_module = module;
  m_resourceId = resourceId;
  if (logFolder && *logFolder) m_log.Start(logFolder);
  // The texts are copied so the caller's buffers need not outlive this call, and before the thread
  // starts because RunSplash reads them.
  m_texts.versionLine = VersionLine(versionFormat, versionText);
  m_thirdText = Copy(thirdText);
  m_fourthText = Copy(fourthText);
  m_texts.firstSmall = Copy(firstSmallText);
  m_texts.secondSmall = Copy(secondSmallText);
  m_texts.imageName = Copy(imageName);
  m_textColour = textColour;

  m_splashReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  m_splashThread = m_splashReady ? CreateThread(nullptr, 0, &CQBPMSplash::SplashRoutine, this, 0, &id) : nullptr;
  if (m_splashThread) {
    // The thread signals readiness once its window is up, or ends when the
    // window cannot be made: either way start-up goes on.
    HANDLE waits[2] = {m_splashReady, m_splashThread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  }
  // The thread signals this event once, before Run, so after either wake-up it no longer needs the
  // handle.
  if (m_splashReady) CloseHandle(m_splashReady);
  m_splashReady = nullptr;
  // Set even when no splash could be shown; otherwise a second requester in CreateInstance would
  // wait forever.
  SetEvent(m_initialisedEvent);
  return S_OK;
}

DWORD CQBPMSplash::SplashRoutine(LPVOID self) {
  SetCurrentThreadName("splash");
  static_cast<CQBPMSplash*>(self)->RunSplash();
  return 0;
}

void CQBPMSplash::RunSplash() {
  SplashPresenterFactory factory = g_presenterFactory.load();
  ISplashPresenter* presenter = factory ? factory() : CreateSplashWindow();
  if (!presenter) return;
  // A presenter that fails here is not published, so this thread deletes it. Once published, it
  // belongs to Close.
  if (!presenter->Create(m_module, m_texts, m_textColour)) {
    presenter->Destroy();
    delete presenter;
    return;
  }
  // SetParent may have run before the window existed. Sharing the section means either it finds
  // the presenter or this code finds the stored owner.
  EnterCriticalSection(&m_section);
  m_presenter = presenter;
  if (m_owner) presenter->SetOwner(m_owner);
  LeaveCriticalSection(&m_section);
  // Set before the event, so a status sent as soon as Init returns finds the window.
  m_hasWindow.store(true);
  SetEvent(m_splashReady);
  presenter->Run();
  // Cleared before Destroy, so callers that test it afterwards skip the window; m_presenter stays
  // set until Close.
  m_hasWindow.store(false);
  presenter->Destroy();
}

// The previous owner comes from the presenter if there is one, otherwise from the stored value.
HWND CQBPMSplash::SetParent(HWND window) {
  EnterCriticalSection(&m_section);
  HWND previous = m_owner;
  m_owner = window;
  if (m_presenter) previous = m_presenter->SetOwner(window);
  LeaveCriticalSection(&m_section);
  return previous;
}

// A null text or no destination flag is a successful no-op. Without a window the splash part is
// dropped, but the log part still runs.
HRESULT CQBPMSplash::AddStatus(const WCHAR* text, const WCHAR* prefix, DWORD flags) {
  if (!text || (flags & (kStatusToSplash | kStatusToLog)) == 0) return S_OK;
  if (flags & kStatusToSplash) {
    EnterCriticalSection(&m_section);
    if (m_presenter && m_hasWindow.load()) m_presenter->PostStatus(text);
    LeaveCriticalSection(&m_section);
  }
  if (flags & kStatusToLog) m_log.Add(text, prefix);
  return S_OK;
}

// The reference count is untouched, so the caller still holds the object and must release it.
LONG CQBPMSplash::Hide() {
  LONG n = InterlockedDecrement(&m_splashUsers);
  if (n == 0) Close();
  return n;
}

// Does nothing without a thread, so repeated calls are harmless. It must not run on the splash
// thread, which would then join itself.
HRESULT CQBPMSplash::Close() {
  if (!m_splashThread) return S_OK;
  EnterCriticalSection(&m_section);
  ISplashPresenter* presenter = m_presenter;
  if (presenter) presenter->Quit();
  // The section is left before the join because the splash thread enters it too, in RunSplash;
  // holding it could make the join wait forever.
  LeaveCriticalSection(&m_section);
  // Joined, not only waited for: the thread's own clean-up (the window
  // layer's thread-local data) is over before the caller goes on to exit.
  JoinThread(m_splashThread);
  CloseHandle(m_splashThread);
  m_splashThread = nullptr;
  // The pointer is cleared under the section before the delete, so AddStatus, SetParent and
  // GetSplashWindow find null afterwards.
  EnterCriticalSection(&m_section);
  m_presenter = nullptr;
  LeaveCriticalSection(&m_section);
  delete presenter;
  if (m_owner) SetForegroundWindow(m_owner);
  return S_OK;
}

HWND CQBPMSplash::GetSplashWindow() const {
  // The casts are needed because the method is const while entering the section changes it.
  EnterCriticalSection(const_cast<CRITICAL_SECTION*>(&m_section));
  HWND hwnd = m_presenter && m_hasWindow.load() ? m_presenter->GetWindow() : nullptr;
  LeaveCriticalSection(const_cast<CRITICAL_SECTION*>(&m_section));
  return hwnd;
}

// Stops the log only; the splash thread is joined in Close.
HRESULT CQBPMSplash::Wait() {
  m_log.Stop();
  return S_OK;
}
