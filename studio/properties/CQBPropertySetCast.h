// CQBPropertySetCast: the implementation of IQBPropertySetCast (typed access
// in PropertySetCast.cpp, the XML form in PropertySetCastXML.cpp).
#pragma once

#include <vector>

#include "studio/core/RefCounted.h"
#include "studio/properties/PropertySetCast.h"
#include "studio/properties/ValueType.h"

// Generates the typed getter overrides for one way of addressing a value. NAME is itself a macro
// that turns a type suffix into a method name, WHERE is pasted into each body, and the variadic
// part is the leading parameter list, which comes last here because it may contain commas. WHERE
// can name those parameters, as ByName(index, name) does. The type of the out pointer selects the
// GetRange, GetNumber or GetText instantiation, so a new width needs a matching line here and a
// usable instantiation.
#define QB_CAST_GETTER_IMPLS(NAME, WHERE, ...)                                                                      \
  HRESULT NAME(RangeF64)(__VA_ARGS__, double* a, double* b) override { return GetRange(WHERE, a, b); } \
  HRESULT NAME(F64)(__VA_ARGS__, double* v) override { return GetNumber(WHERE, v); }                                \
  HRESULT NAME(RangeF32)(__VA_ARGS__, float* a, float* b) override { return GetRange(WHERE, a, b); }  \
  HRESULT NAME(F32)(__VA_ARGS__, float* v) override { return GetNumber(WHERE, v); }                                 \
  HRESULT NAME(RangeU64)(__VA_ARGS__, uint64_t* a, uint64_t* b) override {                                          \
    return GetRange(WHERE, a, b);                                                                   \
  }                                                                                                                 \
  HRESULT NAME(U64)(__VA_ARGS__, uint64_t* v) override { return GetNumber(WHERE, v); }                              \
  HRESULT NAME(RangeI64)(__VA_ARGS__, int64_t* a, int64_t* b) override { return GetRange(WHERE, a, b); } \
  HRESULT NAME(I64)(__VA_ARGS__, int64_t* v) override { return GetNumber(WHERE, v); }                               \
  HRESULT NAME(RangeU32)(__VA_ARGS__, uint32_t* a, uint32_t* b) override {                                          \
    return GetRange(WHERE, a, b);                                                                   \
  }                                                                                                                 \
  HRESULT NAME(U32)(__VA_ARGS__, uint32_t* v) override { return GetNumber(WHERE, v); }                              \
  HRESULT NAME(RangeI32)(__VA_ARGS__, int32_t* a, int32_t* b) override { return GetRange(WHERE, a, b); } \
  HRESULT NAME(I32)(__VA_ARGS__, int32_t* v) override { return GetNumber(WHERE, v); }                               \
  HRESULT NAME(RangeU16)(__VA_ARGS__, uint16_t* a, uint16_t* b) override {                                          \
    return GetRange(WHERE, a, b);                                                                   \
  }                                                                                                                 \
  HRESULT NAME(U16)(__VA_ARGS__, uint16_t* v) override { return GetNumber(WHERE, v); }                              \
  HRESULT NAME(RangeI16)(__VA_ARGS__, int16_t* a, int16_t* b) override { return GetRange(WHERE, a, b); } \
  HRESULT NAME(I16)(__VA_ARGS__, int16_t* v) override { return GetNumber(WHERE, v); }                               \
  HRESULT NAME(RangeU8)(__VA_ARGS__, uint8_t* a, uint8_t* b) override { return GetRange(WHERE, a, b); } \
  HRESULT NAME(U8)(__VA_ARGS__, uint8_t* v) override { return GetNumber(WHERE, v); }                                \
  HRESULT NAME(RangeI8)(__VA_ARGS__, int8_t* a, int8_t* b) override { return GetRange(WHERE, a, b); }   \
  HRESULT NAME(I8)(__VA_ARGS__, int8_t* v) override { return GetNumber(WHERE, v); }                                 \
  HRESULT NAME(WideString)(__VA_ARGS__, WCHAR** v) override { return GetText(WHERE, v); }                           \
  HRESULT NAME(String)(__VA_ARGS__, char** v) override { return GetText(WHERE, v); }                                \
  HRESULT NAME(Definition)(__VA_ARGS__, QBPropertyDefinition* d) override { return GetDefinition(WHERE, d); }

