// The base of reference clocks: a private time source (GetPrivateTime, the
// clock seam unless a derived clock says otherwise) turned into a time that
// never runs backwards, and advises kept in a schedule that a thread of the
// clock ("clock advise") fires when their time comes.
//
// Lifecycle: constructed with no references (the creator adds one); the
// advise thread starts with the first advise and is joined by the
// destructor. A clock given a schedule by its derived class fires it itself
// and starts no thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/Schedule.h"
#include "platform/dshow/Unknown.h"
#include "platform/win32/Sync.h"

class CBaseReferenceClock : public CUnknown, public IReferenceClock {
 public:
  // `schedule` null: the clock makes its own schedule and advise thread.
  explicit CBaseReferenceClock(CAMSchedule* schedule = nullptr);
  ~CBaseReferenceClock() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // The time source, in 100 ns; the clock seam's time by default.
  virtual REFERENCE_TIME GetPrivateTime();
  CAMSchedule* GetSchedule() { return m_schedule; }

 protected:
  // Guards the private time and the last time handed out.
  CRITICAL_SECTION m_lock;

 private:
  void StartThread();
  void ThreadMain();

  std::unique_ptr<CAMSchedule> m_ownSchedule;
  CAMSchedule* m_schedule;
  HANDLE m_wake = nullptr;
  REFERENCE_TIME m_last = 0;
  std::atomic<bool> m_exit{false};
  std::thread m_thread;
};
