/*
 * Implements events, mutexes and semaphores as reference-counted objects behind a process-wide
 * handle table, with one lock guarding the table, the names and the object states. A wait turns
 * its handles into referenced objects, tests and takes them under that lock, and otherwise sleeps
 * on a condition variable of its own that is registered with each object. State changes wake the
 * registered waiters, which test again for themselves. Timed waits are also listed centrally, so
 * that a clock which does not follow the steady clock can wake them when it moves. Final releases
 * happen outside the lock, because destroying a named object takes it.
 */
#include "platform/win32/Sync.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <unordered_map>

#include "platform/win32/Clock.h"
#include "platform/win32/KernelInternal.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Threads.h"

namespace plv::win32 {

struct KernelAccess {
  static std::vector<Waiter*>& Waiters(KernelObject* o) { return o->m_waiters; }
  // Runs before the new object gets a handle. Unref later tests m_named without the lock, so the
  // name must not change once the object is shared.
  static void SetName(KernelObject* o, std::u16string name) {
    o->m_name = std::move(name);
    o->m_named = true;
  }
  static bool Named(const KernelObject* o) { return o->m_named; }
  static const std::u16string& Name(const KernelObject* o) { return o->m_name; }
};

namespace {

// Handle values are (slot + 1) * 4, so 0, -1 and -2 never name an object.
constexpr uintptr_t kHandleStep = 4;
// 16777216 slots, so the highest handle value is 67108864 and a slot index fits the uint32_t
// entries of freeSlots.
constexpr size_t kMaxHandles = size_t{1} << 24;

struct Kernel {
  std::mutex lock;
  std::vector<KernelObject*> slots;
  std::deque<uint32_t> freeSlots;  // oldest first, so a closed value is reused late
  // Holds no references: an entry may point to an object whose count is already zero but which has
  // not yet removed itself.
  std::unordered_map<std::u16string, KernelObject*> names;
  // Waits with a time limit that are asleep now; NotifyClockAdvanced wakes them.
  std::vector<Waiter*> timedWaiters;
};

// Never destroyed: detached threads may use it while the process exits.
Kernel& K() {
  static Kernel* kernel = new Kernel;
  return *kernel;
}

// The caller holds the kernel lock. Handle 8 gives 8 / 4 - 1 = slot 1; a closed slot holds null,
// so its old handle finds nothing until the slot is reused. No reference is added.
KernelObject* LookupLocked(HANDLE handle) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % kHandleStep != 0) return nullptr;
  size_t slot = value / kHandleStep - 1;
  Kernel& k = K();
  return slot < k.slots.size() ? k.slots[slot] : nullptr;
}

// The slot takes over a reference the caller already holds. Null means the table is full, and the
// reference then stays with the caller.
HANDLE InsertLocked(KernelObject* object) {
  Kernel& k = K();
  size_t slot;
  if (!k.freeSlots.empty()) {
    slot = k.freeSlots.front();
    k.freeSlots.pop_front();
    k.slots[slot] = object;
  } else {
    if (k.slots.size() >= kMaxHandles) return nullptr;
    slot = k.slots.size();
    k.slots.push_back(object);
  }
  return reinterpret_cast<HANDLE>((slot + 1) * kHandleStep);
}

class Event final : public KernelObject {
 public:
  Event(bool manual, bool state) : m_manual(manual), m_signaled(state) {}
  bool IsSignaled(DWORD) const override { return m_signaled; }
  // An auto-reset event lets one wait through per signal; sets that come before that wait merge
  // into one.
  void Acquire(DWORD) override {
    if (!m_manual) m_signaled = false;
  }
  void Set() {
    m_signaled = true;
    WakeWaiters();
  }
  void Reset() { m_signaled = false; }

 private:
  bool m_manual;
  bool m_signaled;
};

class Semaphore final : public KernelObject {
 public:
  Semaphore(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}
  bool IsSignaled(DWORD) const override { return m_count > 0; }
  void Acquire(DWORD) override { --m_count; }
  bool Release(LONG n, LONG* previous) {
    // Comparing with the room left avoids overflow in m_count + n. With count 3 and maximum 5,
    // releasing 2 works; releasing 3 is refused and changes neither the count nor *previous.
    if (n <= 0 || n > m_maximum - m_count) return false;
    if (previous) *previous = m_count;
    m_count += n;
    WakeWaiters();
    return true;
  }

 private:
  LONG m_count;
  LONG m_maximum;
};

class Mutex;
// Mutexes the thread owns, freed when it ends; each holds a reference.
struct OwnedMutexes {
  std::vector<Mutex*> list;
  ~OwnedMutexes() { ReleaseOwnedMutexes(); }
};
thread_local OwnedMutexes t_owned;

