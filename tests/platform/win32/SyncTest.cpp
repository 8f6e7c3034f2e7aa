/*
 * Checks the Win32-style events, semaphores, mutexes, critical sections, interlocked operations
 * and timed waits from the caller's side. A wait with a time-out of 0 is the usual probe: it tells
 * the state without blocking, and takes the signal where the object is an auto-reset one. Tests
 * that need a second thread start a std::thread, signal it, join it, and only then read its final
 * result. Timed tests run on a virtual clock, which may be moved only once the waiter is counted
 * as pending; the last test uses real time.
 */
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Threads.h"

namespace {

// Closes the handles it holds at scope exit.
struct Handles {
  std::vector<HANDLE> list;
  HANDLE Add(HANDLE h) {
    // A non-fatal check, because the fatal ASSERT_ macros need a function returning void. A null
    // handle is therefore still stored and returned.
    EXPECT_NE(h, nullptr);
    list.push_back(h);
    return h;
  }
  // Runs after everything declared later in the test is gone, so threads that use these handles
  // must be joined inside the test body.
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

// Blocks until `n` timed waits are pending, so a virtual clock can be moved
// knowing the waiters have taken their deadlines.
void AwaitTimedWaiters(size_t n) {
  while (GetPendingTimedWaitCount() < n) std::this_thread::yield();
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Handles h;
  // The second argument selects manual reset and the third the initial state, so this event starts
  // unsignalled.
  HANDLE e = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  // The repeat shows that a successful wait leaves a manual-reset event set.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(EventTest, AutoResetReleasesOneWait) {
  Handles h;
  HANDLE e = h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  // The event is created signalled; this wait takes the signal, so the next one must time out.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(EventTest, SetWakesWaiterOnOtherThread) {
  Handles h;
  HANDLE e = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE done = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Starts as WAIT_FAILED so that a waiter which stored nothing can't pass for a successful wait.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(e, INFINITE);
    SetEvent(done);
  });
  // Holds whether or not the waiter has started, since nothing has set `e` yet.
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
  // No handshake is needed: if the waiter hasn't reached its wait, the event stays set until it
  // does.
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // consumed by the waiter
}

TEST(EventTest, NamedEventIsSharedWithinProcess) {
  Handles h;
  HANDLE a = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"PlovoraTestEvent"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"PlovoraTestEvent"));
  // The create succeeds either way; only the last error tells a new object from an existing one,
  // so it must be read before another call can change it.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // There are two distinct handles to one object, which is why setting it through `a` is seen
  // through `b`.
  EXPECT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // Another kind under the same name is refused.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"PlovoraTestEvent"), nullptr);
}

TEST(EventTest, NameIsFreedWithLastHandle) {
  HANDLE a = CreateEventW(nullptr, TRUE, TRUE, u"PlovoraShortLived");
  CloseHandle(a);
  Handles h;
  // The first event was created signalled and this one isn't, so the time-out below proves that a
  // new object was made rather than the old one found.
  HANDLE b = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"PlovoraShortLived"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST(SemaphoreTest, CountsAndMaximum) {
  Handles h;
  // Starts with a count of 2 and a maximum of 3. Two waits bring it to 0 and the third times out.
  HANDLE s = h.Add(CreateSemaphoreW(nullptr, 2, 3, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // 0 + 3 just reaches the maximum, and `previous` receives the count from before the release.
  ASSERT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  // 3 + 1 would pass the maximum, so the release is refused.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SemaphoreTest, BadCountsRefused) {
  // Refused in turn: an initial count above the maximum, a negative initial count, and a maximum
  // of zero.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, -1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
}

TEST(WaitMultipleTest, WaitAnyGivesFirstSignalledIndex) {
  Handles h;
  HANDLE e[3];
  for (HANDLE& x : e) x = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[2]);
  // The index of the satisfied handle is added to WAIT_OBJECT_0.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(e[0]);
  SetEvent(e[2]);
  // Events 0 and 2 are both set, and the lowest index wins. Event 2 keeps its signal for the next
  // wait.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0);
  // Only the object that satisfied the wait was taken.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
}

TEST(WaitMultipleTest, WaitAllTakesNothingUntilAllAreSignalled) {
  Handles h;
  HANDLE e[2] = {h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr)), h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
  HANDLE s = h.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  HANDLE all[3] = {e[0], e[1], s};
  // `e[0]` and the semaphore are ready but `e[1]` isn't, so the wait must fail without taking
  // either of them.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);  // still set: not consumed above
  // The probe above took this signal, so it has to be set again. The semaphore still has its count
  // of 1, because nothing has waited on it successfully.
  SetEvent(e[0]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  // Wait-any is used here because it would return the index of any object that was left signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);  // all three consumed
}

TEST(WaitMultipleTest, WaitAllWakesWhenLastObjectArrives) {
  Handles h;
  HANDLE e[2] = {h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)), h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, e, TRUE, INFINITE); });
  // Set in reverse order. Both events are manual-reset and stay set, so the result is the same
  // whether the waiter starts before, between or after the two calls.
  SetEvent(e[1]);
  SetEvent(e[0]);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(WaitMultipleTest, BadArgumentsFail) {
  Handles h;
  HANDLE e = h.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[2] = {e, e};
  // A wait for all refuses the same handle given twice.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // wait-any allows it
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // Repeats are allowed in a wait-any, so the failure below can come only from the count being one
  // over the limit.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
}

