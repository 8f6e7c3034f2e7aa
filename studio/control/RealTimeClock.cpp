/*
 * Supplies the base clock with a private time, read from the performance counter and scaled by the
 * frequency queried once at construction.
 */
#include "studio/control/RealTimeClock.h"

#include "platform/win32/Clock.h"

QBRealTimeClock::QBRealTimeClock() {
  AddRef();
  LARGE_INTEGER f{};
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

REFERENCE_TIME QBRealTimeClock::CounterToTime(int64_t counter, int64_t frequency) {
  if (frequency <= 0) return 0;
  // A counter of 24000000 at 48000000 per second gives 5000000, half a second.
  return static_cast<REFERENCE_TIME>(static_cast<double>(counter) * 10000000.0 / static_cast<double>(frequency));
}

REFERENCE_TIME QBRealTimeClock::GetPrivateTime() {
  EnterCriticalSection(&m_lock);
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  const REFERENCE_TIME t = CounterToTime(c.QuadPart, frequency_);
  LeaveCriticalSection(&m_lock);
  return t;
}
