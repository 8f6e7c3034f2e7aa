// CQBDirector: performs the show's action list against the engine's clock
// while the presenter rehearses, records or reviews, and while the show is
// published. While rehearsing or recording the script position follows
// engine time at the scroll speed and an action fires when the script comes
// within the look-ahead of its anchor; while reviewing or publishing it
// fires when show time reaches the action's recorded "StartTime".
//
// Lifecycle: one per controller, made at controller start-up (UI thread).
// A performance: the controller sets the mode and calls a Start operation ->
// Begin (now or from the countdown timer) starts the director thread
// ("director prepare": PrepareUpcoming every 16 ms) -> the draw thread calls
// ExecuteDue once per frame, the UI thread OnFrameTick for every 1124 ->
// StopByMode (end timer 327, the controller, the end of a publication) joins
// the thread and resets the actions. The destructor stops a running
// performance first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"
#include "studio/control/DirectorTimeline.h"

class CQBTavCtrl;
class CQBAction;
class CQBContent;
class CQBEffect;
class CQBInputCtrl;
class CQBShow;
class CQBActions;

// Delays of the smart trigger in milliseconds; -1 when not used.
struct QBSmartTriggerTimes {
  int64_t advanceMs = -1;
  int64_t resumeMs = -1;
};

// One executed action as the harness sees it (on the draw thread).
struct QBExecutedAction {
  int32_t index;
  float offset;
  int64_t engineTime;
  int64_t relativeTime;
};

// Where a search for actions after a script position starts: past the
// executed and completed actions, which stay so until a reset (a new
// generation); the place is kept from one search to the next.
class QBActionScan {
 public:
  int32_t Start(const CQBActions& actions, float p, uint32_t generation);

 private:
  uint32_t generation_ = 0xFFFFFFFFu;
  float start_ = 0;
  int32_t count_ = -1;
  int32_t from_ = 0;
};

class CQBDirector {
 public:
  static constexpr DWORD kTickPeriodMs = 16;
  static constexpr UINT_PTR kEndTimerId = 327;
  static constexpr int32_t kRecordAhead = 25;
  static constexpr DWORD kCountdownMs = 4000;
  // The longest a publication waits for an action's preparation (clock time).
  static constexpr DWORD kPublishPrepareLimitMs = 5000;

  explicit CQBDirector(CQBTavCtrl* controller);
  virtual ~CQBDirector();
  CQBDirector(const CQBDirector&) = delete;
  CQBDirector& operator=(const CQBDirector&) = delete;

  void ReadSettings();
  void SetSmoothScroll(bool on) { smoothScroll_ = on; }
  void SetScrollSpeed(int32_t speed);
  int32_t ScrollSpeed() const { return scrollSpeed_; }
  int32_t Step() const { return step_; }
  int64_t ScriptOffsetToTime(float x) const { return QBScriptOffsetToTime(step_, x); }
  float TimeToScriptOffset(int64_t t) const { return QBTimeToScriptOffset(step_, t); }

  // Script position.
  void SetScriptPosition(float x, bool silent);
  void SetScriptPositionSilently(float x) { scriptPosition_ = x; }
  float ScriptPosition() const { return scriptPosition_; }
  float GetEffectivePosition() const;
  void SetPreviewPosition(float x) { previewPosition_ = x; }
  float StartOffset() const { return startOffset_; }
  void SetScriptEnd(float end) { scriptEnd_ = end; }
  float ScriptEnd() const { return scriptEnd_; }

  // Pauses and tracking.
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  void AddPauseTime(int64_t amount) { pauseTotal_ += amount; }
  int64_t PauseTotal() const { return pauseTotal_; }
  int64_t PauseStart() const { return pauseStart_; }
  void SetPauseStart(int64_t t) { pauseStart_ = t; }
  bool PausedByAction() const { return pausedByAction_; }
  void SetPausedByAction(bool on) { pausedByAction_ = on; }
  void ResumeTracking();
  void StopTracking();
  bool Tracking() const { return tracking_; }
  void ResetSeekMarks();

