// The property-set cast: typed access to an attached property set (getters
// that convert numbers exactly, setters, enumeration by position) and the
// set's XML form.
#pragma once

#include "studio/properties/PropertySet.h"
#include "studio/properties/XML.h"

// {CD0FD306-A52D-40A4-BA89-3B8EF3D97AEE}
inline constexpr IID IID_IQBPropertySetCast = {0xCD0FD306, 0xA52D, 0x40A4, {0xBA, 0x89, 0x3B, 0x8E, 0xF3, 0xD9, 0x7A, 0xEE}};
// {43DCD3E0-A216-4E76-9843-9ED5C76FAED7}
inline constexpr CLSID CLSID_CQBPropertySetCast = {0x43DCD3E0, 0xA216, 0x4E76, {0x98, 0x43, 0x9E, 0xD5, 0xC7, 0x6F, 0xAE, 0xD7}};

// What a definition getter filled in.
constexpr uint32_t QBPD_SLOT_COUNT = 1;
constexpr uint32_t QBPD_TYPE = 2;
constexpr uint32_t QBPD_LENGTH = 4;
constexpr uint32_t QBPD_ATOM = 8;

struct QBPropertyDefinition {
  uint32_t flags;      // QBPD_*
  uint32_t slotCount;  // entry slots of the property
  QBAtom atom;
  int32_t type;
  uint32_t length;  // bytes of the entry's value
};

// The 23 getters of one addressing, in slot order. Number getters convert
// the stored number to the requested type when it fits exactly
// (QBPS_S_INEXACT otherwise, QBPS_E_NOT_CHILD_SET for a type that is not a
// number); range getters read RANGE_* values. String getters hand out a
// new[] buffer the caller delete[]s.
#define QB_CAST_GETTERS(NAME, ...)                                                              \
  virtual HRESULT NAME(RangeF64)(__VA_ARGS__, double* minimum, double* maximum) = 0;           \
  virtual HRESULT NAME(F64)(__VA_ARGS__, double* value) = 0;                                   \
  virtual HRESULT NAME(RangeF32)(__VA_ARGS__, float* minimum, float* maximum) = 0;             \
  virtual HRESULT NAME(F32)(__VA_ARGS__, float* value) = 0;                                    \
  virtual HRESULT NAME(RangeU64)(__VA_ARGS__, uint64_t* minimum, uint64_t* maximum) = 0;       \
  virtual HRESULT NAME(U64)(__VA_ARGS__, uint64_t* value) = 0;                                 \
  virtual HRESULT NAME(RangeI64)(__VA_ARGS__, int64_t* minimum, int64_t* maximum) = 0;         \
  virtual HRESULT NAME(I64)(__VA_ARGS__, int64_t* value) = 0;                                  \
  virtual HRESULT NAME(RangeU32)(__VA_ARGS__, uint32_t* minimum, uint32_t* maximum) = 0;       \
  virtual HRESULT NAME(U32)(__VA_ARGS__, uint32_t* value) = 0;                                 \
  virtual HRESULT NAME(RangeI32)(__VA_ARGS__, int32_t* minimum, int32_t* maximum) = 0;         \
  virtual HRESULT NAME(I32)(__VA_ARGS__, int32_t* value) = 0;                                  \
  virtual HRESULT NAME(RangeU16)(__VA_ARGS__, uint16_t* minimum, uint16_t* maximum) = 0;       \
  virtual HRESULT NAME(U16)(__VA_ARGS__, uint16_t* value) = 0;                                 \
  virtual HRESULT NAME(RangeI16)(__VA_ARGS__, int16_t* minimum, int16_t* maximum) = 0;         \
  virtual HRESULT NAME(I16)(__VA_ARGS__, int16_t* value) = 0;                                  \
  virtual HRESULT NAME(RangeU8)(__VA_ARGS__, uint8_t* minimum, uint8_t* maximum) = 0;          \
  virtual HRESULT NAME(U8)(__VA_ARGS__, uint8_t* value) = 0;                                   \
  virtual HRESULT NAME(RangeI8)(__VA_ARGS__, int8_t* minimum, int8_t* maximum) = 0;            \
  virtual HRESULT NAME(I8)(__VA_ARGS__, int8_t* value) = 0;                                    \
  virtual HRESULT NAME(WideString)(__VA_ARGS__, WCHAR** value) = 0;                            \
  virtual HRESULT NAME(String)(__VA_ARGS__, char** value) = 0;                                 \
  virtual HRESULT NAME(Definition)(__VA_ARGS__, QBPropertyDefinition* definition) = 0;

