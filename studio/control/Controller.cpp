/*
 * Runs the studio's central controller, a single instance handed out by a class factory.
 * Initialize binds the settings, starts the engine manager with its draw thread, waits for the
 * engine and then makes the built-in contents and the inputs; the destructor takes these down
 * while the manager still exists. Settings are members bound to groups of property sets, and their
 * changes come back through OnPropertyChanged, which acts on the engine once SetReady has been
 * called with true. Errors and window requests of the engine wait in the manager until
 * ProcessEngineRequests takes them.
 */
#include "studio/control/Controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/ui/DialogService.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Printf.h"
#include "platform/win32/Threads.h"
#include "studio/app/Splash.h"
#include "studio/control/AvsMonitorWnd.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/DataValues.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/Producer.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDF.h"
#include "studio/show/BindChecks.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Show.h"
#include "studio/show/ShowPaths.h"

namespace {

std::mutex g_instanceMutex;
// The factory's single instance, set when the controller is created. g_controller and g_view
// follow in Initialize, so GetController returns null until then.
CQBTavCtrl* g_instance = nullptr;
CQBTavCtrl* g_controller = nullptr;
IQBTavUIMgr* g_view = nullptr;
std::atomic<bool> g_quickSetup{false};

constexpr UINT kMbError = MB_ICONHAND | MB_TOPMOST;
constexpr UINT kCaptionVideo = 11016;
constexpr UINT kCaptionAudio = 11017;

// {F3F98495-B136-4B2F-854E-93C414CE3F90}: the JPEG module, the image manager's default.
constexpr CLSID kJpegModule = {0xF3F98495, 0xB136, 0x4B2F, {0x85, 0x4E, 0x93, 0xC4, 0x14, 0xCE, 0x3F, 0x90}};

const char* const kInternedAtoms[] = {"BaseFramerate", "CurrentTab", "Label", "Root", "Path", "Exts", "Flags",
                                      "ICONDATA", "Invalidate", "EnableLiveStreaming", "LiveStreamingOn",
                                      "LiveStreaming"};
const char* const kGroupKeys[CQBTavCtrl::kGroupCount] = {"",   "Controller", "Application", "Devices",
                                                         "BRZShow", "Show", "ShowWizard", "Performance",
                                                         "SysConfig", "Timeline"};

QBAtom A(const char* name) { return static_cast<QBAtom>(AtomFromName(name)); }

// The child set of `root` under `key`, made when it is missing or not a set; a reference added.
IQBPropertySet* ChildGroup(IQBPropertySet* root, const char* key) {
  if (!root) return nullptr;
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (SUCCEEDED(root->GetProp(&type, 0, A(key), &child, &length)) && type == QBATOM_PROPERTYSET &&
      length == sizeof(child) && child)
    return child;
  // A set that came back with a failure code or an unexpected length still carries a reference,
  // which is dropped before a new set takes its place.
  if (type == QBATOM_PROPERTYSET && child) child->Release();
  child = nullptr;
  if (FAILED(CreateRegisteredPropertySet(&child)) || !child) return nullptr;
  // The value stored is the pointer to the set, hence the address of `child` and the size of a
  // pointer.
  root->SetProp(QBATOM_PROPERTYSET, 0, A(key), &child, sizeof(child));
  return child;
}

class QBTavCtrlFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  // The factory is a static object: the count may fall to any value and nothing is deleted.
  ULONG Release() override { return static_cast<ULONG>(InterlockedDecrement(&refCount_)); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Asking for the factory interface returns this factory and creates no controller.
    if (iid == IID_IClassFactory) {
      *object = this;
      AddRef();
      return S_OK;
    }
    if (iid != IID_IQBTavCtrl && iid != IID_IUnknown) return E_NOINTERFACE;
    // The lock covers both the test and the creation, so two threads cannot make two controllers.
    // The constructor runs under it and the destructor takes it too, so neither may be entered by
    // code already holding it. An existing instance gets one more reference; a new one is returned
    // with the count it was constructed with.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    try {
      if (g_instance) {
        g_instance->AddRef();
      } else {
        g_instance = new CQBTavCtrl();
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *object = static_cast<IQBTavCtrl*>(g_instance);
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  volatile LONG refCount_ = 1;
};

QBTavCtrlFactory g_factory;

}  // namespace

CQBTavCtrl* GetController() { return g_controller; }
IQBTavUIMgr* GetControllerView() { return g_view; }
void SetQuickSetupMode(bool on) { g_quickSetup = on; }
bool IsQuickSetupMode() { return g_quickSetup; }

HRESULT RegisterControllerFactory() {
  // A repeated call finds this factory in the registry and does not register it again.
  if (GetClassRegistry().Find(CLSID_CQBTavCtrl) == &g_factory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBTavCtrl, &g_factory);
}

CQBTavCtrl::CQBTavCtrl()
    : secondMonOutput_(A("SecondMonOutput")),
      showAudioClipLight_(A("ShowAudioClipLight")),
      showCountdown_(A("ShowCountdown")),
      freezeBackgrounds_(A("FreezeBackgrounds")),
      useHalfResImages_(A("UseHalfResImages")),
      useHalfResDVPreview_(A("UseHalfResDVPreview")),
      manualStopPreview_(A("ManualStopPreview")),
      framerate_(A("Framerate")),
      renderFramerate_(A("RenderFramerate")),
      enableMipMap_(A("EnableMipMap")),
      enableSwitcher_(A("EnableSwitcher")),
      enableLiveStreaming_(A("EnableLiveStreaming")),
      liveStreamingOn_(A("LiveStreamingOn")),
      freezeVScreen_(A("FreezeVScreen")),
      advAmt_(A("AdvAmt")),
      pause_(A("Pause")),
      enableVSync_(A("EnableVSync")),
      enableSWVertexProcessing_(A("EnableSWVertexProcessing")),
      enableHiResPrev_(A("EnableHiResPrev")),
      preloadVideos_(A("PreloadVideos")),
      fontHeight_(A("FontHeight")),
      fontName_(A("FontName")),
      fontFlags_(A("FontFlags")),
      fontUseCustom_(A("FontUseCustom")),
      showRecLight_(A("ShowRecLight")),
      showSafeArea_(A("ShowSafeArea")),
      enableKeyingAlways_(A("EnableKeyingAlways")),
      vanityFlag_(A("VanityFlag")),
      zoomToVideoSafe_(A("ZoomToVideoSafe")),
      uiSmoothScroll_(A("UISmoothScroll")),
      defaultEffect_(A("DefaultEffect")),
      enableScrubbing_(A("EnableScrubbing")),
      showAdvActionWnd_(A("ShowAdvActionWnd")),
      showKey_(A("ShowKey")),
      keyerVersion_(A("KeyerVersion")),
      snap_(A("Snap")),
      ripple_(A("Ripple")),
      snapDistance_(A("SnapDistance")),
      defaultStillLength_(A("DefaultStillLength")) {
  mutex_ = CreateMutexW(nullptr, FALSE, nullptr);
  // These defaults must be in place before BindSettings runs, because binding writes the member's
  // current value into the group when the stored one is missing or of the wrong type. Settings not
  // assigned here start with the value their Property gives them.
  useHalfResDVPreview_ = 1;
  framerate_ = 60;
  renderFramerate_ = 60;
  liveStreamingOn_ = 2;
  freezeVScreen_ = 1;
  advAmt_ = 75;
  pause_ = 2.0f;
  enableSWVertexProcessing_ = -1;
  fontHeight_ = 22;
  showSafeArea_ = 1;
  enableKeyingAlways_ = 1;
  uiSmoothScroll_ = 1;
  keyerVersion_ = 1;
  fontName_ = ControlString(11028);
  secondMonOutput_ = QBSecondMonOutput{0, {0, 0, 0}, 320, 240, 1};
  if (SUCCEEDED(QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, reinterpret_cast<void**>(&vdf_))) && vdf_) {
    vdf_->CreateStandard();
  }
}

