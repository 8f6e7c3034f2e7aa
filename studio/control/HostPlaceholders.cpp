#include "studio/control/HostPlaceholders.h"

#include <new>

#include "studio/control/ControlIds.h"
#include "studio/core/ClassRegistry.h"

namespace {

class PlaceholderObject final : public IUnknown {
 public:
  explicit PlaceholderObject(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  const IID& iid_;
  volatile LONG refs_ = 0;
};

class PlaceholderFactory final : public IClassFactory {
 public:
  explicit PlaceholderFactory(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
    PlaceholderObject* made = new (std::nothrow) PlaceholderObject(iid_);
    if (!made) return E_OUTOFMEMORY;
    return made->QueryInterface(iid, object);
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  const IID& iid_;
};

PlaceholderFactory g_launcher(IID_IQBAppLauncher);
PlaceholderFactory g_iconCache(IID_IQBIconCache);

}  // namespace

HRESULT RegisterHostPlaceholders() {
  HRESULT hr = S_OK;
  if (GetClassRegistry().Find(CLSID_CQBAppLauncher) != &g_launcher)
    hr = QBRegisterClassFactory(CLSID_CQBAppLauncher, &g_launcher);
  return SUCCEEDED(hr) ? RegisterIconCachePlaceholder() : hr;
}

HRESULT RegisterIconCachePlaceholder() {
  if (GetClassRegistry().Find(CLSID_CQBIconCache) == &g_iconCache) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBIconCache, &g_iconCache);
}
