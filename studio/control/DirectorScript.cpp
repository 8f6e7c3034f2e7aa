// The director's script timeline on the UI thread: the script position, the
// frame tick, the end of the show and the smart-trigger pauses.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/win32/Printf.h"
#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/PerformanceRules.h"
#include "studio/show/Content.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"

namespace {
// Turns engine time into a script position on each frame tick, shows it in the view and decides
// when a live performance or a review ends. The tick moves the position first and then runs the
// end checks, which arm the end timer instead of stopping directly. A position update also arms
// the smart-trigger timers once an action was prepared or executed. Effect completions mark their
// actions completed, and the end-of-script check depends on that.
std::atomic<FILE*> g_traceStream{nullptr};
}  // namespace

void SetDirectorTraceStream(FILE* stream) { g_traceStream = stream; }

void DirectorTrace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = VFormatA(line, sizeof(line), format, args);
  va_end(args);
  if (n <= 0) return;
  FILE* out = g_traceStream.load();
  if (!out) out = stdout;
  // The cap at 511 characters keeps a larger count from reading past the buffer.
  std::fwrite(line, 1, std::min(static_cast<size_t>(n), sizeof(line) - 1), out);
  std::fflush(out);
}

namespace {
// The view is told on the UI thread only.
void OnUi(CQBTavCtrl* controller, std::function<void(IQBTavUIMgr*)> call) {
  // The view pointer is captured raw, so the view must outlive the queued call.
  if (!controller || !controller->View()) return;
  IQBTavUIMgr* view = controller->View();
  controller->NotificationWindow()->Run([view, call = std::move(call)] { call(view); });
}
}  // namespace

void CQBDirector::SetScriptPosition(float x, bool silent) {
  const float old = scriptPosition_;
  scriptPosition_ = x;
  if (silent || !controller_ || !controller_->View() || x == old) return;
  const double seconds = static_cast<double>(ScriptOffsetToTime(x)) / 10000000.0;
  OnUi(controller_, [x, seconds](IQBTavUIMgr* view) {
    view->SetTeleprompterPosition(x);
    view->SetClockTime(seconds);
  });
}

void CQBDirector::ResumeTracking() {
  if (!(mode_ & kDirectorPublish)) {
    if (pausedByAction_) OnUi(controller_, [](IQBTavUIMgr* view) { view->SetRunState(1); });
    tracking_ = true;
    // Restarts the interval UpdateScriptPosition measures. The position itself comes from absolute
    // time less pauseTotal_, so a hold not added there is skipped over at the next update.
    lastUpdate_ = EngineTime();
  }
  pausedByAction_ = false;
}

void CQBDirector::StopTracking() {
  // Publishing fires actions by their recorded start times, so the flag is left alone there.
  if (!(mode_ & kDirectorPublish)) tracking_ = false;
}

void CQBDirector::UpdateScriptPosition() {
  const int64_t now = EngineTime();
  if (!(TimeToScriptOffset(now - lastUpdate_) > 0.0f)) return;
  float x = TimeToScriptOffset(now - pauseTotal_ - ShowStartTime());
  scriptPosition_ = x;
  lastUpdate_ = now;
  // Only the view's copy is quantised; scriptPosition_ stays exact, so the scroll setting does not
  // shift when actions fire.
  if (!smoothScroll_) x = QBQuantisedScriptPosition(x, controller_ ? controller_->AdvAmt() : 0);
  CQBAvsMgr* engine = controller_ ? controller_->EngineManager() : nullptr;
  if (!(engine && engine->FullScreen()) && controller_ && controller_->View())
    controller_->View()->SetTeleprompterPosition(x);
  if (actionPrepared_) ArmSmartTriggerTimers();
}