CQBTavCtrl::~CQBTavCtrl() {
  // The draw thread's frames call the director and service the inputs'
  // media: its real-time loop ends before either goes.
  if (avsMgr_) avsMgr_->StopRendering();
  DestroyPerformanceParts();
  if (inputCtrl_) inputCtrl_->DropUnassignedInputs();
  // Notifications end before the parts they act on are gone. UnbindSettings asks for the same
  // again further down, which does nothing by then.
  ListenToGroups(false);
  ReleaseProducing();
  // The loaded content is owned and is deleted by this call; the pending content is borrowed, so
  // its pointer is just cleared.
  SetLoadedContent(nullptr);
  pendingContent_ = nullptr;
  // Contents leave the picture before they are deleted.
  if (avsMgr_) avsMgr_->StopRendering();
  DropEdits();
  show_.reset();
  DeleteInputControl();
  // The manager forgets each built-in content before it is deleted, which is why the manager has
  // to outlive this loop.
  for (CQBContent*& content : builtIn_) {
    if (avsMgr_) avsMgr_->ForgetContent(content);
    delete content;
    content = nullptr;
  }
  // The draw thread works on the manager, so it is ended before the manager is freed.
  if (avsMgr_) avsMgr_->StopDrawThread();
  avsMgr_.reset();
  if (imageIO_) imageIO_->Release();
  imageIO_ = nullptr;
  if (finishLockReady_) DeleteCriticalSection(&finishLock_);
  if (vdf_) vdf_->Release();
  vdf_ = nullptr;
  UnbindSettings();
  if (mutex_) CloseHandle(mutex_);
  if (iconCache_) iconCache_->Release();
  iconCache_ = nullptr;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Once this is null, the factory's next CreateInstance makes a new controller.
  if (g_instance == this) g_instance = nullptr;
  if (g_controller == this) {
    g_controller = nullptr;
    g_view = nullptr;
  }
}

