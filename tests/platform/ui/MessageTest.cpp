// Messages posted and sent across threads, coalescing, registered messages,
// timers, quit, message filters and idle handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/Messages.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "tests/platform/ui/UiFixture.h"

using uitest::Recorder;

namespace {

// Each test opens a Recorder window, often with a hook that answers one private message, and moves
// messages to it by post, send or timer. A window belongs to the thread that creates it, so its
// messages are handled only when that thread runs a loop or waits in a call that serves sends.
// Tests on the main thread pump for short spells until a count is reached, with an upper bound,
// while tests that end a loop run on a thread of their own so that the quit stays there.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApp(); }
  void Pump(int ms = 20) { PumpMessagesFor(ms); }
};

TEST_F(MessageTest, SendOnOwnThreadIsDirectAndPostWaitsForTheLoop) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  r.hook = [](HWND, UINT msg, WPARAM w, LPARAM, LRESULT* out) {
    if (msg != WM_USER + 7) return false;
    *out = static_cast<LRESULT>(w * 2);
    return true;
  };
  EXPECT_EQ(SendMessageW(r.hwnd, WM_USER + 7, 21, 0), 42);
  // A post only queues the message. The count therefore stays at 1, from the send above, until
  // Pump runs the loop.
  ASSERT_TRUE(PostMessageW(r.hwnd, WM_USER + 7, 1, 0));
  EXPECT_EQ(r.Count(WM_USER + 7), 1u);  // only the sent one so far
  Pump();
  EXPECT_EQ(r.Count(WM_USER + 7), 2u);
  // A handle that names no window makes the post fail and the send return 0.
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0));
  EXPECT_EQ(SendMessageW(reinterpret_cast<HWND>(0x1234), WM_USER, 0, 0), 0);
}

TEST_F(MessageTest, MessagesFromOtherThreadsRunOnTheOwningThread) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  r.hook = [](HWND, UINT msg, WPARAM w, LPARAM, LRESULT* out) {
    if (msg != WM_USER + 1) return false;
    *out = static_cast<LRESULT>(w + 1);
    return true;
  };
  const DWORD gui = GetCurrentThreadId();
  // Doubles as the signal that the send has returned, which works because the expected answer, 41
  // + 1, is not 0.
  std::atomic<LRESULT> sent{0};
  std::thread other([&] {
    PostMessageW(r.hwnd, WM_USER + 1, 10, 0);
    sent = SendMessageW(r.hwnd, WM_USER + 1, 41, 0);  // waits for the GUI loop
  });
  // The loop has to run before the join: the other thread is blocked in its send until this thread
  // handles the message, so joining first would leave both waiting.
  for (int i = 0; i < 200 && sent == 0; ++i) Pump(5);
  other.join();
  EXPECT_EQ(sent.load(), 42);
  const auto seen = r.Messages(WM_USER + 1);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) EXPECT_EQ(s.thread, gui);
}

