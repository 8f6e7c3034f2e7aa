// Base of the internally shared objects: a reference count that starts at 1;
// the last Release deletes the most derived object.
#pragma once

#include "platform/win32/Sync.h"
#include "platform/win32/Types.h"

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  LONG AddRef() { return InterlockedIncrement(&m_refCount); }
  LONG Release() {
    LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return count;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  volatile LONG m_refCount = 1;
};
