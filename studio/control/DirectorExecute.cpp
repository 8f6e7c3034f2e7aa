// The director's work on its own thread (preparing the next group of
// actions) and on the draw thread (executing the actions that are due).
#include <cmath>
#include <limits>

#include "platform/win32/Clock.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Printf.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/DirectorTrace.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"
#include "studio/show/SyncMedia.h"

namespace {
constexpr int32_t kSyncMediaEffect = 1010;

// The next action of the group at `offset` after index i, or -1: the list is
// sorted by offset, so a group is contiguous.
int32_t NextInGroup(const CQBActions& actions, int32_t i, float offset) {
  const CQBAction* next = actions.GetAction(i + 1);
  return next && next->GetActOffset() == offset ? i + 1 : -1;
}
constexpr DWORD kPrepareWaitStepMs = 10;
}  // namespace

int32_t QBActionScan::Start(const CQBActions& actions, float p, uint32_t generation) {
  const int32_t count = actions.Count();
  if (generation != generation_ || p != start_ || count != count_) {
    generation_ = generation;
    start_ = p;
    count_ = count;
    from_ = actions.FindFirstAfter(p, 0);
    if (from_ < 0) from_ = count;
  }
  // Executed and completed actions stay so until a reset, which changes the generation.
  while (from_ < count) {
    const int32_t s = actions.GetAction(from_)->RunState();
    if (s != kActionExecuted && s != kActionCompleted) break;
    ++from_;
  }
  return from_;
}

void CQBDirector::PrepareUpcoming() {
  CQBShow* show = Show();
  if (!show) return;
  CQBActions& actions = show->Actions();
  const float p = SearchStart();
  const int32_t count = actions.Count();
  const int32_t from = prepareScan_.Start(actions, p, scanGeneration_);
  // The first idle action after p...
  int32_t idle = -1;
  for (int32_t i = from; i < count && idle < 0; ++i) {
    const CQBAction* a = actions.GetAction(i);
    if (a->GetActOffset() > p && a->RunState() == kActionIdle) idle = i;
  }
  if (idle < 0) return;
  // ...unless a prepared one comes no later (the list is sorted: the search ends at idle's offset).
  const float offset = actions.GetAction(idle)->GetActOffset();
  for (int32_t i = from; i < count; ++i) {
    const CQBAction* a = actions.GetAction(i);
    const float off = a->GetActOffset();
    if (off > offset) break;
    if (off > p && a->RunState() == kActionPrepared) return;
  }
  upcoming_ = actions.GetAction(idle);
  for (int32_t i = idle; i >= 0; i = NextInGroup(actions, i, offset)) {
    // A stop in progress ends the pass between two actions.
    if (!threadRunning_ && thread_) return;
    PrepareAction(actions.GetAction(i), i);
  }
}

HRESULT CQBDirector::PrepareAction(CQBAction* action, int32_t index) {
  if (!action) return E_FAIL;
  if (action->RunState() == kActionPrepared) return 0;
  DirectorTrace("PREPARING ACTION #%i AT: %2.2f.\n", index, static_cast<double>(RelativeTime()) / 10000000.0);
  const HRESULT rc = action->Prepare();
  if (rc >= 0) actionPrepared_ = true;
  return rc;
}

void CQBDirector::ExecuteDue(int64_t engineTime) {
  CQBShow* show = Show();
  if (!show) return;
  if (firstFrameDone_ == 0) {
    firstFrameDone_ = 1;
    if ((mode_ & kDirectorRecord) && inputs_) inputs_->CreateRecorders(show->StartTime());
  }
  CQBActions& actions = show->Actions();
  const float p = SearchStart();
  const int64_t relative = engineTime - show->StartTime();
  const bool live = !FromTakes();
  const float lookAhead = static_cast<float>(controller_->LookAhead());
  // While tracking, the script position of this frame's own time; the
  // stored one while paused or held by the smart trigger.
  const float position =
      live && tracking_ && !paused_ ? TimeToScriptOffset(relative - pauseTotal_) : scriptPosition_.load();
  // The candidate: the first prepared action after p, else the first being
  // prepared. Live, an action beyond the look-ahead (and the recorders'
  // 25 units) cannot be due, so the search ends there unless only one
  // being prepared was found before.
  const float limit = live ? position + lookAhead + ((mode_ & kDirectorRecord) ? kRecordAhead : 0)
                           : std::numeric_limits<float>::infinity();
  const int32_t count = actions.Count();
  int32_t index = -1, preparing = -1;
  for (int32_t i = executeScan_.Start(actions, p, scanGeneration_); i < count; ++i) {
    const CQBAction* a = actions.GetAction(i);
    const float off = a->GetActOffset();
    if (!(off > p)) continue;
    if (off > limit && preparing < 0) break;
    const int32_t state = a->RunState();
    if (state == kActionPrepared) {
      index = i;
      break;
    }
    if (state == kActionPreparing && preparing < 0) preparing = i;
  }
  if (index < 0) index = preparing;
  if (index < 0) return;
  CQBAction* candidate = actions.GetAction(index);
  if (candidate->RunState() >= kActionExecuted) return;
  const float off = candidate->GetActOffset();
  // An anchor that is not a finite number never comes due.
  if (!std::isfinite(off)) return;
  if (!live) {
    const int64_t start = candidate->StartTime();
    if (!(start >= 0 && start <= relative)) return;
  } else if (!(off - position <= lookAhead)) {
    if ((mode_ & kDirectorRecord) && off - position <= lookAhead + kRecordAhead) {
      for (int32_t i = index; i >= 0; i = NextInGroup(actions, i, off)) {
        CQBEffect* effect = actions.GetAction(i)->Effect();
        for (size_t e = 0; effect && e < effect->EntryCount(); ++e) {
          QBEffectSet* entry = effect->Entry(e);
          if (auto* camera = dynamic_cast<CQBContentCam*>(entry ? entry->MainContent() : nullptr))
            camera->ResumeRecording();
        }
      }
    }
    return;
  }
  lastDue_ = candidate;
  for (int32_t i = index; i >= 0; i = NextInGroup(actions, i, off)) {
    CQBAction* action = actions.GetAction(i);
    if (action->RunState() >= kActionExecuted) continue;
    ExecuteAction(action, i);
    if (!running_) break;
  }
}

