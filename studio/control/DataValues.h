// Fixed-size data values of property sets, read only when the stored value
// is data of exactly the record's size (anything else counts as absent).
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

inline bool ReadDataValue(IQBPropertySet* set, const char* name, void* record, uint32_t size, uint32_t index = 0) {
  if (!set) return false;
  const QBAtom atom = AtomFromName(name);
  int32_t type = 0;
  uint32_t length = 0;
  if (FAILED(set->GetProp(&type, index, atom, nullptr, &length)) || type != QBATOM_DATA || length != size) return false;
  length = size;
  return SUCCEEDED(set->GetProp(&type, index, atom, record, &length)) && length == size;
}

inline HRESULT WriteDataValue(IQBPropertySet* set, const char* name, const void* record, uint32_t size,
                              uint32_t index = 0) {
  if (!set) return E_POINTER;
  return set->SetProp(QBATOM_DATA, index, AtomFromName(name), record, size);
}

// An INT32 value; false when absent or of another type.
inline bool ReadInt32Value(IQBPropertySet* set, const char* name, int32_t* value, uint32_t index = 0) {
  if (!set) return false;
  int32_t type = 0;
  int32_t v = 0;
  uint32_t length = sizeof(v);
  if (FAILED(set->GetProp(&type, index, AtomFromName(name), &v, &length)) || type != QBATOM_INT32 ||
      length != sizeof(v))
    return false;
  *value = v;
  return true;
}
