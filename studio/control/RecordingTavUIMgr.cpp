/*
 * Stands in for the main view by logging calls and answering them from stored or fixed values. The
 * interface methods pass through Record, which appends the operation number and the calling
 * thread's id to one log that Calls and CountOf read back. Setters such as SetEffectName load the
 * answers beforehand, and the Last... methods return the newest arguments. One mutex guards the
 * log, effect names, script, position, content page and transport state; the window handles and
 * wizard answers are used outside it.
 */
#include "studio/control/RecordingTavUIMgr.h"

#include "platform/win32/Threads.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"

namespace {
// {D3EBC014-9271-47C0-9F83-DDACBB16E299}: the view's interface id as the view's factory names it.
constexpr IID kIidTavUIMgr = {0xD3EBC014, 0x9271, 0x47C0, {0x9F, 0x83, 0xDD, 0xAC, 0xBB, 0x16, 0xE2, 0x99}};
}  // namespace

// The key defaults to -1, so without SetWizardAnswers, or with a negative key, the call reports a
// cancel and leaves the property set untouched.
HRESULT RecordingTavUIMgr::RunShowWizard(IQBPropertySet* wizard) {
  // The answers and their result when they are set (finished by default), else cancelled (2).
  if (wizard && wizardKey_ >= 0) {
    psetf(wizard, "ShowTemplate%S ShowKey%i", wizardTemplate_, wizardKey_);
    return Record(kUiRunShowWizard, wizardResult_);
  }
  return Record(kUiRunShowWizard, 2);
}

// Takes the non-recursive mutex itself, so a caller that already holds it would deadlock. The
// result comes back unchanged, which lets a method log and answer in one expression.
int32_t RecordingTavUIMgr::Record(int32_t operation, int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(Call{operation, GetCurrentThreadId()});
  return result;
}

void RecordingTavUIMgr::SetEffectName(const std::u16string& key, const std::u16string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  effectNames_[key] = text;
}

// The call is logged before the arguments are checked, so rejected lookups count too. The size
// must hold a positive capacity on entry.
HRESULT RecordingTavUIMgr::LookupEffectName(const WCHAR* key, WCHAR* buffer, int32_t* size) {
  Record(kUiLookupEffectName);
  if (!key || !buffer || !size || *size <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = effectNames_.find(key);
  if (found == effectNames_.end()) return E_FAIL;
  WriteEffectName(found->second, buffer, size);
  return S_OK;
}

HRESULT RecordingTavUIMgr::ShowContentPage(void* object, int32_t kind, int32_t trimMode) {
  {
    // The inner scope drops the lock before Record takes it again.
    std::lock_guard<std::mutex> lock(mutex_);
    contentPage_ = {object != nullptr, kind, trimMode};
  }
  return Record(kUiShowContentPage);
}

RecordingTavUIMgr::ContentPage RecordingTavUIMgr::LastContentPage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contentPage_;
}

HRESULT RecordingTavUIMgr::EnableTransport(bool rehearse, bool record, bool review, bool publish, bool stop) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = Transport{rehearse, record, review, publish, stop};
  }
  return Record(kUiEnableTransport);
}

RecordingTavUIMgr::Transport RecordingTavUIMgr::LastTransport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_;
}

// A successful query adds no AddRef entry to the log, because the pointer is handed out without
// calling it.
HRESULT RecordingTavUIMgr::QueryInterface(REFIID iid, void** object) {
  Record(kUiQueryInterface);
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != kIidTavUIMgr) return E_NOINTERFACE;
  *object = static_cast<IQBTavUIMgr*>(this);
  return S_OK;
}

// The count is a constant 1, so a caller can't tell from it whether references balance.
ULONG RecordingTavUIMgr::AddRef() { return static_cast<ULONG>(Record(kUiAddRef, 1)); }
ULONG RecordingTavUIMgr::Release() { return static_cast<ULONG>(Record(kUiRelease, 1)); }

HRESULT RecordingTavUIMgr::SetTeleprompterPosition(float y) {
  Record(kUiSetTeleprompterPosition);
  std::lock_guard<std::mutex> lock(mutex_);
  position_ = y;
  return 0;
}

// The sum is not clamped to the scroll range: position 50 scrolled by -80 gives -30.
HRESULT RecordingTavUIMgr::ScrollTeleprompterBy(float dy) {
  Record(kUiScrollTeleprompterBy);
  std::lock_guard<std::mutex> lock(mutex_);
  position_ += dy;
  return 0;
}

float RecordingTavUIMgr::GetTeleprompterPosition() {
  Record(kUiGetTeleprompterPosition);
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

// Consumes one reference of the set, so the caller must pass one it can give up.
HRESULT RecordingTavUIMgr::SetShow(IQBPropertySet* set) {
  Record(kUiSetShow);
  if (set) set->Release();
  return 0;
}

// Succeeds with a null window until SetWindows has supplied one.
HRESULT RecordingTavUIMgr::GetFrameWindow(HWND* window) {
  Record(kUiGetFrameWindow);
  if (!window) return E_POINTER;
  *window = frame_;
  return 0;
}

HRESULT RecordingTavUIMgr::GetPreviewWindow(HWND* window) {
  Record(kUiGetPreviewWindow);
  if (!window) return E_POINTER;
  *window = preview_;
  return 0;
}

// Null text clears the script, and new text rewinds the position to 0.
HRESULT RecordingTavUIMgr::SetTeleprompterText(const WCHAR* text, int32_t, const WCHAR*, int32_t) {
  Record(kUiSetTeleprompterText);
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = text ? std::u16string(text) : std::u16string();
  position_ = 0;
  return 0;
}

// Keeps the markup as given in the same script field, and unlike plain text leaves the position
// alone.
HRESULT RecordingTavUIMgr::SetTeleprompterHtmlText(const WCHAR* html, int32_t, const WCHAR*, int32_t) {
  Record(kUiSetTeleprompterHtmlText);
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = html ? std::u16string(html) : std::u16string();
  return 0;
}

// The pointer refers to the stored script itself, so it holds only until the next text is set. The
// length counts UTF-16 units without the terminator.
HRESULT RecordingTavUIMgr::GetTeleprompterText(const WCHAR** text, int32_t* length) {
  Record(kUiGetTeleprompterText);
  std::lock_guard<std::mutex> lock(mutex_);
  if (text) *text = script_.c_str();
  if (length) *length = static_cast<int32_t>(script_.size());
  return 0;
}

HRESULT RecordingTavUIMgr::GetTeleprompterScrollRange(float* range) {
  Record(kUiGetTeleprompterScrollRange);
  if (!range) return E_POINTER;
  *range = 1000.0f;
  return 0;
}

HRESULT RecordingTavUIMgr::GetTileSize(SIZE* size) {
  Record(kUiGetTileSize);
  if (!size) return E_POINTER;
  size->cx = 100;
  size->cy = 100;
  return 0;
}

// Returns a copy, so later calls don't disturb a caller going through it.
std::vector<RecordingTavUIMgr::Call> RecordingTavUIMgr::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t RecordingTavUIMgr::CountOf(int32_t operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Call& c : calls_) n += c.operation == operation;
  return n;
}