HRESULT CQBTavCtrl::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQBTavCtrl) {
    *object = static_cast<IQBTavCtrl*>(this);
  } else if (iid == IID_IClassFactory) {
    // The class's factory object answers for the controller.
    *object = &g_factory;
    g_factory.AddRef();
    return S_OK;
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

std::u16string CQBTavCtrl::Text(UINT id) const { return ControlString(id); }

int32_t CQBTavCtrl::ShowMessage(UINT textId, UINT captionId, UINT flags) {
  return MessageBoxW(ownerWindow_, Text(textId).c_str(), Text(captionId).c_str(), flags);
}

// UnbindSettings must have run before a second call, since the group pointers are overwritten here
// without being released. With null settings no group exists, nothing is bound and the members
// keep their values on their own.
void CQBTavCtrl::BindSettings(IQBPropertySet* settings) {
  using showbind::BindChecked;
  groups_[kRoot] = settings;
  if (settings) settings->AddRef();
  for (int32_t g = 1; g < kGroupCount; ++g) {
    // This set is not looked up under the root; SetSysConfigSet supplies it.
    if (g == kSysConfig) continue;
    groups_[static_cast<size_t>(g)] = ChildGroup(settings, kGroupKeys[g]);
  }
  IQBPropertySet* controller = groups_[kController];
  IQBPropertySet* application = groups_[kApplication];
  IQBPropertySet* performance = groups_[kPerformance];
  IQBPropertySet* wizard = groups_[kShowWizard];
  IQBPropertySet* timeline = groups_[kTimeline];
  if (controller) {
    // A value of another type or length counts as absent: the default is written.
    BindChecked(secondMonOutput_, controller, QBATOM_DATA, sizeof(QBSecondMonOutput));
    for (Property<int32_t>* m : {&framerate_, &enableSwitcher_, &freezeVScreen_, &advAmt_, &preloadVideos_,
                                 &fontHeight_, &fontFlags_, &fontUseCustom_, &zoomToVideoSafe_, &keyerVersion_})
      BindChecked(*m, controller, QBATOM_INT32, 4);
    BindChecked(pause_, controller, QBATOM_FLOAT32, 4);
    BindChecked(fontName_, controller, QBATOM_WCSTRING, 0);
  }
  if (application) {
    for (Property<int32_t>* m : {&showAudioClipLight_, &showCountdown_, &manualStopPreview_, &enableLiveStreaming_,
                                 &liveStreamingOn_, &showRecLight_, &showSafeArea_, &vanityFlag_, &enableScrubbing_,
                                 &showAdvActionWnd_})
      BindChecked(*m, application, QBATOM_INT32, 4);
    BindChecked(defaultEffect_, application, QBATOM_WCSTRING, 0);
  }
  if (performance) {
    for (Property<int32_t>* m : {&freezeBackgrounds_, &useHalfResImages_, &useHalfResDVPreview_, &renderFramerate_,
                                 &enableMipMap_, &enableVSync_, &enableSWVertexProcessing_, &enableHiResPrev_,
                                 &enableKeyingAlways_, &uiSmoothScroll_})
      BindChecked(*m, performance, QBATOM_INT32, 4);
  }
  if (wizard) BindChecked(showKey_, wizard, QBATOM_INT32, 4);
  if (timeline) {
    BindChecked(snap_, timeline, QBATOM_INT32, 4);
    BindChecked(ripple_, timeline, QBATOM_INT32, 4);
    BindChecked(snapDistance_, timeline, QBATOM_FLOAT32, 4);
    BindChecked(defaultStillLength_, timeline, QBATOM_FLOAT32, 4);
  }
  // Listening starts after the binding, so the defaults written above do not come back to this
  // object as changes.
  ListenToGroups(true);
}

HRESULT CQBTavCtrl::BindSettingsSet(IQBPropertySet* settings) {
  UnbindSettings();
  BindSettings(settings);
  // Overwrites whatever ShowKey the wizard group held, so the mode of the running program decides
  // which show group GetShowSet returns: 0 in quick setup, otherwise 1.
  showKey_ = IsQuickSetupMode() ? 0 : 1;
  return 0;
}

void CQBTavCtrl::ListenToGroups(bool on) {
  // Repeated calls do nothing, so every AddNotification is matched by one removal. The groups must
  // not be exchanged while listening is on, or the removal would go to a different set.
  if (on == listening_) return;
  for (int32_t g : {kController, kApplication, kPerformance}) {
    IQBPropertySet* set = groups_[static_cast<size_t>(g)];
    if (!set) continue;
    if (on) {
      set->AddNotification(this, 0, 0, 0);
    } else {
      set->RemoveNotification(this, 0, 0);
    }
  }
  listening_ = on;
}

void CQBTavCtrl::UnbindSettings() {
  // The order is listening off, members unbound, sets released, so that no member is still bound
  // to a group when the reference kept here goes.
  ListenToGroups(false);
  secondMonOutput_.Unbind(false);
  // A setting newly bound in BindSettings has to be added to these lists as well.
  for (Property<int32_t>* m :
       {&showAudioClipLight_, &showCountdown_, &freezeBackgrounds_, &useHalfResImages_, &useHalfResDVPreview_,
        &manualStopPreview_, &framerate_, &renderFramerate_, &enableMipMap_, &enableSwitcher_, &enableLiveStreaming_,
        &liveStreamingOn_, &freezeVScreen_, &advAmt_, &enableVSync_, &enableSWVertexProcessing_, &enableHiResPrev_,
        &preloadVideos_, &fontHeight_, &fontFlags_, &fontUseCustom_, &showRecLight_, &showSafeArea_,
        &enableKeyingAlways_, &vanityFlag_, &zoomToVideoSafe_, &uiSmoothScroll_, &enableScrubbing_,
        &showAdvActionWnd_, &showKey_, &keyerVersion_, &snap_, &ripple_})
    m->Unbind(false);
  for (Property<float>* m : {&pause_, &snapDistance_, &defaultStillLength_}) m->Unbind(false);
  fontName_.Unbind(false);
  defaultEffect_.Unbind(false);
  // This also drops the SysConfig set, which BindSettings does not bring back; after a rebind it
  // has to be set again.
  for (IQBPropertySet*& set : groups_) {
    if (set) set->Release();
    set = nullptr;
  }
}

// The steps depend on each other: the settings are bound before the manager is made, and the
// window and the ready event exist before the draw thread starts. A failing step returns at once
// and leaves the parts already made in their members, where the destructor releases them.
HRESULT CQBTavCtrl::Initialize(IQBTavUIMgr* ui, IQBPropertySet* settings, HWND viewWindow, HWND ownerWindow,
                               HMODULE resourceModule, void* pubStyle, void* vlogCallback) {
  // 1-4.
  ui_ = ui;
  g_view = ui;
  g_controller = this;
  viewWindow_ = viewWindow;
  ownerWindow_ = ownerWindow;
  resourceModule_ = resourceModule;
  previewReady_ = false;
  for (const char* name : kInternedAtoms) AtomFromName(name);
  // The flag keeps a second Initialize from initialising the critical section again and tells the
  // destructor whether there is one to delete.
  if (!finishLockReady_) {
    InitializeCriticalSection(&finishLock_);
    finishLockReady_ = true;
  }
  if (folders_.projects.empty() && !folders_.bin.empty()) folders_.projects = folders_.bin + u"/My Projects";
  // 5.
  IQBPMSplash* splash = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash))))
    splash = nullptr;
  // 6-7.
  BindSettingsSet(settings);
  // The caller's reference is consumed here, on the failing paths below as well. BindSettings has
  // added its own, so the caller must not release the set after this call.
  if (settings) settings->Release();
  // 8-10.
  HRESULT hr = QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&iconCache_));
  if (ui_) {
    lookAhead_ = ui_->GetTeleprompterTopMargin();
    SIZE tile{};
    ui_->GetTileSize(&tile);
    halfTileHeight_ = tile.cy / 2;
  }
  if (FAILED(hr)) {
    iconCache_ = nullptr;
    if (splash) splash->Release();
    ShowMessage(11037, kCaptionVideo, kMbError);
    return hr;
  }
  CreatePerformanceParts();
  // 11-14.
  avsMgr_ = std::make_unique<CQBAvsMgr>(this);
  avsMgr_->SetReadyDelayMs(readyDelayMs_);
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = resourceModule;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(4));
  wc.lpszClassName = u"Tamrin Plovora 3";
  // The result is not needed: if the class is already registered, this call fails but the window
  // can still be created by its name.
  RegisterClassW(&wc);
  // Created without WS_VISIBLE. It appears when a full-screen request is processed or the second
  // monitor output is applied.
  outputWindow_ = CreateWindowExW(0, u"Tamrin Plovora 3", Text(11074).c_str(), WS_POPUP, 0, 0, 640, 480, nullptr,
                                  nullptr, resourceModule, nullptr);
  // Made before the manager starts, so the engine's signal cannot be missed. It is auto-reset and
  // initially unset, and the wait in step 18 uses the signal up.
  if (!readyEvent_) readyEvent_ = CreateEventW(nullptr, FALSE, FALSE, kEngineReadyEventName);
  // 15.
  if (splash) ControlStatusLine(splash, 11027, 11025);
  if (splash) splash->Release();
  // 16.
  hr = avsMgr_->Initialize(outputWindow_, resourceModule, pubStyle, vlogCallback);
  if (FAILED(hr) || !readyEvent_) {
    ShowMessage(11036, kCaptionVideo, kMbError);
    return FAILED(hr) ? hr : E_FAIL;
  }
  // 17.
  if (FAILED(hr = LoadImageDefinitions())) {
    ShowMessage(11035, kCaptionVideo, kMbError);
    return hr;
  }
  // 18.
  const DWORD wait = WaitForSingleObject(readyEvent_, kEngineReadyWaitMs);
  // Runs before the wait's result is judged, so an engine that failed to start shows its own error
  // first and the general timeout message second.
  ProcessEngineRequests();
  if (wait != WAIT_OBJECT_0) return ShowEngineTimeout();
  // 19.
  IUnknown* launcher = nullptr;
  // A missing launcher does not stop the start-up. Its result is kept and becomes the return value
  // after all the other steps have run, so a failure code from here can come with a working
  // controller.
  const HRESULT launcherResult =
      QBCreateInstance(CLSID_CQBAppLauncher, IID_IQBAppLauncher, reinterpret_cast<void**>(&launcher));
  // 20-24.
  CreateBuiltInContents();
  if (builtIn_[kBlack]) builtIn_[kBlack]->Start(1, 1, 1);
  CreateInputControl();
  if (secondMonOutput_.Value().enabled) ApplySecondMonitorOutput();
  // A value stored by an earlier session does not survive the start-up: the setting is 0 when
  // PrepareLiveStreaming runs.
  enableLiveStreaming_ = 0;
  PrepareLiveStreaming();
  if (showSafeArea_ != 0) avsMgr_->ShowOverlay(0);
  // Comes after the overlay is shown, because zooming to the safe area hides it again.
  ApplyVideoSafeZoom();
  // 25.
  if (launcher) launcher->Release();
  return FAILED(launcherResult) ? launcherResult : 0;
}

