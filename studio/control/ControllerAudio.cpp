// The controller's part of engine audio for a live stream: the inputs'
// outputs are heard again once the stream carries the engine's sound.
#include "studio/control/Controller.h"
#include "studio/show/InputControl.h"

void CQBTavCtrl::UnmuteInputOutputs() {
  if (CQBInputCtrl* inputs = InputControl()) inputs->SetMuteOutput(0);
}