class Mutex final : public KernelObject {
 public:
  bool IsSignaled(DWORD tid) const override { return m_count == 0 || m_owner == tid; }
  // Must run on the thread that will own the mutex, since t_owned belongs to the calling thread.
  // Only the first acquisition adds a reference and a list entry; that reference keeps an owned
  // mutex alive even after its last handle is closed.
  void Acquire(DWORD tid) override {
    if (m_count++ == 0) {
      m_owner = tid;
      Ref();
      t_owned.list.push_back(this);
    }
  }
  // Returns true when the mutex became free: the caller then drops the
  // owned-list reference outside the kernel lock.
  bool Release(DWORD tid, bool* ok) {
    if (m_count == 0 || m_owner != tid) {
      *ok = false;
      return false;
    }
    *ok = true;
    // After two waits by the owner the count is 2: the first release leaves 1 and succeeds without
    // freeing, the second frees.
    if (--m_count > 0) return false;
    Free();
    auto& list = t_owned.list;
    list.erase(std::find(list.begin(), list.end(), this));
    return true;
  }
  // Clears the whole recursion count at once, which thread end needs when the owner still held
  // several levels. The list entry and its reference are left to the caller.
  void Free() {
    m_count = 0;
    m_owner = 0;
    WakeWaiters();
  }

 private:
  DWORD m_owner = 0;
  uint32_t m_count = 0;
};

// Tests and takes in one step under the kernel lock. An empty set is never satisfied.
bool TrySatisfy(KernelObject* const* objects, DWORD count, bool waitAll, DWORD tid, DWORD* result) {
  if (waitAll) {
    // All objects are tested before one is taken, so a wait that fails here has consumed nothing.
    for (DWORD i = 0; i < count; ++i)
      if (!objects[i]->IsSignaled(tid)) return false;
    for (DWORD i = 0; i < count; ++i) objects[i]->Acquire(tid);
    *result = WAIT_OBJECT_0;
    return count > 0;
  }
  // The lowest signalled index wins: if 1 and 2 are signalled, 1 is taken and 2 keeps its signal.
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->IsSignaled(tid)) {
      objects[i]->Acquire(tid);
      *result = WAIT_OBJECT_0 + i;
      return true;
    }
  }
  return false;
}

void EraseWaiter(std::vector<Waiter*>& list, Waiter* w) {
  auto it = std::find(list.begin(), list.end(), w);
  if (it != list.end()) {
    *it = list.back();
    list.pop_back();
  }
}

// Creates (or, by name, opens) an object; `make` runs only when it is new.
template <typename T, typename Make>
HANDLE CreateObject(LPCWSTR name, Make make) {
  // `make` runs under the kernel lock, so it must not call anything that takes that lock.
  Kernel& k = K();
  KernelObject* object = nullptr;
  HANDLE handle = nullptr;
  DWORD status = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(k.lock);
    const bool named = name && *name;
    auto it = named ? k.names.find(name) : k.names.end();
    // TryRef fails for an object that is on its way to deletion; a new one then replaces it under
    // the same name.
    if (it != k.names.end() && it->second->TryRef()) {
      object = it->second;
      // All kinds share one name table, so opening an event's name as a mutex ends in
      // ERROR_INVALID_HANDLE.
      status = dynamic_cast<T*>(object) ? ERROR_ALREADY_EXISTS : ERROR_INVALID_HANDLE;
    } else {
      object = make();
      if (named) {
        KernelAccess::SetName(object, name);
        k.names[name] = object;
      }
    }
    if (status != ERROR_INVALID_HANDLE) handle = InsertLocked(object);
  }
  if (!handle) {
    // Drops the reference gained by TryRef or by creation; it waits until the lock is released
    // because Unref may take it.
    object->Unref();
    if (status != ERROR_INVALID_HANDLE) status = ERROR_NOT_ENOUGH_MEMORY;
  }
  // Set on success too, so that ERROR_ALREADY_EXISTS can be told from a fresh object.
  SetLastError(status);
  return handle;
}

// Runs `fn(T&)` under the kernel lock on the object of a handle of kind T.
template <typename T, typename Fn>
BOOL WithObject(HANDLE handle, Fn fn) {
  // The lock keeps CloseHandle from clearing the slot meanwhile, so no extra reference is needed.
  // `fn` must not wait or drop a last reference, as both take this lock. A wrong kind fails like a
  // bad handle.
  std::lock_guard<std::mutex> guard(K().lock);
  T* object = dynamic_cast<T*>(LookupLocked(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return fn(*object) ? TRUE : FALSE;
}

}  // namespace

// Must be called without the kernel lock, which the last reference of a named object takes.
void KernelObject::Unref() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (m_named) {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().names.find(m_name);
    // The name may already belong to a successor made after this count reached zero; that entry
    // must stay.
    if (it != K().names.end() && it->second == this) K().names.erase(it);
  }
  delete this;
}