TEST_F(MessageTest, APostFromAnotherThreadWakesAWaitingLoop) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  std::thread other([&] {
    // The delay gives this thread time to be waiting already when the post arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessageW(r.hwnd, WM_USER + 2, 0, 0);
  });
  MSG msg;
  const auto start = std::chrono::steady_clock::now();
  // With both ends of the range equal, only this message can end the wait.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2));
  other.join();
  EXPECT_EQ(msg.hwnd, r.hwnd);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(MessageTest, QueuedFrameTicksCoalesceIntoOneDelivery) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  int ticks = 0;
  r.hook = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg != WM_QB_FRAME_TICK) return false;
    // The tick being handled stands for those still queued, so they are dropped here and the
    // handler runs once for the whole batch.
    RemoveQueuedMessages(hwnd, WM_QB_FRAME_TICK);
    ++ticks;
    return true;
  };
  std::thread engine([&] {
    for (int i = 0; i < 1000; ++i) PostMessageW(r.hwnd, WM_QB_FRAME_TICK, 0, 0);
  });
  // All 1000 posts must be queued before the first delivery. Ticks posted after the handler's
  // removal would be delivered again and raise the count.
  engine.join();
  PostMessageW(r.hwnd, WM_USER + 3, 0, 0);
  Pump();
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(r.Count(WM_USER + 3), 1u) << "other messages stay queued";
  // Peeking with a filter leaves the rest alone.
  PostMessageW(r.hwnd, WM_QB_FRAME_TICK, 0, 0);
  PostMessageW(r.hwnd, WM_QB_SHOW_REFRESH, 0, 0);
  MSG msg;
  // The range skips the tick queued ahead of the refresh, and PM_NOREMOVE leaves the refresh in
  // place for the last peek.
  EXPECT_TRUE(PeekMessageW(&msg, r.hwnd, WM_QB_SHOW_REFRESH, WM_QB_SHOW_REFRESH, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QB_SHOW_REFRESH);
  EXPECT_EQ(RemoveQueuedMessages(r.hwnd, WM_QB_FRAME_TICK), 1);
  EXPECT_TRUE(PeekMessageW(&msg, r.hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QB_SHOW_REFRESH);
}

TEST_F(MessageTest, RegisteredMessagesShareOneNumberPerName) {
  // Registered messages take their numbers from 0xC000 to 0xFFFF, clear of WM_USER-based ones. 0
  // means failure, as the null and empty names below show.
  const UINT a = RegisterWindowMessageW(kHandOverMessageName);
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"220e3324-758d-4E61-9476-4d5ce352cf09"), a);
  EXPECT_NE(RegisterWindowMessageW(u"another"), a);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST_F(MessageTest, TimersFireByWindowAndIdAndStopWhenKilled) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  EXPECT_EQ(SetTimer(r.hwnd, 1001, 10, nullptr), 1001u);
  EXPECT_EQ(SetTimer(r.hwnd, 7, 10, nullptr), 7u);
  // Stops as soon as six ticks have come, or after 100 short rounds, so a slow machine gets more
  // time without a fixed wait.
  for (int i = 0; i < 100 && r.Count(WM_TIMER) < 6; ++i) Pump(5);
  int a = 0, b = 0;
  for (const auto& s : r.Messages(WM_TIMER)) (s.wParam == 1001 ? a : b)++;
  EXPECT_GE(a, 2);
  EXPECT_GE(b, 2);
  EXPECT_TRUE(KillTimer(r.hwnd, 1001));
  EXPECT_FALSE(KillTimer(r.hwnd, 1001));
  // A tick of the killed timer may still be queued, so it is flushed and cleared before the check
  // that only timer 7 goes on.
  Pump(5);
  r.Clear();
  Pump(60);
  for (const auto& s : r.Messages(WM_TIMER)) EXPECT_EQ(s.wParam, 7u);
  std::atomic<int> procCalls{0};
  // A timer procedure is a plain function pointer, so the lambda cannot capture and reaches the
  // counter through a static pointer.
  static std::atomic<int>* calls;
  calls = &procCalls;
  // Without a window the passed id is not used and a new one is returned, which is the only way to
  // kill the timer later.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++*calls; });
  EXPECT_NE(id, 0u);
  for (int i = 0; i < 100 && procCalls < 2; ++i) Pump(5);
  EXPECT_GE(procCalls.load(), 2);
  // The procedure counts into a local variable, so the timer has to be gone before the test
  // returns.
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(MessageTest, TimersFollowTheVirtualClock) {
  VirtualClock clock(1000 * kClockTicksPerMs);
  // Installed before SetTimer so that the due time is taken from this clock. Set at 1000 ms with a
  // period of 100, the timer is silent at 1099 and due at 1100.
  ScopedClock scoped(&clock);
  Recorder r;
  ASSERT_TRUE(r.Create());
  SetTimer(r.hwnd, 3, 100, nullptr);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, r.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.AdvanceMs(99);
  EXPECT_FALSE(PeekMessageW(&msg, r.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.AdvanceMs(1);
  EXPECT_TRUE(PeekMessageW(&msg, r.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, r.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) << "the next is one period away";
  KillTimer(r.hwnd, 3);
}

TEST_F(MessageTest, QuitEndsTheLoopWithItsCodeOnAnyThread) {
  std::atomic<int> code{-1};
  std::thread t([&] {
    Recorder r;
    r.Create();
    PostMessageW(r.hwnd, WM_USER, 0, 0);
    // The quit is requested before the loop starts, yet Run must still deliver the message posted
    // earlier and only then return 17.
    PostQuitMessage(17);
    CMessageLoop loop;
    code = loop.Run();
    EXPECT_EQ(r.Count(WM_USER), 1u) << "posted messages come before the quit";
  });
  t.join();
  EXPECT_EQ(code.load(), 17);
}

TEST_F(MessageTest, TimersAndPostsKeepComingWhileAQtDialogRunsItsOwnLoop) {
  Recorder r;
  ASSERT_TRUE(r.Create());
  SetTimer(r.hwnd, 9, 10, nullptr);
  std::thread other([&] { PostMessageW(r.hwnd, WM_USER + 9, 0, 0); });
  // The join puts the post in the queue before the box opens, so only the loop of the box can
  // deliver it.
  other.join();
  // The real message box; it is closed from a Qt timer once our timer has run.
  QTimer closer;
  // MessageBoxW returns only once the box is closed, so this checks every 5 ms and closes it after
  // three ticks of the window's timer.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (r.Count(WM_TIMER) >= 3)
      if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  closer.start(5);
  plvui::SetDialogServiceForTesting(nullptr);
  MessageBoxW(r.hwnd, u"Working...", u"Test", MB_OK);
  closer.stop();
  EXPECT_GE(r.Count(WM_TIMER), 3u);
  EXPECT_EQ(r.Count(WM_USER + 9), 1u);
  KillTimer(r.hwnd, 9);
}

// Logs its id for key presses only, so other messages passing through the loop do not disturb the
// recorded order. The log is borrowed and has to outlive the filter.
struct Filter : CMessageFilter {
  Filter(std::vector<int>* log, int id, bool takes) : log(log), id(id), takes(takes) {}
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_KEYDOWN) return FALSE;
    log->push_back(id);
    return takes;
  }
  std::vector<int>* log;
  int id;
  bool takes;
};

// Asks for more idle time until the call numbered more. With 3, the first two calls return TRUE;
// the third posts the quit that ends Run and returns FALSE.
struct Idle : CIdleHandler {
  explicit Idle(int more) : more(more) {}
  BOOL OnIdle() override {
    ++calls;
    if (calls == more) PostQuitMessage(0);
    return calls < more;
  }
  int more;
  int calls = 0;
};

TEST_F(MessageTest, FiltersRunNewestFirstAndIdleHandlersUntilDone) {
  std::thread t([] {
    Recorder r;
    r.Create();
    std::vector<int> log;
    Filter older(&log, 1, false), middle(&log, 2, true), newest(&log, 3, false);
    Idle idle(3);
    CMessageLoop loop;
    loop.AddMessageFilter(&older);
    loop.AddMessageFilter(&middle);
    loop.AddMessageFilter(&newest);
    loop.AddIdleHandler(&idle);
    // The newest filter logs 3 and passes the key on, the middle one logs 2 and takes it, so
    // neither the oldest filter nor the window sees it.
    PostMessageW(r.hwnd, WM_KEYDOWN, VK_RETURN, 1);
    loop.Run();
    EXPECT_EQ(log, (std::vector<int>{3, 2})) << "the middle filter took the key";
    EXPECT_EQ(r.Count(WM_KEYDOWN), 0u);
    EXPECT_EQ(idle.calls, 3) << "idle work runs until the handler says it is done";
    loop.RemoveMessageFilter(&middle);
    log.clear();
    MSG m{r.hwnd, WM_KEYDOWN, VK_RETURN, 1, 0, {0, 0}, 0};
    // Called directly, as Run has ended. With the middle filter removed both others are asked and
    // decline, hence 3, 1 and FALSE.
    EXPECT_FALSE(loop.PreTranslateMessage(&m));
    EXPECT_EQ(log, (std::vector<int>{3, 1}));
  });
  t.join();
}

TEST_F(MessageTest, CrossThreadSendsInBothDirectionsDoNotDeadlock) {
  // The worker's window answers by sending back to the GUI window.
  Recorder gui;
  ASSERT_TRUE(gui.Create());
  gui.hook = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* out) {
    if (msg != WM_USER + 20) return false;
    *out = 5;
    return true;
  };
  std::atomic<HWND> worker{nullptr};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread t([&] {
    Recorder r;
    r.Create();
    r.hook = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT* out) {
      if (msg != WM_USER + 21) return false;
      *out = 10 + SendMessageW(gui.hwnd, WM_USER + 20, 0, 0);
      return true;
    };
    // The hook is in place before the handle is published, and the handle before the event is set,
    // so the main thread cannot send too early.
    worker = r.hwnd;
    SetEvent(ready);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  });
  WaitForSingleObject(ready, INFINITE);
  // While this thread waits for its answer it has to serve the worker's send to gui, or both would
  // wait for each other. The answer is 10 + 5.
  EXPECT_EQ(SendMessageW(worker, WM_USER + 21, 0, 0), 15);
  // PostQuitMessage would end a loop on the calling thread, so the quit is posted to the worker's
  // thread by id.
  PostThreadMessageW(GetWindowThreadProcessId(worker, nullptr), WM_QUIT, 0, 0);
  t.join();
  CloseHandle(ready);
  EXPECT_FALSE(IsWindow(worker)) << "a thread's windows end with it";
}

}  // namespace
