// The director's object: settings, the director thread and the timers.
#include "studio/control/Director.h"

#include <map>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"

namespace {

// Thread timers of the UI thread and the director each belongs to.
std::mutex g_timerMutex;
std::map<UINT_PTR, CQBDirector*>& TimerOwners() {
  static auto* owners = new std::map<UINT_PTR, CQBDirector*>;
  return *owners;
}

void OnDirectorTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CQBDirector* owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    auto it = TimerOwners().find(id);
    if (it != TimerOwners().end()) owner = it->second;
  }
  if (owner) owner->OnThreadTimer(id);
}

}  // namespace

CQBDirector::CQBDirector(CQBTavCtrl* controller) : controller_(controller) {
  InitializeCriticalSection(&timerLock_);
  SetScrollSpeed(10);
  ReadSettings();
}

CQBDirector::~CQBDirector() {
  if (running_) StopByMode();
  StopThread();
  KillAdvanceTimer();
  KillResumeTimer();
  KillCountdownTimer();
  KillEndTimer();
  {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    for (auto it = TimerOwners().begin(); it != TimerOwners().end();)
      it = it->second == this ? TimerOwners().erase(it) : std::next(it);
  }
  DeleteCriticalSection(&timerLock_);
}

void CQBDirector::ReadSettings() {
  smoothScroll_ = true;
  if (!controller_) return;
  bool on = true;
  if (SUCCEEDED(pgetf(controller_->Group(CQBTavCtrl::kApplication), "UISmoothScroll%b", &on))) smoothScroll_ = on;
}

void CQBDirector::SetScrollSpeed(int32_t speed) {
  scrollSpeed_ = speed;
  step_ = QBScrollStep(speed);
}

CQBShow* CQBDirector::Show() const { return controller_ ? controller_->Show() : nullptr; }

int64_t CQBDirector::EngineTime() const {
  CQBAvsMgr* engine = controller_ ? controller_->EngineManager() : nullptr;
  return engine ? engine->GetTime() : 0;
}

int64_t CQBDirector::ShowStartTime() const {
  CQBShow* show = Show();
  return show ? show->StartTime() : 0;
}

int64_t CQBDirector::RelativeTime() const { return EngineTime() - ShowStartTime(); }

void CQBDirector::ShowBlack() {
  if (controller_) controller_->ShowBlack();
}

void CQBDirector::SleepFrames(int32_t n) const {
  const int32_t rate = controller_ ? controller_->FrameRateSetting() : 0;
  if (rate <= 0) return;
  // The sleeps let the output show black for some frames. A publication
  // renders only in its stepped loop, which waits on the director while it
  // starts or stops: no frame would be shown, so nothing is waited for.
  CQBAvsMgr* engine = controller_->EngineManager();
  if ((mode_ & kDirectorPublish) && engine && !engine->RenderRequested()) return;
  Sleep(static_cast<DWORD>(n / rate));
}

void CQBDirector::SetCursor(bool busy) const { ::SetCursor(LoadCursorW(nullptr, busy ? IDC_APPSTARTING : IDC_ARROW)); }

float CQBDirector::GetEffectivePosition() const {
  return controller_ && controller_->PositionedEffect() ? previewPosition_ : scriptPosition_.load();
}

float CQBDirector::MarkOffset(CQBAction* action, bool atAction) const {
  if (!action) return -1.0f;
  if (atAction) return action->GetActOffset() - static_cast<float>(controller_->LookAhead()) - 1.0f;
  if (!action->Effect()) return -1.0f;
  return TimeToScriptOffset(action->Effect()->EndTime());
}

float CQBDirector::SearchStart() const {
  if (mode_ & kDirectorPublish) return 0.0f;
  if (Live()) {
    const float mark = GetStartMarkOffset();
    if (mark != -1.0f) return mark;
  }
  return startOffset_;
}

void CQBDirector::ResetSeekMarks() { lastSeekTime_ = -1; }

void CQBDirector::SetExecuteObserver(std::function<void(const QBExecutedAction&)> observer) {
  std::lock_guard<std::mutex> lock(observerMutex_);
  executeObserver_ = std::move(observer);
}

// ---------------------------------------------------------------------------
// The director thread.

