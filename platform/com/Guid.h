// GUIDs as 16-byte values: layout, comparison and the constant form
// DEFINE_GUID-style literals use.
#pragma once

#include <cstring>

#include "platform/win32/Types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Registry-format text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters).
// Returns false and leaves *out alone unless the whole text has that form.
bool GuidFromString(const WCHAR* text, GUID* out);
bool GuidFromString(const char* text, GUID* out);
// Writes the 38-character form and a terminator; buffer needs 39 units.
void GuidToString(REFGUID guid, WCHAR* buffer);
void GuidToString(REFGUID guid, char* buffer);
