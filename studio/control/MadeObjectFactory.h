// A class factory whose objects come from a function, and the one-interface
// QueryInterface those objects answer. The factory refuses aggregation and
// hands out the asked interface of a new object; it lives as long as the
// process (AddRef and Release only count nothing).
#pragma once

#include <functional>
#include <new>
#include <utility>

#include "platform/com/Unknown.h"
#include "studio/core/ClassRegistry.h"

// IUnknown or `own` of `self`, with a reference; E_NOINTERFACE otherwise.
template <typename Interface>
HRESULT QueryOneInterface(Interface* self, REFIID own, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

class QBMadeObjectFactory final : public IClassFactory {
 public:
  // `make` returns a new object with one reference, or null.
  explicit QBMadeObjectFactory(std::function<IUnknown*()> make) : make_(std::move(make)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* made = make_();
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
  // Registers the factory under `clsid` unless it already is.
  HRESULT RegisterAs(REFCLSID clsid) {
    if (GetClassRegistry().Find(clsid) == this) return S_OK;
    return QBRegisterClassFactory(clsid, this);
  }

 private:
  std::function<IUnknown*()> make_;
};
