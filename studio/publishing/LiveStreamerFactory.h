// The class factory of one live-streamer kind: it refuses aggregation,
// answers IClassFactory with itself and makes a new streamer (one
// reference) for IQBLiveStreaming. A static object that never goes away.
#pragma once

#include "studio/control/LiveStreaming.h"
#include "studio/core/ClassRegistry.h"

class LiveStreamerFactory final : public IClassFactory {
 public:
  explicit LiveStreamerFactory(IQBLiveStreaming* (*make)()) : make_(make) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    *object = make_();
    return *object ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

  // Registers the factory for the kind once.
  HRESULT Register(REFCLSID kind) {
    if (GetClassRegistry().Find(kind) == this) return S_OK;
    return QBRegisterClassFactory(kind, this);
  }

 private:
  IQBLiveStreaming* (*make_)();
};