HRESULT CQBDirector::ExecuteAction(CQBAction* action, int32_t index) {
  CQBShow* show = Show();
  CQBAvsMgr* engine = controller_->EngineManager();
  CQBEffect* effect = action->Effect();
  if (engine && effect && !effect->IsKeyed() && !effect->IsAudioEffect())
    engine->EndEffectNow(engine->FindOtherRunningEffect(effect));
  if (action->RunState() != kActionPrepared) {
    StopTracking();
    if (!(mode_ & kDirectorPublish)) return 0;
    // Publishing waits for the director thread, at most kPublishPrepareLimitMs of clock time.
    const int64_t deadline = GetClock().Now() + static_cast<int64_t>(kPublishPrepareLimitMs) * kClockTicksPerMs;
    while (action->RunState() != kActionPrepared) {
      if (GetClock().Now() >= deadline || !threadRunning_) {
        publishFailure_ = index;
        DirectorTrace("ACTION #%i WAS NOT PREPARED IN TIME: PUBLISHING ENDS.\n", index);
        return E_FAIL;
      }
      Sleep(kPrepareWaitStepMs);
    }
  }
  if (!paused_) ResumeTracking();
  const int64_t engineTime = EngineTime();
  const int64_t relative = engineTime - (show ? show->StartTime() : 0);
  DirectorTrace("EXECUTING ACTION #%i, OFFSET %f AT: %2.2f.\n", index, static_cast<double>(action->GetActOffset()),
                static_cast<double>(relative) / 10000000.0);
  WCHAR wide[128];
  FormatW(wide, 128, u"EXECUTING ACTION #%i AT: %d.\n", index, static_cast<int32_t>(relative / 10000));
  OutputDebugStringW(wide);
  {
    std::lock_guard<std::mutex> lock(observerMutex_);
    if (executeObserver_) executeObserver_(QBExecutedAction{index, action->GetActOffset(), engineTime, relative});
  }
  const HRESULT rc = action->Execute(1, show ? &show->Actions() : nullptr);
  if (effect && effect->FXId() == kSyncMediaEffect && engine) {
    // The sample writer takes the sync-media set with the current frame.
    CQBContentSyncMedia* sync = effect->GetSyncMedia();
    IQBPropertySet* set = sync ? sync->GetPropertySet() : nullptr;
    IQBSampleWriter* writer = nullptr;
    if (set && SUCCEEDED(engine->GetSampleWriter(&writer)) && writer) writer->PostMarker(engineTime, set);
    if (set) set->Release();
  }
  if (rc >= 0) actionPrepared_ = true;
  return rc;
}

void CQBDirector::ExecutePendingAction() {
  if (!pendingPreview_) return;
  // Under the lock: an action deleted meanwhile is forgotten first or waits for this.
  std::lock_guard<std::recursive_mutex> hold(pendingLock_);
  CQBAction* action = pendingPreview_.exchange(nullptr);
  CQBShow* show = Show();
  if (action) ExecuteAction(action, show ? show->Actions().IndexOf(action) : -1);
}

void CQBDirector::SetPendingPreviewAction(CQBAction* action) {
  std::lock_guard<std::recursive_mutex> hold(pendingLock_);
  pendingPreview_ = action;
}

void CQBDirector::ForgetAction(CQBAction* action) {
  if (!action) return;
  {
    std::lock_guard<std::recursive_mutex> hold(pendingLock_);
    CQBAction* expected = action;
    pendingPreview_.compare_exchange_strong(expected, nullptr);
  }
  for (std::atomic<CQBAction*>* held : {&lastDue_, &upcoming_}) {
    CQBAction* expected = action;
    held->compare_exchange_strong(expected, nullptr);
  }
  if (startMark_ == action) SetStartMark(nullptr, false);
  if (endMark_ == action) SetEndMark(nullptr, false);
}
