// The editor's timeline operations: snapping dragged times to neighbouring
// actions, moving an action, recalculating the show and the view's
// transport commands.
#include <algorithm>
#include <cstdlib>

#include "studio/show/Action.h"
#include "studio/show/Editor.h"
#include "studio/show/Show.h"

namespace {

constexpr int64_t kSecond = 10000000;
// Times are in 100 ns units: this is a sixth of a second, the window below is two seconds and the
// last value a tenth of a second.
constexpr int64_t kSixth = 1666666;
constexpr int64_t kTrackZeroWindow = 20000000;
constexpr int64_t kMinimumInto = 1000000;

bool ShowsLiveInput(const CQBAction* action) {
  CQBContent* c = action->MainContent();
  return c && (c->IsCameraInput() || c->ContentType() == contenttype::kInputClone);
}

// The running length of an action's visual content in 100 ns; -1 without one.
int64_t VisualLength(const CQBAction* action) {
  // Audio or no content gives -1, which sends EndOf to the stored end time. A trimmed video counts
  // only its cut: in point 20000000 and out point 50000000 give 30000000.
  CQBContent* c = action->MainContent();
  if (!c || contenttype::IsAudio(c->ContentType())) return -1;
  const int32_t t = c->ContentType();
  if (contenttype::IsVideo(t)) {
    if (c->InPoint() >= 0 && c->OutPoint() > c->InPoint()) return c->OutPoint() - c->InPoint();
    return c->GetEffectiveLength();
  }
  return c->StoredLength();
}

// "EndTime", or for an action without a live input the start plus its visual content's length.
int64_t EndOf(const CQBAction* action) {
  if (!ShowsLiveInput(action)) {
    const int64_t length = VisualLength(action);
    if (length >= 0) return action->StartTime() + length;
  }
  return action->EndTime();
}

}  // namespace

// Walks all actions and keeps the nearest edge, narrowing the window with each hit so that a later
// action wins only if it is closer. For a drop without a moving action it also looks for a target:
// mode 1 means the drop falls on the returned target, mode 2 means it falls just after an action's
// start and no target is given.
int64_t CQBEditor::SnapToActions(int64_t t, int32_t track, int32_t dropKind, int32_t* mode, CQBAction** target,
                                 CQBAction* moving) {
  int32_t localMode = 0;
  CQBAction* localTarget = nullptr;
  if (!mode) mode = &localMode;
  if (!target) target = &localTarget;
  *mode = 0;
  *target = nullptr;
  int64_t best = t;
  const float distance = controller_ ? controller_->SnapDistance() : 0.0f;
  // The extra unit lets an edge at exactly the snap distance pass the strict comparison: 0.5 s
  // gives 5000001. With distance 0 only an exact match is left.
  int64_t window = static_cast<int64_t>(static_cast<double>(distance) * kSecond) + 1;
  CQBShow* show = controller_ ? controller_->Show() : nullptr;
  if (!show) return t;
  const CQBActions& list = show->Actions();
  CQBContent* dragged = controller_->DraggedContent();
  const bool draggedLive = dragged && (dragged->ContentType() == contenttype::kCamera ||
                                       dragged->ContentType() == contenttype::kInputClone);
  int64_t movingSeconds = 0, movingEnd = 0, movingStart = 0;
  if (moving) {
    movingSeconds = moving->Effect() ? static_cast<int64_t>(moving->Effect()->GetTotalSeconds() * kSecond) : 0;
    movingEnd = EndOf(moving);
    movingStart = moving->StartTime();
  }
  const bool laneTrack = track == 1 || track == 2 || track == 6 || track == 7;
  for (int32_t i = 0; i < list.Count(); ++i) {
    CQBAction* s = list.GetAction(i);
    if (s == moving) continue;
    const int64_t S = s->StartTime();
    const int64_t E = EndOf(s);
    if (S <= t && std::llabs(t - S) < window) {
      best = S;
      window = std::llabs(t - S);
    }
    if (E <= t && std::llabs(t - E) < window) {
      best = E;
      window = std::llabs(t - E);
    }
    bool stop = false;
    if (!moving) {
      if (track == 0) {
        // There is no stop here, so of several track 0 actions begun within the last two seconds
        // the last in the list wins.
        if (s->Track() == 0 && S <= t && t < S + kTrackZeroWindow) {
          *target = s;
          *mode = 1;
          best = S;
        }
      } else if (laneTrack && !*target && s->Track() == track) {
        if (dropKind == 2 || dropKind == 5) {
          CQBEffect* effect = s->Effect();
          int64_t end = effect ? effect->EndTime() : s->EndTime();
          // Effect 1000 has no length of its own, so its end is stretched by a sixth of a second
          // to leave something to drop on.
          if (effect && effect->FXId() == 1000) end += kSixth;
          if (S <= t && t <= end) {
            *target = s;
            *mode = 1;
            best = S;
            stop = true;
          }
        } else if (draggedLive == ShowsLiveInput(s) && S <= t && t <= E) {
          if (t - S >= kMinimumInto) {
            *target = s;
            *mode = 1;
            best = S;
          } else {
            *mode = 2;
          }
          stop = true;
        }
      }
    } else {
      // While moving, the action's end can snap as well. With t at 40000000 and an effect of
      // 30000000, the end falls at 70000000; a neighbour ending at 68000000 puts the start at
      // 38000000.
      const int64_t endAt = t + movingSeconds;
      if (E <= endAt && std::llabs(endAt - E) < window) {
        best = E - movingSeconds;
        window = std::llabs(endAt - E);
      }
      if (movingEnd <= S && std::llabs(S - movingEnd) < window) {
        best = movingStart - movingEnd + S;
        window = std::llabs(S - movingEnd);
      }
    }
    // Landing exactly on the start of an action on the same track is pushed a sixth of a second
    // later, so that the two do not share a start.
    if (best == S && s->Track() == track && *mode == 0) {
      best = S + kSixth;
      nudged_ = best;
    }
    if (stop) break;
  }
  // With snapping off the time comes back unchanged, except when a target was found or the push
  // above applies.
  if (!controller_->SnapOn() && *mode == 0 && best != nudged_) return t;
  return best;
}

