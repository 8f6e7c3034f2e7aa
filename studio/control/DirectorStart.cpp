// How the director prepares and begins a performance.
#include <cinttypes>
#include <cstdio>

#include "platform/win32/Clock.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Threads.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/FrameCount.h"
#include "studio/show/CameraContent.h"
#include "studio/show/Content.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"

namespace {
constexpr int32_t kInputSwitchEffect = 1005;
constexpr int32_t kPreloadOthers = 15;

// Raises the calling thread to time-critical for the scope.
class TimeCriticalScope {
 public:
  // The old priority is read before it is raised, so the destructor can put it back on any way out
  // of the scope.
  TimeCriticalScope() : previous_(GetThreadPriority(GetCurrentThread())) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  }
  ~TimeCriticalScope() { SetThreadPriority(GetCurrentThread(), previous_); }
  TimeCriticalScope(const TimeCriticalScope&) = delete;
  TimeCriticalScope& operator=(const TimeCriticalScope&) = delete;

 private:
  int previous_;
};
}  // namespace

// Turns the actions left seeking, up to the current index, into running ones. With a current index
// of -1 the loop does nothing. BeginPerformance calls it after setting the show's start time and
// then reads startFramesSet_.
void CQBDirector::StartPerf() {
  startFramesSet_ = false;
  CQBShow* show = Show();
  CQBAvsMgr* engine = controller_->EngineManager();
  if (!show) return;
  CQBActions& actions = show->Actions();
  for (int32_t i = 0; i <= actions.CurrentIndex() && i < actions.Count(); ++i) {
    CQBAction* action = actions.GetAction(i);
    if (action->RunState() != kActionSeeking) continue;
    CQBEffect* effect = action->Effect();
    if (effect && effect->PlayState() == 3 && engine) {
      const double rate = engine->FrameRate();
      // The rate is cut to a whole number: at 29.97 an action starting at 10 s gets frame 10 x 29
      // = 290. A rate of 0 or less, or of a million or more, gives 0 and keeps the cast in range.
      const int32_t whole = rate > 0 && rate < 1e6 ? static_cast<int32_t>(rate) : 0;
      const int64_t frame =
          static_cast<int64_t>(static_cast<double>(action->StartTime()) / 10000000.0 * static_cast<double>(whole));
      char line[160];
      std::snprintf(line, sizeof(line), "CQBDirector::StartPerf SetRelativeStartFrame to: %" PRId64 " for Effect %i.\n",
                    frame, effect->FXId());
      OutputDebugStringA(line);
      DirectorTrace("CQBDirector::StartPerf SetRelativeStartFrame to: %2.2f for Effect %i.\n",
                    static_cast<double>(frame), effect->FXId());
      // The start frame is set before the engine takes the effect as running, so it is already in
      // place when the engine first uses it.
      effect->SetRelativeStartFrame(frame);
      engine->AddRunningEffect(effect);
      startFramesSet_ = true;
    }
    // startFramesSet_ stays true once set, so actions later in the loop are also started with 1,
    // even if they got no start frame themselves.
    action->StartPerf(startFramesSet_ ? 1 : 0);
  }
}

