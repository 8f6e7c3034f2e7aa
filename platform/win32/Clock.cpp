/*
 * Supplies the clock behind the Windows timing calls and lets another be installed in its place.
 * The free functions ask GetClock at each call, which falls back to the real clock. Sleeps that
 * must block on the installed clock become waits on no objects, and both advancing and replacing a
 * clock notify those waits.
 */
#include "platform/win32/Clock.h"

#include <chrono>
#include <thread>

#include "platform/win32/KernelInternal.h"

namespace {

RealClock& TheRealClock() {
  static RealClock* clock = new RealClock;  // never destroyed: threads may outlive statics
  return *clock;
}

std::atomic<IClock*> g_clock{nullptr};

}  // namespace

void IClock::Sleep(DWORD ms) { plv::win32::WaitForObjects(nullptr, 0, false, ms); }

void IClock::SleepUntil(int64_t time) { plv::win32::WaitForObjectsUntil(nullptr, 0, false, time); }

int64_t RealClock::Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // Nanoseconds to 100-ns ticks: 1,500,000 ns become 15,000 ticks, or 1.5 ms.
  return ns.count() / 100;
}

void RealClock::Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
  } else if (ms == INFINITE) {
    // Taken as a plain number of milliseconds, INFINITE would end after about 49.7 days.
    IClock::Sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void VirtualClock::Sleep(DWORD ms) {
  if (m_autoAdvance.load() && ms != INFINITE) {
    AdvanceMs(ms);
  } else {
    IClock::Sleep(ms);
  }
}

void VirtualClock::SleepUntil(int64_t time) {
  if (m_autoAdvance.load()) {
    // A time already reached gives a difference of zero or less, which Advance ignores.
    Advance(time - Now());
  } else {
    IClock::SleepUntil(time);
  }
}

void VirtualClock::Advance(int64_t ticks) {
  if (ticks <= 0) return;
  m_now.fetch_add(ticks, std::memory_order_acq_rel);
  // Comes after the new time is stored, so woken waits read it.
  NotifyClockAdvanced();
}

IClock& GetClock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : TheRealClock();
}

IClock* SetClockForTesting(IClock* clock) {
  IClock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  NotifyClockAdvanced();
  return previous;
}

void Sleep(DWORD ms) { GetClock().Sleep(ms); }

void SleepUntilClockTime(int64_t time) { GetClock().SleepUntil(time); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(GetClock().Now() / kClockTicksPerMs); }
// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return GetTickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
  if (!counter) return FALSE;
  counter->QuadPart = GetClock().Now();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kClockTicksPerSecond;
  return TRUE;
}
