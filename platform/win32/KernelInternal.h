// Shared between the kernel-object sources of this folder.
#pragma once

#include <condition_variable>

#include "platform/win32/KernelObject.h"

namespace plv::win32 {

struct Waiter {
  std::condition_variable cv;
};

// Waits for `count` referenced objects (count 0: only the time-out) with the
// semantics of WaitForMultipleObjects.
DWORD WaitForObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD ms);
// The same with the time-out at `deadline` on the current clock (100-ns units).
DWORD WaitForObjectsUntil(KernelObject* const* objects, DWORD count, bool waitAll, int64_t deadline);

// Frees the mutexes the calling thread still owns (at its end).
void ReleaseOwnedMutexes();

}  // namespace plv::win32
