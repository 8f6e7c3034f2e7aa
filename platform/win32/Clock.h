// The clock seam. Sleep, every wait with a time-out, the tick counts and the
// performance counter read the current clock, so tests can run on a virtual
// clock that moves only when told to.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32/Types.h"

// 100-ns units per millisecond and per second (the performance counter's unit).
constexpr int64_t kClockTicksPerMs = 10000;
constexpr int64_t kClockTicksPerSecond = 10000000;

class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic time in 100-ns units from an arbitrary origin.
  virtual int64_t Now() = 0;
  // True when Now() follows std::chrono::steady_clock, so waiters may sleep
  // on real deadlines. A clock that moves by other means calls
  // NotifyClockAdvanced() after every change of its time.
  virtual bool FollowsSteadyClock() const { return false; }
  // Suspends the calling thread for `ms` milliseconds of this clock.
  virtual void Sleep(DWORD ms);
  // Suspends the calling thread until this clock reads `time` or later.
  virtual void SleepUntil(int64_t time);
};

// The process clock: std::chrono::steady_clock.
class RealClock final : public IClock {
 public:
  int64_t Now() override;
  bool FollowsSteadyClock() const override { return true; }
  void Sleep(DWORD ms) override;
};

// A clock for tests. Time stands still until Advance moves it; waits whose
// deadlines it passes then time out. With auto-advance, Sleep moves the clock
// by its argument instead of blocking.
class VirtualClock final : public IClock {
 public:
  explicit VirtualClock(int64_t start = 0, bool autoAdvance = false) : m_now(start), m_autoAdvance(autoAdvance) {}
  int64_t Now() override { return m_now.load(std::memory_order_acquire); }
  void Sleep(DWORD ms) override;
  void SleepUntil(int64_t time) override;

  void Advance(int64_t ticks);
  void AdvanceMs(int64_t ms) { Advance(ms * kClockTicksPerMs); }
  void SetAutoAdvance(bool on) { m_autoAdvance.store(on); }

 private:
  std::atomic<int64_t> m_now;
  std::atomic<bool> m_autoAdvance;
};

// The clock in use (the real clock unless a test installed another one).
IClock& GetClock();
// Sleeps on the clock in use until it reads `time`: unlike Sleep, a move of
// the clock between reading it and starting the wait does not move the end.
void SleepUntilClockTime(int64_t time);
// Installs `clock` (null: the real clock) and returns the previous one. The
// caller keeps `clock` alive while it is installed.
IClock* SetClockForTesting(IClock* clock);
// Wakes every timed wait so it re-reads the clock, and sets the events
// registered below.
void NotifyClockAdvanced();
// An event set at every NotifyClockAdvanced, for a thread that must see
// every move of a clock that jumps (an advance just before its timed wait
// began would otherwise wait for the next move). Remove it before closing it.
void AddClockAdvanceEvent(HANDLE event);
void RemoveClockAdvanceEvent(HANDLE event);
// Number of waits (and Sleeps on a virtual clock) now blocked with a
// time-out: tests wait for it before advancing a virtual clock.
size_t GetPendingTimedWaitCount();

// Installs a clock for the lifetime of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(IClock* clock) : m_previous(SetClockForTesting(clock)) {}
  ~ScopedClock() { SetClockForTesting(m_previous); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  IClock* m_previous;
};

void Sleep(DWORD ms);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