// The setter counterpart. Method names are written out rather than passed in, because the class
// has no setters that address by position. Each line pairs a C++ type with its QBATOM_ tag, and
// the byte count passed on comes from sizeof of that type, so tag and type must be changed
// together. For example SetU16 stores 2 bytes tagged QBATOM_UINT16, and SetRangeU16 stores 4 bytes
// tagged QBATOM_RANGE_UINT16.
#define QB_CAST_SETTER_IMPLS(WHERE, ...)                                                                        \
  HRESULT SetRangeF64(__VA_ARGS__, double a, double b) override { return SetRange(WHERE, QBATOM_RANGE_FLOAT64, a, b); } \
  HRESULT SetF64(__VA_ARGS__, double v) override { return SetValue(WHERE, QBATOM_FLOAT64, v); }                 \
  HRESULT SetRangeF32(__VA_ARGS__, float a, float b) override { return SetRange(WHERE, QBATOM_RANGE_FLOAT32, a, b); } \
  HRESULT SetF32(__VA_ARGS__, float v) override { return SetValue(WHERE, QBATOM_FLOAT32, v); }                  \
  HRESULT SetRangeU64(__VA_ARGS__, uint64_t a, uint64_t b) override {                                           \
    return SetRange(WHERE, QBATOM_RANGE_UINT64, a, b);                                                          \
  }                                                                                                             \
  HRESULT SetU64(__VA_ARGS__, uint64_t v) override { return SetValue(WHERE, QBATOM_UINT64, v); }                \
  HRESULT SetRangeI64(__VA_ARGS__, int64_t a, int64_t b) override { return SetRange(WHERE, QBATOM_RANGE_INT64, a, b); } \
  HRESULT SetI64(__VA_ARGS__, int64_t v) override { return SetValue(WHERE, QBATOM_INT64, v); }                  \
  HRESULT SetRangeU32(__VA_ARGS__, uint32_t a, uint32_t b) override {                                           \
    return SetRange(WHERE, QBATOM_RANGE_UINT32, a, b);                                                          \
  }                                                                                                             \
  HRESULT SetU32(__VA_ARGS__, uint32_t v) override { return SetValue(WHERE, QBATOM_UINT32, v); }                \
  HRESULT SetRangeI32(__VA_ARGS__, int32_t a, int32_t b) override { return SetRange(WHERE, QBATOM_RANGE_INT32, a, b); } \
  HRESULT SetI32(__VA_ARGS__, int32_t v) override { return SetValue(WHERE, QBATOM_INT32, v); }                  \
  HRESULT SetRangeU16(__VA_ARGS__, uint16_t a, uint16_t b) override {                                           \
    return SetRange(WHERE, QBATOM_RANGE_UINT16, a, b);                                                          \
  }                                                                                                             \
  HRESULT SetU16(__VA_ARGS__, uint16_t v) override { return SetValue(WHERE, QBATOM_UINT16, v); }                \
  HRESULT SetRangeI16(__VA_ARGS__, int16_t a, int16_t b) override { return SetRange(WHERE, QBATOM_RANGE_INT16, a, b); } \
  HRESULT SetI16(__VA_ARGS__, int16_t v) override { return SetValue(WHERE, QBATOM_INT16, v); }                  \
  HRESULT SetRangeU8(__VA_ARGS__, uint8_t a, uint8_t b) override { return SetRange(WHERE, QBATOM_RANGE_UINT8, a, b); } \
  HRESULT SetU8(__VA_ARGS__, uint8_t v) override { return SetValue(WHERE, QBATOM_UINT8, v); }                   \
  HRESULT SetRangeI8(__VA_ARGS__, int8_t a, int8_t b) override { return SetRange(WHERE, QBATOM_RANGE_INT8, a, b); } \
  HRESULT SetI8(__VA_ARGS__, int8_t v) override { return SetValue(WHERE, QBATOM_INT8, v); }                     \
  HRESULT SetWideString(__VA_ARGS__, const WCHAR* v) override { return SetText(WHERE, v); }                     \
  HRESULT SetString(__VA_ARGS__, const char* v) override { return SetText(WHERE, v); }

