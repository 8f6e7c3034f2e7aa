// Small helpers of the engine managers: engine objects made through the
// engine's class factory, references dropped, and the manager's frame lock
// held for a scope.
#pragma once

#include "platform/win32/Sync.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineIds.h"

namespace avsmgr {

template <typename T>
HRESULT MakeEngineObject(REFIID iid, T** out, REFCLSID clsid = CLSID_QBAVS1Factory) {
  *out = nullptr;
  return QBCreateInstance(clsid, iid, reinterpret_cast<void**>(out));
}

template <typename T>
void ReleaseInto(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class FrameLock {
 public:
  explicit FrameLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~FrameLock() { LeaveCriticalSection(cs_); }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

}  // namespace avsmgr