HRESULT CQBTavCtrl::ShowEngineTimeout() {
  WCHAR text[1024] = {};
  FormatW(text, 1024, Text(11000).c_str(), static_cast<uint32_t>(E_FAIL), Text(11007).c_str());
  MessageBoxW(nullptr, text, Text(kCaptionVideo).c_str(), kMbError);
  return E_FAIL;
}

void CQBTavCtrl::ShowEngineError(const QBEngineError& error) {
  struct Entry {
    uint32_t code;
    UINT format;
    UINT detail;
  };
  // Maps an engine code to a format text and a detail text. 0xC6700009 gives format 11008 with
  // detail 11010, while a video error not listed here keeps 11000 with 11007. The caption depends
  // on error.video alone and not on the row found.
  static const Entry kTable[] = {
      {0xC6700004, 11000, 11003}, {0xC6700005, 11000, 11004}, {0xC6700006, 11000, 11005},
      {0xC6700007, 11001, 0},     {0xC6700008, 11009, 0},     {0xC6700009, 11008, 11010},
      {0xC670000A, 11008, 11011}, {0xC670000B, 11008, 11004}, {0xC670000C, 11008, 11013},
      {0xC670000D, 11008, 11014}, {0xC670000E, 11000, 11006}, {0xC6700016, 11000, 11002},
  };
  UINT format = error.video ? 11000 : 11008;
  UINT detail = error.video ? 11007 : 11015;
  for (const Entry& e : kTable) {
    if (e.code != static_cast<uint32_t>(error.code)) continue;
    format = e.format;
    detail = e.detail;
  }
  WCHAR text[1024] = {};
  // A detail of 0 means the format receives the code as its sole argument, so the texts 11001 and
  // 11009 must not ask for a second one.
  if (detail) {
    FormatW(text, 1024, Text(format).c_str(), static_cast<uint32_t>(error.code), Text(detail).c_str());
  } else {
    FormatW(text, 1024, Text(format).c_str(), static_cast<uint32_t>(error.code));
  }
  MessageBoxW(nullptr, text, Text(error.video ? kCaptionVideo : kCaptionAudio).c_str(), MB_ICONERROR | MB_TOPMOST);
}