// A bulk edit skips the recalculation, so whoever ends it must ask for one. In partial mode the
// clamp turns an action not in the list, index -1, into a start from 0.
void CQBEditor::RecalculateFrom(CQBAction* action, int32_t index) {
  if (!controller_ || controller_->InBulkEdit()) return;
  CQBShow* show = controller_->Show();
  if (!show) return;
  const int32_t count = show->Actions().Count();
  int32_t from = 0;
  if (controller_->PartialRecalculation()) {
    from = action ? show->Actions().IndexOf(action) : index;
    from = std::clamp(from, 0, std::max(count - 1, 0));
  }
  show->RecalculateTimes(from, -1);
}

HRESULT CQBEditor::MoveAction(CQBAction* action, float position) {
  CQBShow* show = controller_ ? controller_->Show() : nullptr;
  const int32_t index = show && action ? show->Actions().IndexOf(action) : -1;
  if (index < 0) {
    RefreshCommandState();
    return E_FAIL;
  }
  // The action is taken out, given its offset and added again, so the list can place it by the new
  // value. The raw pointer stays usable because only the ownership moves.
  std::unique_ptr<CQBAction> owned = show->Actions().RemoveAt(index);
  owned->SetActOffset(position);
  show->Actions().Add(std::move(owned));
  RecalculateFrom(action, 0);
  show->SetModified();
  RefreshCommandState();
  return 0;
}

void CQBEditor::RefreshCommandState() {
  if (!controller_) return;
  CQBShow* show = controller_->Show();
  // Each flag builds on the one before: no re-recording without an idle director and a filled
  // show, and no live command without re-recording. This also guards the use of show in the next
  // line.
  const bool ready = controller_->DirectorIdle() && show && show->Actions().Count() > 0;
  const int32_t rerecord = ready && show->IsRerecordAllowed() ? 1 : 0;
  const int32_t live = rerecord && !controller_->LiveStreamingOn() ? 1 : 0;
  controller_->EnableTransport(ready ? 1 : 0, ready ? 1 : 0, rerecord, live, controller_->Busy() ? 1 : 0);
}

void CQBEditor::LeaveShowMode() {
  if (controller_) {
    controller_->EnableFrameWindow(true);
    controller_->ViewLeaveShowMode();
  }
  RefreshCommandState();
}

void CQBEditor::EnterShowMode() {
  if (controller_) controller_->ViewEnterShowMode();
  RefreshCommandState();
}
