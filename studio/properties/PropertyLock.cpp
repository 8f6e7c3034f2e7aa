/*
 * Counts shared and exclusive holds of one property, with guard_ protecting the counters and
 * changed_ waking waiters. refs_ counts the property's own reference plus one per hold, so 1 means
 * that nobody holds it. The first hold references the set and the last Release gives that
 * reference back, which keeps the set and its property alive in between. The object deletes itself
 * only after DetachProperty.
 */
#include "studio/properties/CQBPropertyLock.h"

#include "platform/win32/ResultCodes.h"
#include "studio/properties/PropertyEntry.h"
#include "studio/properties/PropertySet.h"

// Call with guard_ held. The owning thread may nest exclusive holds or add shared ones, but with
// exclusive_ 1 and shared_ 1 another exclusive hold is refused, even to the owner.
bool CQBPropertyLock::Available(bool exclusive) const {
  bool mine = exclusive_ != 0 && owner_ == std::this_thread::get_id();
  if (exclusive) return (shared_ == 0 && exclusive_ == 0) || (mine && shared_ == 0);
  return exclusive_ == 0 || mine;
}

bool CQBPropertyLock::TakeHold(bool exclusive) {
  if (exclusive) {
    ++exclusive_;
    owner_ = std::this_thread::get_id();
  } else {
    ++shared_;
  }
  // True when only the property's own reference existed before, which makes this the first hold.
  return refs_++ == 1;
}

void CQBPropertyLock::Holding(bool first) {
  // The set stays alive while its property is held.
  if (first && set_) set_->AddRef();
}

HRESULT CQBPropertyLock::TryAcquire(uint32_t flags) {
  bool exclusive = (flags & QBPS_LOCK_EXCLUSIVE) != 0;
  bool first;
  {
    std::lock_guard<std::mutex> g(guard_);
    if (!Available(exclusive)) return QBPS_E_BUSY;
    first = TakeHold(exclusive);
  }
  Holding(first);
  return 0;
}

// Counted before the wait starts, so State already reports a wanted lock as shared and writes to
// the property are refused.
void CQBPropertyLock::AddWaiter() {
  std::lock_guard<std::mutex> g(guard_);
  ++waiters_;
}

HRESULT CQBPropertyLock::AcquireAfterWait(uint32_t flags) {
  bool exclusive = (flags & QBPS_LOCK_EXCLUSIVE) != 0;
  bool first;
  {
    std::unique_lock<std::mutex> g(guard_);
    changed_.wait(g, [&] { return Available(exclusive); });
    // Dropped in the same guarded step that takes the hold, so State cannot report the lock free
    // in between.
    --waiters_;
    first = TakeHold(exclusive);
  }
  Holding(first);
  return 0;
}

HRESULT CQBPropertyLock::Lock(uint32_t flags) {
  if (flags & QBPS_LOCK_NOWAIT) return TryAcquire(flags);
  AddWaiter();
  return AcquireAfterWait(flags);
}

HRESULT CQBPropertyLock::Init(IQBPropertySet* set, QBProperty* property, bool shared) {
  if (!set || !property) return QBPS_E_INVALIDARG;
  {
    std::lock_guard<std::mutex> g(guard_);
    // A lock serves one set for its whole life. The set is not referenced until the hold below
    // succeeds.
    if (set_) return E_UNEXPECTED;
    set_ = set;
    property_ = property;
  }
  return TryAcquire(shared ? 0 : QBPS_LOCK_EXCLUSIVE);
}

int32_t CQBPropertyLock::State() {
  std::lock_guard<std::mutex> g(guard_);
  if (refs_ <= 1) return waiters_ ? QBLOCK_SHARED : QBLOCK_FREE;
  return shared_ ? QBLOCK_SHARED : QBLOCK_EXCLUSIVE;
}

HRESULT CQBPropertyLock::GetState(int32_t* state) {
  if (state) *state = State();
  return 0;
}

void CQBPropertyLock::DetachProperty() {
  std::lock_guard<std::mutex> g(guard_);
  property_ = nullptr;
}

ULONG CQBPropertyLock::AddRef() {
  std::lock_guard<std::mutex> g(guard_);
  if (refs_ > 1) {
    // With both kinds held, the new reference counts as a shared hold; Release gives them back in
    // the same order.
    if (shared_) {
      ++shared_;
    } else if (exclusive_) {
      ++exclusive_;
    }
  }
  return static_cast<ULONG>(++refs_);
}

ULONG CQBPropertyLock::Release() {
  std::unique_lock<std::mutex> g(guard_);
  if (refs_ > 1) {
    if (shared_) {
      --shared_;
    } else if (exclusive_ && --exclusive_ == 0) {
      owner_ = std::thread::id();
    }
    int32_t left = --refs_;
    // When refs_ goes from 2 to 1 the last hold is gone, and the set reference taken by Holding
    // falls due.
    IQBPropertySet* release = left == 1 ? set_ : nullptr;
    // Notified under the guard: once the last hold is back the property (and
    // this object with it) may go as soon as the guard is free.
    changed_.notify_all();
    g.unlock();
    // May free the set, its property and this object: nothing follows.
    if (release) release->Release();
    return static_cast<ULONG>(left);
  }
  // The property's own reference: only once the property has let go.
  if (property_) return static_cast<ULONG>(refs_);
  refs_ = 0;
  // guard_ is a member, so it must be unlocked before the delete.
  g.unlock();
  delete this;
  return 0;
}

HRESULT CQBPropertyLock::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQBPropertyLock) {
    AddRef();
    *object = static_cast<IQBPropertyLock*>(this);
    return S_OK;
  }
  if (iid == IID_IQBPropertySet) {
    std::lock_guard<std::mutex> g(guard_);
    if (!set_) return E_NOINTERFACE;
    set_->AddRef();
    *object = set_;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Entries do not change while the property is held (every write refuses a
// held property), so a holder reads them without the set's lock.
HRESULT CQBPropertyLock::GetEntryCount(uint32_t* count) {
  if (!count) return QBPS_E_INVALIDARG;
  std::lock_guard<std::mutex> g(guard_);
  *count = (property_ && refs_ > 1) ? static_cast<uint32_t>(property_->entries.size()) : 0;
  return 0;
}

// Lends a pointer to the entry's own bytes, good only while the hold lasts. Unlike GetProp, it
// does not fall back to the default entry.
HRESULT CQBPropertyLock::GetEntry(int32_t* type, uint32_t index, void** data, uint32_t* length) {
  if (type) *type = 0;
  if (data) *data = nullptr;
  if (!length) return QBPS_E_INVALIDARG;
  *length = 0;
  std::lock_guard<std::mutex> g(guard_);
  if (!property_ || refs_ <= 1) return E_UNEXPECTED;
  if (index >= property_->entries.size()) return QBPS_E_BEYOND_END;
  QBPropertyEntry* entry = property_->entries[index].get();
  if (!entry || entry->type == 0) return QBPS_E_NO_VALUE;
  if (type) *type = static_cast<int32_t>(entry->type);
  if (data) *data = entry->Data();
  *length = entry->Size();
  return 0;
}