  // Performances (UI thread, BeginPublishing on the draw thread).
  HRESULT StartRehearsal();
  HRESULT StartRecording();
  HRESULT StartReview();
  HRESULT BeginRehearsal();
  HRESULT BeginRecording();
  HRESULT BeginReview();
  HRESULT BeginPublishing();
  void StartPerf();
  void StopByMode();

  // The draw thread's part of a frame.
  void ExecuteDue(int64_t engineTime);
  void ExecutePendingAction();
  HRESULT SeekToScriptPosition(bool force);
  // The director thread's pass.
  void PrepareUpcoming();
  // Message 1124 (UI thread).
  void OnFrameTick();
  void OnEffectCompleted(CQBEffect* effect);

  bool StopActionsAt(int64_t t);
  void SeekFrame(int64_t t);
  float GetStartMarkOffset() const { return MarkOffset(startMark_, startMarkAtAction_); }
  float GetEndMarkOffset() const { return MarkOffset(endMark_, endMarkAtAction_); }
  void SetStartMark(CQBAction* action, bool atAction) {
    startMark_ = action;
    startMarkAtAction_ = action && atAction;
  }
  void SetEndMark(CQBAction* action, bool atAction) {
    endMark_ = action;
    endMarkAtAction_ = action && atAction;
  }
  bool HasEndMark() const { return endMark_ != nullptr; }
  QBSmartTriggerTimes ComputeSmartTriggerTimes(CQBAction* a, CQBAction* b) const;

  void KillAdvanceTimer();
  void KillResumeTimer();
  void KillCountdownTimer();
  void KillEndTimer();
  // A thread timer (advance, resume or countdown) fired; the end timer.
  void OnThreadTimer(UINT_PTR id);
  void OnEndTimer();

  int32_t Mode() const { return mode_; }
  void SetMode(int32_t mode) { mode_ = mode; }
  bool Running() const { return running_; }
  bool EndArmed() const { return endArmed_; }
  bool Seeking() const { return seeking_; }
  bool VanityShown() const { return vanityShown_; }
  void SetLiveInput(CQBContent* content) { liveInput_ = content; }
  CQBContent* LiveInput() const { return liveInput_; }
  // The action the next idle frame executes; setting it waits for a pending
  // action being executed to finish.
  void SetPendingPreviewAction(CQBAction* action);
  CQBAction* PendingPreviewAction() const { return pendingPreview_; }
  // An action being deleted: the director keeps nothing of it (pending,
  // last due, upcoming, start and end marks).
  void ForgetAction(CQBAction* action);
  // The input control whose recorders and take players a performance uses (may be null).
  void SetInputControl(CQBInputCtrl* inputs) { inputs_ = inputs; }
  CQBInputCtrl* InputControl() const { return inputs_; }
  // The start point of a search for due and upcoming actions.
  float SearchStart() const;

  // The index of an action a publication ended on because it was not
  // prepared in time; -1 when none.
  int32_t PublishFailure() const { return publishFailure_; }
  // Actions were reset or re-positioned: searches start over.
  void ActionsReset() { ++scanGeneration_; }

  // Harness hooks: every executed action (draw thread); the director
  // thread's state for a harness that drives a virtual clock.
  void SetExecuteObserver(std::function<void(const QBExecutedAction&)> observer);
  bool ThreadRunning() const { return threadRunning_; }
  // Clock-seam time at which the director thread last began its sleep; -1 while it works.
  int64_t ThreadSleepingSince() const { return sleepingSince_; }
  // The thread runs a pass, or its sleep ends at the clock's time.
  bool PassDue() const;