// Wraps one attached IQBPropertySet and turns its untyped type-buffer-length interface into typed
// calls. The public overrides hold almost no logic: each builds a Where from its name, atom or
// position and hands it to a private worker. Adding an addressing form therefore means a new Where
// factory, and adding a value type means new macro lines.
class CQBPropertySetCast final : public IQBPropertySetCast, public RefCounted {
 public:
  // Where a typed operation reads or writes: (index, atom) or (index,
  // position); `error` is set when a name could not be interned.
  struct Where {
    // Selects how key is read: true means a position for GetPropAt, false an atom for GetProp.
    bool atPosition;
    uint32_t index;
    int32_t key;  // the atom, or the position
    // Zero when the address is usable. The factories return a Where by value and have no other way
    // to report failure, so a worker has to look at this before it uses key.
    HRESULT error;
  };
  // Cannot fail, so error is 0. The atom is taken as given; whether the set holds such a property
  // is found out by the later read or write.
  static Where ByAtom(uint32_t index, QBAtom atom) { return {false, index, atom, 0}; }
  // Turns the name into an atom first. The overrides call this while building the argument of a
  // worker, so a failure travels inside the Where instead of ending the override early.
  static Where ByName(uint32_t index, const char* name);
  // The position shares the signed key field with atoms, hence the cast. Code that reads it back
  // for a positional call has to cast it to uint32_t again, and atPosition is what tells it to do
  // so.
  static Where ByPosition(uint32_t index, uint32_t position) {
    return {true, index, static_cast<int32_t>(position), 0};
  }

  CQBPropertySetCast();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  // Both bases offer AddRef and Release. The qualified call reaches the counter in RefCounted; an
  // unqualified one would resolve to this override and recurse without end.
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  HRESULT Attach(IQBPropertySet* set) override;
  // Detaching is attaching null, so Attach has to accept a null set and any cleanup of the
  // previous set belongs there.
  HRESULT Detach() override { return Attach(nullptr); }

  // Overloads without an index address index 0, the first value of a property. The two expansions
  // yield the same method names and differ in the addressing parameter, const char* against
  // QBAtom.
  QB_CAST_GETTER_IMPLS(QB_CAST_GET, ByName(0, name), const char* name)
  QB_CAST_GETTER_IMPLS(QB_CAST_GET, ByAtom(0, atom), QBAtom atom)
  HRESULT GetPointer(const char* name, void** v) override { return GetPointerValue(ByName(0, name), v); }
  HRESULT GetPointer(QBAtom atom, void** v) override { return GetPointerValue(ByAtom(0, atom), v); }
  // The interface puts the type out pointer ahead of the address, while the worker takes the
  // address first. The forwarding methods below only reorder arguments, so keep both orders in
  // mind when editing them.
  HRESULT GetRaw(int32_t* type, const char* name, void* buffer, uint32_t* length) override {
    return GetRawValue(ByName(0, name), type, buffer, length);
  }
  HRESULT GetRaw(int32_t* type, QBAtom atom, void* buffer, uint32_t* length) override {
    return GetRawValue(ByAtom(0, atom), type, buffer, length);
  }
  // The same getters for a chosen value of a multi-valued property; index passes unchanged into
  // the Where.
  QB_CAST_GETTER_IMPLS(QB_CAST_GET, ByName(index, name), uint32_t index, const char* name)
  QB_CAST_GETTER_IMPLS(QB_CAST_GET, ByAtom(index, atom), uint32_t index, QBAtom atom)
  HRESULT GetPointer(uint32_t index, const char* name, void** v) override {
    return GetPointerValue(ByName(index, name), v);
  }
  HRESULT GetPointer(uint32_t index, QBAtom atom, void** v) override { return GetPointerValue(ByAtom(index, atom), v); }
  HRESULT GetRaw(int32_t* type, uint32_t index, const char* name, void* buffer, uint32_t* length) override {
    return GetRawValue(ByName(index, name), type, buffer, length);
  }
  HRESULT GetRaw(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) override {
    return GetRawValue(ByAtom(index, atom), type, buffer, length);
  }

