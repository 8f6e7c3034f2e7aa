// The controller's inputs: the input control it owns and the site through
// which that control reaches the controller, the lookups of cameras and
// microphones, starting, stopping and calibrating the inputs, input setup,
// and the preview of the live input.
#include <cmath>

#include "platform/ui/User.h"
#include "platform/win32/Printf.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/AvsMonitorWnd.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/show/CameraFileName.h"
#include "studio/show/CameraContent.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/MicrophoneContent.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/Show.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/MediaServerInterfaces.h"

namespace {

// An index outside 0 to kInputs - 1 is not an error for most callers: they replace it with the
// current input, which is why -1 is passed to mean "the current one".
bool ValidInput(int32_t index) { return index >= 0 && index < CQBInputCtrl::kInputs; }

IQBPropertySet* SetOf(CQBContent* content) { return content ? content->GetPropertySet() : nullptr; }

// `object` with a reference into `out` (which may be null); E_FAIL without one.
HRESULT HandOut(IUnknown* object, IUnknown** out) {
  // A null object is written out as well, so the caller's pointer does not keep an old value on
  // failure.
  if (out) *out = object;
  if (!object) return E_FAIL;
  // The reference is taken only when there is a place to hand it to; with a null `out` the call
  // merely tests that the object exists and leaves nothing to release.
  if (out) object->AddRef();
  return 0;
}

// True when some effect entry of the show holds the camera of `input`.
bool ShowHoldsCamera(CQBShow* show, int32_t input) {
  if (!show) return false;
  CQBActions& actions = show->Actions();
  for (int32_t a = 0; a < actions.Count(); ++a) {
    CQBAction* action = actions.GetAction(a);
    CQBEffect* effect = action ? action->Effect() : nullptr;
    if (!effect) continue;
    for (size_t e = 0; e < effect->EntryCount(); ++e) {
      QBEffectSet* entry = effect->Entry(e);
      CQBContent* content = entry ? entry->GetContent(true) : nullptr;
      if (content && content->IsCameraInput() && content->GetInputIndex() == input) return true;
    }
  }
  return false;
}

}  // namespace

// What the input control asks of the controller.
class QBControllerInputSite final : public IQBInputSite {
 public:
  // The site keeps a plain pointer. The controller owns the site through inputSite_, so the
  // pointer stays good for the site's life.
  explicit QBControllerInputSite(CQBTavCtrl* controller) : c_(controller) {}
  bool EnableSwitcher() override { return c_->enableSwitcher_ != 0; }
  CQBShow* Show() override { return c_->Show(); }
  bool ShowUsesInput(int32_t input) override { return ShowHoldsCamera(c_->Show(), input); }
  int64_t ShowTotalLength() override { return c_->Show() ? c_->Show()->GetTotalLength() : 0; }
  int32_t FrameRate() override { return c_->framerate_ > 0 ? c_->framerate_.Value() : 30; }
  bool Publishing() override { return (c_->DirectorMode() & kDirectorPublish) != 0; }
  // Around a device change the engine stops drawing with black on the output.
  void BeginDeviceChange() override {
    if (!c_->avsMgr_) return;
    // Drawing stops before the layer is cleared, and black is started last so that it is there
    // when EndDeviceChange starts drawing again.
    c_->avsMgr_->StopRendering();
    c_->avsMgr_->ClearLayer(1, -1, 0);
    if (CQBContent* black = c_->BuiltIn(CQBTavCtrl::kBlack)) black->Start(1, 1, 1);
  }
  void EndDeviceChange() override {
    if (c_->avsMgr_) c_->avsMgr_->StartRendering();
  }
  bool InputPreviewRunning() override { return c_->previewReady_; }
  void RestartInputPreview(int32_t index) override {
    // Ignored until the preview is ready, so a device change during startup does not start a
    // picture early.
    if (c_->previewReady_) c_->RestartInputPreview(index);
  }

 private:
  CQBTavCtrl* c_;
};

HRESULT CQBTavCtrl::CreateInputControl() {
  // A second call keeps the existing control and reports success.
  if (inputCtrl_) return 0;
  // The site comes first because Initialize is given its bare pointer; it has to outlive the
  // control.
  inputSite_ = std::make_unique<QBControllerInputSite>(this);
  inputCtrl_ = std::make_unique<CQBInputCtrl>();
  const HRESULT hr = inputCtrl_->Initialize(this, inputSite_.get(), groups_[kDevices]);
  // After a failed Initialize the director is handed null below, and the caller gets the failure
  // code.
  if (FAILED(hr)) inputCtrl_.reset();
  // The director records and reviews the inputs through it.
  if (director_) director_->SetInputControl(inputCtrl_.get());
  return hr;
}

