// CQBPropertyLock: a shared/exclusive lock on one property. Holds are counted,
// not tied to threads (the last shared holder may give back on any thread);
// the exclusive holder may take further holds of either kind.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "studio/properties/PropertyLock.h"

class CQBPropertyLock final : public IQBPropertyLock {
 public:
  CQBPropertyLock() = default;
  CQBPropertyLock(const CQBPropertyLock&) = delete;
  CQBPropertyLock& operator=(const CQBPropertyLock&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  // With holds outstanding, a further hold of the same kind.
  ULONG AddRef() override;
  // Gives one hold back.
  ULONG Release() override;
  HRESULT GetEntryCount(uint32_t* count) override;
  HRESULT GetEntry(int32_t* type, uint32_t index, void** data, uint32_t* length) override;
  HRESULT GetState(int32_t* state) override;
  HRESULT Init(IQBPropertySet* set, QBProperty* property, bool shared) override;
  HRESULT Lock(uint32_t flags) override;

  // For the set, under the set's lock.
  int32_t State();
  // Takes a hold only when that needs no waiting (QBPS_E_BUSY otherwise).
  HRESULT TryAcquire(uint32_t flags);
  // Announces a waiter: the lock reports itself taken until it has waited.
  void AddWaiter();
  // Waits for the hold (after AddWaiter, outside the set's lock).
  HRESULT AcquireAfterWait(uint32_t flags);
  // The property goes away: the object is freed by the following Release.
  void DetachProperty();

 private:
  ~CQBPropertyLock() = default;
  bool Available(bool exclusive) const;
  // Records a hold; the guard is held. True when it is the first hold.
  bool TakeHold(bool exclusive);
  void Holding(bool first);

  std::mutex guard_;
  std::condition_variable changed_;
  int32_t refs_ = 1;  // 1 + holds
  uint32_t shared_ = 0;
  uint32_t exclusive_ = 0;
  uint32_t waiters_ = 0;
  std::thread::id owner_;
  QBProperty* property_ = nullptr;
  IQBPropertySet* set_ = nullptr;
};