// Clears what an earlier performance or seek left behind and picks where to begin. On success the
// current index stands just before the next action to perform; it fails if no such action is left.
HRESULT CQBDirector::PreparePerformance() {
  CQBShow* show = Show();
  CQBAvsMgr* engine = controller_->EngineManager();
  if (!show || !engine) return E_FAIL;
  const bool publishing = (mode_ & kDirectorPublish) != 0;
  // With scrubbing on and a position other than 0, rendering is just stopped; otherwise black is
  // shown first and given time to appear.
  const bool scrubbed = controller_->EnableScrubbing() && scriptPosition_ != 0.0f;
  // 1.
  if (!publishing) {
    if (scrubbed) {
      engine->StopRendering();
    } else {
      ShowBlack();
      SleepFrames(2000);
    }
  }
  // 2.
  startOffset_ = scriptPosition_;
  lastDue_ = nullptr;
  upcoming_ = nullptr;
  endArmed_ = false;
  pauseTotal_ = 0;
  publishFailure_ = -1;
  ActionsReset();
  // 3.
  if (controller_->PositionedEffect()) StopActionsAt(-1);
  controller_->SetRunningEffect(nullptr);
  controller_->SetPositionedEffect(nullptr);
  controller_->SetPendingContent(nullptr);
  controller_->SetLoadedContent(nullptr);
  // 4.
  if (publishing) {
    // startOffset_ was stored before this move, so StopPerformance can return to the position held
    // before the performance and not to 0 or the start mark.
    SetScriptPosition(0.0f, false);
  } else if (Live() && GetStartMarkOffset() != -1.0f) {
    // An offset of -1 means that no start mark is set; the script position then stays as it is.
    SetScriptPosition(GetStartMarkOffset(), false);
  }
  // 5.
  if (!publishing) SetCursor(true);
  // 6-7.
  CQBActions& actions = show->Actions();
  // Starting from -1 makes action 0 the first candidate. Publishing leaves it there, so the whole
  // show is performed.
  actions.SetCurrentIndex(-1);
  const float lookAhead = static_cast<float>(controller_->LookAhead());
  if (publishing) {
    StopActionsAt(-1);
    ShowBlack();
    SleepFrames(2000);
    if (actions.Count() == 0) return E_FAIL;
  } else {
    // Passes over actions whose anchor is closer than the look-ahead. With a look-ahead of 50 and
    // a position of 100, an anchor at 120 is skipped and one at 150 stops the loop. If every
    // action is skipped, GetAction returns null and the performance does not start.
    while (true) {
      CQBAction* next = actions.GetAction(actions.CurrentIndex() + 1);
      if (!next) return E_FAIL;
      // A NaN anchor counts as reached: it is skipped, never performed.
      if (!(next->GetActOffset() >= lookAhead + scriptPosition_)) {
        actions.SetCurrentIndex(actions.CurrentIndex() + 1);
        continue;
      }
      break;
    }
  }
  // 8.
  if (publishing && controller_->View()) {
    IQBTavUIMgr* view = controller_->View();
    controller_->NotificationWindow()->Run([view] { view->NotifyCurrentPage10(); });
  }
  // 9.
  show->ResetActiveInputs();
  // 10.
  if (!(scrubbed && !controller_->ShowCountdownOn())) controller_->StopLayers(true, true, true, true, true);
  // 11.
  if (publishing) {
    controller_->ResetAllActions(false);
    ActionsReset();
    ShowBlack();
    SleepFrames(2000);
  }
  // 12.
  const int32_t current = actions.CurrentIndex();
  PrepareUpcoming();
  // 13.
  if (controller_->PreloadVideosOn()) {
    // The count starts at 1 and closes at 14, so 13 actions without a video source get past the
    // check below. Actions with a video source are not counted.
    int32_t others = 1;
    HRESULT last = 0;
    // Begins at current + 2, leaving current + 1 to PrepareUpcoming. The first Prepare that fails
    // ends the preloading.
    for (int32_t i = current + 2; i < actions.Count() && last >= 0; ++i) {
      CQBAction* action = actions.GetAction(i);
      CQBEffect* effect = action->Effect();
      if (!EffectHasVideoSource(effect)) {
        if (others >= kPreloadOthers - 1) continue;
        ++others;
      }
      // Effects that switch or use live inputs are not preloaded, though one without a video
      // source has already taken a place in the count.
      if (effect && (effect->FXId() == kInputSwitchEffect || EffectUsesInput(effect))) continue;
      last = action->Prepare();
    }
  }
  // A failed preload is not reported: the performance can still begin.
  return 0;
}

// Turns keying off on the active cameras that have it on, and notes in keyingSuspended_ that at
// least one was changed. RestoreInputKeying does nothing without that note.
void CQBDirector::SuspendInputKeying() {
  if (controller_->EnableKeyingAlwaysOn()) return;
  keyingSuspended_ = false;
  for (int32_t i = 0; i < 3; ++i) {
    CQBContent* camera = controller_->GetActiveCamera(i);
    if (!camera || !camera->IsKeyingEnabled()) continue;
    keyingSuspended_ = true;
    camera->SetKeyer2Enabled(0);
  }
}

void CQBDirector::RestoreInputKeying() {
  if (controller_->EnableKeyingAlwaysOn() || !keyingSuspended_) return;
  for (int32_t i = 0; i < 3; ++i)
    if (CQBContent* camera = controller_->GetActiveCamera(i)) camera->SetKeyer2Enabled(1);
}