// The order matters. The director lets go of the control before it is deleted, the monitors are
// detached before the input contents go, and the site is destroyed last because the control was
// initialised with a bare pointer to it.
void CQBTavCtrl::DeleteInputControl() {
  if (director_) director_->SetInputControl(nullptr);
  DetachInputMonitors();
  if (inputCtrl_) inputCtrl_->DeleteInputContents();
  // The monitors' draw threads end before their engines go.
  for (auto& monitor : monitors_) monitor.reset();
  for (auto& host : monitorHosts_) host.reset();
  inputCtrl_.reset();
  inputSite_.reset();
}

// Without an input control the answer is 0, which is also a valid index, so it cannot be used to
// tell whether the control exists.
int32_t CQBTavCtrl::GetCurrentInput() { return inputCtrl_ ? inputCtrl_->CurrentVideoInput() : 0; }

int32_t CQBTavCtrl::GetCurrentAudioInput() { return inputCtrl_ ? inputCtrl_->CurrentAudioInput() : 0; }

CQBContent* CQBTavCtrl::GetShowInput(int32_t index) {
  if (!show_) return nullptr;
  if (!ValidInput(index)) index = GetCurrentInput();
  return show_->GetActiveInputContent(index);
}

CQBContent* CQBTavCtrl::GetActiveCamera(int32_t index) {
  if (!inputCtrl_) return nullptr;
  if (!ValidInput(index)) index = GetCurrentInput();
  // In review and publish the input's camera player stands in for the live camera, so callers need
  // not look at the mode themselves.
  if (DirectorMode() & (kDirectorReview | kDirectorPublish)) return inputCtrl_->CameraPlayer(index);
  return inputCtrl_->Camera(index);
}

// A microphone with its own device is returned as it is. One that uses camera audio has the
// camera's file name as its own, so the camera with that name is searched for and returned as the
// sound source; without a match the result is null.
CQBContent* CQBTavCtrl::GetLiveMic(int32_t index) {
  if (!inputCtrl_) return nullptr;
  if (!ValidInput(index)) index = GetCurrentAudioInput();
  CQBContentMic* mic = inputCtrl_->Microphone(index);
  if (!mic) return nullptr;
  if (mic->UsingCameraAudio() == 0) return mic;
  const std::u16string device = mic->GetFileName();
  // An empty device name ends the loop before its first pass; otherwise it would match a camera
  // whose name is empty too.
  for (int32_t i = 0; i < CQBInputCtrl::kInputs && !device.empty(); ++i) {
    CQBContentCam* camera = inputCtrl_->Camera(i);
    if (camera && camera->GetFileName() == device) return camera;
  }
  return nullptr;
}

// Outside review and publish this is GetLiveMic. In those modes the same choice is made among the
// players: the microphone's own player, or the camera player whose file name equals the
// microphone's.
CQBContent* CQBTavCtrl::GetActiveMic(int32_t index) {
  if (!inputCtrl_) return nullptr;
  if (!(DirectorMode() & (kDirectorReview | kDirectorPublish))) return GetLiveMic(index);
  if (!ValidInput(index)) index = GetCurrentAudioInput();
  CQBContentMic* mic = inputCtrl_->Microphone(index);
  if (!mic) return nullptr;
  if (mic->UsingCameraAudio() == 0) return inputCtrl_->MicPlayer(index);
  const std::u16string device = mic->GetFileName();
  for (int32_t i = 0; i < CQBInputCtrl::kInputs && !device.empty(); ++i) {
    CQBContentCamPlayer* player = inputCtrl_->CameraPlayer(i);
    if (player && player->GetFileName() == device) return player;
  }
  return nullptr;
}

int32_t CQBTavCtrl::CameraIndexFromFileName(const std::u16string& path) {
  return showpaths::CameraIndexOfFileName(path);
}