TEST(HandleTest, BadAndClosedHandlesFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  // In order: null, a handle already closed, the invalid-handle constant, and a value no create
  // call here returned.
  HANDLE bad[] = {nullptr, e, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(uintptr_t{0x12345679})};
  for (HANDLE b : bad) {
    // Cleared on each round so that the error checked below can't be left over from the previous
    // handle.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(b));
    EXPECT_FALSE(CloseHandle(b));
  }
  Handles h;
  HANDLE s = h.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  // The handle is valid but names a semaphore; the wrong kind gives the same error as a bad
  // handle.
  EXPECT_FALSE(SetEvent(s));  // wrong kind
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HandleTest, ClosingDuringWaitKeepsObjectAlive) {
  // Kept out of `Handles` because the test closes it itself, and a second close would fail.
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Handles h;
  HANDLE second = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE pair[2] = {e, second};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, pair, FALSE, INFINITE); });
  // The waiter may or may not have started; either way closing is safe.
  CloseHandle(e);
  SetEvent(second);
  waiter.join();
  // Index 1 if the wait had taken hold of both objects before the close, WAIT_FAILED if it found
  // the first handle already closed.
  EXPECT_TRUE(result.load() == WAIT_OBJECT_0 + 1 || result.load() == WAIT_FAILED);
}

// Gives each test a fresh mutex that nobody owns.
class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override { m = CreateMutexW(nullptr, FALSE, nullptr); }
  void TearDown() override { CloseHandle(m); }
  // Tries the mutex from a new thread, because the owner's own wait would simply re-enter. A
  // successful try is released before the thread ends, so the helper leaves the mutex as it found
  // it. The join makes the plain `r` safe to read.
  DWORD WaitFromOtherThread(DWORD ms) {
    DWORD r = WAIT_FAILED;
    std::thread t([&] {
      r = WaitForSingleObject(m, ms);
      if (r == WAIT_OBJECT_0) ReleaseMutex(m);
    });
    t.join();
    return r;
  }
  HANDLE m = nullptr;
};

TEST_F(MutexTest, OwnerReentersAndMustReleaseEachTime) {
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  // The hold count is now 2, so the first release below leaves it at 1 and other threads still
  // time out.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitFromOtherThread(0), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitFromOtherThread(0), WAIT_TIMEOUT);  // still held once
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitFromOtherThread(0), WAIT_OBJECT_0);
  // The helper took the mutex and gave it back, so this thread no longer owns it.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(MutexTest, OnlyOwnerMayRelease) {
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Starts TRUE so that only a refused release can turn it false.
  BOOL released = TRUE;
  std::thread t([&] { released = ReleaseMutex(m); });
  t.join();
  EXPECT_FALSE(released);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(MutexTest, EndedOwnerFreesMutex) {
  // The thread ends while holding the mutex. The next wait must then succeed, and with plain
  // WAIT_OBJECT_0 rather than WAIT_ABANDONED.
  std::thread t([&] { ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
  t.join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
}

TEST_F(MutexTest, InitialOwnerHoldsIt) {
  Handles h;
  // TRUE makes the creating thread the owner at once, with a single hold to release.
  HANDLE owned = h.Add(CreateMutexW(nullptr, TRUE, nullptr));
  DWORD r = WAIT_FAILED;
  std::thread t([&] { r = WaitForSingleObject(owned, 0); });
  t.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(owned));
}

TEST_F(MutexTest, ContendedCounterStaysExact) {
  // A plain int on purpose: only the mutex keeps increments from being lost. 4 threads times 2000
  // rounds give 8000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WaitForSingleObject(m, INFINITE);
        ++counter;
        ReleaseMutex(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(CriticalSectionTest, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owner gets in again, for a depth of 2, so two leaves are needed before another thread can
  // enter.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL other = TRUE;
  std::thread t([&] { other = TryEnterCriticalSection(&cs); });
  t.join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread t2([&] {
    other = TryEnterCriticalSection(&cs);
    // Must leave again, because the section may not be deleted while a thread owns it.
    if (other) LeaveCriticalSection(&cs);
  });
  t2.join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(InterlockedTest, ReturnValues) {
  volatile LONG v = 5;
  // Increment and decrement return the new value; the exchange forms below return the old one. The
  // value goes 5, 6, 5, 9, 12.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  // The new value comes before the comparand: 7 doesn't match 12, so 1 isn't stored.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  // Uses bits above the low 32, so an operation that worked on only half of the value would show.
  volatile LONGLONG w = LONGLONG{1} << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (LONGLONG{1} << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, LONGLONG{1} << 33), (LONGLONG{1} << 40) + 1);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 0, (LONGLONG{1} << 40) + (LONGLONG{1} << 33) + 1),
            (LONGLONG{1} << 40) + (LONGLONG{1} << 33) + 1);
  EXPECT_EQ(w, 0);
}

TEST(InterlockedTest, ConcurrentIncrementsAreExact) {
  volatile LONG v = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) InterlockedIncrement(&v);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(v, 400000);
}

