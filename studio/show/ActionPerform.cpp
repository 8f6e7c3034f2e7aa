// An action performed by the director: prepared before its time, executed
// when it starts (control effects go to another effect or pause the show),
// marked completed and reset.
#include "studio/show/Action.h"
#include "studio/show/Actions.h"
#include "studio/show/ShowHost.h"

namespace {

// Moves an action through its run states and starts its effect, or another one in its place. For
// two effect ids Execute asks the action list for an earlier effect and starts that; despite its
// name, kNextEffect selects the previous main effect. Only the run state of the action being
// executed changes, not that of the action owning the substitute.
constexpr int32_t kNextEffect = 1006;
constexpr int32_t kPreviousEffect = 1007;
constexpr int32_t kPauseEffect = 1009;

}  // namespace

CQBEffect* CQBActions::FindPreviousMainEffect() const {
  // With current_ at 3 this tries actions 2, 1 and 0, passing over those without an effect, audio
  // effects and overlays.
  for (int32_t i = current_ - 1; i >= 0 && current_ > 0; --i) {
    CQBEffect* e = GetAction(i)->Effect();
    if (e && !e->IsAudioEffect() && !(e->Flags() & kEffectOverlay)) return e;
  }
  return nullptr;
}

CQBEffect* CQBActions::FindPreviousOverlayEffect() const {
  for (int32_t i = current_ - 1; i >= 0 && current_ > 0; --i) {
    CQBEffect* e = GetAction(i)->Effect();
    if (e && (e->Flags() & kEffectOverlay)) return e;
  }
  return nullptr;
}

HRESULT CQBAction::Prepare() {
  const int32_t before = runState_;
  runState_ = kActionPreparing;
  if (effect_) {
    const int32_t id = effect_->FXId();
    if (id != kNextEffect && id != kPreviousEffect && id != kPauseEffect) {
      const HRESULT hr = effect_->PrepareSources();
      if (FAILED(hr)) {
        // A failed prepare restores the earlier state, so the action is not left as preparing.
        runState_ = before;
        return hr;
      }
    }
  }
  runState_ = kActionPrepared;
  return 0;
}

HRESULT CQBAction::Execute(int32_t flag, const CQBActions* list) {
  CQBEffect* substitute = nullptr;
  const int32_t id = effect_ ? effect_->FXId() : 0;
  if (list && id == kNextEffect) substitute = list->FindPreviousMainEffect();
  if (list && id == kPreviousEffect) substitute = list->FindPreviousOverlayEffect();
  HRESULT hr = 0;
  // A substitute takes precedence and ignores `flag`. Without one, 1006 and 1007 fall through to
  // starting their own sources.
  if (substitute) {
    hr = substitute->StartSources(true, true);
  } else if (!effect_) {
    runState_ = kActionExecuted;
    return 0;
  } else if (id == kPauseEffect) {
    if (host_) host_->PauseShow();
    runState_ = kActionExecuted;
    return 0;
  } else {
    hr = effect_->StartSources(true, flag != 0);
  }
  if (SUCCEEDED(hr)) runState_ = kActionExecuted;
  return hr;
}

void CQBAction::Reset(bool resetEffect) {
  if (effect_ && resetEffect) effect_->ResetSources();
  runState_ = kActionIdle;
}
