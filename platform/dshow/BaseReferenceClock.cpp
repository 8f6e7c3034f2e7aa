#include "platform/dshow/BaseReferenceClock.h"

#include <sys/prctl.h>

#include <chrono>

#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"

namespace {
// The last part of a wait before an advise is due, spun rather than slept (100 ns units).
constexpr REFERENCE_TIME kSpinTicks = 10000;
}  // namespace

CBaseReferenceClock::CBaseReferenceClock(CAMSchedule* schedule) : m_schedule(schedule) {
  InitializeCriticalSection(&m_lock);
  if (!m_schedule) {
    m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_ownSchedule = std::make_unique<CAMSchedule>(m_wake);
    m_schedule = m_ownSchedule.get();
  }
}

CBaseReferenceClock::~CBaseReferenceClock() {
  m_exit = true;
  if (m_wake) SetEvent(m_wake);
  if (m_thread.joinable()) m_thread.join();
  m_ownSchedule.reset();
  if (m_wake) CloseHandle(m_wake);
  DeleteCriticalSection(&m_lock);
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IReferenceClock)
    return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() { return GetClock().Now(); }

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  EnterCriticalSection(&m_lock);
  const REFERENCE_TIME now = GetPrivateTime();
  if (now > m_last) m_last = now;
  *time = m_last;
  LeaveCriticalSection(&m_lock);
  return S_OK;
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event,
                                        DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!event || base < 0 || offset < 0 || base > kMaxReferenceTime - offset) return E_INVALIDARG;
  *cookie = m_schedule->AddAdvisePacket(base + offset, reinterpret_cast<HANDLE>(event));
  StartThread();
  return *cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                            DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!semaphore || start < 0 || period <= 0 || start == kMaxReferenceTime) return E_INVALIDARG;
  *cookie = m_schedule->AddAdvisePacket(start, period, reinterpret_cast<HANDLE>(semaphore));
  StartThread();
  return *cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR cookie) { return m_schedule->Unadvise(cookie); }

void CBaseReferenceClock::StartThread() {
  if (!m_ownSchedule) return;
  EnterCriticalSection(&m_lock);
  if (!m_thread.joinable()) m_thread = std::thread([this] { ThreadMain(); });
  LeaveCriticalSection(&m_lock);
}

void CBaseReferenceClock::ThreadMain() {
  SetCurrentThreadName("clock advise");
  // Timed waits of this thread end as close to their time as the system can.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  AddClockAdvanceEvent(m_wake);
  while (!m_exit) {
    REFERENCE_TIME now = 0;
    GetTime(&now);
    const REFERENCE_TIME next = m_schedule->Advise(now);
    if (next == kMaxReferenceTime) {
      WaitForSingleObject(m_wake, INFINITE);
      continue;
    }
    const REFERENCE_TIME ahead = next - now;
    if (GetClock().FollowsSteadyClock()) {
      // Whole milliseconds on the event up to the last spin period, then a
      // sleep to it, then the last millisecond spun: a wake-up of the scheduler
      // is often later than that, a spin is not.
      if (ahead > kSpinTicks + kClockTicksPerMs) {
        const REFERENCE_TIME ms = (ahead - kSpinTicks) / kClockTicksPerMs;
        WaitForSingleObject(m_wake, static_cast<DWORD>(ms > 60000 ? 60000 : ms));
      } else if (ahead > kSpinTicks) {
        std::this_thread::sleep_for(std::chrono::nanoseconds((ahead - kSpinTicks) * 100));
      } else if (ahead > 0) {
        std::this_thread::yield();
      }
    } else {
      // A clock that jumps (a test's virtual clock): every move sets the
      // wake event, so a jump to a tick's exact time is never missed.
      WaitForSingleObject(m_wake, INFINITE);
    }
  }
  RemoveClockAdvanceEvent(m_wake);
}
