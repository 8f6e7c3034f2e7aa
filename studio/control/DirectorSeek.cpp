// Showing the show's frame at a script position: seeking every action to a
// show time, and stopping the actions that were left seeking.
#include <cinttypes>

#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/DirectorTrace.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"

namespace {
// The end is exclusive, so of two actions that meet at 5 s only the second covers 5 s. An action
// of zero length covers no time at all.
bool Covers(const CQBAction* action, int64_t t) { return action->StartTime() <= t && t < action->EndTime(); }
}  // namespace

// Moves the shown frame to the current script position. With force, the scrubbing and batch checks
// and the same-time check are all skipped; StartReview and BeginPerformance rely on that.
HRESULT CQBDirector::SeekToScriptPosition(bool force) {
  CQBShow* show = Show();
  if (!show) return E_FAIL;
  if (!force && (!controller_->EnableScrubbing() || controller_->InBatch())) return E_FAIL;
  const float p = GetEffectivePosition();
  // Script offsets leave pauses out, so the pauses recorded before p are added: a script time of 3
  // s with 2 s of pauses gives t = 50,000,000.
  const int64_t t = ScriptOffsetToTime(p) + show->GetPauseTotalBefore(p);
  if (t == lastSeekTime_ && !force) return 0;
  if (!controller_->IsFinishingAction()) controller_->FinishCurrentAction(false, false);
  SeekFrame(t);
  lastSeekTime_ = t;
  return 0;
}

void CQBDirector::SeekFrame(int64_t t) {
  seeking_ = true;
  DirectorTrace("%%%%%%%%  SEEKING A FRAME AT TIME: %2.2f.   (%I64d) %%%%%%%%%\n", static_cast<double>(t) / 10000000.0,
                t);
  // The result is passed on to each Seek below, so an action knows whether the earlier seek state
  // was torn down or still stands.
  const bool stopped = StopActionsAt(t);
  CQBShow* show = Show();
  CQBActions& actions = show->Actions();
  bool firstCovers = false;
  int32_t nonAudio = 0;
  bool lastFlag = false;
  // At time 0 or before, no action is sought; nonAudio stays 0 and the frame ends up black.
  if (t > 0) {
    SyncInputsAt(t, true);
    for (int32_t i = 0; i < actions.Count(); ++i) {
      CQBAction* action = actions.GetAction(i);
      if (!Covers(action, t)) continue;
      if (i == 0) firstCovers = true;
      if (i > 0 && action->Effect() && action->Effect()->IsKeyed()) show->InheritEffectSources(action->Effect(), i);
      bool flag = false;
      action->Seek(t, stopped, &flag);
      // Each covering action overwrites lastFlag, so the one with the highest index decides.
      lastFlag = flag;
      if (action->Effect() && !action->Effect()->IsAudioEffect()) ++nonAudio;
    }
  }
  CQBContent* black = controller_->BuiltIn(CQBTavCtrl::kBlack);
  // Black is shown when the first action is the sole non-audio one here and the last seek set its
  // flag, or when no non-audio effect covers t. Two or more non-audio effects leave the picture as
  // they sought it.
  if (firstCovers && nonAudio == 1 && lastFlag) {
    ShowBlack();
  } else if (!(t != 0 && nonAudio > 0)) {
    if (nonAudio == 0 && black) black->ResetObjectTransform();
    ShowBlack();
  }
  if (FromTakes() && inputs_) inputs_->StartPlayers(t);
  seeking_ = false;
}

// Stops all seeking actions if the set of them no longer fits t, and returns whether it did. With
// actions at 0-5 s and 5-10 s and the first one seeking, t = 3 s changes nothing, while t = 5 s
// stops it. Callers pass -1 as a time before the show, to stop whatever is seeking.
bool CQBDirector::StopActionsAt(int64_t t) {
  CQBShow* show = Show();
  if (!show) return false;
  CQBActions& actions = show->Actions();
  bool inconsistent = false;
  for (int32_t i = 0; i < actions.Count() && !inconsistent; ++i) {
    CQBAction* action = actions.GetAction(i);
    const bool seeking = action->RunState() == kActionSeeking;
    inconsistent = Covers(action, t) != seeking;
  }
  // Time 0 goes on even when the states agree, so the layers are stopped there in any case.
  if (!inconsistent && t != 0) return false;
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* action = actions.GetAction(i);
    if (action->RunState() != kActionSeeking) continue;
    DirectorTrace("STOPSEEKING ACTION #%i AT: %2.2f.\n", i, static_cast<double>(t) / 10000000.0);
    if (action->Effect()) action->Effect()->StopSeek();
    action->Reset(true);
  }
  ActionsReset();
  controller_->StopLayers(true, true, true, true, false);
  return true;
}

void CQBDirector::SyncInputsAt(int64_t t, bool flag) {
  CQBShow* show = Show();
  if (!show) return;
  CQBActions& actions = show->Actions();
  // The input-switch action that last starts at or before t, per input.
  CQBAction* last[3] = {nullptr, nullptr, nullptr};
  CQBContent* shown[3] = {nullptr, nullptr, nullptr};
  for (int32_t i = 0; i < actions.Count(); ++i) {
    CQBAction* action = actions.GetAction(i);
    CQBEffect* effect = action->Effect();
    if (!effect || effect->FXId() != 1005 || action->StartTime() > t) continue;
    QBEffectSet* entry = effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex());
    CQBContent* content = entry ? entry->MainContent() : nullptr;
    // A missing content or an index outside 0 to 2 counts as input 0, which also keeps the two
    // arrays within bounds.
    int32_t input = content ? content->GetInputIndex() : 0;
    if (input < 0 || input > 2) input = 0;
    last[input] = action;
    shown[input] = content;
  }
  for (int32_t i = 0; i < 3; ++i) {
    CQBContent* active = show->GetActiveInput(i);
    if (!last[i]) {
      // No switch before t: the input shows its default again.
      CQBContent* fallback = show->DefaultInputContent(i);
      if (fallback && fallback != active) show->SetActiveInputContent(fallback, i);
      continue;
    }
    if (shown[i] == active) continue;
    bool positioned = false;
    // The switch is sought to its own end rather than to t, so the input gets the finished switch
    // even if t falls in the middle of it.
    last[i]->Seek(last[i]->EndTime(), flag, &positioned);
  }
}