bool KernelObject::TryRef() {
  int32_t n = m_refs.load(std::memory_order_relaxed);
  while (n > 0) {
    // A failed exchange reloads n, so the loop stops if the count has fallen to zero meanwhile.
    if (m_refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void KernelObject::WakeWaiters() {
  // The caller holds the kernel lock. Each waiter is one thread with its own condition variable,
  // so notify_one reaches it; those that find nothing to take sleep again.
  for (Waiter* w : m_waiters) w->cv.notify_one();
}

std::mutex& KernelLock() { return K().lock; }

HANDLE InsertHandle(KernelObject* object) {
  HANDLE handle;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    handle = InsertLocked(object);
  }
  // The caller's reference is consumed either way, so after a null result the object must not be
  // used.
  if (!handle) object->Unref();
  return handle;
}

KernelObject* ReferenceHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(K().lock);
  KernelObject* object = LookupLocked(handle);
  // Referenced before the lock is released, so a CloseHandle on another thread cannot delete it in
  // between. The caller owes an Unref.
  if (object) object->Ref();
  return object;
}

// The wait itself: `timed` ends it at `deadline`, `poll` after one look.
static DWORD WaitObjects(KernelObject* const* objects, DWORD count, bool waitAll, bool timed, int64_t deadline,
                         bool poll) {
  const DWORD tid = GetCurrentThreadId();
  Kernel& k = K();
  Waiter waiter;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  std::unique_lock<std::mutex> guard(k.lock);
  for (;;) {
    // Tested before the deadline, so a wait of 0 ms or one already overdue still takes a signalled
    // object.
    if (TrySatisfy(objects, count, waitAll, tid, &result)) break;
    IClock& clock = GetClock();
    if (timed && (poll || clock.Now() >= deadline)) {
      result = WAIT_TIMEOUT;
      break;
    }
    // The lock is held from the test until the condition variable sleeps, so no signal can slip
    // between. Registration happens once and lasts over all wake-ups.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) KernelAccess::Waiters(objects[i]).push_back(&waiter);
      if (timed) k.timedWaiters.push_back(&waiter);
      registered = true;
    }
    // Deadlines count 100 ns ticks: 10000 ticks become 1000000 ns, or 1 ms. With another kind of
    // clock the thread sleeps without limit and relies on NotifyClockAdvanced to make it look at
    // the time again.
    if (timed && clock.FollowsSteadyClock()) {
      auto at = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(deadline * 100)));
      waiter.cv.wait_until(guard, at);
    } else {
      waiter.cv.wait(guard);
    }
  }
  // The waiter lives on this stack, so every list must forget it before returning. An object
  // passed twice was registered twice and is erased twice.
  if (registered) {
    for (DWORD i = 0; i < count; ++i) EraseWaiter(KernelAccess::Waiters(objects[i]), &waiter);
    if (timed) EraseWaiter(k.timedWaiters, &waiter);
  }
  return result;
}

DWORD WaitForObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD ms) {
  if (ms == INFINITE) return WaitObjects(objects, count, waitAll, false, 0, false);
  // A wait of 0 ms is a poll: it ends after one look whatever the clock says, and never registers.
  return WaitObjects(objects, count, waitAll, true, GetClock().Now() + int64_t{ms} * kClockTicksPerMs, ms == 0);
}

DWORD WaitForObjectsUntil(KernelObject* const* objects, DWORD count, bool waitAll, int64_t deadline) {
  return WaitObjects(objects, count, waitAll, true, deadline, false);
}
void ReleaseOwnedMutexes() {
  std::vector<Mutex*> owned;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    // Swapping empties the thread's list, so a second call finds nothing to free. The references
    // are dropped below, after the lock is released.
    owned.swap(t_owned.list);
    for (Mutex* m : owned) m->Free();
  }
  for (Mutex* m : owned) m->Unref();
}

}  // namespace plv::win32

using namespace plv::win32;

namespace {
std::mutex g_advanceMutex;
std::vector<HANDLE> g_advanceEvents;
}  // namespace