// Must be called on the thread that owns the view window: SetFocus works on windows of the calling
// thread, and the message boxes block it until they are closed.
void CQBTavCtrl::ProcessEngineRequests() {
  if (!avsMgr_) return;
  for (const QBEngineError& e : avsMgr_->TakeEngineErrors()) ShowEngineError(e);
  for (CQBAvsMgr::UiRequest r : avsMgr_->TakeUiRequests()) {
    if (r == CQBAvsMgr::UiRequest::ShowFullScreen) {
      ShowWindow(outputWindow_, SW_SHOW);
      // SetCursor returns the cursor it replaces; that one is kept for the other request, which
      // puts it back.
      savedCursor_ = SetCursor(nullptr);
      SetCursorPos(2000, 2000);
      SetFocus(viewWindow_);
    } else {
      SetCursor(savedCursor_);
    }
  }
}

HRESULT CQBTavCtrl::LoadImageDefinitions() {
  IQBImageIOManager* manager = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&manager));
  if (FAILED(hr) || !manager) return FAILED(hr) ? hr : E_FAIL;
  if (imageIO_) imageIO_->Release();
  // Stored before the definitions are read, so the image manager stays available when the file
  // fails to load. The result returned is then that of the loading.
  imageIO_ = manager;
  IQBPropertySet* set = nullptr;
  if (FAILED(hr = CreateRegisteredPropertySet(&set)) || !set) return FAILED(hr) ? hr : E_FAIL;
  const std::u16string path = showpaths::JoinName(folders_.bin, u"imgdef.xml");
  hr = LoadPropertySetXml(path.c_str(), set);
  if (SUCCEEDED(hr)) imageIO_->Initialize(set, kJpegModule);
  set->Release();
  return hr;
}

HRESULT CQBTavCtrl::CreateBuiltInContents() {
  struct Entry {
    int32_t type;
    std::u16string path;
    bool flag;
  };
  const std::u16string content = folders_.content;
  const std::u16string bin = folders_.bin;
  // A row's position is its index in builtIn_, so rows must stay in step with constants such as
  // kWatermark and kTestClip.
  const Entry entries[kBuiltInCount] = {
      {21, u"Images/Black", false},
      {5, content + u"/Videos/Watermark.png", false},
      {21, u"Images/SRCA", false},
      {21, u"Images/SRCB", false},
      {7, content + Text(11075), true},
      {3, bin + Text(11076), false},
      {8, bin + Text(11077), false},
      {21, u"Images/VANITYPHOTO", false},
      {5, content + u"/Virtual Sets/MissingInput.png", true},
      {21, u"Images/NOTHUMBNAIL", false},
      {21, u"Images/KeyerWizardBkgd", false},
  };
  for (int32_t i = 0; i < kBuiltInCount; ++i) {
    const Entry& e = entries[i];
    if (i == kWatermark && !showpaths::FileExists(e.path)) continue;
    CQBContent* made = nullptr;
    ContentFactory::CreateContent(this, nullptr, e.type, &made);
    // A content that cannot be made leaves its place null and the function still returns 0, so
    // users of builtIn_ test the pointer first.
    if (!made) continue;
    made->SetPath(&e.path, e.flag);
    if (i == kTestClip) made->SetMediaSettingsFlag(1);
    builtIn_[static_cast<size_t>(i)] = made;
  }
  return 0;
}

// Until the preview is ready, a call starts the black content, lets the engine render for about
// one frame, stops it and restarts the input previews.
void CQBTavCtrl::SetReady(bool ready) {
  if (!previewReady_ && builtIn_[kBlack] && avsMgr_) {
    builtIn_[kBlack]->Start(1, 1, 1);
    avsMgr_->StartRendering();
    // One frame time in whole milliseconds: 16 at 60 frames per second, and 33 when the setting is
    // zero or negative.
    Sleep(static_cast<DWORD>(1000 / (framerate_ > 0 ? framerate_ : 30)));
    avsMgr_->StopRendering();
    RestartInputPreview(-1);
  }
  // Once true it stays true, so a later SetReady(false) changes nothing. OnPropertyChanged ignores
  // changes until this is set.
  previewReady_ = ready || previewReady_;
}