// Puts black on the output first and then tries to start one camera over it. Leaving early is
// normal and returns 0 with black still showing.
HRESULT CQBTavCtrl::RestartInputPreview(int32_t index) {
  if (!avsMgr_) return 0;
  avsMgr_->ClearLayer(1, -1, 0);
  if (builtIn_[kBlack]) builtIn_[kBlack]->Start(1, 1, 1);
  avsMgr_->StartRendering();
  // Waits three frames in milliseconds so that black can be drawn: 100 ms at 30 frames a second,
  // 50 ms at 60. A rate of zero or less counts as 30, which also keeps the division valid.
  Sleep(static_cast<DWORD>(3000 / (framerate_ > 0 ? framerate_ : 30)));
  if (!ValidInput(index)) index = GetCurrentInput();
  if (!inputCtrl_) return 0;
  // All cameras are paused before the chosen one is started again.
  inputCtrl_->PauseCameras();
  // With scrubbing enabled the output stays black here, except during input setup, where the live
  // camera is needed.
  if (enableScrubbing_ != 0 && !inputSetup_) return 0;
  CQBContentCam* camera = inputCtrl_->Camera(index);
  if (!camera) return 0;
  camera->ResetObject(nullptr, true);
  // A camera that fails to start is replaced by black again, and the caller still sees success.
  if (FAILED(camera->Start(1, 1, 1))) {
    if (builtIn_[kBlack]) builtIn_[kBlack]->Start(1, 1, 1);
    return 0;
  }
  const double rate = avsMgr_->FrameRate();
  // The engine's rate is cut to a whole number, and anything below 1 or not finite becomes 30, so
  // the divisor is at least 1. For example 29.97 becomes 29 and the wait is 103 ms.
  const int32_t whole = rate >= 1 && std::isfinite(rate) ? static_cast<int32_t>(rate) : 30;
  Sleep(static_cast<DWORD>(3000 / whole));
  return 0;
}

// StopLayers with the fifth flag also stops the render loop; RestartInputPreview starts it again,
// so it has to come last.
void CQBTavCtrl::ResetPreview() {
  if (show_) show_->ResetActiveInputs();
  StopLayers(true, true, true, true, true);
  RestartInputPreview(-1);
}

HRESULT CQBTavCtrl::StartInputs() {
  HRESULT hr = 0;
  if (!inputCtrl_) return 0;
  for (int32_t i = 0; i < CQBInputCtrl::kInputs; ++i) {
    // Each camera is prepared, but executed here only when its audio is in use.
    if (CQBContentCam* camera = inputCtrl_->Camera(i)) {
      hr = camera->Prepare(1, 1);
      if (SUCCEEDED(hr) && camera->UsingCameraAudio() != 0) hr = camera->Execute(1, 1, 1);
    }
    CQBContentMic* mic = inputCtrl_->Microphone(i);
    // A microphone that takes its sound from a camera is skipped, as that camera supplies it.
    if (mic && mic->UsingCameraAudio() == 0) {
      hr = mic->Prepare(1, 1);
      if (SUCCEEDED(hr)) hr = mic->Execute(1, 1, 1);
    }
  }
  if (monitorsAttached_) {
    int32_t mask = 0;
    inputCtrl_->GetConnectedInputs(&mask);
  }
  RestartInputPreview(-1);
  return hr;
}

// The layers stop before the inputs are unloaded, so nothing is drawing from them at that point.
HRESULT CQBTavCtrl::StopInputs(bool restart) {
  StopLayers(true, true, true, true, true);
  if (inputCtrl_) inputCtrl_->UnloadInputs(restart);
  return 0;
}

HRESULT CQBTavCtrl::CalibrateInput(int32_t index) {
  if (!ValidInput(index)) index = GetCurrentInput();
  CQBContentCam* camera = inputCtrl_ ? inputCtrl_->Camera(index) : nullptr;
  if (!camera) return E_FAIL;
  // Drawing is halted while the camera calibrates; the preview restart below brings it back.
  if (avsMgr_) avsMgr_->StopRendering();
  camera->Calibrate();
  RestartInputPreview(-1);
  if (avsMgr_) avsMgr_->StartRendering();
  return E_FAIL;
}

HRESULT CQBTavCtrl::SetInputsMuted(int32_t muted) { return inputCtrl_ ? inputCtrl_->SetMuteOutput(muted) : 0; }