// The 22 setters of one addressing, in slot order (no conversion: each
// stores its own type; strings without their terminator).
#define QB_CAST_SETTERS(...)                                                            \
  virtual HRESULT SetRangeF64(__VA_ARGS__, double minimum, double maximum) = 0;         \
  virtual HRESULT SetF64(__VA_ARGS__, double value) = 0;                                \
  virtual HRESULT SetRangeF32(__VA_ARGS__, float minimum, float maximum) = 0;           \
  virtual HRESULT SetF32(__VA_ARGS__, float value) = 0;                                 \
  virtual HRESULT SetRangeU64(__VA_ARGS__, uint64_t minimum, uint64_t maximum) = 0;     \
  virtual HRESULT SetU64(__VA_ARGS__, uint64_t value) = 0;                              \
  virtual HRESULT SetRangeI64(__VA_ARGS__, int64_t minimum, int64_t maximum) = 0;       \
  virtual HRESULT SetI64(__VA_ARGS__, int64_t value) = 0;                               \
  virtual HRESULT SetRangeU32(__VA_ARGS__, uint32_t minimum, uint32_t maximum) = 0;     \
  virtual HRESULT SetU32(__VA_ARGS__, uint32_t value) = 0;                              \
  virtual HRESULT SetRangeI32(__VA_ARGS__, int32_t minimum, int32_t maximum) = 0;       \
  virtual HRESULT SetI32(__VA_ARGS__, int32_t value) = 0;                               \
  virtual HRESULT SetRangeU16(__VA_ARGS__, uint16_t minimum, uint16_t maximum) = 0;     \
  virtual HRESULT SetU16(__VA_ARGS__, uint16_t value) = 0;                              \
  virtual HRESULT SetRangeI16(__VA_ARGS__, int16_t minimum, int16_t maximum) = 0;       \
  virtual HRESULT SetI16(__VA_ARGS__, int16_t value) = 0;                               \
  virtual HRESULT SetRangeU8(__VA_ARGS__, uint8_t minimum, uint8_t maximum) = 0;        \
  virtual HRESULT SetU8(__VA_ARGS__, uint8_t value) = 0;                                \
  virtual HRESULT SetRangeI8(__VA_ARGS__, int8_t minimum, int8_t maximum) = 0;          \
  virtual HRESULT SetI8(__VA_ARGS__, int8_t value) = 0;                                 \
  virtual HRESULT SetWideString(__VA_ARGS__, const WCHAR* value) = 0;                   \
  virtual HRESULT SetString(__VA_ARGS__, const char* value) = 0;

#define QB_CAST_GET(kind) Get##kind
#define QB_CAST_GET_AT(kind) Get##kind##At

// Addressing: a property name (interned; an invalid name fails with
// QBPS_E_INVALIDARG), an atom, optionally an entry index (else 0), or an
// enumeration position of the attached set. Every operation that needs the
// set fails with QBPS_E_NO_VALUE when none is attached.
struct IQBPropertySetCast : IUnknown {
  // Holds a reference to `set` (null only detaches).
  virtual HRESULT Attach(IQBPropertySet* set) = 0;
  virtual HRESULT Detach() = 0;

  QB_CAST_GETTERS(QB_CAST_GET, const char* name)
  QB_CAST_GETTERS(QB_CAST_GET, QBAtom atom)
  virtual HRESULT GetPointer(const char* name, void** value) = 0;
  virtual HRESULT GetPointer(QBAtom atom, void** value) = 0;
  virtual HRESULT GetRaw(int32_t* type, const char* name, void* buffer, uint32_t* length) = 0;
  virtual HRESULT GetRaw(int32_t* type, QBAtom atom, void* buffer, uint32_t* length) = 0;
  QB_CAST_GETTERS(QB_CAST_GET, uint32_t index, const char* name)
  QB_CAST_GETTERS(QB_CAST_GET, uint32_t index, QBAtom atom)
  virtual HRESULT GetPointer(uint32_t index, const char* name, void** value) = 0;
  virtual HRESULT GetPointer(uint32_t index, QBAtom atom, void** value) = 0;
  virtual HRESULT GetRaw(int32_t* type, uint32_t index, const char* name, void* buffer, uint32_t* length) = 0;
  // GetProp of the attached set.
  virtual HRESULT GetRaw(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) = 0;

