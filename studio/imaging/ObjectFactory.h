// The class factory of the imaging objects: one class behind one interface.
// IClassFactory answers with the factory itself (QBClassFactory); the
// object's interface with a new object; anything else E_NOINTERFACE.
#pragma once

#include <new>

#include "studio/core/ClassRegistry.h"

template <typename Object, typename Interface, const IID& kIid>
class ObjectFactory final : public QBClassFactory {
 public:
  explicit ObjectFactory(REFCLSID clsid) : QBClassFactory(clsid) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, kIid)) return E_NOINTERFACE;
    Object* created = new (std::nothrow) Object;
    *object = static_cast<Interface*>(created);
    return created ? S_OK : E_OUTOFMEMORY;
  }
};
