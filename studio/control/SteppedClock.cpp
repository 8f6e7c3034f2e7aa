/*
 * Holds a time that moves only when SetTime or SyncToCounter sets it, and fires advise packets
 * against it on the calling thread. Setting the time, or adding a packet that becomes the
 * earliest, runs FireDueLocked, which releases what is due up to one step ahead. The critical
 * section keeps the time and the schedule consistent between the threads that advise and the one
 * that steps.
 */
#include "studio/control/SteppedClock.h"

#include <new>

#include "platform/win32/Clock.h"

QBClock::QBClock() {
  InitializeCriticalSection(&lock_);
  // Auto-reset and initially unsignalled, so the zero-timeout wait in AfterAdviseLocked consumes
  // the signal it finds.
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  schedule_ = new CAMSchedule(event_);
  LARGE_INTEGER f{};
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

QBClock::~QBClock() {
  // The schedule holds the event's handle, so it goes before the handle is closed.
  delete schedule_;
  if (event_) CloseHandle(event_);
  DeleteCriticalSection(&lock_);
}

HRESULT QBClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  if (riid == IID_IQBClock) return GetInterface(static_cast<IQBClock*>(this), object);
  if (riid == IID_IUnknown) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT QBClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  *time = currentTime_;
  LeaveCriticalSection(&lock_);
  return S_OK;
}

// The caller holds lock_. At time 50000 with a step of 10000, packets due up to 60000 fire; near
// the top of the range the sum stops at kMaxReferenceTime instead of overflowing.
void QBClock::FireDueLocked() {
  const REFERENCE_TIME due = currentTime_ > kMaxReferenceTime - step_ ? kMaxReferenceTime : currentTime_ + step_;
  schedule_->Advise(due);
  ResetEvent(event_);
}

HRESULT QBClock::AfterAdviseLocked(DWORD_PTR cookie) {
  // A new earliest packet set the schedule's event: what is already due fires now.
  if (WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) FireDueLocked();
  return cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT QBClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) {
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  // The sum saturates instead of wrapping.
  REFERENCE_TIME t = 0;
  // A signed sum overflows only when both parts have the same sign, so the sign of base tells
  // which end to saturate to.
  if (__builtin_add_overflow(base, offset, &t)) t = base < 0 ? -kMaxReferenceTime - 1 : kMaxReferenceTime;
  if (t == kMaxReferenceTime) return E_INVALIDARG;
  // A negative sum counts as time zero: base 50000 with offset -70000 gives -20000, which becomes
  // 0.
  if (t < 0) t = 0;
  EnterCriticalSection(&lock_);
  try {
    *cookie = schedule_->AddAdvisePacket(t, reinterpret_cast<HANDLE>(event));
  } catch (const std::bad_alloc&) {
    *cookie = 0;
  }
  const HRESULT hr = AfterAdviseLocked(*cookie);
  LeaveCriticalSection(&lock_);
  return hr;
}

HRESULT QBClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                DWORD_PTR* cookie) {
  if (!cookie) return E_INVALIDARG;
  *cookie = 0;
  if (start <= 0 || period <= 0 || start == kMaxReferenceTime) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  try {
    *cookie = schedule_->AddAdvisePacket(start, period, reinterpret_cast<HANDLE>(semaphore));
  } catch (const std::bad_alloc&) {
    *cookie = 0;
  }
  const HRESULT hr = AfterAdviseLocked(*cookie);
  LeaveCriticalSection(&lock_);
  return hr;
}

HRESULT QBClock::Unadvise(DWORD_PTR cookie) {
  EnterCriticalSection(&lock_);
  const HRESULT hr = schedule_->Unadvise(cookie);
  LeaveCriticalSection(&lock_);
  return hr;
}

HRESULT QBClock::SetTime(REFERENCE_TIME time) {
  EnterCriticalSection(&lock_);
  currentTime_ = time;
  FireDueLocked();
  LeaveCriticalSection(&lock_);
  return 0;
}

REFERENCE_TIME QBClock::CounterToTime(int64_t counter, int64_t frequency) {
  if (frequency <= 0) return 0;
  const int64_t wrap = frequency > INT64_MAX / 86400 ? INT64_MAX : frequency * 86400;
  // Maps into 1..wrap, so a whole day stays a whole day instead of becoming 0. With frequency 10,
  // wrap is 864000 and counter 864001 becomes 1, which is 1000000 units.
  if (counter > wrap) counter = (counter - 1) % wrap + 1;
  if (counter < 0) counter = 0;
  // A day of counts times 10^7 no longer fits 64 bits above roughly 10.6 MHz, hence the wider
  // product.
  __int128 t = static_cast<__int128>(counter) * kUnitsPerSecond / frequency;
  return static_cast<REFERENCE_TIME>(t);
}

HRESULT QBClock::SyncToCounter() {
  EnterCriticalSection(&lock_);
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  // SetTime enters lock_ again, which works because a critical section is recursive for its owning
  // thread.
  const HRESULT hr = SetTime(CounterToTime(c.QuadPart, frequency_));
  LeaveCriticalSection(&lock_);
  return hr;
}

IQBClock* QBClock::SetStep(REFERENCE_TIME step) {
  step_ = step >= kMinimumStep ? step : kMinimumStep;
  return this;
}

IQBClock* CreateQBClock() {
  QBClock* clock = new (std::nothrow) QBClock();
  if (!clock) return nullptr;
  clock->AddRef();
  return clock;
}