HRESULT CQBTavCtrl::StopLayers(bool layer0, bool layer1, bool layer2, bool layer3, bool stopRendering) {
  if (!avsMgr_) return 0;
  // Rendering is not started again here; that is left to the caller.
  if (stopRendering) avsMgr_->StopRendering();
  SetPendingContent(nullptr);
  const bool layers[4] = {layer0, layer1, layer2, layer3};
  for (int32_t l = 0; l < 4; ++l)
    if (layers[l]) avsMgr_->ClearLayer(l, -1, 0);
  // Happens whichever layers were chosen, so clearing a single layer also releases the registered
  // contents.
  avsMgr_->ReleaseAllRegisteredContents();
  return 0;
}

void CQBTavCtrl::SetPendingContent(CQBContent* content) {
  // With manual stop off, the loaded content is deleted here, even when the new pending content is
  // null. The content passed in must therefore not be the loaded one in that mode.
  if (manualStopPreview_ == 0 && loadedContent_) SetLoadedContent(nullptr);
  pendingContent_ = content;
}

void CQBTavCtrl::SetLoadedContent(CQBContent* content) {
  // Setting the same content again changes nothing, which keeps it from being deleted while still
  // in use. Any other content passed in becomes owned and is deleted when it is replaced.
  if (loadedContent_ && loadedContent_ != content) {
    const int32_t type = loadedContent_->ContentType();
    if (avsMgr_) {
      if (type == 8 || type == 36 || type == 37) {
        // A negative layer means the content was found among the active contents instead of in the
        // layer grid, and `slot` is then its index there.
        int32_t layer = -1, slot = -1;
        if (avsMgr_->FindObject(loadedContent_, &layer, &slot) && layer < 0) avsMgr_->RemoveActiveContent(slot, false);
      } else {
        avsMgr_->ClearLayer(2, 1, 0);
      }
      avsMgr_->ForgetContent(loadedContent_);
    }
    delete loadedContent_;
  }
  loadedContent_ = content;
}

IQBPropertySet* CQBTavCtrl::GetApplicationSet() {
  IQBPropertySet* set = groups_[kApplication];
  // The caller gets a reference of its own and must release it; null means the group does not
  // exist.
  if (set) set->AddRef();
  return set;
}

IQBPropertySet* CQBTavCtrl::GetShowSet() {
  IQBPropertySet* set = groups_[showKey_ != 0 ? kShowGroup : kQuickSetupShow];
  if (set) set->AddRef();
  return set;
}

IQBPropertySet* CQBTavCtrl::GetDeviceManagerSet() {
  IQBPropertySet* set = nullptr;
  if (avsMgr_ && FAILED(avsMgr_->GetDeviceManagerSettings(&set))) set = nullptr;
  return set;
}

IQBPropertySet* CQBTavCtrl::GetSysConfigSet() {
  IQBPropertySet* set = groups_[kSysConfig];
  if (set) set->AddRef();
  return set;
}

HRESULT CQBTavCtrl::SetSysConfigSet(IQBPropertySet* set) {
  // The new set is referenced before the old one is released, so passing the set already held
  // cannot destroy it in between.
  if (set) set->AddRef();
  if (groups_[kSysConfig]) groups_[kSysConfig]->Release();
  groups_[kSysConfig] = set;
  return 0;
}

HRESULT CQBTavCtrl::StopRendering() {
  if (avsMgr_) avsMgr_->StopRendering();
  return 0;
}

HRESULT CQBTavCtrl::StartRendering() {
  if (avsMgr_) avsMgr_->StartRendering();
  return 0;
}

HRESULT CQBTavCtrl::GetScene(IQBAVS1** out) {
  IQBAVS1* scene = avsMgr_ ? avsMgr_->Scene() : nullptr;
  if (!scene) return E_FAIL;
  // `out` may be null; the call then just tells whether a scene exists.
  if (out) {
    scene->AddRef();
    *out = scene;
  }
  return 0;
}

HRESULT CQBTavCtrl::GetAudioDevice(IQBAudioDevice** out) {
  IQBAudioDevice* device = avsMgr_ ? avsMgr_->AudioDevice() : nullptr;
  if (!device) return E_FAIL;
  if (out) {
    device->AddRef();
    *out = device;
  }
  return 0;
}

HRESULT CQBTavCtrl::PlayTestClip() {
  CQBContent* clip = builtIn_[kTestClip];
  if (!clip) return 0;
  clip->ExecuteAt(0, 2, 0);
  clip->Start(2, 0, 1);
  // Needed as a step of its own, because SetPendingContent leaves the loaded content alone while
  // manual stop is on.
  SetLoadedContent(nullptr);
  SetPendingContent(clip);
  return 0;
}

HRESULT CQBTavCtrl::StopTestClip() {
  CQBContent* clip = builtIn_[kTestClip];
  if (clip && avsMgr_) {
    int32_t layer = -1, slot = -1;
    // The clip is taken out of the active contents but not deleted, since it belongs to builtIn_
    // and can be played again.
    if (avsMgr_->FindObject(clip, &layer, &slot) && layer < 0) avsMgr_->RemoveActiveContent(slot, false);
  }
  SetPendingContent(nullptr);
  return 0;
}

