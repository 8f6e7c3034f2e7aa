// What the controller, the director and the engine manager let go of when
// an action or an effect is deleted, and the show's clearing for a new show.
#include "platform/win32/Sync.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"

void CQBTavCtrl::ForgetAction(CQBAction* action) {
  if (!action) return;
  if (director_) director_->ForgetAction(action);
  if (currentAction_ == action) currentAction_ = nullptr;
  if (runningEffectAction_ == action) runningEffectAction_ = nullptr;
  if (startMark_ == action) startMark_ = nullptr;
  if (endMark_ == action) endMark_ = nullptr;
}

void CQBTavCtrl::ForgetEffect(CQBEffect* effect) {
  if (!effect) return;
  if (avsMgr_) avsMgr_->ForgetEffect(effect);
  if (runningEffect_ == effect) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
    runningEffect_ = nullptr;
    if (mutex_) ReleaseMutex(mutex_);
  }
  if (positionedEffect_ == effect) positionedEffect_ = nullptr;
}

void CQBTavCtrl::ClearShowForNewShow() {
  if (!show_) return;
  CQBActions& actions = show_->Actions();
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* action = actions.GetAction(i);
    ForgetAction(action);
    ForgetEffect(action->Effect());
  }
  show_->ClearForNewShow();
}
