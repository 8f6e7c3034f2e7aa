// The system reference clock: time from the clock seam, advise requests
// signalled by a clock thread.
#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/Unknown.h"

class CSystemClock final : public CUnknown, public IReferenceClock {
 public:
  CSystemClock();
  ~CSystemClock() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // Advise requests not yet signalled (periodic ones always count).
  size_t PendingAdvises();

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a single event
    HANDLE handle;
  };
  void ThreadMain();
  void StartThreadLocked();
  // Signals what is due at `now`; returns the earliest time still pending.
  REFERENCE_TIME FireDueLocked(REFERENCE_TIME now);

  std::recursive_mutex m_lock;
  std::map<DWORD_PTR, Advise> m_advises;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_last = 0;
  HANDLE m_wake = nullptr;
  bool m_exit = false;
  std::thread m_thread;
};

// A new system clock with one reference.
HRESULT CreateSystemClock(IReferenceClock** clock);