class VirtualClockTest : public ::testing::Test {
 protected:
  // Starts at 1000 ms. Declared before `scope`, which points to it, so that it is built first and
  // destroyed last.
  VirtualClock clock{1000 * kClockTicksPerMs};
  ScopedClock scope{&clock};
};

TEST_F(VirtualClockTest, TimeOutOnlyAfterAdvance) {
  Handles h;
  HANDLE e = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    result = WaitForSingleObject(e, 500);
    returned = true;
  });
  // Without this the clock could move before the waiter takes its deadline, and the 500 ms would
  // be counted from the later time.
  AwaitTimedWaiters(1);
  clock.AdvanceMs(499);
  // A real pause, giving a waiter that woke too early time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST_F(VirtualClockTest, SignalBeforeDeadlineWins) {
  Handles h;
  HANDLE e[2] = {h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr)), h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr))};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, e, FALSE, 10000); });
  AwaitTimedWaiters(1);
  // One millisecond short of the deadline, and the clock moves no further, so only the event can
  // end the wait.
  clock.AdvanceMs(9999);
  SetEvent(e[1]);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
  // A wait ended by a signal must leave the pending count too.
  EXPECT_EQ(GetPendingTimedWaitCount(), 0u);
}

TEST_F(VirtualClockTest, SleepWaitsForAdvance) {
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(250);
    woke = true;
  });
  AwaitTimedWaiters(1);
  // 100 + 100 leaves 50 ms of the 250 to go; the last move reaches it exactly.
  clock.AdvanceMs(100);
  clock.AdvanceMs(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(woke.load());
  clock.AdvanceMs(50);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST_F(VirtualClockTest, CountersFollowTheClock) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  DWORD tick = GetTickCount();
  EXPECT_EQ(tick, 1000u);
  clock.AdvanceMs(1234);
  QueryPerformanceCounter(&b);
  // At 10,000,000 counts a second a millisecond is 10,000 counts, so 1234 ms give 12,340,000.
  EXPECT_EQ(b.QuadPart - a.QuadPart, 12340000);
  EXPECT_EQ(GetTickCount() - tick, 1234u);
  EXPECT_EQ(timeGetTime(), GetTickCount());
}

TEST_F(VirtualClockTest, AutoAdvanceSleepMovesTime) {
  // Sleep now moves the clock itself, so no second thread is needed: 40 + 60 = 100.
  clock.SetAutoAdvance(true);
  DWORD before = GetTickCount();
  Sleep(40);
  Sleep(60);
  EXPECT_EQ(GetTickCount() - before, 100u);
}

// A sleep to a clock time ends there, even when the clock moved between
// reading it and starting the sleep (a sleep of the difference would wait
// for a further move that a stepping driver may never make).
TEST_F(VirtualClockTest, SleepUntilEndsAtItsTimeWhateverTheClockDidBefore) {
  const int64_t since = clock.Now();
  clock.AdvanceMs(33);
  // The target is 16 ms after `since` and the clock is already at 33, so it must stay there.
  SleepUntilClockTime(since + 16 * kClockTicksPerMs);  // at once: the time has passed
  EXPECT_EQ(clock.Now(), since + 33 * kClockTicksPerMs);

  std::atomic<bool> woke{false};
  const int64_t wake = clock.Now() + 16 * kClockTicksPerMs;
  std::thread sleeper([&] {
    SleepUntilClockTime(wake);
    woke = true;
  });
  AwaitTimedWaiters(1);
  clock.AdvanceMs(15);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(woke.load());
  clock.AdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(woke.load());

  // With auto-advance the clock moves to the time, never back.
  clock.SetAutoAdvance(true);
  const int64_t at = clock.Now() + 40 * kClockTicksPerMs;
  SleepUntilClockTime(at);
  EXPECT_EQ(clock.Now(), at);
  // A target in the past must not pull the clock back.
  SleepUntilClockTime(at - kClockTicksPerMs);
  EXPECT_EQ(clock.Now(), at);
}

TEST(RealClockTest, TimedWaitLastsAtLeastItsTimeOut) {
  Handles h;
  HANDLE e = h.Add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  // Only a lower bound is checked, since scheduling can make a real wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  Sleep(5);
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 5 * kClockTicksPerMs);
}

}  // namespace
