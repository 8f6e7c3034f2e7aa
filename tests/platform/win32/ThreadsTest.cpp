/*
 * Checks thread creation, suspend counts, exit codes, priorities and handle lifetime through the
 * Win32-style calls. The threads made with CreateThread run one shared routine that reports into a
 * Probe, optionally blocks on an event, and ends with a fixed exit code. Tests hold a thread
 * either by creating it suspended or by giving the probe a release event.
 */
#include "platform/win32/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/ResultCodes.h"

namespace {

struct Probe {
  std::atomic<bool> ran{false};
  std::atomic<DWORD> tid{0};
  HANDLE release = nullptr;  // the routine waits for it when set
};

DWORD Routine(LPVOID p) {
  auto* probe = static_cast<Probe*>(p);
  probe->tid = GetCurrentThreadId();
  // Set after `tid`, so whoever sees `ran` true can also rely on the id.
  probe->ran = true;
  if (probe->release) WaitForSingleObject(probe->release, INFINITE);
  return 42;
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
  Probe probe;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, &Routine, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  // Returns the count from before the call: created at 1, now 2. Two resumes are then needed,
  // returning 2 and 1, and only the second lets the routine start.
  EXPECT_EQ(SuspendThread(t), 1u);  // still held at its start
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(probe.ran.load());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_FALSE(probe.ran.load());
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran.load());
  EXPECT_EQ(probe.tid.load(), id);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // A thread that has ended has no suspend count left, so this returns 0 rather than failing.
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1));  // a started thread cannot be suspended
  EXPECT_TRUE(CloseHandle(t));
}

TEST(ThreadTest, HandleOutlivesThreadAndThreadOutlivesHandle) {
  Probe probe;
  probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 64 * 1024, &Routine, &probe, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // Keeps the handle's value, not a second handle, so closing `t` makes this one invalid as well,
  // even though the thread is still running.
  HANDLE copy = t;
  while (!probe.ran) std::this_thread::yield();
  EXPECT_TRUE(CloseHandle(t));  // the running thread keeps its object
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_FAILED);
  DWORD id = 0;
  HANDLE t2 = CreateThread(nullptr, 0, &Routine, &probe, 0, &id);
  // A manual-reset event, so one call lets both threads go.
  SetEvent(probe.release);
  EXPECT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t2);
  CloseHandle(probe.release);
}

TEST(ThreadTest, PriorityLevelsAcceptedAndKept) {
  Probe probe;
  HANDLE t = CreateThread(nullptr, 0, &Routine, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  // Ends with the normal level, which the check after the refused values relies on.
  const int levels[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                        THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                        THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL};
  for (int level : levels) {
    EXPECT_TRUE(SetThreadPriority(t, level)) << level;
    EXPECT_EQ(GetThreadPriority(t), level);
  }
  // The accepted levels are -2 to 2 plus -15 and 15. So -3 and 3 lie just outside the range, and
  // 14 and 16 on either side of 15.
  for (int bad : {-3, 3, 14, 16}) EXPECT_FALSE(SetThreadPriority(t, bad)) << bad;
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  ResumeThread(t);
  WaitForSingleObject(t, INFINITE);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));  // ended: kept, not applied
  CloseHandle(t);
}

TEST(ThreadTest, CurrentThreadPseudoHandle) {
  // Run on a thread of its own, so the lowered priority ends with it instead of staying on the
  // test thread.
  std::thread other([] {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    // Closing the pseudo-handle reports success, and it is the same call that fails for invalid
    // handles.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  });
  other.join();
  DWORD a = GetCurrentThreadId();
  DWORD b = 0;
  std::thread([&] { b = GetCurrentThreadId(); }).join();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, GetCurrentThreadId());
}

TEST(ThreadTest, BadArguments) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event handle is the wrong kind for the thread calls, so each reports its own failure value.
  EXPECT_EQ(ResumeThread(e), static_cast<DWORD>(-1));
  EXPECT_FALSE(SetThreadPriority(e, 0));
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(e, &code));
  CloseHandle(e);
}

}  // namespace
