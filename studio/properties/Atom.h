// Property-name atoms: the process-wide table of interned, upper-cased names.
#pragma once

#include <cstdint>

// An atom names a property, a value type or a keyword. 0 is "no name"; ids
// 0-48 are the predefined names below, run-time names get 256 and up.
using QBAtom = int32_t;

// Predefined names, interned in this order when the table is created.
enum QBPredefinedAtom : QBAtom {
  QBATOM_UNKNOWN = 0,
  QBATOM_ATOM = 1,
  QBATOM_INTEGER = 2,
  QBATOM_FLOAT = 3,
  QBATOM_STRING = 4,
  QBATOM_RSCSTRING = 5,
  QBATOM_POINTER = 6,
  QBATOM_TRUE = 7,
  QBATOM_FALSE = 8,
  QBATOM_TYPE = 9,
  QBATOM_NAME = 10,
  QBATOM_DEFAULT = 11,
  QBATOM_INT8 = 12,
  QBATOM_UINT8 = 13,
  QBATOM_INT16 = 14,
  QBATOM_UINT16 = 15,
  QBATOM_INT32 = 16,
  QBATOM_UINT32 = 17,
  QBATOM_INT64 = 18,
  QBATOM_UINT64 = 19,
  QBATOM_FLOAT32 = 20,
  QBATOM_FLOAT64 = 21,
  QBATOM_BOOLEAN = 22,
  QBATOM_RANGE_INT8 = 23,
  QBATOM_RANGE_UINT8 = 24,
  QBATOM_RANGE_INT16 = 25,
  QBATOM_RANGE_UINT16 = 26,
  QBATOM_RANGE_INT32 = 27,
  QBATOM_RANGE_UINT32 = 28,
  QBATOM_RANGE_INT64 = 29,
  QBATOM_RANGE_UINT64 = 30,
  QBATOM_RANGE_FLOAT32 = 31,
  QBATOM_RANGE_FLOAT64 = 32,
  QBATOM_RANGE_INTEGER = 33,
  QBATOM_VECTOR2 = 34,
  QBATOM_VECTOR3 = 35,
  QBATOM_VECTOR4 = 36,
  QBATOM_QUATERNION = 37,
  QBATOM_MATRIX33 = 38,
  QBATOM_MATRIX44 = 39,
  QBATOM_RGB24 = 40,
  QBATOM_ARGB32 = 41,
  QBATOM_DATA = 42,
  QBATOM_WCSTRING = 43,
  QBATOM_PROPERTYSET = 44,
  QBATOM_UNSIGNED = 45,
  QBATOM_RANGE_UNSIGNED = 46,
  QBATOM_GUID = 47,
  QBATOM_PROPERTYSET_NULL = 48,
  QBATOM_PREDEFINED_COUNT = 49,
  QBATOM_FIRST_DYNAMIC = 256,
};

// Results of AtomFromName below 1 (0 is also the atom of UNKNOWN).
constexpr int32_t QBATOM_E_NOMEMORY = -2;
constexpr int32_t QBATOM_E_BADCHAR = -3;
constexpr int32_t QBATOM_E_TOOLONG = -4;

// Longest name, and the buffer NameFromAtom writes into (name + terminator).
constexpr int32_t QBATOM_MAX_NAME = 128;
constexpr int32_t QBATOM_NAME_BUFFER = QBATOM_MAX_NAME + 1;

// The atom of a narrow name, adding it when new. Letters a-z fold to A-Z;
// allowed are A-Z, 0-9, '_' and '.', at most 128 characters. Returns 0 for a
// null or empty name, QBATOM_E_BADCHAR, QBATOM_E_TOOLONG or QBATOM_E_NOMEMORY.
int32_t AtomFromName(const char* name);

// Writes the upper-case name of `atom` and a terminator into `buffer`
// (QBATOM_NAME_BUFFER bytes) and returns the atom; returns 0 and leaves the
// buffer alone for atoms of 0 or below, a null buffer or an unknown id.
int32_t NameFromAtom(int32_t atom, char* buffer);