  // The short forms pass 0 for the reserved argument and share the implementation of the
  // two-argument overloads.
  HRESULT Assign(const WCHAR* text) override { return Assign(0u, text); }
  HRESULT Assign(const char* text) override { return Assign(0u, text); }
  // Setters without an index write to index 0, matching the getters without one.
  QB_CAST_SETTER_IMPLS(ByName(0, name), const char* name)
  QB_CAST_SETTER_IMPLS(ByAtom(0, atom), QBAtom atom)
  HRESULT SetPointer(const char* name, void* v) override { return SetPointerValue(ByName(0, name), v); }
  HRESULT SetPointer(QBAtom atom, void* v) override { return SetPointerValue(ByAtom(0, atom), v); }
  HRESULT SetRaw(int32_t type, const char* name, const void* data, uint32_t length) override {
    return SetRawValue(ByName(0, name), type, data, length);
  }
  HRESULT SetRaw(int32_t type, QBAtom atom, const void* data, uint32_t length) override {
    return SetRawValue(ByAtom(0, atom), type, data, length);
  }
  HRESULT Assign(uint32_t reserved, const WCHAR* text) override;
  HRESULT Assign(uint32_t reserved, const char* text) override;
  QB_CAST_SETTER_IMPLS(ByName(index, name), uint32_t index, const char* name)
  QB_CAST_SETTER_IMPLS(ByAtom(index, atom), uint32_t index, QBAtom atom)
  HRESULT SetPointer(uint32_t index, const char* name, void* v) override {
    return SetPointerValue(ByName(index, name), v);
  }
  HRESULT SetPointer(uint32_t index, QBAtom atom, void* v) override { return SetPointerValue(ByAtom(index, atom), v); }
  HRESULT SetRaw(int32_t type, uint32_t index, const char* name, const void* data, uint32_t length) override {
    return SetRawValue(ByName(index, name), type, data, length);
  }
  HRESULT SetRaw(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) override {
    return SetRawValue(ByAtom(index, atom), type, data, length);
  }

  // Positional getters carry names of their own, such as GetPointerAt and GetRawAt. A position is
  // an integer just as an atom is, so sharing the plain names would make a call with an integer
  // literal hard to tell apart.
  QB_CAST_GETTER_IMPLS(QB_CAST_GET_AT, ByPosition(0, position), uint32_t position)
  HRESULT GetPointerAt(uint32_t position, void** v) override { return GetPointerValue(ByPosition(0, position), v); }
  HRESULT GetRawAt(int32_t* type, uint32_t position, void* buffer, uint32_t* length) override {
    return GetRawValue(ByPosition(0, position), type, buffer, length);
  }
  // Here the index comes before the position, whereas IQBPropertySet::GetPropAt takes the position
  // first. Both are uint32_t, so swapping them compiles without complaint and reads a different
  // value.
  QB_CAST_GETTER_IMPLS(QB_CAST_GET_AT, ByPosition(index, position), uint32_t index, uint32_t position)
  HRESULT GetPointerAt(uint32_t index, uint32_t position, void** v) override {
    return GetPointerValue(ByPosition(index, position), v);
  }
  HRESULT GetRawAt(int32_t* type, uint32_t index, uint32_t position, void* buffer, uint32_t* length) override {
    return GetRawValue(ByPosition(index, position), type, buffer, length);
  }
  HRESULT GetCount(int32_t* count) override;
  HRESULT GetEntryCount(uint32_t position, uint32_t* count) override;

  HRESULT Load(IQBXML* input) override;
  HRESULT Save(IQBXML* output, const WCHAR* name) override;
  HRESULT SaveDTD(IQBXML* output) override;

