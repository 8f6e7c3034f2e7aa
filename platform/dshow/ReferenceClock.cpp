/*
 * Keeps a monotonic time and a table of advise requests that one background thread signals. Adding
 * a request stores it under m_lock, starts the thread if needed and sets m_wake; the thread then
 * signals what is due, works out the next due time and sleeps until then or until woken. Cookies
 * count up from 1, so 0 can mean no request.
 */
#include "platform/dshow/ReferenceClock.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"

CSystemClock::CSystemClock() { m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

CSystemClock::~CSystemClock() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_exit = true;
  }
  // Set after m_exit, so the woken thread sees the flag. The lock must be free by now because the
  // thread takes it before it can leave, and m_wake is closed only after the join because the
  // thread waits on it.
  if (m_wake) SetEvent(m_wake);
  if (m_thread.joinable()) m_thread.join();
  if (m_wake) CloseHandle(m_wake);
}

HRESULT CSystemClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IUnknown || riid == IID_IReferenceClock)
    return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CSystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const REFERENCE_TIME now = GetClock().Now();
  // Never runs backwards, even when a test installs another clock.
  if (now > m_last) m_last = now;
  *time = m_last;
  return S_OK;
}

HRESULT CSystemClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  // Comparing with the maximum minus offset keeps base + offset from overflowing.
  if (!event || base < 0 || offset < 0 || base > kMaxReferenceTime - offset) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const DWORD_PTR id = m_nextCookie++;
  m_advises[id] = Advise{base + offset, 0, reinterpret_cast<HANDLE>(event)};
  *cookie = id;
  StartThreadLocked();
  // The thread may be sleeping towards a later due time; waking it makes it reckon with this
  // request.
  SetEvent(m_wake);
  return S_OK;
}

HRESULT CSystemClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                     DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!semaphore || start < 0 || period <= 0) return E_INVALIDARG;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const DWORD_PTR id = m_nextCookie++;
  m_advises[id] = Advise{start, period, reinterpret_cast<HANDLE>(semaphore)};
  *cookie = id;
  StartThreadLocked();
  SetEvent(m_wake);
  return S_OK;
}

HRESULT CSystemClock::Unadvise(DWORD_PTR cookie) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  // S_FALSE covers both an unknown cookie and a single event that has already fired. The thread is
  // not woken: at the old time it just finds nothing due.
  return m_advises.erase(cookie) ? S_OK : S_FALSE;
}

size_t CSystemClock::PendingAdvises() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_advises.size();
}

void CSystemClock::StartThreadLocked() {
  if (!m_thread.joinable()) m_thread = std::thread([this] { ThreadMain(); });
}

REFERENCE_TIME CSystemClock::FireDueLocked(REFERENCE_TIME now) {
  REFERENCE_TIME next = kMaxReferenceTime;
  for (auto it = m_advises.begin(); it != m_advises.end();) {
    Advise& a = it->second;
    if (a.due <= now) {
      if (a.period == 0) {
        SetEvent(a.handle);
        it = m_advises.erase(it);
        continue;
      }
      // One release per period passed, as a periodic advise promises.
      LONG count = 0;
      // With due 100, period 50 and now 220 this counts 100, 150 and 200, so the semaphore gets 3
      // and due becomes 250.
      while (a.due <= now && count < 1000) {
        a.due += a.period;
        ++count;
      }
      // After 1000 missed periods the rest are dropped and the schedule restarts from now.
      if (a.due <= now) a.due = now + a.period;
      ReleaseSemaphore(a.handle, count, nullptr);
    }
    if (a.due < next) next = a.due;
    ++it;
  }
  return next;
}

void CSystemClock::ThreadMain() {
  SetCurrentThreadName("system clock");
  for (;;) {
    DWORD waitMs = INFINITE;
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      if (m_exit) return;
      REFERENCE_TIME now = GetClock().Now();
      if (now > m_last) m_last = now;
      const REFERENCE_TIME next = FireDueLocked(m_last);
      if (next != kMaxReferenceTime) {
        const REFERENCE_TIME ahead = next - m_last;
        // Rounded up, so the thread does not wake just before the due time and spin: one tick
        // ahead still waits 1 ms. Sleeps are cut at 60000 ms, after which the loop simply
        // recomputes.
        const REFERENCE_TIME ms = (ahead + kClockTicksPerMs - 1) / kClockTicksPerMs;
        waitMs = static_cast<DWORD>(ms < 1 ? 1 : (ms > 60000 ? 60000 : ms));
      }
    }
    // Waits without the lock so requests can be added meanwhile. The event is auto-reset and stays
    // set until a wait takes it, so a wake sent just before this line is not lost.
    WaitForSingleObject(m_wake, waitMs);
  }
}

HRESULT CreateSystemClock(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  try {
    return GetInterface(static_cast<IReferenceClock*>(new CSystemClock()), reinterpret_cast<void**>(clock));
  } catch (const std::bad_alloc&) {
    *clock = nullptr;
    return E_OUTOFMEMORY;
  }
}
