// The input control's operations around the take players and the live
// microphones as the controller sees them: the counterpart of a microphone,
// the players' clock and recorded length, the microphones' clipping option,
// the check that every take's device is still on its input, and the reloads
// of the cameras and of the sound output.
#include <cstring>

#include "studio/engine/AudioSource.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/ShowHost.h"

namespace {

// A missing player or one without a media server is skipped. The server is stopped first so that
// its clock is not replaced while it runs.
void StopOnClock(CQBContent* player, IUnknown* clock) {
  IQBAVS1_MediaServer* server = player ? player->GetMediaServer() : nullptr;
  if (!server) return;
  server->Stop();
  server->SetReferenceClock(clock);
}

}  // namespace

// The match goes by device id and not by input number, so the player returned may belong to
// another input. When no player has the microphone's id, FindByDevice gives -1 and CameraPlayer
// turns that into null.
CQBContentCamPlayer* CQBInputCtrl::GetCameraPlayerForMic(int32_t input) {
  CQBContentMic* mic = Microphone(input);
  if (!mic) return nullptr;
  return CameraPlayer(FindByDevice(mic->GetFileName(), cameraPlayers_));
}

// If the current audio input is out of range too, Microphone returns null and so does this method.
CQBContent* CQBInputCtrl::LiveMic(int32_t input) {
  if (!Valid(input)) input = currentAudioInput_.Value();
  CQBContentMic* mic = Microphone(input);
  if (!mic) return nullptr;
  if (mic->UsingCameraAudio()) return GetCameraForMic(input);
  return mic;
}

// The live microphone decides which player is returned even in review: without one the result is
// null, although the input may have a take player. The result is also null when the chosen player
// has not been made.
CQBContent* CQBInputCtrl::ActiveMic(int32_t input, bool reviewing) {
  if (!reviewing) return LiveMic(input);
  if (!Valid(input)) input = currentAudioInput_.Value();
  CQBContentMic* mic = Microphone(input);
  if (!mic) return nullptr;
  if (mic->UsingCameraAudio()) return GetCameraPlayerForMic(input);
  return MicPlayer(input);
}

HRESULT CQBInputCtrl::RewindPlayers(IUnknown* clockSource) {
  for (int32_t i = 0; i < kInputs; ++i) {
    StopOnClock(cameraPlayers_[i], clockSource);
    StopOnClock(micPlayers_[i], clockSource);
  }
  return 0;
}

// Each player's keypoints are remapped before its length is synced, for camera and microphone
// players alike. Inputs without players are skipped, and with no players at all the result is 0.
HRESULT CQBInputCtrl::AdoptRecordedLength() {
  HRESULT hr = 0;
  for (int32_t i = 0; i < kInputs; ++i) {
    if (cameraPlayers_[i]) {
      cameraPlayers_[i]->RemapKeypoints();
      hr = cameraPlayers_[i]->SyncRecordedLength();
    }
    if (micPlayers_[i]) {
      micPlayers_[i]->RemapKeypoints();
      hr = micPlayers_[i]->SyncRecordedLength();
    }
  }
  return hr;
}

// LiveMic may return a camera here, so the option reaches the source that really delivers the
// input's sound. Inputs without an audio source or a property set are passed over.
HRESULT CQBInputCtrl::SetMicrophoneOption(uint8_t flag) {
  const QBAtom preferenceAtom = AtomFromName("audioPreference");
  const QBAtom clippingAtom = AtomFromName("audioClipping");
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContent* live = LiveMic(i);
    IQBAVS1_AudioSource* source = live ? live->GetAudioSource() : nullptr;
    IQBPropertySet* set = nullptr;
    if (!source || source->GetPropertySet(&set) < 0 || !set) continue;
    uint8_t preference[3] = {};
    int32_t type = 0;
    uint32_t length = sizeof(preference);
    // The three bytes are read, changed and written back as one value, so bytes 0 and 2 survive:
    // 5, 0, 7 with flag 1 becomes 5, 1, 7. A value of another length is left untouched.
    if (set->GetProp(&type, 0, preferenceAtom, preference, &length) == 0 && length == sizeof(preference)) {
      preference[1] = flag;
      set->SetProp(QBATOM_DATA, 0, preferenceAtom, preference, sizeof(preference));
    }
    // The clipping count is reset even when the preference could not be read.
    const int32_t zero = 0;
    set->SetProp(QBATOM_INT32, 0, clippingAtom, &zero, sizeof(zero));
    set->Release();
  }
  return 0;
}

