/*
 * Runs the queue of help pages: callers add entries under mutex_, and the coach thread's Run calls
 * Step about every 100 ms to hand the front entry to the receiver. Queue drops pages until Start
 * has succeeded, though the numbers asked for are recorded regardless. The receiver is called with
 * mutex_ held, so it must not call back into the coach, and any lock of its own must come after
 * mutex_ in the locking order. gCoachMutex guards the one global object and is taken before mutex_
 * in DetachFromCoach.
 */
#include "studio/shell/Coach.h"

#include <cstdio>
#include <memory>

#include "platform/win32/DebugOutput.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"

namespace QBCOACH {

// The row's position is the number ShowStandardMessage takes, so rows must not be reordered. A
// group starts with a row whose last field is 1, which empties the queue; the rows after it have 0
// and join it. Asking for 0, 1, 2 and 3 in turn thus leaves four kept pages that cycle at 15, 25,
// 15 and 15 seconds. Row 14 has keep 0 and is shown once, then dropped.
const CoachMessage kStandardMessages[kStandardMessageCount] = {
    {u"COACHMESSAGES/APPOPENWIZ1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/APPOPENWIZ2HTML", 25.0f, 0, 1, 0},
    {u"COACHMESSAGES/APPOPENWIZ3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/APPOPENWIZ4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/APPOPENNOWIZHTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/APPOPENNOWIZ2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELFILE1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/TABSELFILE2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELFILE3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELFILE4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELDIRECT1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/TABSELDIRECT2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELDIRECT3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELDIRECT4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELACTION1HTML", 0.0f, 0, 0, 1},
    {u"COACHMESSAGES/TABSELVSCREEN1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/TABSELVSCREEN2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVSCREEN3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVSCREEN4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVSCREEN5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVSCREEN6HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELSETUP1HTML", 10.0f, 0, 1, 1},
    {u"COACHMESSAGES/TABSELAUDIOSETUP1HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELAUDIOSETUP2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELAUDIOSETUP3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELAUDIOSETUP4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELAUDIOSETUP5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVIDEOSETUP1HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVIDEOSETUP2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVIDEOSETUP3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/TABSELVIDEOSETUP4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/CAPTUREDLG1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/CAPTUREDLG2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/CAPTUREDLG3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/CAPTUREDLG4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELZEB1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELZEB2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELZEB3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSTILL1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELVIDBASIC1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELVIDBASIC2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDBASIC3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDBASIC4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDBASIC5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDBASIC6HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDTRIM1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELVIDTRIM2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDTRIM3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDTRIM4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVIDTRIM5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSYNC1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELSYNC2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSYNC3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSYNC4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSYNC5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELSYNC6HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDBASIC1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELAUDBASIC2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDBASIC3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDBASIC4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDBASIC5HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDTRIM1HTML", 15.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELAUDTRIM2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDTRIM3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELAUDTRIM4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVFX1HTML", 10.0f, 0, 1, 1},
    {u"COACHMESSAGES/ACTSELVFX2HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVFX3HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVFX4HTML", 15.0f, 0, 1, 0},
    {u"COACHMESSAGES/ACTSELVFX5HTML", 15.0f, 0, 1, 0},
};

namespace {

std::mutex gCoachMutex;
std::unique_ptr<CQBCoach> gCoach;

void Debug(const std::u16string& page, const char* what) {
  OutputDebugStringA((Utf16ToUtf8(page) + what).c_str());
}

}  // namespace

// The wait for the thread must happen outside mutex_, because Run and Step take that mutex and
// could otherwise never finish.
CQBCoach::~CQBCoach() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    receiver_ = nullptr;
  }
  if (thread_) {
    // Cuts short the pause between steps; stop_ covers a thread that has not reached the pause
    // yet.
    if (stopEvent_) SetEvent(stopEvent_);
    thread_->Wait(INFINITE);
    thread_->Release();
    thread_ = nullptr;
  }
  // Closed only after the join, since Run waits on this handle until it leaves its loop.
  if (stopEvent_) CloseHandle(stopEvent_);
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

// Creates the thread and returns once Run has reported through startStatus_. On a coach that is
// already running it only replaces the receiver and window, so a new pane can take over the
// existing thread and queue.
HRESULT CQBCoach::Start(QBCoach_MessageReceiver* receiver, HWND window) {
  std::unique_lock<std::mutex> lock(mutex_);
  receiver_ = receiver;
  window_ = window;
  if (running_) return S_OK;
  // Manual reset and initially unsignalled: once set, it stays set for the thread to see.
  if (!stopEvent_) stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = Win32Thread::Create(this, "QBCoach Messaging Thread");
  if (!thread_ || !stopEvent_) {
    if (thread_) thread_->Release();
    thread_ = nullptr;
    return E_FAIL;
  }
  thread_->SetPriority(3);
  // Reset before the thread starts, so that the wait below cannot take an older status for this
  // thread's report.
  startStatus_ = -1;
  // Run needs the mutex to report its status; the wait below also releases it while sleeping.
  lock.unlock();
  thread_->Start();
  lock.lock();
  started_.wait(lock, [this] { return startStatus_ != -1; });
  if (startStatus_ != 0) {
    lock.unlock();
    thread_->Wait(INFINITE);
    thread_->Release();
    thread_ = nullptr;
    return E_FAIL;
  }
  running_ = true;
  return S_OK;
}

void CQBCoach::Queue(const WCHAR* page, float seconds, int32_t value, int32_t keep, bool clearFirst) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_ || !page) return;
  // Zeroing the remaining time and ending the hold lets the next step show the new page at once,
  // rather than after the old page's time or a call to Next.
  if (clearFirst) {
    ClearLocked();
    remainingMs_ = 0;
    hold_ = false;
  }
  std::u16string name(page);
  // Longer names are cut to 259 UTF-16 units, the same limit the pane applies in ShowMessage.
  if (name.size() > 259) name.resize(259);
  Debug(name, " added to queue\n");
  queue_.push_back({std::move(name), seconds, value, keep});
}

