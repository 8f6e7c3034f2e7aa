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
// True when the property holds a FLOAT32.
bool GetFloatProp(IQBPropertySet* set, QBAtom atom, float* value);
// True for the results that mean "no such value".
inline bool IsMissingProp(HRESULT hr) { return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_BEYOND_END; }
// The atom of a name with every blank replaced by '_' (0 or below when the
// name is not a valid property name).
QBAtom AtomFromKeyword(const char* keyword);