void CQBDirector::OnFrameTick() {
  if (tracking_ && !paused_) UpdateScriptPosition();
  CheckEndOfShow();
  int64_t t = 0;
  if (running_) {
    // Pauses are not subtracted here, so the running clock goes on while the script position
    // stands still.
    t = RelativeTime();
  } else {
    if (CQBAvsMgr* engine = controller_ ? controller_->EngineManager() : nullptr) engine->RefreshAllObjects();
    t = ScriptOffsetToTime(scriptPosition_);
  }
  if (controller_ && controller_->View()) controller_->View()->SetClockTime(static_cast<double>(t) / 10000000.0);
}

void CQBDirector::CheckEndOfShow() {
  // endArmed_ keeps later ticks from arming the timer again.
  if ((mode_ & kDirectorIdle) || endArmed_ || !running_ || (mode_ & kDirectorPublish)) return;
  CQBShow* show = Show();
  if (!show) return;
  const int64_t relative = RelativeTime();
  if (mode_ & kDirectorReview) {
    if (show->GetTotalLength() < relative) ArmEndTimer(0);
    return;
  }
  CheckEndOfScript(relative);
}

void CQBDirector::CheckEndOfScript(int64_t relativeTime) {
  CQBShow* show = Show();
  if (HasEndMark()) {
    // A mark set at an action lies one unit before the point where it fires: with offset 500 and
    // look-ahead 100 the mark is 399, while the action is due at 400.
    if (scriptPosition_ > GetEndMarkOffset()) {
      StopTracking();
      ArmEndTimer(0);
    }
    return;
  }
  CQBAvsMgr* engine = controller_->EngineManager();
  if (!engine || !engine->AllEffectsStopped()) return;
  // Half the look-ahead is enough: with a look-ahead of 100 and a script end of 1000, the check
  // passes above 950.
  if (!(static_cast<float>(controller_->LookAhead() / 2) + scriptPosition_ > scriptEnd_)) return;
  CQBActions& actions = show->Actions();
  const int32_t last = actions.Count() - 1;
  CQBAction* action = actions.GetAction(last);
  if (!action || action->RunState() != kActionCompleted) return;
  // Trailing overlays are skipped to find the effect they lie over; a list of overlays alone does
  // not end here.
  int32_t i = last;
  while (i >= 0 && actions.GetAction(i)->IsOverlay()) --i;
  if (i < 0) return;
  CQBEffect* effect = actions.GetAction(i)->Effect();
  // A show that ends on a live input never ends by itself.
  if (EffectUsesInput(effect)) return;
  // Without a last due action, ArmSmartTriggerTimers finds no pair and arms nothing more.
  lastDue_ = nullptr;
  if (show->GetTotalLength() < relativeTime) ArmEndTimer(0);
}

// Sets at most one delay, depending on whether the script gap between a and b outlasts what a
// still has to play. Say a's source lasts 10 s, a runs 2 s, b runs 1 s and the rate is 25: d and g
// are 9 s. At step 30, 400 units make a gap of 12 s, so advanceMs is about 8880; 200 units make 6
// s, so resumeMs is about 3040.
QBSmartTriggerTimes CQBDirector::ComputeSmartTriggerTimes(CQBAction* a, CQBAction* b) const {
  QBSmartTriggerTimes out;
  if (!a || !b || !a->Effect() || !b->Effect()) return out;
  const int32_t rate = controller_ ? controller_->FrameRateSetting() : 0;
  // 1 / "Framerate" is taken as 0 for a rate of 0 or less.
  const double frame = rate > 0 ? 1.0 / rate : 0.0;
  CQBEffect* ea = a->Effect();
  CQBEffect* eb = b->Effect();
  double lenA = ea->GetLongestSourceSeconds((mode_ & kDirectorIdle) != 0, false);
  if (lenA == 0.0) lenA = frame;
  auto run = [](CQBEffect* e) {
    // A two-way effect plays twice but pauses once: 1 s with a 3 s pause gives 5 s.
    double t = e->GetTotalSeconds() + e->Pause();
    if (e->Flags() & kEffectTwoWay) t += e->GetTotalSeconds();
    return t;
  };
  const double tA = run(ea);
  const double tB = run(eb);
  const double durA = std::max(lenA, tA);
  const double d = durA - tB;
  const double g = std::max(tA, d);
  const double gap = (static_cast<double>(b->GetActOffset()) - a->GetActOffset()) * step_ / 1000.0;
  // A non-finite value would make the integer casts below undefined; both delays stay -1 and no
  // timer is armed.
  if (!std::isfinite(gap) || !std::isfinite(d)) return out;
  if (gap > g) {
    out.advanceMs = static_cast<int64_t>(1000.0 * std::max(d - 3.0 * frame, tA));
  } else {
    const double resume = std::trunc(1000.0 * (std::max(d + frame, tA) - gap));
    out.resumeMs = static_cast<int64_t>(std::fabs(std::clamp(resume, -2.0e9, 2.0e9)));
  }
  return out;
}

