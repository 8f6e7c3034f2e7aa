// Entry pins and property locks of CQBPropertySet.
#include <new>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/CQBPropertyLock.h"
#include "studio/properties/CQBPropertySet.h"

// Hands out a pointer to the entry's own data and pins the entry, so that CheckFreeLocked reports
// it as locked while the pointer is in use. Each success needs one ReleasePropData with the same
// index and atom: after two accesses and one release the pin count is 1 and the entry is still
// locked.
HRESULT CQBPropertySet::AccessPropData(uint32_t flags, int32_t* type, uint32_t index, QBAtom atom, void** data,
                                       uint32_t* length) {
  bool write = (flags & QBPS_ACCESS_WRITE) != 0;
  {
    std::lock_guard<PropertySetMutex> hold(mutex_);
    if (write && IsReadOnly()) return QBPS_E_READONLY;
    if (write && enumDepth_.load()) return QBPS_E_ENUMERATING;
    QBProperty* property = Find(atom);
    if (!property) return QBPS_E_NO_PROPERTY;
    if (write && property->ReadOnly()) return QBPS_E_READONLY;
    // A property lock in use blocks write access here; read access goes on without asking it.
    if (write && property->lock && property->lock->State() != QBLOCK_FREE) return QBPS_E_BUSY;
    if (index >= property->entries.size()) return QBPS_E_BEYOND_END;
    QBPropertyEntry* entry = property->entries[index].get();
    if (!entry || entry->type == 0) return QBPS_E_NO_VALUE;
    // A child set has no plain data to point at through this call.
    if (entry->type == QBATOM_PROPERTYSET) return QBPS_E_TYPE_MISMATCH;
    if (type) *type = static_cast<int32_t>(entry->type);
    if (length) *length = entry->Size();
    if (data) *data = entry->Data();
    ++entry->pins;
  }
  AddRef();  // each pin holds the set
  return 0;
}

HRESULT CQBPropertySet::ReleasePropData(uint32_t index, QBAtom atom) {
  {
    std::lock_guard<PropertySetMutex> hold(mutex_);
    QBProperty* property = Find(atom);
    if (!property) return QBPS_E_NO_PROPERTY;
    if (index >= property->entries.size()) return QBPS_E_BEYOND_END;
    QBPropertyEntry* entry = property->entries[index].get();
    if (!entry || entry->type == 0) return QBPS_E_NO_VALUE;
    if (entry->pins == 0) return QBPS_E_NOT_PINNED;
    --entry->pins;
  }
  // Gives back the reference of the pin after the mutex is unlocked, since it may be the last one
  // and destroy the set.
  Release();
  return 0;
}

// The caller holds the set's mutex. QBPS_DEFAULT_INDEX asks about all entries of the property,
// another index about that entry alone; an index past the end counts as free unless the property
// lock is in use.
HRESULT CQBPropertySet::CheckFreeLocked(const QBProperty* property, uint32_t index) const {
  if (property->lock && property->lock->State() != QBLOCK_FREE) return QBPS_E_LOCKED;
  if (index == QBPS_DEFAULT_INDEX) {
    for (const QBEntryPtr& e : property->entries) {
      if (e && e->pins) return QBPS_E_LOCKED;
    }
  } else if (index < property->entries.size()) {
    const QBEntryPtr& e = property->entries[index];
    if (e && e->pins) return QBPS_E_LOCKED;
  }
  return 0;
}

HRESULT CQBPropertySet::CheckPropFree(uint32_t index, QBAtom atom) {
  std::lock_guard<PropertySetMutex> hold(mutex_);
  if (atom != 0) {
    QBProperty* property = Find(atom);
    if (!property) return QBPS_E_NO_PROPERTY;
    return CheckFreeLocked(property, index);
  }
  // With atom 0 the index is ignored and the whole set is checked, ending at the first property
  // that is locked or pinned.
  for (size_t i = properties_.size(); i-- > 0;) {
    if (HRESULT hr = CheckFreeLocked(properties_[i].get(), QBPS_DEFAULT_INDEX)) return hr;
  }
  return 0;
}

// Gets the property's lock for shared or exclusive use, creating it on first need and reusing it
// afterwards. Exclusive requests are also refused for read-only sets or properties and during an
// enumeration.
HRESULT CQBPropertySet::LockProperty(uint32_t flags, IQBPropertyLock** lockOut, int32_t* type, uint32_t index,
                                     QBAtom atom, void** data, uint32_t* length) {
  if (lockOut) *lockOut = nullptr;
  bool exclusive = (flags & QBPS_LOCK_EXCLUSIVE) != 0;
  if (flags & QBPS_LOCK_NOWAIT) {
    // With QBPS_LOCK_NOWAIT even a briefly held set mutex gives QBPS_E_BUSY.
    if (!mutex_.try_lock()) return QBPS_E_BUSY;
  } else {
    mutex_.lock();
  }
  CQBPropertyLock* lock = nullptr;
  HRESULT hr = 0;
  bool wait = false;
  // The mutex is locked by hand, so every branch down to the unlock must set hr and fall through;
  // a return in between would leave the set locked.
  if (exclusive && IsReadOnly()) {
    hr = QBPS_E_READONLY;
  } else if (exclusive && enumDepth_.load()) {
    hr = QBPS_E_ENUMERATING;
  } else if (QBProperty* property = Find(atom); !property) {
    hr = QBPS_E_NO_PROPERTY;
  } else if (exclusive && property->ReadOnly()) {
    hr = QBPS_E_READONLY;
  } else if (!property->lock) {
    lock = new (std::nothrow) CQBPropertyLock;
    if (!lock) {
      hr = QBPS_E_OUTOFMEMORY;
    } else {
      property->lock = lock;
      hr = lock->Init(this, property, !exclusive);
      if (hr) {
        // A lock that failed to initialize is taken off the property before its release, so the
        // property keeps no dangling pointer and the next request starts anew.
        property->lock = nullptr;
        lock->DetachProperty();
        lock->Release();
        lock = nullptr;
      }
    }
  } else {
    lock = property->lock;
    hr = lock->TryAcquire(flags);
    if (hr == QBPS_E_BUSY && !(flags & QBPS_LOCK_NOWAIT)) {
      // Wait outside the set's lock so the holders can go on using the set;
      // the announced waiter keeps the property (and its lock) in place.
      lock->AddWaiter();
      wait = true;
    }
  }
  mutex_.unlock();
  if (wait) hr = lock->AcquireAfterWait(flags);
  if (hr) return hr;
  if (lockOut) *lockOut = lock;
  if (index != QBPS_DEFAULT_INDEX) {
    uint32_t ignored = 0;
    // The result is not passed on: the lock is already held, so the call succeeds even when the
    // entry cannot be read. GetEntry gets a local length when the caller gave none.
    lock->GetEntry(type, index, data, length ? length : &ignored);
  }
  return 0;
}