  // Text assignment "NAME=VALUE" (or "NAME:=VALUE", which also makes the
  // property read-only): the value as WCSTRING (wide) or STRING (narrow).
  virtual HRESULT Assign(const WCHAR* text) = 0;
  virtual HRESULT Assign(const char* text) = 0;
  QB_CAST_SETTERS(const char* name)
  QB_CAST_SETTERS(QBAtom atom)
  virtual HRESULT SetPointer(const char* name, void* value) = 0;
  virtual HRESULT SetPointer(QBAtom atom, void* value) = 0;
  virtual HRESULT SetRaw(int32_t type, const char* name, const void* data, uint32_t length) = 0;
  virtual HRESULT SetRaw(int32_t type, QBAtom atom, const void* data, uint32_t length) = 0;
  virtual HRESULT Assign(uint32_t reserved, const WCHAR* text) = 0;
  virtual HRESULT Assign(uint32_t reserved, const char* text) = 0;
  QB_CAST_SETTERS(uint32_t index, const char* name)
  QB_CAST_SETTERS(uint32_t index, QBAtom atom)
  virtual HRESULT SetPointer(uint32_t index, const char* name, void* value) = 0;
  virtual HRESULT SetPointer(uint32_t index, QBAtom atom, void* value) = 0;
  virtual HRESULT SetRaw(int32_t type, uint32_t index, const char* name, const void* data, uint32_t length) = 0;
  // SetProp of the attached set.
  virtual HRESULT SetRaw(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) = 0;

  QB_CAST_GETTERS(QB_CAST_GET_AT, uint32_t position)
  virtual HRESULT GetPointerAt(uint32_t position, void** value) = 0;
  virtual HRESULT GetRawAt(int32_t* type, uint32_t position, void* buffer, uint32_t* length) = 0;
  QB_CAST_GETTERS(QB_CAST_GET_AT, uint32_t index, uint32_t position)
  virtual HRESULT GetPointerAt(uint32_t index, uint32_t position, void** value) = 0;
  // GetPropAt of the attached set.
  virtual HRESULT GetRawAt(int32_t* type, uint32_t index, uint32_t position, void* buffer, uint32_t* length) = 0;
  // The number of properties (0 when the set reports none).
  virtual HRESULT GetCount(int32_t* count) = 0;
  // The entry-slot count of the property at `position`.
  virtual HRESULT GetEntryCount(uint32_t position, uint32_t* count) = 0;

  // The XML form: Load replaces the set's content with the document's
  // PROPERTYSET (a document that fails to load leaves the set unchanged);
  // Save writes the set as a PROPERTYSET element (named when `name` is
  // given); SaveDTD writes the document type declaration of its value types.
  virtual HRESULT Load(IQBXML* input) = 0;
  virtual HRESULT Save(IQBXML* output, const WCHAR* name) = 0;
  virtual HRESULT SaveDTD(IQBXML* output) = 0;

 protected:
  ~IQBPropertySetCast() = default;
};

// Operation numbers of IQBPropertySetCast that other code names.
enum IQBPropertySetCastOperation : int32_t {
  kCastAttach = 3,
  kCastDetach = 4,
  kCastGettersByName = 5,
  kCastGettersByAtom = 28,
  kCastGettersByIndexName = 55,
  kCastGettersByIndexAtom = 78,
  kCastAssignWide = 105,
  kCastSettersByName = 107,
  kCastSettersByAtom = 129,
  kCastSettersByIndexName = 157,
  kCastSettersByIndexAtom = 179,
  kCastGettersByPosition = 205,
  kCastGettersByIndexPosition = 230,
  kCastGetCount = 255,
  kCastGetEntryCount = 256,
  kCastLoad = 257,
  kCastSave = 258,
  kCastSaveDTD = 259,
};

// A new cast with one reference, attached to nothing.
HRESULT CreatePropertySetCast(IQBPropertySetCast** out);

// The class factories of the cast and the XML object (load-time
// registrations), and the atoms the XML form names its elements with.
void RegisterPropertySetCastFactory();
void RegisterXMLFactory();
QBAtom XmlPropertyAtom();  // "PROPERTY"
QBAtom XmlEntryAtom();     // "ENTRY"

// ReadPropertySetXml and WritePropertySetXml, the XML form over a stream,
// are declared with the property-set files.
#include "studio/properties/PropertySetFile.h"
