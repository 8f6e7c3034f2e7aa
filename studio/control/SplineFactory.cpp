/*
 * Provides the one static class factory for splines, registers it under CLSID_CQBSpline and passes
 * creation on to CQBSpline::CreateInstance.
 */
#include "studio/control/SplineFactory.h"

#include "studio/properties/IQBSpline.h"
#include "studio/control/Spline.h"
#include "studio/core/ClassRegistry.h"

namespace {

class RegisterQBSplineCOMFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  // Deletes nothing at zero, because the object is static.
  ULONG Release() override { return static_cast<ULONG>(InterlockedDecrement(&refCount_)); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return CQBSpline::CreateInstance(outer, iid, object);
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  volatile LONG refCount_ = 1;
};

RegisterQBSplineCOMFactory g_factory;

}  // namespace

IClassFactory* SplineClassFactory() { return &g_factory; }

HRESULT RegisterSplineFactory() {
  // A repeated call finds the factory in place and succeeds without registering it again.
  if (GetClassRegistry().Find(CLSID_CQBSpline) == &g_factory) return S_OK;
  return QBRegisterClassFactory(CLSID_CQBSpline, &g_factory);
}
