// The controller's steps around the action the preview or the director runs:
// the current action, the running effect and finishing them.
#include "studio/control/Controller.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"

void CQBTavCtrl::SetCurrentAction(CQBAction* action) {
  if (currentAction_) {
    if (CQBEffect* effect = currentAction_->Effect()) {
      if (avsMgr_ && avsMgr_->IsRunningEffectStarted(effect)) {
        avsMgr_->FinishEffect(effect, true);
      } else {
        effect->StopSources();
      }
    }
  }
  currentAction_ = action;
}

void CQBTavCtrl::SetRunningEffect(CQBEffect* effect) {
  if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  if (currentAction_) SetCurrentAction(nullptr);
  runningEffect_ = effect;
  if (mutex_) ReleaseMutex(mutex_);
}

void CQBTavCtrl::FinishCurrentAction(bool resetPreview, bool refreshCommands) {
  // 1. Re-entered through what it calls: nothing.
  if (finishing_) return;
  finishing_ = true;
  // 2.
  if (runningEffect_) {
    if (finishLockReady_) EnterCriticalSection(&finishLock_);
    CQBEffect* effect = runningEffect_;
    if (avsMgr_ && avsMgr_->IsRunningEffectStarted(effect) && !avsMgr_->AllEffectsStopped()) {
      avsMgr_->FinishEffect(effect, true);
    } else {
      effect->StopSources();
      effect->ResetToStart();
    }
    if (runningEffectAction_) {
      runningEffectAction_->Reset(false);
      runningEffectAction_ = nullptr;
    }
    SetRunningEffect(nullptr);
    positionedEffect_ = nullptr;
    if (finishLockReady_) LeaveCriticalSection(&finishLock_);
  } else if (currentAction_) {
    // 3.
    if (avsMgr_) avsMgr_->ReleaseAllRegisteredContents();
    SetCurrentAction(nullptr);
  }
  // 4.
  if (manualStopPreview_ == 0) SetPendingContent(nullptr);
  // 5. Neither the preview reset nor an editor to refresh exists here.
  (void)resetPreview;
  (void)refreshCommands;
  // 6.
  finishing_ = false;
}
