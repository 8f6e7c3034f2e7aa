// Property names and value access of the image modules.
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

struct ImageAtoms {
  QBAtom quality, format, interlace, description, currentFrame, autoIncrement, frames, header, copyright, rate,
      aspectRatio, setRatio;
  QBAtom textKeywords[10];  // "Author" ... "Warning", blanks as '_'
};
// Interned once, on first use.
const ImageAtoms& GetImageAtoms();
// The PNG module's standard text keywords, in their order.
extern const char* const kPngTextKeywords[10];

// Reads 4 bytes of the property into *value without looking at its type.
HRESULT GetRawWordProp(IQBPropertySet* set, QBAtom atom, uint32_t* value);
// Entry 0 of the property as a value of `type` and exactly `length` bytes:
// S_OK, S_FALSE when it is absent, 0xC6670009 for another type or length, or
// the set's failure.
HRESULT GetTypedProp(IQBPropertySet* set, QBAtom atom, int32_t type, void* value, uint32_t length);
// A child set (one reference for the caller), or null with S_OK when the
// property is absent; another type is 0xC6670009.
HRESULT GetChildSet(IQBPropertySet* set, QBAtom atom, IQBPropertySet** child);
// True when the property holds a FLOAT32.
bool GetFloatProp(IQBPropertySet* set, QBAtom atom, float* value);
// True for the results that mean "no such value".
inline bool IsMissingProp(HRESULT hr) { return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_BEYOND_END; }
// The atom of a name with every blank replaced by '_' (0 or below when the
// name is not a valid property name).
QBAtom AtomFromKeyword(const char* keyword);
