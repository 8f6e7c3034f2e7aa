// Restarting a running effect: its next progress applies in full and the
// draw thread takes the running list up again. The effect's reset for a seek
// marks it started, so the draw thread drives a listed effect from then on.
// A deleted effect leaves the list.
#include "studio/control/AvsMgr.h"
#include "studio/control/EngineObjects.h"
#include "studio/show/Effect.h"

HRESULT CQBAvsMgr::RestartEffect(CQBEffect* effect) {
  if (!effect) return 0;
  avsmgr::FrameLock lock(&lock_);
  effect->ResetForSeek();
  if (RunningEffect* r = FindRunning(effect)) r->started = true;
  effectProgressActive_ = true;
  return 0;
}

void CQBAvsMgr::ForgetEffect(CQBEffect* effect) {
  if (!effect) return;
  avsmgr::FrameLock lock(&lock_);
  RemoveRunning(effect);
}
