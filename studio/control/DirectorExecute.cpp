// The director's work on its own thread (preparing the next group of
// actions) and on the draw thread (executing the actions that are due).
#include <cmath>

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
constexpr DWORD kPrepareWaitStepMs = 10;
}  // namespace

int32_t QBActionScan::FirstAfterInState(const CQBActions& actions, float p, int32_t state, uint32_t generation) {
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
  for (int32_t i = from_; i < count; ++i) {
    const CQBAction* a = actions.GetAction(i);
    if (a->RunState() == state && a->GetActOffset() > p) return i;
  }
  return -1;
}

void CQBDirector::PrepareUpcoming() {
  CQBShow* show = Show();
  if (!show) return;
  CQBActions& actions = show->Actions();
  const float p = SearchStart();
  const uint32_t generation = scanGeneration_;
  const int32_t prepared = prepareScan_.FirstAfterInState(actions, p, kActionPrepared, generation);
  const int32_t idle = prepareScan_.FirstAfterInState(actions, p, kActionIdle, generation);
  if (prepared >= 0 &&
      (idle < 0 || !(actions.GetAction(prepared)->GetActOffset() > actions.GetAction(idle)->GetActOffset())))
    return;
  if (idle < 0) return;
  CQBAction* first = actions.GetAction(idle);
  upcoming_ = first;
  const float offset = first->GetActOffset();
  for (int32_t i = idle; i >= 0; i = actions.FindByActOffset(offset, i + 1)) {
    // A stop in progress ends the pass between two actions.
    if (!threadRunning_ && thread_) return;
    PrepareAction(actions.GetAction(i));
  }
}

HRESULT CQBDirector::PrepareAction(CQBAction* action) {
  if (!action) return E_FAIL;
  if (action->RunState() == kActionPrepared) return 0;
  CQBShow* show = Show();
  const int32_t index = show ? show->Actions().IndexOf(action) : -1;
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
  const uint32_t generation = scanGeneration_;
  int32_t index = executeScan_.FirstAfterInState(actions, p, kActionPrepared, generation);
  if (index < 0) index = executeScan_.FirstAfterInState(actions, p, kActionPreparing, generation);
  if (index < 0) return;
  CQBAction* candidate = actions.GetAction(index);
  if (candidate->RunState() >= kActionExecuted) return;
  const float off = candidate->GetActOffset();
  // An anchor that is not a finite number never comes due.
  if (!std::isfinite(off)) return;
  const int64_t relative = engineTime - show->StartTime();
  if (FromTakes()) {
    const int64_t start = candidate->StartTime();
    if (!(start >= 0 && start <= relative)) return;
  } else {
    // While tracking, the script position of this frame's own time; the
    // stored one while paused or held by the smart trigger.
    const float position = tracking_ && !paused_ ? TimeToScriptOffset(relative - pauseTotal_) : scriptPosition_.load();
    const float lookAhead = static_cast<float>(controller_->LookAhead());
    if (!(off - position <= lookAhead)) {
      if ((mode_ & kDirectorRecord) && off - position <= lookAhead + kRecordAhead) {
        for (int32_t i = index; i >= 0; i = actions.FindByActOffset(off, i + 1)) {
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
  }
  lastDue_ = candidate;
  for (int32_t i = index; i >= 0; i = actions.FindByActOffset(off, i + 1)) {
    CQBAction* action = actions.GetAction(i);
    if (action->RunState() >= kActionExecuted) continue;
    ExecuteAction(action);
    if (!running_) break;
  }
}

HRESULT CQBDirector::ExecuteAction(CQBAction* action) {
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
        const int32_t index = show ? show->Actions().IndexOf(action) : -1;
        publishFailure_ = index;
        DirectorTrace("ACTION #%i WAS NOT PREPARED IN TIME: PUBLISHING ENDS.\n", index);
        return E_FAIL;
      }
      Sleep(kPrepareWaitStepMs);
    }
  }
  if (!paused_) ResumeTracking();
  const int32_t index = show ? show->Actions().IndexOf(action) : -1;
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
  CQBAction* action = pendingPreview_.exchange(nullptr);
  if (action) ExecuteAction(action);
}
