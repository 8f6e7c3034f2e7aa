// QBClock: a reference clock whose time moves only when it is told to. The
// stepped publishing loop sets it to each frame's time, and every advise due
// by then (plus one step) fires on the caller's thread; nothing runs on a
// thread of its own.
//
// Lifecycle: CreateQBClock hands out one reference to its IQBClock part;
// the last Release deletes the clock with its schedule.
#pragma once

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/Schedule.h"
#include "platform/dshow/Unknown.h"
#include "platform/win32/Sync.h"
#include "studio/control/ControlIds.h"

struct IQBClock : IUnknown {
  virtual HRESULT SetTime(REFERENCE_TIME time) = 0;
  virtual HRESULT SyncToCounter() = 0;
  virtual REFERENCE_TIME GetCurrentTime() = 0;
  virtual IQBClock* SetStep(REFERENCE_TIME step) = 0;

 protected:
  ~IQBClock() = default;
};

enum IQBClockOperation : int32_t {
  kClkQueryInterface, kClkAddRef, kClkRelease, kClkSetTime, kClkSyncToCounter, kClkGetCurrentTime, kClkSetStep,
};

class QBClock final : public CUnknown, public IReferenceClock, public IQBClock {
 public:
  static constexpr REFERENCE_TIME kMinimumStep = 10000;

  QBClock();
  ~QBClock() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // Both interface parts forward to the one count.
  HRESULT QueryInterface(REFIID riid, void** object) override { return NonDelegatingQueryInterface(riid, object); }
  ULONG AddRef() override { return NonDelegatingAddRef(); }
  ULONG Release() override { return NonDelegatingRelease(); }

  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  HRESULT SetTime(REFERENCE_TIME time) override;
  HRESULT SyncToCounter() override;
  REFERENCE_TIME GetCurrentTime() override { return currentTime_; }
  IQBClock* SetStep(REFERENCE_TIME step) override;

  REFERENCE_TIME Step() const { return step_; }
  // The counter reading of SyncToCounter: wrapped into one day of counts, then
  // counter x 10^7 / frequency in 64-bit integers.
  static REFERENCE_TIME CounterToTime(int64_t counter, int64_t frequency);

 private:
  // Fires what is due by currentTime + step and resets the schedule's event.
  void FireDueLocked();
  HRESULT AfterAdviseLocked(DWORD_PTR cookie);

  CRITICAL_SECTION lock_;
  HANDLE event_ = nullptr;
  CAMSchedule* schedule_ = nullptr;
  REFERENCE_TIME currentTime_ = 0;
  int64_t frequency_ = kUnitsPerSecond;
  REFERENCE_TIME step_ = kMinimumStep;
};

// A new stepped clock; its IQBClock part with one reference.
IQBClock* CreateQBClock();
