// How the director ends a performance: the stop sequence of each mode and
// the common stop.
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/DirectorTrace.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/InputControl.h"
#include "studio/show/Show.h"

// The mode must equal one of the four values exactly; idle or any other value stops nothing.
void CQBDirector::StopByMode() {
  switch (mode_) {
    case kDirectorRehearse:
      StopRehearsal();
      break;
    case kDirectorRecord:
      StopRecording();
      break;
    case kDirectorReview:
      StopReview();
      break;
    case kDirectorPublish:
      StopPublishing();
      break;
    default:
      break;
  }
}

// The part of stopping that all modes share. The mode's own stop function does before it what
// needs the running clock, and after it what needs the actions reset.
void CQBDirector::StopPerformance() {
  CQBAvsMgr* engine = controller_->EngineManager();
  CQBShow* show = Show();
  // 1.
  KillAdvanceTimer();
  // All four timers go first, so that none fires into a performance that is being taken down.
  KillResumeTimer();
  KillCountdownTimer();
  KillEndTimer();
  // 2. The thread is joined before any action is reset.
  StopTracking();
  running_ = false;
  StopThread();
  // 3.
  DirectorTrace("@@@@@@@@@@@@@@@@@@@@@@@@ STOPPED PERFORMANCE @@@@@@@@@@@@@@@@@@@@@.\n");
  // 4-5.
  if (engine) {
    engine->StopRunningEffects();
    engine->PauseRegisteredContents();
  }
  // Black is shown and waited for while the engine still renders; stopping the engine first would
  // leave the last picture standing.
  ShowBlack();
  SleepFrames(3000);
  if (engine) engine->StopRendering();
  // 6.
  StopActionsAt(-1);
  // StopActionsAt returns early when no action is seeking, so every action is reset here whatever
  // its state.
  if (show) {
    CQBActions& actions = show->Actions();
    for (int32_t i = 0; i < actions.Count(); ++i) actions.GetAction(i)->Reset(false);
  }
  ActionsReset();
  // 7.
  IQBTavUIMgr* view = controller_->View();
  if (view) view->NotifyCurrentPage10();
  // 8.
  if (show) show->ResetActiveInputs();
  // 9.
  if (engine) {
    for (int32_t layer = 0; layer < CQBAvsMgr::kLayers; ++layer) engine->ClearLayer(layer, -1, 0);
    engine->ReleaseAllRegisteredContents();
  }
  // 10.
  controller_->ResetAllActions(false);
  ActionsReset();
  // 11. "JumpToLastPosition" is 1 when absent.
  int32_t jump = 1;
  // The default is set again on failure, so the result does not depend on what a failed read left
  // in jump.
  if (FAILED(pgetf(controller_->Group(CQBTavCtrl::kApplication), "JumpToLastPosition%i", &jump))) jump = 1;
  // Goes back to the position PreparePerformance stored; with a setting of 0 the script stays
  // where the performance ended.
  if (jump != 0) SetScriptPosition(startOffset_, false);
  // 12-13.
  lastSeekTime_ = -1;
  if (view) view->NotifyCurrentPage9();
  // 14.
  if (engine && controller_->ShowSafeAreaOn() && !controller_->ZoomToVideoSafeOn()) engine->ShowOverlay(0);
  // 15.
  endArmed_ = false;
  vanityShown_ = false;
  firstFrameDone_ = 0;
}

// The common end of rehearsing and recording. Keying is restored before the input preview
// restarts, so the preview shows the cameras with it on.
void CQBDirector::EndLiveStop() {
  if (controller_->ShowAudioClipLightOn()) {
    if (CQBAvsMgr* engine = controller_->EngineManager()) engine->HideOverlay(2);
    if (inputs_) inputs_->SetMicrophoneOption(0);
  }
  RestoreInputKeying();
  controller_->GoIdle();
  controller_->RestartInputPreview(-1);
}

void CQBDirector::StopRehearsal() {
  IQBTavUIMgr* view = controller_->View();
  if (view) view->Reserved8(0);
  // A stop during a pause still counts the pause so far: paused at 40 s and stopped at 43 s adds 3
  // s. This comes before StopPerformance, while the engine is still running.
  if (paused_) controller_->AddPause(EngineTime() - pauseStart_, false);
  StopPerformance();
  EndLiveStop();
  controller_->EndBatch();
}

void CQBDirector::StopRecording() {
  CQBShow* show = Show();
  IQBTavUIMgr* view = controller_->View();
  CQBAvsMgr* engine = controller_->EngineManager();
  if (view) view->Reserved8(0);
  if (paused_) controller_->AddPause(EngineTime() - pauseStart_, true);
  if (show) {
    // Read before StopPerformance stops the engine. The recorded length only grows: after a 60 s
    // take, recording the first 20 s again leaves it at 60 s.
    const int64_t relative = RelativeTime();
    if (relative > show->GetRecordedLength()) show->SetRecordedLength(relative);
  }
  if (inputs_) {
    // The recorders are stopped first, so the takes are finished when they are assigned to the
    // show.
    inputs_->StopRecorders();
    inputs_->AssignShowInputs();
  }
  // Every action's time is taken again: a pause recorded here moves all the actions after it.
  if (show) show->RecalculateTimes(0, -1);
  StopPerformance();
  if (controller_->ShowRecLightOn() && engine) engine->HideOverlay(1);
  EndLiveStop();
  // Runs after the actions were reset and before the batch ends, so the changed offsets belong to
  // the same batch.
  if (show) show->ApplyScriptOffsets();
  controller_->EndBatch();
}

// No Reserved8(0) is needed here, since BeginPerformance makes the matching call only for
// rehearsing and recording.
void CQBDirector::StopReview() {
  StopPerformance();
  if (inputs_) inputs_->StopPlayers();
  controller_->GoIdle();
  controller_->RestartInputPreview(-1);
  controller_->EndBatch();
}

void CQBDirector::StopPublishing() {
  StopPerformance();
  if (inputs_) inputs_->UnloadPlayers();
  // Set here directly, where the other stops leave it to GoIdle.
  mode_ = kDirectorIdle;
  // Only the batch BeginPublishing opened: a publication that never began has none.
  if (publishBatch_.exchange(false)) controller_->EndBatch();
}