void NotifyClockAdvanced() {
  {
    std::lock_guard<std::mutex> guard(K().lock);
    // Woken waits compare the new time with their deadlines; those not yet due sleep again.
    for (Waiter* w : K().timedWaiters) w->cv.notify_one();
  }
  // Held while setting, so a removed event is never set afterwards.
  std::lock_guard<std::mutex> guard(g_advanceMutex);
  // SetEvent takes the kernel lock while g_advanceMutex is held, so code holding the kernel lock
  // must not take g_advanceMutex.
  for (HANDLE event : g_advanceEvents) SetEvent(event);
}

// Keeps only the handle value, without a reference. Remove it before closing the event, or a later
// object given the same value could be set instead. Adding twice needs two removals.
void AddClockAdvanceEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(g_advanceMutex);
  g_advanceEvents.push_back(event);
}

void RemoveClockAdvanceEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(g_advanceMutex);
  for (auto it = g_advanceEvents.begin(); it != g_advanceEvents.end(); ++it) {
    if (*it != event) continue;
    g_advanceEvents.erase(it);
    return;
  }
}

// Counts waits that are registered; polls and INFINITE waits do not appear.
size_t GetPendingTimedWaitCount() {
  std::lock_guard<std::mutex> guard(K().lock);
  return K().timedWaiters.size();
}

BOOL CloseHandle(HANDLE handle) {
  // The current-thread pseudo handle has no slot here, so closing it does nothing and succeeds.
  if (handle == GetCurrentThread()) return TRUE;
  KernelObject* object = nullptr;
  {
    Kernel& k = K();
    std::lock_guard<std::mutex> guard(k.lock);
    object = LookupLocked(handle);
    if (object) {
      size_t slot = reinterpret_cast<uintptr_t>(handle) / kHandleStep - 1;
      // Only the slot is emptied; waits in progress hold their own references and carry on.
      k.slots[slot] = nullptr;
      k.freeSlots.push_back(static_cast<uint32_t>(slot));
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Unref();
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  DWORD taken = 0;
  DWORD error = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    for (; taken < count; ++taken) {
      KernelObject* object = LookupLocked(handles[taken]);
      if (!object) {
        error = ERROR_INVALID_HANDLE;
        break;
      }
      // Compares objects, so two handles to one object are caught as well. Taking a semaphore of
      // count 1 twice would pass both tests and leave it at -1.
      if (waitAll && std::find(objects, objects + taken, object) != objects + taken) {
        error = ERROR_INVALID_PARAMETER;
        break;
      }
      object->Ref();
      objects[taken] = object;
    }
  }
  DWORD result = WAIT_FAILED;
  if (error == ERROR_SUCCESS) result = WaitForObjects(objects, count, waitAll != FALSE, ms);
  // Only those referenced are released: a bad third handle leaves taken at 2.
  for (DWORD i = 0; i < taken; ++i) objects[i]->Unref();
  if (error != ERROR_SUCCESS) SetLastError(error);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, FALSE, ms); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateObject<Event>(name, [&] { return new Event(manualReset != FALSE, initialState != FALSE); });
}

BOOL SetEvent(HANDLE event) {
  return WithObject<Event>(event, [](Event& e) {
    e.Set();
    return true;
  });
}

BOOL ResetEvent(HANDLE event) {
  return WithObject<Event>(event, [](Event& e) {
    e.Reset();
    return true;
  });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  bool created = false;
  HANDLE handle = CreateObject<Mutex>(name, [&] {
    created = true;
    return new Mutex;
  });
  if (handle && initialOwner) {
    // Like Windows, an existing named mutex is not taken by its opener.
    DWORD error = GetLastError();
    // A zero wait takes the new mutex through the normal path, which records this thread as owner.
    if (created) WaitForSingleObject(handle, 0);
    SetLastError(error);
  }
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  const DWORD tid = GetCurrentThreadId();
  Mutex* freed = nullptr;
  bool notOwner = false;
  BOOL ok = WithObject<Mutex>(mutex, [&](Mutex& m) {
    bool released = false;
    if (m.Release(tid, &released)) freed = &m;
    notOwner = !released;
    return released;
  });
  // The reference from the owned list is dropped only now, with the kernel lock released.
  if (freed) freed->Unref();
  // Stays false when the handle itself was bad, so the ERROR_INVALID_HANDLE from WithObject
  // survives.
  if (notOwner) SetLastError(ERROR_NOT_OWNER);
  return ok;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateObject<Semaphore>(name, [&] { return new Semaphore(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  bool bad = false;
  BOOL ok = WithObject<Semaphore>(semaphore, [&](Semaphore& s) {
    bad = !s.Release(releaseCount, previousCount);
    return !bad;
  });
  // Reached only for a valid semaphore, so a bad handle keeps its own error.
  if (bad) SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
  return ok;
}
