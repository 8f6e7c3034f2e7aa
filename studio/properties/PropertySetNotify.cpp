// Listener registration and dispatch of CQBPropertySet.
#include <algorithm>
#include <new>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/CQBPropertySet.h"

namespace {

// The process-wide listeners. The lock guards the list only: a dispatch calls
// a snapshot after letting go, as for the other lists, so a listener that
// uses a set never waits for a thread that holds that set's lock and waits
// for this one.
struct GlobalListeners {
  std::recursive_mutex mutex;
  QBRegistrationList list;
  // Changed under the mutex together with the list, but read without it, so a dispatch with no
  // global listeners skips the lock.
  std::atomic<uint32_t> count{0};
};

GlobalListeners& Globals() {
  static GlobalListeners* globals = new GlobalListeners;  // lives until the process ends
  return *globals;
}

HRESULT Call(const QBListenerRegistration& r, int32_t kind, IQBPropertySet* set, QBAtom atom) {
  QBPropertyNotification* l = r.listener;
  switch (kind) {
    case QBNOTIFY_ADDED: return l->OnPropertyAdded(set, atom, r.cookie);
    case QBNOTIFY_REBOUND: return l->OnPropertyRebound(set, atom, r.cookie);
    case QBNOTIFY_READ: return l->OnPropertyRead(set, atom, r.cookie);
    case QBNOTIFY_CHANGED: return l->OnPropertyChanged(set, atom, r.cookie);
    case QBNOTIFY_REMOVED: return l->OnPropertyRemoved(set, atom, r.cookie);
    default: return QBPS_E_INVALIDARG;
  }
}

// Takes the first live registration of the listener out of the list.
QBRegistrationPtr TakeRegistration(QBRegistrationList& list, QBPropertyNotification* listener) {
  // One call takes one registration: a listener added twice needs two removals.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->listener == listener && !(*it)->removed.load()) {
      QBRegistrationPtr r = std::move(*it);
      list.erase(it);
      // Snapshots taken earlier still share this registration; the flag makes their dispatch loops
      // skip it.
      r->removed.store(true);
      return r;
    }
  }
  return nullptr;
}

}  // namespace

// Copies the property's own listeners first, then those of the whole set, which is the order they
// are called in. The caller must hold the set's lock, because both lists can change without it.
void CQBPropertySet::TakeSnapshot(const QBProperty* property, Snapshot* snapshot) const {
  size_t n = (property ? property->listeners.size() : 0) + listeners_.size();
  if (n == 0) return;
  try {
    snapshot->list.reserve(n);
    if (property) snapshot->list.insert(snapshot->list.end(), property->listeners.begin(), property->listeners.end());
    snapshot->list.insert(snapshot->list.end(), listeners_.begin(), listeners_.end());
  } catch (const std::bad_alloc&) {
    snapshot->list.clear();
    // Marks the snapshot so that Dispatch reports the lack of memory instead of calling nobody and
    // returning success.
    snapshot->incomplete = true;
  }
}

// Calls the listeners in the order property, set, global. The first nonzero result, positive or
// negative, ends the round and is returned, so a listener can keep later ones from being told.
// Call it without the set's lock, as Notify does, since listeners may use the set or wait for
// other threads.
HRESULT CQBPropertySet::Dispatch(int32_t kind, QBAtom atom, const Snapshot& snapshot) {
  if (snapshot.incomplete) return QBPS_E_OUTOFMEMORY;
  GlobalListeners& g = Globals();
  bool global = g.count.load(std::memory_order_acquire) != 0;
  if (snapshot.list.empty() && !global) return 0;
  // A listener may drop the last reference (its registration's) meanwhile.
  AddRef();
  HRESULT result = 0;
  for (const QBRegistrationPtr& r : snapshot.list) {
    // The listener may have been removed after the snapshot was taken, even by one called earlier
    // in this loop.
    if (r->removed.load(std::memory_order_acquire)) continue;
    if ((result = Call(*r, kind, this, atom)) != 0) break;
  }
  if (result == 0 && global) {
    QBRegistrationList list;
    try {
      // The lock covers the copying alone and is gone before the first global listener is called.
      std::lock_guard<std::recursive_mutex> hold(g.mutex);
      list = g.list;
    } catch (const std::bad_alloc&) {
      result = QBPS_E_OUTOFMEMORY;
    }
    for (const QBRegistrationPtr& r : list) {
      if (r->removed.load(std::memory_order_acquire)) continue;
      if ((result = Call(*r, kind, this, atom)) != 0) break;
    }
  }
  Release();
  return result;
}

