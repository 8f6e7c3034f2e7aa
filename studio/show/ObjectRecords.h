// Fixed-size records of engine objects' property sets ("wipeConfig",
// "renderState", "shadow", 3-vectors): read whole or not at all.
#pragma once

#include <cstdint>

#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"

namespace showrecords {

// False when the set has no such record of exactly sizeof(T) bytes.
template <typename T>
bool Read(IQBPropertySet* set, const char* name, T* out) {
  int32_t type = 0;
  uint32_t length = sizeof(T);
  return set && set->GetProp(&type, 0, AtomFromName(name), out, &length) == 0 && length == sizeof(T);
}

template <typename T>
HRESULT Write(IQBPropertySet* set, const char* name, const T& value) {
  return set->SetProp(QBATOM_DATA, 0, AtomFromName(name), &value, sizeof(T));
}

}  // namespace showrecords
