// The stepped clock (QBClock), the real-time clock's counter conversion and
// the reference-clock base's advise thread on a virtual clock.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "studio/control/RealTimeClock.h"
#include "studio/control/SteppedClock.h"

namespace {

// Takes every release the semaphore holds now.
int Drain(HANDLE semaphore) {
  // Each zero-timeout wait that succeeds takes one count, so the loop ends with the semaphore at
  // zero and the next call counts only releases made in between.
  int n = 0;
  while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++n;
  return n;
}

// Holds two references to one clock object, one for each interface the tests call. The member
// initializer creates the clock before the constructor body queries it, and the destructor gives
// back both references.
struct SteppedClock {
  IQBClock* clock = CreateQBClock();
  IReferenceClock* reference = nullptr;
  SteppedClock() { clock->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&reference)); }
  ~SteppedClock() {
    reference->Release();
    clock->Release();
  }
};

TEST(SteppedClock, PeriodicAdvisesReleaseOncePerPeriodPassed) {
  SteppedClock c;
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  DWORD_PTR cookie = 0;
  // The first release is due at 333333 and the next ones follow every 333333, so nothing is due
  // yet at the starting time.
  ASSERT_EQ(c.reference->AdvisePeriodic(333333, 333333, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(Drain(semaphore), 0);
  c.clock->SetTime(333333);
  EXPECT_EQ(Drain(semaphore), 1);
  // The periods ending at 666666 and 999999 have both passed since the last call, which makes two
  // releases.
  c.clock->SetTime(999999);
  EXPECT_EQ(Drain(semaphore), 2);
  // A jump of a day is one release call, not a walk period by period.
  c.clock->SetTime(999999 + 333333LL * 30000);
  EXPECT_EQ(Drain(semaphore), 30000);
  EXPECT_EQ(c.reference->Unadvise(cookie), S_OK);
  // Ten more periods pass here, but the advise is gone, so none of them is released. A second
  // Unadvise of the same cookie reports S_FALSE rather than an error.
  c.clock->SetTime(999999 + 333333LL * 30010);
  EXPECT_EQ(Drain(semaphore), 0);
  EXPECT_EQ(c.reference->Unadvise(cookie), S_FALSE);
  CloseHandle(semaphore);
}

TEST(SteppedClock, AdviseArgumentsAndDueTimes) {
  SteppedClock c;
  // Auto-reset: a wait that succeeds clears the event, so each later check sees only a new signal.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 7;
  // The sum is the time; one that is negative fires at the next SetTime.
  c.clock->SetTime(50000);
  // The sum is -300000, which lies before the current time of 50000.
  ASSERT_EQ(c.reference->AdviseTime(-400000, 100000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "due by the current time: fired at once";
  // The sum is 105000. At 50000 that is more than a step away, so the event stays unset; at 96000
  // only 9000 are left, less than the step of 10000, and it fires.
  ASSERT_EQ(c.reference->AdviseTime(100000, 5000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  c.clock->SetTime(96000);  // within one step (10,000) of the time
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // The first two sums are exactly the largest 64-bit value and the third overflows it; all three
  // are refused.
  struct Case {
    REFERENCE_TIME base, stream;
  } refused[] = {{0x7FFFFFFFFFFFFFFFLL, 0}, {0x7FFFFFFFFFFFFF00LL, 0xFF}, {0x7FFFFFFFFFFFFF00LL, 0x1000}};
  for (const Case& r : refused) {
    // Set to a non-zero value again so that the zero checked below must have been written by the
    // refused call.
    cookie = 7;
    EXPECT_EQ(c.reference->AdviseTime(r.base, r.stream, reinterpret_cast<HEVENT>(event), &cookie), E_INVALIDARG)
        << r.base << " + " << r.stream;
    EXPECT_EQ(cookie, 0u);
  }
  EXPECT_EQ(c.reference->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event), nullptr), E_INVALIDARG);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  // Refused in turn: a start of zero, a period of zero, a negative start and a start at the
  // largest 64-bit value.
  for (auto [start, period] : {std::pair<REFERENCE_TIME, REFERENCE_TIME>{0, 10}, {10, 0}, {-5, 10},
                               {0x7FFFFFFFFFFFFFFFLL, 10}}) {
    EXPECT_EQ(c.reference->AdvisePeriodic(start, period, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
              E_INVALIDARG)
        << start << " " << period;
  }
  REFERENCE_TIME now = 0;
  EXPECT_EQ(c.reference->GetTime(nullptr), E_INVALIDARG);
  EXPECT_EQ(c.reference->GetTime(&now), S_OK);
  // The refused calls left the time alone, and both interfaces report the same one.
  EXPECT_EQ(now, 96000);
  EXPECT_EQ(c.clock->GetCurrentTime(), 96000);
  CloseHandle(semaphore);
  CloseHandle(event);
}

TEST(SteppedClock, StepAndCounterConversion) {
  SteppedClock c;
  auto* clock = static_cast<QBClock*>(c.clock);
  // SetStep returns the clock it was called on. Neither 5000 nor -1 brings the step below 10000,
  // while 250000 is taken as given.
  EXPECT_EQ(c.clock->SetStep(5000), c.clock);
  EXPECT_EQ(clock->Step(), 10000);
  c.clock->SetStep(-1);
  EXPECT_EQ(clock->Step(), 10000);
  c.clock->SetStep(250000);
  EXPECT_EQ(clock->Step(), 250000);
  // A counter past a day of counts is wrapped into the first day.
  const int64_t f = 3579545;
  EXPECT_EQ(QBClock::CounterToTime(f, f), 10000000);
  EXPECT_EQ(QBClock::CounterToTime(f * 86400 + f, f), 10000000);
  // Exactly one day is kept as a day, and two days also give one day rather than zero: the wrap
  // applies only past a full day.
  EXPECT_EQ(QBClock::CounterToTime(f * 86400, f), 86400LL * 10000000);
  EXPECT_EQ(QBClock::CounterToTime(f * 86400 * 2, f), 86400LL * 10000000);
  EXPECT_EQ(QBRealTimeClock::CounterToTime(f, f), 10000000);
  // One count is about 2.79 units of 100 ns, and the fraction is cut off. A frequency of zero
  // gives 0 instead of a division by zero.
  EXPECT_EQ(QBRealTimeClock::CounterToTime(1, f), 2);
  EXPECT_EQ(QBRealTimeClock::CounterToTime(5, 0), 0);
}

TEST(RealTimeClock, AdvisesFireFromTheClockThreadOnAVirtualClock) {
  // The virtual clock is put in place before the clock under test is created, and being declared
  // first it outlives the scope object that refers to it.
  VirtualClock virtualClock(1000000);
  ScopedClock scoped(&virtualClock);
  auto* clock = new QBRealTimeClock();
  REFERENCE_TIME t = 0;
  clock->GetTime(&t);
  EXPECT_EQ(t, 1000000);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  DWORD_PTR cookie = 0;
  const REFERENCE_TIME period = 166666;
  ASSERT_EQ(clock->AdvisePeriodic(t + period, period, reinterpret_cast<HSEMAPHORE>(semaphore), &cookie), S_OK);
  for (int tick = 1; tick <= 5; ++tick) {
    // One exact period makes one release due. The wait blocks until the clock's thread has made
    // it, and the drain then shows that no second one came with it.
    virtualClock.Advance(period);
    // The clock's thread releases the semaphore once per period.
    EXPECT_EQ(WaitForSingleObject(semaphore, INFINITE), WAIT_OBJECT_0) << tick;
    EXPECT_EQ(Drain(semaphore), 0) << tick;
  }
  // Time never runs backwards, whatever the clock seam says.
  clock->GetTime(&t);
  EXPECT_EQ(t, 1000000 + 5 * period);
  // The advise is cancelled and the clock released before the semaphore is closed, so the clock's
  // thread has no closed handle left to release.
  clock->Unadvise(cookie);
  clock->Release();
  CloseHandle(semaphore);
}

}  // namespace