// Serves both rehearsing and recording, told apart by mode_. Without a countdown the performance
// begins before this returns; with one, only the countdown and its timer are started here, and
// beginning is left for later.
HRESULT CQBDirector::StartRehearsal() {
  HRESULT rc = PreparePerformance();
  if (FAILED(rc)) return rc;
  const bool record = (mode_ & kDirectorRecord) != 0;
  // The cast gives null for an empty input or a content that is not a camera, so those are passed
  // over.
  if (record) {
    for (int32_t i = 0; i < 3; ++i)
      if (auto* camera = dynamic_cast<CQBContentCam*>(controller_->GetActiveCamera(i))) camera->SaveCalibration();
  }
  SuspendInputKeying();
  CQBContent* countdown = controller_->BuiltIn(CQBTavCtrl::kCountdown);
  if (!countdown || !controller_->ShowCountdownOn()) {
    ShowBlack();
    if (liveInput_) {
      liveInput_->Start(1, 1, 1);
      Sleep(500);
    }
    return record ? BeginRecording() : BeginRehearsal();
  }
  ShowBlack();
  // The engine can be used unchecked, since PreparePerformance fails without one. It must render
  // now for the countdown to be seen; BeginPerformance calls StartRendering again later.
  controller_->EngineManager()->StartRendering();
  if (liveInput_) liveInput_->Start(1, 1, 1);
  countdown->Start(1, 1, 1);
  countdownTimer_ = SetThreadTimer(kCountdownMs);
  SetCursor(true);
  return rc;
}

HRESULT CQBDirector::StartRecording() { return StartRehearsal(); }

HRESULT CQBDirector::StartReview() {
  HRESULT rc = PreparePerformance();
  if (FAILED(rc)) return rc;
  CQBShow* show = Show();
  // An index of -1 means no action lies before the start position, so there is no frame to restore
  // and black is enough.
  if (show->Actions().CurrentIndex() == -1) {
    ShowBlack();
  } else {
    SuspendInputKeying();
    if (controller_->EnableScrubbing() && scriptPosition_ != 0.0f) SeekToScriptPosition(true);
    // PreparePerformance cleared these already, but the seek has run since then; they are cleared
    // again so that the review starts with none of them set.
    controller_->SetRunningEffect(nullptr);
    controller_->SetPendingContent(nullptr);
    controller_->SetLoadedContent(nullptr);
  }
  return BeginReview();
}

// Review and publishing begin with their first frame done: the take players
// are sought to now, this thread time-critical around the seek.
void CQBDirector::SeekTakePlayers(int64_t now) {
  firstFrameDone_ = 1;
  if (!inputs_) return;
  // The scope opens after the null check and closes on return, so the raised priority covers
  // nothing but the seek.
  TimeCriticalScope critical;
  inputs_->SeekPlayers(now);
}

HRESULT CQBDirector::BeginRehearsal() { return BeginPerformance(kDirectorRehearse); }
HRESULT CQBDirector::BeginRecording() { return BeginPerformance(kDirectorRecord); }
HRESULT CQBDirector::BeginReview() { return BeginPerformance(kDirectorReview); }

