// Restarting a running effect: its next progress applies in full and the
// draw thread takes the running list up again.
#include "studio/control/AvsMgr.h"
#include "studio/control/EngineObjects.h"
#include "studio/show/Effect.h"

HRESULT CQBAvsMgr::RestartEffect(CQBEffect* effect) {
  if (!effect) return 0;
  avsmgr::FrameLock lock(&lock_);
  effect->ResetForSeek();
  effectProgressActive_ = true;
  return 0;
}
