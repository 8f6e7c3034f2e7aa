// What the engine objects share: a reference count that starts at 1 (the
// last Release deletes the object), QueryInterface answered from a list of
// (interface id, part) pairs, and handing out held objects with a reference.
#pragma once

#include <initializer_list>

#include "platform/com/Unknown.h"
#include "platform/win32/Sync.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/PropertySet.h"

template <typename Derived>
class EngineRefCounted {
 protected:
  ULONG CountUp() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  ULONG CountDown() {
    LONG n = InterlockedDecrement(&refCount_);
    if (n == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(n);
  }

 private:
  volatile LONG refCount_ = 1;
};

struct InterfacePart {
  const IID* iid;
  IUnknown* part;
};

// The part whose id is `iid`, with a reference; `refused` (E_NOINTERFACE
// for most objects) and null otherwise.
inline HRESULT AnswerInterface(REFIID iid, void** object, std::initializer_list<InterfacePart> parts,
                               HRESULT refused = E_NOINTERFACE) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const InterfacePart& p : parts) {
    if (*p.iid != iid) continue;
    p.part->AddRef();
    *object = p.part;
    return 0;
  }
  return refused;
}

// `held` with a reference into *out; E_FAIL when nothing is held.
template <typename T>
HRESULT HandOutHeld(T* held, T** out) {
  if (!out) return E_POINTER;
  *out = held;
  if (!held) return E_FAIL;
  held->AddRef();
  return 0;
}

// Keeps `value` in `slot` with a reference, releasing what was there.
template <typename T>
void KeepReference(T*& slot, T* value) {
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

// The answer of an object with a primary part and a device-callback part.
inline HRESULT AnswerWithCallback(REFIID iid, void** object, IUnknown* self, REFIID own, IUnknown* callback,
                                  HRESULT refused = E_NOINTERFACE) {
  return AnswerInterface(iid, object, {{&IID_IUnknown, self}, {&own, self}, {&IID_IQBGraphicDeviceCallback, callback}},
                         refused);
}

// Stops listening to a set and lets it go.
inline void DropSet(IQBPropertySet*& set, QBPropertyNotification* listener) {
  if (!set) return;
  set->RemoveNotification(listener, 0, 0);
  set->Release();
  set = nullptr;
}
