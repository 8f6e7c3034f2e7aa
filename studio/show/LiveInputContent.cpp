/*
 * Implements what live inputs and their take players share: binding the input's properties,
 * finding its capture device, and recording numbered takes through the media server's recorder.
 * ObtainRecorder must succeed before BeginTake, which uses recorder_ without checking it.
 * BeginTake sets up the take set on the first take and counts the takes; its recorderCreated_ flag
 * then makes GetTakeDescriptor ask the live recorder instead of the media folder. Both sides build
 * the location with TakeBasePath, so a stored take set is found under the name it was recorded
 * with.
 */
#include "studio/show/LiveInputContent.h"

#include "platform/capture/CaptureDevices.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

// Only the takeBase pointer is kept, so the text must outlive this object, as a string literal
// does.
CQBLiveInputContent::CQBLiveInputContent(IQBShowHost* host, IQBPropertySet* stored, const char16_t* takeBase)
    : CQBContent(host, stored),
      takeBase_(takeBase),
      id_(ShowAtom<"ID">()),
      usingCameraAudio_(ShowAtom<"UsingCameraAudio">()) {}

CQBLiveInputContent::~CQBLiveInputContent() { ReleaseRecorder(); }

// The base class binds first, and its result is returned even when there is no content set to bind
// to. Listening is off meanwhile so that binding is not handled as a property change.
HRESULT CQBLiveInputContent::BindProperties() {
  HRESULT hr = CQBContent::BindProperties();
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return hr;
  Listen(false);
  showbind::BindChecked(id_, set, QBATOM_INT32, 4);
  showbind::BindChecked(usingCameraAudio_, set, QBATOM_INT32, 4);
  Listen(true);
  return hr;
}

// A null path keeps the current one. Only the two take types load a volume spline; live inputs
// skip it.
HRESULT CQBLiveInputContent::SetPath(const std::u16string* path, bool) {
  if (path) path_ = *path;
  if (contentType_.Value() == contenttype::kCameraTake || contentType_.Value() == contenttype::kMicrophoneTake)
    LoadVolumeSpline(true);
  return 0;
}

bool CQBLiveInputContent::RecordMode() {
  IQBShowEngine* engine = Engine();
  return engine && engine->DirectorMode() == kDirectorRecord;
}

// An empty id is turned away at once, since it could otherwise match a device with an empty path.
// Devices not marked usable are ignored.
std::u16string CQBLiveInputContent::CurrentDevice(const std::u16string& id, bool video) {
  if (id.empty()) return {};
  const std::vector<capture::CaptureDeviceInfo> devices = capture::EnumerateCaptureDevices(
      video ? capture::CLSID_VideoInputDeviceCategory : capture::CLSID_AudioInputDeviceCategory, nullptr);
  for (const capture::CaptureDeviceInfo& d : devices)
    if (d.usable && (d.devicePath == id || d.displayName == id)) return d.displayName;
  return {};
}

// Any earlier recorder is released first so that its reference is not lost. The reference from
// QueryInterface is held in recorder_ until ReleaseRecorder.
bool CQBLiveInputContent::ObtainRecorder() {
  ReleaseRecorder();
  if (!mediaServer_) return false;
  void* recorder = nullptr;
  if (mediaServer_->QueryInterface(IID_IQBAVS1_StreamRecorder2, &recorder) < 0 || !recorder) return false;
  recorder_ = static_cast<IQBAVS1_StreamRecorder2*>(recorder);
  return recorder_->Initialize(TRUE) >= 0;
}

void CQBLiveInputContent::ReleaseRecorder() {
  if (recorder_) recorder_->Release();
  recorder_ = nullptr;
}

HRESULT CQBLiveInputContent::BeginTake(int64_t startTime) {
  // Setup runs only before take 0. If it fails the counter stays at 0, so the next call tries
  // Setup again.
  if (takeCounter_ == 0) {
    const std::u16string base = TakeBasePath();
    HRESULT hr = recorder_->Setup(base.c_str());
    if (hr < 0) return hr;
  }
  recorderCreated_ = true;
  HRESULT hr = recorder_->StartTake(startTime, static_cast<uint32_t>(takeCounter_));
  // The counter rises even when StartTake fails, so a take number is not used twice within a set:
  // after a failed take 0 the next is take 1.
  ++takeCounter_;
  if (hr < 0) {
    recorder_->EndTake();
    return hr;
  }
  recordingOpen_ = true;
  return 0;
}

std::u16string CQBLiveInputContent::TakeBasePath() const {
  std::u16string name(takeBase_);
  const int32_t id = id_.Value();
  // Only the last digit is added: ID 2 gives "2", and ID 0 adds nothing. Without a host the folder
  // part is empty.
  if (id > 0) name += static_cast<char16_t>(u'0' + id % 10);
  return showpaths::JoinName(host_ ? host_->ShowFilesFolder() : std::u16string(), name);
}

std::u16string CQBLiveInputContent::MediaFile(const char16_t* name, const char16_t* extension) const {
  std::u16string file(name);
  const int32_t id = id_.Value();
  if (id >= 1) file += static_cast<char16_t>(u'0' + id % 10);
  file += extension;
  return showpaths::JoinName(host_ ? host_->ShowFilesFolder() : std::u16string(), file);
}

HRESULT CQBLiveInputContent::GetTakeDescriptor(IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // While a take set is set up, the descriptor comes from the recorder's "recording" property. The
  // recorder's own set is released, and the reference to the recording passes to the caller.
  if (recorderCreated_ && recorder_) {
    IQBPropertySet* set = nullptr;
    HRESULT hr = recorder_->GetPropertySet(&set);
    if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
    IQBPropertySet* recording = nullptr;
    int32_t type = 0;
    uint32_t length = sizeof(recording);
    hr = set->GetProp(&type, 0, ShowAtom<"recording">(), &recording, &length);
    set->Release();
    // Any nonzero result counts as failure here, positive codes included, and *out stays null.
    if (hr || !recording) return hr ? hr : E_FAIL;
    *out = recording;
    return 0;
  }
  const std::u16string base = TakeBasePath();
  return OpenTakeSource(base.c_str(), out);
}