// The number is recorded even when it is out of range or the coach is not running; only a valid
// one reaches Queue. The lock is released first because Queue takes the same non-recursive mutex.
void CQBCoach::ShowStandardMessage(int32_t number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.push_back(number);
  }
  if (number < 0 || number >= kStandardMessageCount) return;
  const CoachMessage& m = kStandardMessages[number];
  Queue(m.page, m.seconds, m.value, m.keep, m.clearFirst != 0);
}

void CQBCoach::ShowBlankPage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.push_back(kCoachBlankPage);
  }
  Queue(kBlankPage, 0.0f, 0, 0, true);
}

// Only sets flags; the page changes in the coach thread's next step. With the queue empty the
// request stays pending until a page can be shown.
void CQBCoach::Next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  hold_ = true;
  nextRequested_ = true;
}

void CQBCoach::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void CQBCoach::ClearLocked() {
  OutputDebugStringA("Clearing message queue\n");
  queue_.clear();
}

// Step calls the receiver under this same mutex, so a call in progress ends before this gets the
// lock. The comparison keeps an older receiver from disconnecting one that has since replaced it.
void CQBCoach::Detach(QBCoach_MessageReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (receiver_ == receiver) {
    receiver_ = nullptr;
    window_ = nullptr;
  }
}

bool CQBCoach::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

size_t CQBCoach::QueuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

uint64_t CQBCoach::Steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

// Swapping empties the record in the same locked step, so no number is lost or returned twice.
std::vector<int32_t> CQBCoach::TakeRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> out;
  out.swap(requested_);
  return out;
}

// Hands over at most one page per pass, then counts down the display time.
void CQBCoach::Step() {
  std::lock_guard<std::mutex> lock(mutex_);
  // While held, only a request from Next releases a page and the timer is ignored; otherwise the
  // page's time must have run out.
  if (!queue_.empty() && (hold_ ? nextRequested_ : remainingMs_ <= 0)) {
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (receiver_) receiver_->ShowMessage(entry.page.c_str(), entry.value);
    // Posted rather than sent, so the window's thread may itself be waiting for mutex_ without a
    // deadlock.
    if (window_) PostMessageW(window_, kCoachPageMessage, 0, 0);
    // 15.0 seconds gives 15000; the countdown below already takes 100 in this pass, so the next
    // page follows 150 passes later. The countdown stands still while the queue is empty.
    remainingMs_ = static_cast<int32_t>(entry.seconds * 1000.0f);
    if (entry.keep <= 0) Debug(entry.page, " removed from queue\n");
    else queue_.push_back(std::move(entry));
    nextRequested_ = false;
  }
  if (!queue_.empty() && remainingMs_ > 0) remainingMs_ -= static_cast<int32_t>(kCoachStepMs);
  ++steps_;
}

void CQBCoach::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    startStatus_ = 0;
  }
  // Wakes Start, which is waiting for startStatus_ to leave -1.
  started_.notify_all();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    }
    Step();
    // The 100 ms pause on the clock seam; the stop event ends it early.
    if (WaitForSingleObject(stopEvent_, kCoachStepMs) == WAIT_OBJECT_0) break;
  }
  // The console's diagnostic stream: standard output stays the tools' own.
  std::fputs("Coach thread exiting...\n", stderr);
}

// The pointer stays owned by the global and is valid only until ReleaseGlobalCoach; a later call
// makes a new coach that must be started again.
CQBCoach* GetCoach() {
  std::lock_guard<std::mutex> lock(gCoachMutex);
  if (!gCoach) gCoach = std::make_unique<CQBCoach>();
  return gCoach.get();
}

void DetachFromCoach(QBCoach_MessageReceiver* receiver) {
  std::lock_guard<std::mutex> lock(gCoachMutex);
  if (gCoach) gCoach->Detach(receiver);
}

// The coach is moved out under the lock but destroyed after it is released, so joining the thread
// does not block other users of gCoachMutex.
void ReleaseGlobalCoach() {
  std::unique_ptr<CQBCoach> coach;
  {
    std::lock_guard<std::mutex> lock(gCoachMutex);
    coach.swap(gCoach);
  }
}

}  // namespace QBCOACH