int32_t CQBTavCtrl::SetLookAhead(float x) {
  // Converting a float that is not a number or does not fit to an integer is undefined in C++,
  // hence the test and the limits of one billion either way. The fraction is cut and 2 is added:
  // 10.7 gives 12, and an input that is not finite gives 2.
  const float whole = std::isfinite(x) ? std::trunc(x) : 0.0f;
  lookAhead_ = whole > 1e9f ? 1000000000 : whole < -1e9f ? -1000000000 : static_cast<int32_t>(whole);
  lookAhead_ += 2;
  return lookAhead_;
}

int32_t CQBTavCtrl::SetTileHeight(int32_t height) {
  halfTileHeight_ = height / 2;
  return halfTileHeight_;
}

HRESULT CQBTavCtrl::SetScriptEnd(float end) {
  scriptEnd_ = end;
  if (show_) show_->RecalculateTimes(show_->Actions().Count() - 1, -1);
  return 0;
}

HRESULT CQBTavCtrl::SetAdvanceAmount(int32_t amount) {
  advAmt_ = amount;
  return 0;
}

HRESULT CQBTavCtrl::EngineKeyDown(uint32_t key) { return avsMgr_ ? avsMgr_->OnKeyDown(key) : E_FAIL; }
HRESULT CQBTavCtrl::EngineKeyDown2(uint32_t key) { return avsMgr_ ? avsMgr_->OnKey2(key) : E_FAIL; }

bool CQBTavCtrl::IsOutputFree() {
  return !secondMonOutput_.Value().enabled && (!liveStreamer_ || liveStreamer_->IsStreaming() != 0);
}

bool CQBTavCtrl::IsClipLoadedManual() { return manualStopPreview_ != 0 && loadedContent_; }

int32_t CQBTavCtrl::AudioOutputId() {
  int32_t id = 0;
  ReadInt32Value(groups_[kDevices], "AudioOutputId", &id);
  return id;
}

HWND CQBTavCtrl::OutputWindow() {
  // The wizard's preview comes before the second monitor, and the second monitor before the main
  // view.
  if (wizardPreview_) return wizardPreviewWindow_;
  if (secondMonOutput_.Value().enabled) return outputWindow_;
  return viewWindow_;
}

int64_t CQBTavCtrl::ShowStartTime() { return show_ ? show_->StartTime() : 0; }

HRESULT CQBTavCtrl::LookupEffectName(const std::u16string& key, std::u16string* text) {
  if (!ui_ || !text) return E_FAIL;
  WCHAR buffer[1024] = {};
  int32_t size = 1024;
  if (FAILED(ui_->LookupEffectName(key.c_str(), buffer, &size))) return E_FAIL;
  // The lookup writes the text's length back into `size`; the limits keep the copy inside the
  // buffer whatever is reported.
  size = std::clamp<int32_t>(size, 0, 1023);
  text->assign(buffer, static_cast<size_t>(size));
  return S_OK;
}

std::u16string CQBTavCtrl::ShowFilesFolder() { return show_ ? show_->GetFilesFolder() : std::u16string(); }

void CQBTavCtrl::MarkShowModified() {
  if (show_) show_->SetModified();
}

double CQBTavCtrl::EngineFrameRate() {
  const double rate = avsMgr_ ? avsMgr_->FrameRate() : 0;
  // Without a manager, or with a rate below 1 or not finite, the answer is 30, so callers can
  // divide by it.
  return rate >= 1 && std::isfinite(rate) ? rate : 30.0;
}

HRESULT CQBTavCtrl::GetStockThumbnail(int32_t index, ImageBuffer* out) {
  return IconCacheStockThumbnail(iconCache_, index, out);
}

HRESULT CQBTavCtrl::RequestIcon(const std::u16string& path, double seconds, ImageBuffer* out) {
  return IconCacheFileThumbnail(iconCache_, path, seconds, out);
}

// Clears borrowed pointers to a content and has to run before that content is deleted. The owning
// members loadedContent_ and builtIn_ are left as they are.
void CQBTavCtrl::ForgetContent(CQBContent* content) {
  if (avsMgr_) avsMgr_->ForgetContent(content);
  if (show_) show_->ForgetInputContent(content);
  for (CQBContent*& saved : savedInputPictures_)
    if (saved == content) saved = nullptr;
  if (pendingContent_ == content) pendingContent_ = nullptr;
  if (director_ && director_->LiveInput() == content) director_->SetLiveInput(nullptr);
}

void CQBTavCtrl::ReplaceShow(std::unique_ptr<CQBShow> show) {
  // The layers and the edits let go of the old show before the assignment below destroys it.
  // Rendering is stopped when this returns.
  if (avsMgr_) StopLayers(true, true, true, true, true);
  DropEdits();
  show_ = std::move(show);
  if (ui_) ui_->SetShow(show_ ? show_->GetPropertySet() : nullptr);
}

void CQBTavCtrl::CheckSecondMonitorAdapter() {
  IQBPropertySet* set = nullptr;
  if (!avsMgr_ || FAILED(avsMgr_->GetDeviceManagerSettings(&set)) || !set) return;
  QBSecondMonOutput second = secondMonOutput_.Value();
  uint8_t monitor[536] = {};
  if (second.adapter >= 0 &&
      ReadDataValue(set, "monitor", monitor, sizeof(monitor), static_cast<uint32_t>(second.adapter))) {
    int32_t attached = 0;
    // The attached flag is the 32-bit value behind the first 512 bytes of the monitor record. It
    // is copied out because a byte array need not be aligned for an integer.
    std::memcpy(&attached, monitor + 512, sizeof(attached));
    if (attached == 0 && second.enabled) {
      // A quiet change: no reaction follows.
      second.enabled = 0;
      // Without this flag, a notification of the assignment would lead through OnPropertyChanged
      // to ApplySecondMonitorOutput, which calls this function again.
      quietChange_ = true;
      secondMonOutput_ = second;
      quietChange_ = false;
    }
  }
  set->Release();
}

