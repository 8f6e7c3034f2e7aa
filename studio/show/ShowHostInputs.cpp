// The headless host's cameras and microphones of an input, answered from the
// input control it is given: the live one, and while the director reviews or
// publishes the take player that plays that input.
#include "studio/show/CameraContent.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/InputControl.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

CQBContent* HeadlessShowHost::GetLiveMic(int32_t input) { return inputs_ ? inputs_->LiveMic(input) : nullptr; }

CQBContent* HeadlessShowHost::GetActiveMic(int32_t input) {
  if (!inputs_) return nullptr;
  const int32_t mode = engine_ ? engine_->DirectorMode() : kDirectorIdle;
  return inputs_->ActiveMic(input, mode == kDirectorReview || mode == kDirectorPublish);
}

CQBContent* HeadlessShowHost::GetActiveCamera(int32_t input) {
  if (!inputs_) return nullptr;
  if (input < 0 || input >= CQBInputCtrl::kInputs) input = inputs_->CurrentVideoInput();
  const int32_t mode = engine_ ? engine_->DirectorMode() : kDirectorIdle;
  if (mode == kDirectorReview || mode == kDirectorPublish) return inputs_->CameraPlayer(input);
  return inputs_->Camera(input);
}
