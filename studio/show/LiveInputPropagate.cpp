// How a live camera and a live microphone hand their volume and mute to the
// take player that plays the same input's sound, and what a camera shows in
// place of a path and a picture of its own.
#include "platform/resources/Resources.h"
#include "studio/core/String.h"
#include "studio/properties/Atom.h"
#include "studio/show/CameraContent.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneContent.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"

namespace {

// The display text of a camera input in the language pack.
constexpr UINT kCameraDisplayText = 11081;
// A camera's stock thumbnail is its input number past this one.
constexpr int32_t kCameraThumbnailBase = 7;

void SetVolume(CQBContent* target, float volume) {
  IQBPropertySet* set = target->GetPropertySet();
  if (!set) return;
  set->SetProp(QBATOM_FLOAT32, 0, ShowAtom<"Volume">(), &volume, sizeof(volume));
  set->Release();
}

void SetMute(CQBContent* target, int32_t value) {
  IQBPropertySet* set = target->GetPropertySet();
  if (!set) return;
  set->SetProp(QBATOM_INT32, 0, ShowAtom<"MuteOutput">(), &value, sizeof(value));
  set->Release();
}

}  // namespace

void CQBContentCam::PropagateVolume(float volume) {
  if (IsAudioMuted()) volume = 0.0f;
  if (!host_ || host_->GetLiveMic(GetInputIndex()) != this) return;
  CQBContent* active = host_->GetActiveMic(GetInputIndex());
  if (active && active != this) SetVolume(active, volume);
}

void CQBContentCam::PropagateMute(int32_t value) {
  if (!host_ || host_->GetLiveMic(GetInputIndex()) != this) return;
  CQBContent* active = host_->GetActiveMic(GetInputIndex());
  if (active && active != this) SetMute(active, value);
}

std::u16string CQBContentCam::GetFullPath() {
  Quelbrook::String text;
  if (!text.LoadString(GetResourcePackModule(), kCameraDisplayText)) return {};
  return std::u16string(text.GetString());
}

HRESULT CQBContentCam::UpdateThumbnail() {
  DropThumbnail();
  if (!host_) return 0;
  const HRESULT hr = host_->GetStockThumbnail(GetInputIndex() + kCameraThumbnailBase, &thumbnail_);
  if (hr < 0) DropThumbnail();
  return hr;
}

void CQBContentMic::PropagateVolume(float volume) {
  if (IsAudioMuted()) volume = 0.0f;
  const int32_t input = GetInputIndex();
  if (!host_ || host_->GetLiveMic(input) != this) return;
  CQBInputCtrl* inputs = host_->InputControl();
  if (!inputs) return;
  CQBContent* counterpart = UsingCameraAudio() ? static_cast<CQBContent*>(inputs->GetCameraPlayerForMic(input))
                                               : inputs->MicPlayer(input);
  if (counterpart && counterpart != this) SetVolume(counterpart, volume);
}

void CQBContentMic::PropagateMute(int32_t value) {
  const int32_t input = GetInputIndex();
  if (!host_ || host_->GetLiveMic(input) != this) return;
  CQBContent* active = host_->GetActiveMic(input);
  if (active && active != this) SetMute(active, value);
}