 private:
  // Private, so that the object cannot live on the stack or be deleted from outside; its life ends
  // through the reference count.
  ~CQBPropertySetCast() override;

  // Reads the addressed entry (GetProp or GetPropAt).
  HRESULT Read(const Where& w, int32_t* type, void* buffer, uint32_t* length);
  // Only declared here, although the inline overrides above call it for ten number types. A
  // definition or an explicit instantiation must be available for each of them, or the program
  // does not link.
  template <typename T>
  HRESULT GetNumber(const Where& w, T* out);
  // Takes two out pointers of one type, since both bounds of a range share a single value type.
  template <typename T>
  HRESULT GetRange(const Where& w, T* minimum, T* maximum);
  // Char is char or WCHAR, chosen by the out pointer of GetString or GetWideString.
  template <typename Char>
  HRESULT GetText(const Where& w, Char** out);
  HRESULT GetDefinition(const Where& w, QBPropertyDefinition* definition);
  HRESULT GetPointerValue(const Where& w, void** out);
  HRESULT GetRawValue(const Where& w, int32_t* type, void* buffer, uint32_t* length);

  // Passes the address of its own by-value parameter, so the data pointer is valid only for the
  // duration of SetRawValue. The length is sizeof(T): a double gives 8 bytes, an int8_t gives 1.
  template <typename T>
  HRESULT SetValue(const Where& w, int32_t type, T value) {
    return SetRawValue(w, type, &value, sizeof(value));
  }
  template <typename T>
  HRESULT SetRange(const Where& w, int32_t type, T minimum, T maximum) {
    // A range is stored as two adjacent values, minimum first. For float that is one block of 8
    // bytes. The bounds are not compared or swapped here.
    T pair[2] = {minimum, maximum};
    return SetRawValue(w, type, pair, sizeof(pair));
  }
  template <typename Char>
  HRESULT SetText(const Where& w, const Char* text);
  // Stores the pointer value itself, sizeof(void*) bytes of it, not the memory it points to. The
  // address of the parameter is passed for that reason.
  HRESULT SetPointerValue(const Where& w, void* value) {
    return SetRawValue(w, QBATOM_POINTER, &value, sizeof(value));
  }
  // The common end of the number, range, pointer and raw setters, which makes it the one place
  // where they meet the attached set.
  HRESULT SetRawValue(const Where& w, int32_t type, const void* data, uint32_t length);
  template <typename Char>
  HRESULT AssignText(const Char* text);

  // The XML form (PropertySetCastXML.cpp).
  // The checks of Load (reading), Save and SaveDTD.
  HRESULT CheckCall(IQBXML* xml, bool reading) const;
  HRESULT SaveSet(IQBPropertySet* set, const WCHAR* name);
  HRESULT SaveEntry(IQBPropertySet* set, uint32_t position, uint32_t index, bool withItem, bool* written);
  HRESULT GrowBuffer(uint32_t needed);

  // The descriptor of a value type (DATA's for types without one), with a
  // small cache of the last types met.
  const QBType* DescriptorOf(int32_t type);

  // Starts out null, so an instance can exist with no set attached.
  IQBPropertySet* set_ = nullptr;
  IQBXML* xml_ = nullptr;  // the XML object of the current Load/Save call
  // Attribute lists of the writer, kept between elements (each is large).
  QBXMLAttributes setAttributes_;
  QBXMLAttributes entryAttributes_;
  QBXMLAttributes valueAttributes_;
  struct CachedType {
    int32_t type;
    const QBType* descriptor;
  };
  // Eight slots, zeroed at construction. An unused slot has a null descriptor, which distinguishes
  // it from a filled one even when the type is 0.
  CachedType types_[8] = {};
  // The work buffers belong to the object and not to a call, so they keep their capacity between
  // calls, and calls that overlap on one object would share their contents.
  std::vector<uint8_t> buffer_;
  std::vector<WCHAR> text_;
  std::vector<uint8_t> check_;  // a value parsed back from its text
  int32_t indent_ = 0;
  int32_t indentStep_ = 2;
};