DWORD CQBDirector::ThreadMain(void* self) {
  SetCurrentThreadName("director prepare");
  auto* director = static_cast<CQBDirector*>(self);
  while (director->threadRunning_) {
    director->PrepareUpcoming();
    if (!director->threadRunning_) break;
    // The sleep ends one period after the time it shows: a clock that moves
    // in between must not push the wake-up beyond what a stepping driver
    // waits for.
    const int64_t since = GetClock().Now();
    director->sleepingSince_ = since;
    SleepUntilClockTime(since + int64_t{kTickPeriodMs} * kClockTicksPerMs);
    director->sleepingSince_ = -1;
  }
  director->sleepingSince_ = -1;
  return 0;
}

bool CQBDirector::PassDue() const {
  if (!threadRunning_) return false;
  const int64_t since = sleepingSince_;
  return since < 0 || since + int64_t{kTickPeriodMs} * kClockTicksPerMs <= GetClock().Now();
}

HRESULT CQBDirector::StartThread() {
  StopThread();
  threadRunning_ = true;
  DWORD id = 0;
  thread_ = CreateThread(nullptr, 0, &CQBDirector::ThreadMain, this, CREATE_SUSPENDED, &id);
  if (!thread_) {
    threadRunning_ = false;
    return E_FAIL;
  }
  SetThreadPriority(thread_, FromTakes() ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
  ResumeThread(thread_);
  return 0;
}

void CQBDirector::StopThread() {
  threadRunning_ = false;
  if (!thread_) return;
  Sleep(kTickPeriodMs + 2);
  // The thread may still be inside a preparation pass, which checks the flag
  // between actions: it is waited for before the actions are reset (one
  // Prepare at most).
  WaitForSingleObject(thread_, kPublishPrepareLimitMs);
  JoinThread(thread_);
  CloseHandle(thread_);
  thread_ = nullptr;
}

// ---------------------------------------------------------------------------
// Timers: the advance, resume and countdown timers are thread timers of the
// UI thread; the end timer is window timer 327 of the notification window.

UINT_PTR CQBDirector::SetThreadTimer(UINT delayMs) {
  std::lock_guard<std::mutex> lock(g_timerMutex);
  const UINT_PTR id = ::SetTimer(nullptr, 0, delayMs, &OnDirectorTimer);
  if (id) TimerOwners()[id] = this;
  return id;
}

void CQBDirector::KillThreadTimer(UINT_PTR id) {
  std::lock_guard<std::mutex> lock(g_timerMutex);
  ::KillTimer(nullptr, id);
  TimerOwners().erase(id);
}

void CQBDirector::KillAdvanceTimer() {
  EnterCriticalSection(&timerLock_);
  if (advanceTimer_) {
    KillThreadTimer(advanceTimer_);
    advanceTimer_ = 0;
  }
  LeaveCriticalSection(&timerLock_);
}

void CQBDirector::KillResumeTimer() {
  EnterCriticalSection(&timerLock_);
  if (resumeTimer_) {
    KillThreadTimer(resumeTimer_);
    resumeTimer_ = 0;
  }
  LeaveCriticalSection(&timerLock_);
}

void CQBDirector::KillCountdownTimer() {
  if (!countdownTimer_) return;
  KillThreadTimer(countdownTimer_);
  countdownTimer_ = 0;
  if (CQBContent* clip = controller_ ? controller_->BuiltIn(CQBTavCtrl::kCountdown) : nullptr) clip->Pause();
}

void CQBDirector::KillEndTimer() {
  if (!endTimer_) return;
  if (controller_) controller_->NotificationWindow()->KillWindowTimer(kEndTimerId);
  endTimer_ = 0;
}

void CQBDirector::ArmEndTimer(UINT delayMs) {
  endArmed_ = true;
  if (controller_) endTimer_ = controller_->NotificationWindow()->SetWindowTimer(kEndTimerId, delayMs);
}

void CQBDirector::OnEndTimer() {
  KillEndTimer();
  StopByMode();
}

void CQBDirector::OnThreadTimer(UINT_PTR id) {
  if (id == 0) return;
  if (id == countdownTimer_) {
    // The Begin operation kills the countdown timer.
    if (mode_ & kDirectorRehearse) {
      BeginRehearsal();
    } else {
      BeginRecording();
    }
    return;
  }
  bool advance = false, resume = false;
  EnterCriticalSection(&timerLock_);
  if (id == advanceTimer_) {
    KillThreadTimer(advanceTimer_);
    advanceTimer_ = 0;
    advance = true;
  } else if (id == resumeTimer_) {
    KillThreadTimer(resumeTimer_);
    resumeTimer_ = 0;
    resume = true;
  }
  LeaveCriticalSection(&timerLock_);
  if (advance && controller_) controller_->AdvanceToNextAction();
  if (resume) ResumeTracking();
}