 private:
  static DWORD ThreadMain(void* self);
  HRESULT StartThread();
  void StopThread();
  HRESULT PreparePerformance();
  HRESULT PrepareAction(CQBAction* action, int32_t index);
  HRESULT ExecuteAction(CQBAction* action, int32_t index);
  void UpdateScriptPosition();
  void CheckEndOfShow();
  void CheckEndOfScript(int64_t relativeTime);
  void ArmEndTimer(UINT delayMs);
  void ArmSmartTriggerTimers();
  HRESULT BeginPerformance(int32_t kind);
  void SeekTakePlayers(int64_t now);
  void StopPerformance();
  // The end both live stops share: clip light off, input keying back, idle,
  // input preview restarted.
  void EndLiveStop();
  void StopRehearsal();
  void StopRecording();
  void StopReview();
  void StopPublishing();
  void SuspendInputKeying();
  void RestoreInputKeying();
  void SyncInputsAt(int64_t t, bool flag);
  float MarkOffset(CQBAction* action, bool atAction) const;
  int64_t EngineTime() const;
  int64_t ShowStartTime() const;
  int64_t RelativeTime() const;
  bool Live() const { return (mode_ & 6) != 0; }
  bool FromTakes() const { return (mode_ & 24) != 0; }
  CQBShow* Show() const;
  void ShowBlack();
  // Sleeps n / "Framerate" ms (nothing for a rate of 0 or less).
  void SleepFrames(int32_t n) const;
  void SetCursor(bool busy) const;
  UINT_PTR SetThreadTimer(UINT delayMs);
  void KillThreadTimer(UINT_PTR id);

  CQBTavCtrl* controller_;
  CQBInputCtrl* inputs_ = nullptr;
  HANDLE thread_ = nullptr;
  std::atomic<bool> tracking_{false};
  std::atomic<bool> threadRunning_{false};
  std::atomic<int64_t> sleepingSince_{-1};
  UINT_PTR advanceTimer_ = 0;
  UINT_PTR resumeTimer_ = 0;
  UINT_PTR countdownTimer_ = 0;
  UINT_PTR endTimer_ = 0;
  std::atomic<CQBAction*> lastDue_{nullptr};
  std::atomic<CQBAction*> upcoming_{nullptr};
  std::atomic<CQBAction*> pendingPreview_{nullptr};
  // Where the owner of the last completed effect stood in the action list.
  std::atomic<int32_t> completedNear_{0};
  // Held while the pending action is executed and while it is replaced or
  // forgotten; nothing else is taken under it from the UI thread.
  std::recursive_mutex pendingLock_;
  CQBContent* liveInput_ = nullptr;
  CQBAction* startMark_ = nullptr;
  bool startMarkAtAction_ = false;
  CQBAction* endMark_ = nullptr;
  bool endMarkAtAction_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> actionPrepared_{false};
  std::atomic<bool> endArmed_{false};
  bool smoothScroll_ = true;
  bool keyingSuspended_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<bool> vanityShown_{false};
  std::atomic<bool> pausedByAction_{false};
  bool startFramesSet_ = false;
  std::atomic<bool> seeking_{false};
  std::atomic<int32_t> step_{30};
  std::atomic<float> scriptPosition_{0.0f};
  float startOffset_ = 0;
  float scriptEnd_ = 0;
  float previewPosition_ = 0;
  std::atomic<int64_t> pauseStart_{0};
  std::atomic<int64_t> lastUpdate_{0};
  int64_t lastSeekTime_ = -1;
  std::atomic<int64_t> pauseTotal_{0};
  std::atomic<int32_t> mode_{1};
  std::atomic<int32_t> firstFrameDone_{0};
  int32_t scrollSpeed_ = 10;
  CRITICAL_SECTION timerLock_;
  std::atomic<uint32_t> scanGeneration_{0};
  QBActionScan prepareScan_;  // director thread
  QBActionScan executeScan_;  // draw thread
  std::atomic<int32_t> publishFailure_{-1};
  // BeginPublishing's controller batch is open (StopPublishing ends it).
  std::atomic<bool> publishBatch_{false};
  std::mutex observerMutex_;
  std::function<void(const QBExecutedAction&)> executeObserver_;
};