// Reports the lowest-numbered input whose camera has keying enabled, is held by an effect of the
// show and is not calibrated. Both results are preset to false and 0, so the index means something
// only when `found` is true.
HRESULT CQBTavCtrl::FindInputNeedingCalibration(bool* found, int32_t* index) {
  if (found) *found = false;
  if (index) *index = 0;
  for (int32_t i = 0; i < CQBInputCtrl::kInputs && inputCtrl_; ++i) {
    CQBContentCam* camera = inputCtrl_->Camera(i);
    if (!camera || !camera->IsKeyingEnabled() || !ShowHoldsCamera(show_.get(), i)) continue;
    // Starts at 0 so that a camera without a property set counts as not calibrated.
    int32_t calibrated = 0;
    IQBPropertySet* set = camera->GetPropertySet();
    int32_t type = 0;
    uint32_t length = sizeof(calibrated);
    if (set) set->GetProp(&type, 0, AtomFromName("CalibratedFlag"), &calibrated, &length);
    if (set) set->Release();
    if (calibrated != 0) continue;
    if (found) *found = true;
    if (index) *index = i;
    break;
  }
  return 0;
}

HRESULT CQBTavCtrl::EnterInputSetup(int32_t index) {
  if (inputSetup_) return 0;
  if (avsMgr_) avsMgr_->StopRendering();
  // Set before the restart, because RestartInputPreview checks it to let the camera start even
  // when scrubbing is enabled.
  inputSetup_ = true;
  RestartInputPreview(index);
  return 0;
}

HRESULT CQBTavCtrl::LeaveInputSetup() {
  inputSetup_ = false;
  return 0;
}

IQBPropertySet* CQBTavCtrl::GetCurrentCameraSet() {
  return SetOf(inputCtrl_ ? inputCtrl_->Camera(GetCurrentInput()) : nullptr);
}

// The set may be a camera's, since GetLiveMic returns the camera when the microphone uses its
// audio.
IQBPropertySet* CQBTavCtrl::GetMicSet(int32_t index) { return SetOf(GetLiveMic(index)); }

void CQBTavCtrl::ShowContentLoadError(CQBContent* content) {
  const std::u16string path = content ? content->GetFullPath() : std::u16string();
  std::u16string text = Text(11043);
  // Text 11044 is a format that takes the path; without a path the plain text 11043 stays.
  if (!path.empty()) {
    WCHAR formatted[1024] = {};
    FormatW(formatted, 1024, Text(11044).c_str(), path.c_str());
    text = formatted;
  }
  MessageBoxW(nullptr, text.c_str(), Text(11042).c_str(), MB_TOPMOST);
}

// The script offset is multiplied by the show's scroll step and 10000: offset 2 at a step of 30
// gives 600000. A show that is not there counts as step 30.
int64_t CQBTavCtrl::ScriptOffsetToTime(float offset) {
  const int32_t step = show_ ? show_->ScrollStep() : 30;
  const double t = static_cast<double>(offset) * step * 10000.0;
  if (!std::isfinite(t)) return 0;
  // The limits lie just inside the range of int64_t, because converting a double beyond that range
  // is undefined; larger values are clamped and NaN or infinity gives 0.
  if (t >= 9.2e18) return INT64_MAX;
  if (t <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(t);
}

// The inverse of ScriptOffsetToTime: 600000 at a step of 30 gives 2. A step of zero or less gives
// 0 instead of dividing by it.
float CQBTavCtrl::TimeToScriptOffset(int64_t time) {
  const int32_t step = show_ ? show_->ScrollStep() : 30;
  return step > 0 ? static_cast<float>(static_cast<double>(time) / (step * 10000.0)) : 0.0f;
}

IQBPropertySet* CQBTavCtrl::GetShowInputSet() { return SetOf(GetShowInput(-1)); }

// On success the caller owns a reference, added by HandOut, and has to release it.
HRESULT CQBTavCtrl::GetMicAudioObject(IUnknown** out) {
  CQBContent* mic = GetActiveMic(-1);
  return HandOut(mic ? mic->GetAudioSource() : nullptr, out);
}

HRESULT CQBTavCtrl::GetMicSourceObject(IUnknown** out) {
  CQBContent* mic = GetActiveMic(-1);
  return HandOut(mic ? mic->GetMediaServer() : nullptr, out);
}

HRESULT CQBTavCtrl::SetAudioDeviceOption(uint32_t value) {
  if (avsMgr_) avsMgr_->SetAudioDeviceOption(value);
  return 0;
}
