// What the controller asks of the inputs as a whole: pausing the cameras,
// unloading every input, muting their output and the connected inputs.
#include "platform/dshow/DShowTypes.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/show/CameraContent.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneContent.h"
#include "studio/show/ShowAtom.h"

namespace {
// A camera without a media server, or one whose state can't be read, counts as not running.
bool CaptureRuns(CQBContentCam* camera) {
  IQBAVS1_MediaServer* server = camera->GetMediaServer();
  int32_t state = State_Stopped;
  return server && SUCCEEDED(server->GetState(0, &state)) && state == State_Running;
}
}  // namespace

// Cameras whose UsingCameraAudio is set are left running, since pausing them would also stop the
// sound they carry. With cameras 0 and 2 running and both accepting the pause, the mask is 1 | 4 =
// 5.
HRESULT CQBInputCtrl::PauseCameras(int32_t* paused) {
  if (paused) *paused = 0;
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContentCam* camera = cameras_[i];
    if (!camera || camera->UsingCameraAudio() != 0) continue;
    // The state is read before Pause, because afterwards a running camera could no longer be told
    // from one that was already idle.
    const bool ran = paused && CaptureRuns(camera);
    if (SUCCEEDED(camera->Pause()) && ran) *paused |= 1 << i;
  }
  return 0;
}

HRESULT CQBInputCtrl::UnloadInputs(bool dropKeyers) {
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameras_[i]) {
      cameras_[i]->Unload();
      if (dropKeyers) cameras_[i]->ReleaseKeyer();
    }
    if (microphones_[i]) microphones_[i]->Unload();
  }
  return 0;
}

// Any nonzero mute is stored as 1. The set from GetPropertySet is released after each write.
HRESULT CQBInputCtrl::SetMuteOutput(int32_t mute) {
  const int32_t value = mute ? 1 : 0;
  for (int32_t i = 0; i < kInputs; ++i) {
    for (CQBContent* content : {static_cast<CQBContent*>(microphones_[i]), static_cast<CQBContent*>(cameras_[i])}) {
      if (!content) continue;
      IQBPropertySet* set = content->GetPropertySet();
      if (!set) continue;
      set->SetProp(QBATOM_INT32, 0, ShowAtom<"muteOutput">(), &value, sizeof(value));
      set->Release();
    }
  }
  return 0;
}

// The mask is cleared first, so 0 means that no camera device is present.
HRESULT CQBInputCtrl::GetConnectedInputs(int32_t* mask) {
  if (!mask) return E_POINTER;
  *mask = 0;
  for (int32_t i = 0; i < kInputs; ++i)
    if (cameras_[i] && cameras_[i]->DevicePresent()) *mask |= 1 << i;
  return 0;
}
