// Seeking an action: its effect placed at a time into the action, the
// contents placed with it, and the performance started from there.
#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"

// Places an action at a show time and later resumes it from there. Seek converts the show time to
// one relative to the action's start, and PositionEffect places the effect and reports the layer
// and source index that apply. Seek hands these to the effect's sources and keeps the placed flag,
// which StartPerf needs to resume them, so Seek has to come first.
HRESULT CQBAction::PositionEffect(int64_t timeIntoAction, bool flag, int32_t* layer, int32_t* sourceIndex,
                                  bool* positioned) {
  if (positioned) *positioned = false;
  if (!effect_) return 0;
  CQBEffect* e = effect_.get();
  // The end itself counts as past: with start 10000000 and end 40000000, a time of 30000000 takes
  // this branch and 29999999 does not.
  if (timeIntoAction >= endTime_.Value() - startTime_.Value()) {
    if (e->IsHoldEffect() || e->IsKeyed()) {
      const bool twoWay = (e->Flags() & kEffectTwoWay) != 0;
      const float progress = e->Progress();
      if (e->PlayState() == 3) {
        if (progress > 0.0f && progress < 1.0f) {
          // A two-way effect finishes at progress 0, others at 1. If it is reversing, the
          // direction is toggled for the call and then toggled back.
          if (twoWay) {
            const bool back = e->Reversing();
            if (back) e->ToggleWipeDirection();
            e->SetProgress(0.0f, true);
            if (back) e->ToggleWipeDirection();
          } else {
            e->SetProgress(1.0f, true);
          }
          if (host_) host_->FinishEffect(e, true);
        }
      } else if (e->PlayState() != 4 || flag) {
        e->PositionAt(0);
        if (!twoWay) e->SetProgress(1.0f, true);
        if (host_) host_->FinishEffect(e, true);
      }
    }
    if (layer) *layer = e->OutgoingLayer();
    if (sourceIndex) *sourceIndex = 1;
    return 0;
  }
  if (layer) *layer = e->IncomingLayer();
  if (sourceIndex) *sourceIndex = e->GetSourceVidIndex();
  if (positioned) *positioned = true;
  return e->PositionAt(e->EngineFramesIn(timeIntoAction));
}

HRESULT CQBAction::Seek(int64_t showTime, bool flag, bool* positioned) {
  if (positioned) *positioned = false;
  if (!effect_) return 0;
  int32_t layer = -1;
  int32_t sourceIndex = -1;
  bool placed = false;
  const int64_t into = showTime - startTime_.Value();
  PositionEffect(into, flag, &layer, &sourceIndex, &placed);
  // Beyond the span of the contents their sources are not sought, though the effect has already
  // been placed.
  if (into < effect_->ContentEndTime() - effect_->ContentStartTime()) {
    effect_->SeekSources(showTime, startTime_.Value(), layer, sourceIndex, placed);
  }
  seekPositioned_ = placed;
  if (positioned) *positioned = placed;
  runState_ = kActionSeeking;
  return 0;
}

HRESULT CQBAction::StartPerf(int64_t) {
  if (!effect_) return 0;
  effect_->ResumeSources(seekPositioned_);
  runState_ = kActionExecuted;
  return 0;
}