void CQBDirector::ArmSmartTriggerTimers() {
  EnterCriticalSection(&timerLock_);
  // Cleared before the actions are read, so a preparation finishing meanwhile sets it again and a
  // later update recomputes the delays.
  actionPrepared_ = false;
  CQBAction* a = lastDue_;
  CQBAction* b = upcoming_;
  if (!a || !b || !a->Effect() || !a->Effect()->IsSmartTrigger()) {
    LeaveCriticalSection(&timerLock_);
    return;
  }
  const QBSmartTriggerTimes times = ComputeSmartTriggerTimes(a, b);
  const auto delay = [](int64_t ms) { return static_cast<UINT>(std::clamp<int64_t>(ms, 0, 0x7FFFFFFF)); };
  if (times.advanceMs >= 0) {
    // SetTimer without a window creates a new timer each time, so the old one must be killed or it
    // would keep firing.
    if (advanceTimer_) KillThreadTimer(advanceTimer_);
    advanceTimer_ = SetThreadTimer(delay(times.advanceMs));
  } else if (times.resumeMs >= 0) {
    // The script holds here until the resume timer calls ResumeTracking.
    StopTracking();
    if (resumeTimer_) KillThreadTimer(resumeTimer_);
    resumeTimer_ = SetThreadTimer(delay(times.resumeMs));
  }
  LeaveCriticalSection(&timerLock_);
}

void CQBDirector::OnEffectCompleted(CQBEffect* effect) {
  if (!effect) return;
  if (running_ && effect->PauseOnComplete()) {
    // Set before the pause is queued, so that ResumeTracking knows to put the view's run state
    // back to 1.
    pausedByAction_ = true;
    CQBTavCtrl* controller = controller_;
    controller_->NotificationWindow()->Run([controller] {
      controller->TogglePause();
      if (controller->View()) controller->View()->SetRunState(0);
    });
  }
  CQBShow* show = Show();
  if (!show) return;
  CQBActions& actions = show->Actions();
  // The search gets the place of the previous completion as its hint.
  const int32_t index = actions.FindByEffect(effect, completedNear_);
  if (index < 0) return;
  completedNear_ = index;
  actions.GetAction(index)->MarkCompleted();
}

bool EffectUsesInput(const CQBEffect* effect) {
  if (!effect) return false;
  for (size_t i = 0; i < effect->EntryCount(); ++i) {
    QBEffectSet* entry = effect->Entry(i);
    CQBContent* content = entry ? entry->MainContent() : nullptr;
    if (content && (content->IsCameraInput() || content->IsInputPlaceholder())) return true;
  }
  return false;
}

bool EffectHasVideoSource(const CQBEffect* effect) {
  if (!effect) return false;
  for (size_t i = 0; i < effect->EntryCount(); ++i) {
    QBEffectSet* entry = effect->Entry(i);
    CQBContent* content = entry ? entry->MainContent() : nullptr;
    // Only content on the effect's incoming layer counts; video on other layers is ignored.
    if (content && entry->Layer() == effect->IncomingLayer() && contenttype::IsVideo(content->ContentType()))
      return true;
  }
  return false;
}
