// What the director asks of the engine manager's running effects and
// registered contents while it performs a show.
#include "studio/control/AvsMgr.h"
#include "studio/control/EngineObjects.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"

using CriticalSectionLock = avsmgr::FrameLock;

// Overlay effects are matched only with overlay effects, and the others only with the others. The
// first match in list order wins.
CQBEffect* CQBAvsMgr::FindOtherRunningEffect(CQBEffect* effect) {
  if (!effect) return nullptr;
  CriticalSectionLock lock(&lock_);
  const bool overlay = (effect->Flags() & kEffectOverlay) != 0;
  for (const RunningEffect& r : running_)
    if (r.effect != effect && ((r.effect->Flags() & kEffectOverlay) != 0) == overlay) return r.effect;
  return nullptr;
}

void CQBAvsMgr::EndEffectNow(CQBEffect* other) {
  if (!other) return;
  CriticalSectionLock lock(&lock_);
  RunningEffect* r = FindRunning(other);
  // StopEffect flips reversed for effects with flag bit 1 and keeps listed any that come out
  // reversed, so the mark is set beforehand.
  if ((other->Flags() & kEffectTwoWay) && r && !r->reversed) r->reversed = true;
  other->SetProgressValue(1.0f);
  StopEffect(other, true);
}

HRESULT CQBAvsMgr::PauseRegisteredContents() {
  CriticalSectionLock lock(&lock_);
  for (int32_t i = 0; i < registeredCount_; ++i)
    if (CQBContent* c = registered_[static_cast<size_t>(i)]) c->Pause();
  return 0;
}

// False covers both an effect that is not listed and one that is listed but not yet started.
bool CQBAvsMgr::IsRunningEffectStarted(CQBEffect* effect) {
  CriticalSectionLock lock(&lock_);
  RunningEffect* r = FindRunning(effect);
  return r && r->started;
}
