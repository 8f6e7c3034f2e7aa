// The base of everything a HANDLE names, for the stand-ins that add kinds of
// their own (files, mappings...). Handles are slots of one process-wide
// table; an object lives while a handle or a wait refers to it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace plv::win32 {

struct Waiter;

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  void Ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  // Drops a reference; the last one deletes the object. Never call it while
  // holding the kernel lock.
  void Unref();
  // Adds a reference unless the object is already being deleted.
  bool TryRef();

  // Signalled state and acquisition, read and changed under the kernel lock.
  virtual bool IsSignaled(DWORD threadId) const { return false; }
  virtual void Acquire(DWORD threadId) {}

  // Wakes the threads waiting on this object (kernel lock held).
  void WakeWaiters();

 protected:
  virtual ~KernelObject() = default;

 private:
  friend struct KernelAccess;
  std::atomic<int32_t> m_refs{1};
  std::vector<Waiter*> m_waiters;
  std::u16string m_name;
  bool m_named = false;
};

// The one lock under which kernel objects change state.
std::mutex& KernelLock();

// Takes over one reference of `object` and returns a new handle to it;
// null when the table is full (the reference is then dropped).
HANDLE InsertHandle(KernelObject* object);
// The object of a handle with one more reference, or null for a bad handle.
KernelObject* ReferenceHandle(HANDLE handle);

template <typename T>
T* ReferenceHandleAs(HANDLE handle) {
  KernelObject* object = ReferenceHandle(handle);
  if (!object) return nullptr;
  if (T* typed = dynamic_cast<T*>(object)) return typed;
  object->Unref();
  return nullptr;
}

// Drops the reference on scope exit.
template <typename T>
class KernelRef {
 public:
  explicit KernelRef(T* object = nullptr) : m_object(object) {}
  ~KernelRef() {
    if (m_object) m_object->Unref();
  }
  KernelRef(const KernelRef&) = delete;
  KernelRef& operator=(const KernelRef&) = delete;
  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object;
};

}  // namespace plv::win32