// Registers for one property when the atom is positive, for the whole set when it is 0, and for
// the process when it is 0 with the global flag; with a positive atom that flag has no effect.
// Each registration holds a reference on this set, which RemoveNotification gives back.
HRESULT CQBPropertySet::AddNotification(QBPropertyNotification* listener, uint32_t cookie, QBAtom atom,
                                        uint32_t flags) {
  if (atom < 0) return QBPS_E_NEGATIVE_ATOM;
  if (!listener) return QBPS_E_INVALIDARG;
  QBRegistrationPtr r;
  try {
    r = std::make_shared<QBListenerRegistration>();
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  r->listener = listener;
  r->cookie = cookie;
  r->owner = this;
  // Taken before the registration becomes visible in a list; otherwise another thread could remove
  // it and release a reference not yet added.
  AddRef();
  try {
    if (atom == 0 && (flags & QBNOTIFY_FLAG_GLOBAL)) {
      GlobalListeners& g = Globals();
      std::lock_guard<std::recursive_mutex> hold(g.mutex);
      g.list.push_back(r);
      g.count.fetch_add(1);
      return 0;
    }
    std::lock_guard<PropertySetMutex> hold(mutex_);
    if (atom == 0) {
      listeners_.push_back(r);
      listenerCount_.fetch_add(1);
      return 0;
    }
    QBProperty* property = FindOrCreate(atom);
    if (!property) {
      Release();
      return QBPS_E_OUTOFMEMORY;
    }
    property->listeners.push_back(r);
    return 0;
  } catch (const std::bad_alloc&) {
    // The registration did not get into a list, so no later removal would give its reference back.
    Release();
    return QBPS_E_OUTOFMEMORY;
  }
}

// Must be called with the same atom and global flag as the registration, since they choose the
// list searched. A listener that is not found still gives 0.
HRESULT CQBPropertySet::RemoveNotification(QBPropertyNotification* listener, QBAtom atom, uint32_t flags) {
  if (atom < 0) return QBPS_E_NEGATIVE_ATOM;
  QBRegistrationPtr r;
  if (atom == 0 && (flags & QBNOTIFY_FLAG_GLOBAL)) {
    GlobalListeners& g = Globals();
    std::lock_guard<std::recursive_mutex> hold(g.mutex);
    r = TakeRegistration(g.list, listener);
    if (r) g.count.fetch_sub(1);
  } else {
    std::lock_guard<PropertySetMutex> hold(mutex_);
    if (atom == 0) {
      r = TakeRegistration(listeners_, listener);
      if (r) listenerCount_.fetch_sub(1);
    } else if (QBProperty* property = Find(atom)) {
      r = TakeRegistration(property->listeners, listener);
    }
  }
  // Done after the locks are let go, because this may be the last reference and destroy the set
  // with its mutex. A global registration may belong to a set other than this one, so the owner is
  // released, not this.
  if (r && r->owner) r->owner->Release();
  return 0;
}

HRESULT CQBPropertySet::Notify(int32_t kind, QBAtom atom) {
  Snapshot snapshot;
  {
    std::lock_guard<PropertySetMutex> hold(mutex_);
    QBProperty* property = Find(atom);
    if (!property) return QBPS_E_NO_PROPERTY;
    if (kind < QBNOTIFY_ADDED || kind > QBNOTIFY_REMOVED) return QBPS_E_INVALIDARG;
    // The snapshot is filled under the lock, and the block ends before Dispatch so that listeners
    // run without it.
    TakeSnapshot(property, &snapshot);
  }
  return Dispatch(kind, atom, snapshot);
}