// Both players of an input are checked before returning, so one call can fill both names. A player
// of input 1 whose device is now found on input 2 fails because 2 differs from 1, and a device
// found nowhere fails as -1. The names are written only on failure.
HRESULT CQBInputCtrl::CheckDeviceAssignments(std::u16string* cameraName, std::u16string* microphoneName) {
  for (int32_t i = 0; i < kInputs; ++i) {
    bool failed = false;
    CQBContentMicPlayer* mic = micPlayers_[i];
    // A muted microphone player is not checked, so its device may be elsewhere. An empty device id
    // passes as well, for both kinds of player.
    if (mic && !mic->IsAudioMuted()) {
      const std::u16string id = mic->GetFileName();
      if (!id.empty() && FindMicrophoneByDevice(id) != i) {
        if (microphoneName) *microphoneName = mic->GetFriendlyName();
        failed = true;
      }
    }
    CQBContentCamPlayer* camera = cameraPlayers_[i];
    if (camera) {
      const std::u16string id = camera->GetFileName();
      if (!id.empty() && FindCameraByDevice(id) != i) {
        if (cameraName) *cameraName = camera->GetFriendlyName();
        failed = true;
      }
    }
    if (failed) return E_FAIL;
  }
  return 0;
}

HRESULT CQBInputCtrl::UnloadCameras() {
  // Read before StopRendering below, since the answer decides whether rendering is started again
  // at the end.
  const bool rendering = site_ && site_->EngineRendering();
  const bool heldClip = site_ && site_->HoldsLoadedClip();
  // A held clip keeps its rendering and its action; only the cameras are unloaded around it.
  if (site_ && !heldClip) {
    site_->StopRendering();
    site_->FinishCurrentAction();
  }
  QBLayerGrid* grid = host_ ? host_->LayerGrid() : nullptr;
  for (int32_t i = 0; i < kInputs; ++i) {
    CQBContentCam* camera = cameras_[i];
    if (!camera) continue;
    int32_t layer = -1, slot = -1;
    // FindObject also succeeds for a camera that is only in the active list, but then gives layer
    // -1, which has nothing to clear. Slot -1 empties the camera's whole layer, including other
    // contents placed there, before the camera is unloaded.
    if (grid && grid->FindObject(camera, &layer, &slot) && layer >= 0) grid->ClearLayer(layer, -1);
    camera->Unload();
    if (!site_) continue;
    // Only the current video input restarts the preview, and only if a preview is running and no
    // clip is held on it.
    if (i == currentVideoInput_.Value() && !heldClip && site_->InputPreviewRunning()) site_->RestartInputPreview(-1);
    if (site_->MonitorsAttached()) site_->AttachMonitors();
  }
  if (rendering) site_->StartRendering();
  return 0;
}

HRESULT CQBInputCtrl::SelectAudioInput() {
  int32_t input = 0;
  int32_t type = 0;
  uint32_t length = sizeof(input);
  const HRESULT hr = devices_ ? devices_->GetProp(&type, 0, currentAudioInput_.GetKey(), &input, &length) : E_FAIL;
  UpdateDeviceNames(false, currentAudioInput_.Value());
  return hr;
}

// Without a site there is no sound device to recreate, and that counts as success.
HRESULT CQBInputCtrl::ApplyAudioOutput() {
  return site_ ? site_->RecreateAudioDevice(audioOutput_.Value()) : 0;
}
