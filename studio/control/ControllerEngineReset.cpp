// The controller's engine reset: the show stopped, the engine's layers
// emptied with black on the output, the inputs unloaded and the show's
// actions, their teleprompter tiles and the undo history dropped. The main
// frame runs it when its window closes.
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/show/Show.h"

HRESULT CQBTavCtrl::ResetEngine() {
  StopShow();
  if (!avsMgr_) return 0;
  if (showSafeArea_ != 0) avsMgr_->HideOverlay(0);
  StopLayers(true, true, true, true, true);
  ShowBlack();
  avsMgr_->StartRendering();
  Sleep(static_cast<DWORD>(3000 / (framerate_ > 0 ? framerate_ : 30)));
  avsMgr_->StopRendering();
  if (inputCtrl_) inputCtrl_->UnloadInputs(false);
  avsMgr_->ClearLayer(1, 1, 0);
  FinishCurrentAction(false, false);
  if (ui_) ui_->RemoveAllTeleprompterActions(0);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  // Nothing keeps pointing at the actions that go now.
  startMark_ = nullptr;
  endMark_ = nullptr;
  positionedEffect_ = nullptr;
  selectedIndex_ = -1;
  selectionKind_ = 0;
  if (director_) {
    director_->SetStartMark(nullptr, false);
    director_->SetEndMark(nullptr, false);
    director_->SetPendingPreviewAction(nullptr);
  }
  if (show_) show_->Actions().Clear();
  return 0;
}
