// What the controller gives effects while they start their sources: the
// black and missing-input pictures, the input preview, and the stops before
// an effect rebuilds its camera sources or the show its background.
#include "studio/control/Controller.h"

CQBContent* CQBTavCtrl::BlackPicture() { return builtIn_[kBlack]; }

CQBContent* CQBTavCtrl::MissingInputPicture() { return builtIn_[kMissingInput]; }

void CQBTavCtrl::RestartPreviewOf(int32_t input) { RestartInputPreview(input); }

// Stopping the layers with the fifth flag stops the render loop too.
void CQBTavCtrl::StopForSourceChange() { StopLayers(true, true, true, true, true); }

void CQBTavCtrl::StopForBackgroundChange() {
  if (runningEffect_ || currentAction_) {
    FinishCurrentAction(false, false);
    StopLayers(true, true, true, true, false);
  }
  if (!avsMgr_) return;
  avsMgr_->StopRendering();
  avsMgr_->ClearLayer(1, -1, 0);
}

bool CQBTavCtrl::FreezeVScreen() { return freezeVScreen_ != 0; }

