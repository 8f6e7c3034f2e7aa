/*
 * Registers the shell's class factories and implements the one for the main view. That factory
 * creates nothing: CreateInstance queries the existing view for the interface and fails with
 * E_FAIL when there is none. Its object is static, so AddRef and Release return constants and
 * delete nothing.
 */
#include "studio/shell/standins/ShellFactories.h"

#include "studio/control/ControlIds.h"
#include "studio/core/ClassRegistry.h"
#include "studio/shell/MainView.h"
#include "studio/shell/ShellIds.h"
#include "studio/shell/sysconfig/SysConfig.h"

namespace shell {
namespace {

class FactoryBase : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
};

class ViewFactory final : public FactoryBase {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CTavishView* view = CTavishView::Instance();
    if (!view) return E_FAIL;
    return view->QueryInterface(iid, object);
  }
};

ViewFactory gView;

HRESULT RegisterOnce(REFCLSID clsid, IClassFactory* factory) {
  // Finding this very factory already registered counts as success, so registering again is
  // harmless.
  if (GetClassRegistry().Find(clsid) == factory) return S_OK;
  return QBRegisterClassFactory(clsid, factory);
}

}  // namespace

HRESULT RegisterViewFactory() { return RegisterOnce(CLSID_CTavishView, &gView); }

HRESULT RegisterShellFactories() {
  const HRESULT hr = sysconfig::RegisterSysConfigFactory();
  // A failed system configuration registration is returned at once and the launcher is not
  // registered.
  return FAILED(hr) ? hr : RegisterLauncherFactory();
}

}  // namespace shell