void CQBTavCtrl::ApplySecondMonitorOutput() {
  if (!avsMgr_) return;
  if (builtIn_[kBlack]) builtIn_[kBlack]->Start(1, 1, 1);
  // Leaves the black content about one frame time to be drawn before rendering stops, 16 ms at 60
  // frames per second.
  Sleep(static_cast<DWORD>(1000 / (framerate_ > 0 ? framerate_ : 30)));
  avsMgr_->StopRendering();
  IQBPropertySet* set = nullptr;
  if (SUCCEEDED(avsMgr_->GetDeviceManagerSettings(&set)) && set) {
    // Must come before the setting is read below, since it may switch the output off when the
    // monitor is no longer attached.
    CheckSecondMonitorAdapter();
    const QBSecondMonOutput second = secondMonOutput_.Value();
    const uint32_t index = second.enabled && second.adapter >= 0 ? static_cast<uint32_t>(second.adapter) : 0;
    uint8_t monitor[536] = {};
    if (ReadDataValue(set, "monitor", monitor, sizeof(monitor), index)) {
      int32_t r[4] = {};
      // Four 32-bit values at offset 516 hold left, top, right and bottom. A monitor at 1920, 0,
      // 3840, 1080 gives a window 1920 wide and 1080 high.
      std::memcpy(r, monitor + 516, sizeof(r));
      if (second.enabled) {
        SetWindowPos(outputWindow_, HWND_TOPMOST, r[0], r[1], r[2] - r[0], r[3] - r[1], SWP_SHOWWINDOW);
      } else {
        ShowWindow(outputWindow_, SW_HIDE);
      }
    }
    set->Release();
  }
  avsMgr_->StartRendering();
  RestartInputPreview(-1);
}

HRESULT CQBTavCtrl::ApplyVideoSafeZoom() {
  IQBPropertySet* set = nullptr;
  if (!avsMgr_ || FAILED(avsMgr_->GetDeviceSettings(&set)) || !set) return E_FAIL;
  float camera[8] = {};
  // Read before anything is changed, so a failure leaves both the overlay and the camera as they
  // were.
  if (!ReadDataValue(set, "Camera", camera, sizeof(camera))) {
    set->Release();
    return E_FAIL;
  }
  const float f = camera[6];
  const double pi = 3.1415927410125732;
  double z = 0;
  if (zoomToVideoSafe_ != 0) {
    if (showSafeArea_ != 0) avsMgr_->HideOverlay(0);
    // The same distance as in the other branch times 0.9: the camera stands closer, and the middle
    // nine tenths of the picture's height fill the view. With a field of view of a right angle
    // this gives -0.45 instead of -0.5.
    z = -0.9 * 0.5 * std::sin((pi - f) * 0.5) / std::sin(f * 0.5);
  } else {
    if (showSafeArea_ != 0) avsMgr_->ShowOverlay(0);
    const float pif = 3.1415927f;
    // As sin((pi - f) / 2) equals cos(f / 2), this is half the cotangent of half the field of
    // view, the distance at which a picture of height 1 just fills the view. The sign puts the
    // camera on the negative side of the z axis.
    z = -0.5 * static_cast<double>(std::sin((pif - f) * 0.5f)) / static_cast<double>(std::sin(f * 0.5f));
  }
  // A field of view of 0 (or not a number) would put the camera at infinity: it stays.
  if (std::isfinite(z)) {
    // The position is centred in x and y and moved in z; the other five values are written back as
    // they were read.
    camera[0] = 0;
    camera[1] = 0;
    camera[2] = static_cast<float>(z);
    WriteDataValue(set, "Camera", camera, sizeof(camera));
  }
  set->Release();
  return 0;
}

HRESULT CQBTavCtrl::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Changes made during start-up and those marked quiet cause no reaction; the new value is
  // already in the bound member.
  if (!previewReady_ || !set || quietChange_) return 0;
  if (set != groups_[kRoot] && set != groups_[kController] && set != groups_[kApplication] &&
      set != groups_[kPerformance])
    return 0;
  if (atom == A("EnableVSync") || atom == A("EnableHiResPrev")) {
    if (avsMgr_) {
      // Stopping and starting again puts the changed setting into effect; this also starts
      // rendering if it was stopped before.
      avsMgr_->StopRendering();
      avsMgr_->StartRendering();
    }
  } else if (atom == A("SecondMonOutput")) {
    ApplySecondMonitorOutput();
  } else if (atom == A("RenderFramerate")) {
    if (avsMgr_) avsMgr_->RestartWithRenderRate();
  } else if (atom == A("ShowSafeArea")) {
    if (!avsMgr_) {
    } else if (showSafeArea_ != 0) {
      avsMgr_->ShowOverlay(0);
    } else {
      avsMgr_->HideOverlay(0);
    }
  } else if (atom == A("EnableScrubbing")) {
    // Turning scrubbing off restarts the input previews, while turning it on needs nothing here.
    if (enableScrubbing_ == 0) RestartInputPreview(-1);
  } else if (atom == A("ZoomToVideoSafe")) {
    ApplyVideoSafeZoom();
  }
  return 0;
}