// The Begin table of rehearsing, recording and reviewing, row by row.
HRESULT CQBDirector::BeginPerformance(int32_t kind) {
  CQBShow* show = Show();
  CQBAvsMgr* engine = controller_->EngineManager();
  if (!show || !engine) return E_FAIL;
  const bool record = kind == kDirectorRecord;
  const bool review = kind == kDirectorReview;
  // Review has no countdown to end, and StartReview has already done its own seek. The other two
  // seek again here, unless no action lies before the position.
  if (!review) {
    KillCountdownTimer();
    if (show->Actions().CurrentIndex() != -1) SeekToScriptPosition(true);
  }
  if (record && inputs_) inputs_->UnloadPlayers();
  if (!review && controller_->ShowAudioClipLightOn() && inputs_) inputs_->SetMicrophoneOption(1);
  // The loop below waits until the engine asks for a frame, or is no longer running. The clock is
  // read after that, so start-up time is not counted as show time.
  engine->StartRendering();
  while (engine->EngineRunning() && !engine->RenderRequested()) Sleep(1);
  // Also shown before the clock is read, so the wait does not shift the actions.
  if (record && controller_->VanityOn()) {
    if (CQBContent* vanity = controller_->BuiltIn(CQBTavCtrl::kVanity)) {
      vanity->Start(1, 1, 1);
      SleepFrames(1000);
      vanityShown_ = true;
    }
  }
  StartThread();
  const int64_t now = EngineTime();
  lastUpdate_ = now;
  // The start time is set back so that the show seems to have been running already. At engine time
  // 100 s with a script time of 12 s, it becomes 88 s. Recording and review also count earlier
  // pauses: with 3 s of them it becomes 85 s.
  int64_t offsetTime = scriptPosition_ > 0.0f ? ScriptOffsetToTime(scriptPosition_) : 0;
  if (record || review) offsetTime += show->GetPauseTotalBefore(scriptPosition_);
  show->SetStartTime(now - offsetTime);
  if (!review) pauseStart_ = now;
  DirectorTrace("CQBShow::SetStartTime to: %2.2f.\n", static_cast<double>(now - offsetTime) / 10000000.0);
  if (record && inputs_) inputs_->StartRecorders();
  ResumeTracking();
  // Without a view the end stays 0.
  float end = 0;
  if (IQBTavUIMgr* view = controller_->View()) {
    view->GetTeleprompterScrollRange(&end);
    if (!review) view->Reserved8(1);
  }
  scriptEnd_ = end;
  SetCursor(false);
  if (record && controller_->ShowRecLightOn()) engine->ShowOverlay(1);
  StartPerf();
  if (review) SeekTakePlayers(now);
  // Set only once the start time, the script end and the actions are in place.
  running_ = true;
  endArmed_ = false;
  // Needed only if StartPerf gave some effect a start frame.
  if (startFramesSet_) engine->SetEffectProgressActive(true);
  return 0;
}

// Publishing has its own begin sequence and does not go through BeginPerformance. A failed
// preparation returns before the batch is opened, which is why StopPublishing checks publishBatch_
// before ending one.
HRESULT CQBDirector::BeginPublishing() {
  CQBShow* show = Show();
  CQBAvsMgr* engine = controller_->EngineManager();
  if (!show || !engine) return E_FAIL;
  CQBTavCtrl* controller = controller_;
  // Puts the arrow cursor back through the notification window, on the failed way out as well as
  // the normal one.
  const auto arrow = [controller] { controller->NotificationWindow()->Run([] { ::SetCursor(LoadCursorW(nullptr, IDC_ARROW)); }); };
  HRESULT rc = PreparePerformance();
  if (FAILED(rc)) {
    arrow();
    return rc;
  }
  if (controller_->ShowSafeAreaOn()) engine->HideOverlay(0);
  if (inputs_) {
    // The take players run on the engine's clock: the stepped one while publishing.
    inputs_->RewindPlayers(engine->GetReferenceClock());
    inputs_->PreparePlayers(1);
  }
  ShowBlack();
  // Whole frames of the show's length at the engine's rate (29.97 counts 1,798 a minute).
  const int64_t frames = PublishFrameCount(engine->FrameRate(), show->GetTotalLength());
  // The cap of 2,147,483,647 keeps a very long show from turning negative in the narrower type.
  engine->SetFrameCount(static_cast<int32_t>(std::min<int64_t>(frames, 0x7FFFFFFF)));
  const int64_t now = EngineTime();
  // No offset is taken off, because PreparePerformance moved the script position to 0.
  show->SetStartTime(now);
  show->SetPublishableState(1);
  StartThread();
  // Holds 0 until the call on the notification window delivers the real end.
  scriptEnd_ = 0;
  CQBDirector* self = this;
  controller_->NotificationWindow()->Run([controller, self] {
    float end = 0;
    if (IQBTavUIMgr* view = controller->View()) view->GetTeleprompterScrollRange(&end);
    self->SetScriptEnd(end);
  });
  arrow();
  // A second pass runs within the batch of the first.
  if (!publishBatch_.exchange(true)) controller_->BeginBatch();
  SeekTakePlayers(now);
  running_ = true;
  endArmed_ = false;
  return rc;
}
