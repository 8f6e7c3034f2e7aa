// The built-in value-type descriptors (QBType_*), one class per type id.
#pragma once

#include "studio/properties/ValueType.h"

// Raw bytes, written as two hex digits and a blank per byte.
class QBType_UNKNOWN : public QBType {
 public:
  // No fixed DTD is given, so GetDTD builds the default line from the atom's name.
  QBType_UNKNOWN() : QBType(QBATOM_UNKNOWN) {}
  bool IsRawData() const override { return true; }
  // Replaces the whole parse instead of the two hooks, since the byte count is known only after
  // scanning the text. One loop serves both the size query and the actual read.
  HRESULT Parse(const WCHAR* text, void* value, int32_t* length, QBXMLAttributes* attributes) const override;

 protected:
  using QBType::QBType;
  // Expects a length that is not negative, which QBType::Format checks before calling.
  std::string Text(const void* value, int32_t valueLength) const override;
};

// The same hex form as UNKNOWN under another id. The constructor taking an id comes from QBType
// through the using-declaration in the base.
class QBType_DATA : public QBType_UNKNOWN {
 public:
  QBType_DATA() : QBType_UNKNOWN(QBATOM_DATA) {}
};

// The value is a 4-byte atom and the text is the atom's name, so both directions go through the
// atom functions.
class QBType_ATOM : public QBType {
 public:
  QBType_ATOM() : QBType(QBATOM_ATOM) {}

 protected:
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Stores whatever atom the cache returns for the name and reports success in each case.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// TRUE (7) or FALSE (8) as a 4-byte atom.
class QBType_BOOLEAN : public QBType {
 public:
  QBType_BOOLEAN() : QBType(QBATOM_BOOLEAN) {}

 protected:
  std::string Text(const void* value, int32_t valueLength) const override;
  // Fixed at 4 bytes, the size of the atom that stands for the truth value.
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Base of the numeric families: the descriptor's own width name ("int32",
// "float64", ...) and the width a TYPE attribute or that name selects.
class QBType_Numeric : public QBType {
 public:
  // For ranges this names the width of one number and not of the pair. Parsing reads the width
  // from its digits and GetAttributes compares against it, so the spelling has to match what
  // WidthName returns.
  virtual const char* GetTypeAttribute() const { return ownWidth_; }
  // Fails when WidthName knows no name for the length, even if attributes is null, so it also
  // serves as a length check.
  HRESULT GetAttributes(const void* value, int32_t length, QBXMLAttributes* attributes) const override;

 protected:
  // Both strings are kept as pointers and not copied, so they must outlive the descriptor; the
  // types here pass literals.
  QBType_Numeric(QBTypeId id, const char* ownWidth, const char* dtd) : QBType(id, dtd), ownWidth_(ownWidth) {}
  // The width name of a value of `length` bytes, or null.
  virtual const char* WidthName(int32_t length) const = 0;
  // Lets a family report its own code for a length it cannot name; the float types do so.
  virtual HRESULT LengthError() const { return QBTYPE_E_NO_WIDTH_NAME; }

 private:
  const char* ownWidth_;
};

// Signed integers of 1, 2, 4 or 8 bytes.
class QBType_INTEGER : public QBType_Numeric {
 public:
  // The default in the DTD and the own width name must agree: both say int32, the width assumed
  // when no attribute is present.
  QBType_INTEGER() : QBType_INTEGER(QBATOM_INTEGER, "int32", "<!ELEMENT integer (#PCDATA)><!ATTLIST integer type CDATA 'int32'>") {}

 protected:
  QBType_INTEGER(QBTypeId id, const char* ownWidth, const char* dtd) : QBType_Numeric(id, ownWidth, dtd) {}
  // Returns null for lengths other than 1, 2, 4 and 8, which GetAttributes turns into an error.
  const char* WidthName(int32_t length) const override;
  std::string Text(const void* value, int32_t valueLength) const override;
  // The text plays no part in the size; the TYPE attribute or the own name decides it.
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Makes a type that differs from QBType_INTEGER in id, own width and DTD. The own width is a
// default and not a limit: an INT8 type given the attribute "int32" parses to 4 bytes.
#define PLV_INTEGER_TYPE(NAME, ID, WIDTH, DTD) \
  class NAME : public QBType_INTEGER {         \
   public:                                     \
    NAME() : QBType_INTEGER(ID, WIDTH, DTD) {} \
  };
// The WIDTH argument and the default inside the DTD text have to change together, because the
// first decides when the attribute is left out.
PLV_INTEGER_TYPE(QBType_INT8, QBATOM_INT8, "int8", "<!ELEMENT int8 (#PCDATA)><!ATTLIST int8 type CDATA 'int8'>")
PLV_INTEGER_TYPE(QBType_INT16, QBATOM_INT16, "int16", "<!ELEMENT int16 (#PCDATA)><!ATTLIST int16 type CDATA 'int16'>")
PLV_INTEGER_TYPE(QBType_INT32, QBATOM_INT32, "int32", "<!ELEMENT int32 (#PCDATA)><!ATTLIST int32 type CDATA 'int32'>")
PLV_INTEGER_TYPE(QBType_INT64, QBATOM_INT64, "int64", "<!ELEMENT int64 (#PCDATA)><!ATTLIST int64 type CDATA 'int64'>")
#undef PLV_INTEGER_TYPE

// Unsigned integers of 1, 2, 4 or 8 bytes.
class QBType_UNSIGNED : public QBType_Numeric {
 public:
  QBType_UNSIGNED() : QBType_UNSIGNED(QBATOM_UNSIGNED, "uint32", "<!ELEMENT unsigned (#PCDATA)><!ATTLIST unsigned type CDATA 'uint32'>") {}

 protected:
  // For the fixed-width types made below, which pass their own id, width name and DTD.
  QBType_UNSIGNED(QBTypeId id, const char* ownWidth, const char* dtd) : QBType_Numeric(id, ownWidth, dtd) {}
  const char* WidthName(int32_t length) const override;
  // Loads the bytes as unsigned, so a single byte FF reads as 255, where the signed family gives
  // -1.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Widths 4 and 8 use the unsigned conversions; 1 and 2 use the signed 32-bit one and keep the
  // low bits.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Same scheme as the signed macro, with the unsigned base class and so the "uint" width names.
#define PLV_UNSIGNED_TYPE(NAME, ID, WIDTH, DTD) \
  class NAME : public QBType_UNSIGNED {         \
   public:                                      \
    NAME() : QBType_UNSIGNED(ID, WIDTH, DTD) {} \
  };
PLV_UNSIGNED_TYPE(QBType_UINT8, QBATOM_UINT8, "uint8", "<!ELEMENT uint8 (#PCDATA)><!ATTLIST uint8 type CDATA 'uint8'>")
PLV_UNSIGNED_TYPE(QBType_UINT16, QBATOM_UINT16, "uint16", "<!ELEMENT uint16 (#PCDATA)><!ATTLIST uint16 type CDATA 'uint16'>")
PLV_UNSIGNED_TYPE(QBType_UINT32, QBATOM_UINT32, "uint32", "<!ELEMENT uint32 (#PCDATA)><!ATTLIST uint32 type CDATA 'uint32'>")
PLV_UNSIGNED_TYPE(QBType_UINT64, QBATOM_UINT64, "uint64", "<!ELEMENT uint64 (#PCDATA)><!ATTLIST uint64 type CDATA 'uint64'>")
// A resource string id.
PLV_UNSIGNED_TYPE(QBType_RSCSTRING, QBATOM_RSCSTRING, "uint32",
                  "<!ELEMENT rscstring (#PCDATA)><!ATTLIST rscstring type CDATA 'uint32'>")
#undef PLV_UNSIGNED_TYPE

// A float (4 bytes) or a double (8 bytes).
class QBType_FLOAT : public QBType_Numeric {
 public:
  // The generic float defaults to 8 bytes, where the generic integers default to 4.
  QBType_FLOAT() : QBType_FLOAT(QBATOM_FLOAT, "float64", "<!ELEMENT float (#PCDATA)><!ATTLIST float type CDATA 'float64'>") {}

 protected:
  QBType_FLOAT(QBTypeId id, const char* ownWidth, const char* dtd) : QBType_Numeric(id, ownWidth, dtd) {}
  const char* WidthName(int32_t length) const override;
  // Reported by GetAttributes for a length other than 4 or 8.
  HRESULT LengthError() const override { return QBTYPE_E_FLOAT_LENGTH; }
  // Written with 20 significant digits, which show the stored binary value: a 4-byte 0.1 reads
  // 0.10000000149011611938.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Defaults to 4 bytes, so an 8-byte value gets a TYPE attribute of "float64".
class QBType_FLOAT32 : public QBType_FLOAT {
 public:
  QBType_FLOAT32() : QBType_FLOAT(QBATOM_FLOAT32, "float32", "<!ELEMENT float32 (#PCDATA)><!ATTLIST float32 type CDATA 'float32'>") {}
};

// Has the same default width as QBType_FLOAT and differs in its id and DTD.
class QBType_FLOAT64 : public QBType_FLOAT {
 public:
  QBType_FLOAT64() : QBType_FLOAT(QBATOM_FLOAT64, "float64", "<!ELEMENT float64 (#PCDATA)><!ATTLIST float64 type CDATA 'float64'>") {}
};

// Pairs of integers, "[first, last]".
class QBType_RANGE_INTEGER : public QBType_Numeric {
 public:
  // The own name "int32" describes one end of the range, so a value takes 8 bytes by default.
  QBType_RANGE_INTEGER()
      : QBType_RANGE_INTEGER(QBATOM_RANGE_INTEGER, "int32",
                             "<!ELEMENT range_integer (#PCDATA)><!ATTLIST range_integer type CDATA 'int32'>", true) {}

 protected:
  // isSigned must fit the own width name. With "uint32" and true, WidthName would answer "int32"
  // for 8 bytes, and GetAttributes would add an attribute to values of the default width.
  QBType_RANGE_INTEGER(QBTypeId id, const char* ownWidth, const char* dtd, bool isSigned)
      : QBType_Numeric(id, ownWidth, dtd), signed_(isSigned) {}
  // Takes the length of the pair, so 2, 4, 8 and 16 are the lengths that have a name.
  const char* WidthName(int32_t length) const override;
  // Gives the form "[1, 5]", or an empty text for a length that is not a pair of known width.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Brackets, commas, blanks and tabs are all skipped as separators, so "1 5" parses like "[1,
  // 5]".
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;

 private:
  // Selects the width names as well as the conversions used for both halves.
  bool signed_;
};

// Adds no behaviour of its own: the false passed to the base makes the shared code use unsigned
// names and conversions.
class QBType_RANGE_UNSIGNED : public QBType_RANGE_INTEGER {
 public:
  QBType_RANGE_UNSIGNED()
      : QBType_RANGE_INTEGER(QBATOM_RANGE_UNSIGNED, "uint32",
                             "<!ELEMENT range_unsigned (#PCDATA)><!ATTLIST range_unsigned type CDATA 'uint32'>", false) {}

 protected:
  using QBType_RANGE_INTEGER::QBType_RANGE_INTEGER;
};

// BASE sets the place in the class tree, but SIGNED alone decides how numbers are read and
// written, so the two arguments must agree.
#define PLV_RANGE_TYPE(NAME, BASE, ID, WIDTH, DTD, SIGNED) \
  class NAME : public BASE {                               \
   public:                                                 \
    NAME() : BASE(ID, WIDTH, DTD, SIGNED) {}               \
  };
// WIDTH is the width of one end: this type's values take 2 bytes and those of the int64 range 16.
PLV_RANGE_TYPE(QBType_RANGE_INT8, QBType_RANGE_INTEGER, QBATOM_RANGE_INT8, "int8",
               "<!ELEMENT range_int8 (#PCDATA)><!ATTLIST range_int8 type CDATA 'int8'>", true)
PLV_RANGE_TYPE(QBType_RANGE_INT16, QBType_RANGE_INTEGER, QBATOM_RANGE_INT16, "int16",
               "<!ELEMENT range_int16 (#PCDATA)><!ATTLIST range_int16 type CDATA 'int16'>", true)
PLV_RANGE_TYPE(QBType_RANGE_INT32, QBType_RANGE_INTEGER, QBATOM_RANGE_INT32, "int32",
               "<!ELEMENT range_int32 (#PCDATA)><!ATTLIST range_int32 type CDATA 'int32'>", true)
PLV_RANGE_TYPE(QBType_RANGE_INT64, QBType_RANGE_INTEGER, QBATOM_RANGE_INT64, "int64",
               "<!ELEMENT range_int64 (#PCDATA)><!ATTLIST range_int64 type CDATA 'int64'>", true)
PLV_RANGE_TYPE(QBType_RANGE_UINT8, QBType_RANGE_UNSIGNED, QBATOM_RANGE_UINT8, "uint8",
               "<!ELEMENT range_uint8 (#PCDATA)><!ATTLIST range_uint8 type CDATA 'uint8'>", false)
PLV_RANGE_TYPE(QBType_RANGE_UINT16, QBType_RANGE_UNSIGNED, QBATOM_RANGE_UINT16, "uint16",
               "<!ELEMENT range_uint16 (#PCDATA)><!ATTLIST range_uint16 type CDATA 'uint16'>", false)
PLV_RANGE_TYPE(QBType_RANGE_UINT32, QBType_RANGE_UNSIGNED, QBATOM_RANGE_UINT32, "uint32",
               "<!ELEMENT range_uint32 (#PCDATA)><!ATTLIST range_uint32 type CDATA 'uint32'>", false)
PLV_RANGE_TYPE(QBType_RANGE_UINT64, QBType_RANGE_UNSIGNED, QBATOM_RANGE_UINT64, "uint64",
               "<!ELEMENT range_uint64 (#PCDATA)><!ATTLIST range_uint64 type CDATA 'uint64'>", false)
#undef PLV_RANGE_TYPE

// Narrow characters without a terminator.
class QBType_STRING : public QBType {
 public:
  QBType_STRING() : QBType(QBATOM_STRING) {}

 protected:
  using QBType::QBType;
  std::string Text(const void* value, int32_t valueLength) const override;
  // One byte per UTF-16 unit of the text, with no room for a terminator.
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Narrows by dropping the high byte, so it is not a UTF-8 conversion.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Behaves as QBType_STRING in both directions; its id and fixed DTD set it apart.
class QBType_NAME : public QBType_STRING {
 public:
  QBType_NAME() : QBType_STRING(QBATOM_NAME, "<!ELEMENT name (#PCDATA)>") {}
};

// UTF-16 characters. Values are stored as written, with or without a
// terminator; the text form ends at the first zero character.
class QBType_WCSTRING : public QBType {
 public:
  QBType_WCSTRING() : QBType(QBATOM_WCSTRING) {}
  // Overridden because the base builds its text from narrow characters, which would lose the high
  // byte of each UTF-16 unit. It keeps the base's rules for length and capacity.
  HRESULT Format(WCHAR* text, int32_t* length, const void* value, int32_t valueLength) const override;

 protected:
  // Two bytes per character, terminator not counted: "abc" needs 6 bytes.
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// An in-process pointer (sizeof(void*) bytes). Text never yields a pointer:
// a parse gives null.
class QBType_POINTER : public QBType {
 public:
  QBType_POINTER() : QBType(QBATOM_POINTER) {}

 protected:
  // Accepts values of 4 or 8 bytes whatever the size of a pointer here, and writes at least eight
  // digits.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Fills the value with zero bytes for any text and reports success.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Bytes blue, green, red, alpha; text "#AARRGGBB".
class QBType_ARGB32 : public QBType {
 public:
  QBType_ARGB32() : QBType(QBATOM_ARGB32) {}

 protected:
  // Writes the last byte first, so the bytes 33 66 99 FF become "#FF996633".
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Reads the digits at fixed positions after the first character; anything beyond the ninth is
  // ignored.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Bytes blue, green, red; text "#RRGGBB".
class QBType_RGB24 : public QBType {
 public:
  QBType_RGB24() : QBType(QBATOM_RGB24) {}

 protected:
  // Uses the first three bytes and ignores any that follow; fewer than three give an empty text.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Floats in parentheses: 4 for QUATERNION and VECTOR4, 3 and 2 for the others.
class QBType_QUATERNION : public QBType {
 public:
  // Passing null as the DTD selects the default line, while the vector types below bring their
  // own.
  QBType_QUATERNION() : QBType_QUATERNION(QBATOM_QUATERNION, 4, nullptr) {}
  int32_t ComponentCount() const { return components_; }

 protected:
  // components must not exceed 4, because ParseValue collects the floats in an array of that size.
  QBType_QUATERNION(QBTypeId id, int32_t components, const char* dtd) : QBType(id, dtd), components_(components) {}
  // A value shorter than the components need gives an empty text and not a partial one.
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Missing numbers become 0, and numbers beyond the component count are ignored.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;

 private:
  // Sets the size in bytes, four per component, and the number of floats in the text.
  int32_t components_;
};

// Laid out and written like a quaternion, 16 bytes, under its own id.
class QBType_VECTOR4 : public QBType_QUATERNION {
 public:
  QBType_VECTOR4() : QBType_QUATERNION(QBATOM_VECTOR4, 4, "<!ELEMENT vector4 (#PCDATA)>") {}
};
// Three floats, 12 bytes in all.
class QBType_VECTOR3 : public QBType_QUATERNION {
 public:
  QBType_VECTOR3() : QBType_QUATERNION(QBATOM_VECTOR3, 3, "<!ELEMENT vector3 (#PCDATA)>") {}
};
// Two floats, 8 bytes in all.
class QBType_VECTOR2 : public QBType_QUATERNION {
 public:
  QBType_VECTOR2() : QBType_QUATERNION(QBATOM_VECTOR2, 2, "<!ELEMENT vector2 (#PCDATA)>") {}
};

// Row-by-row float matrices, "((a, b, c), (d, e, f), (g, h, i))".
class QBType_MATRIX33 : public QBType {
 public:
  QBType_MATRIX33() : QBType_MATRIX33(QBATOM_MATRIX33, 3) {}

 protected:
  // rows is also the column count. It must not exceed 4, because ParseValue collects the floats in
  // an array of 16.
  QBType_MATRIX33(QBTypeId id, int32_t rows) : QBType(id), rows_(rows) {}
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Parentheses count as plain separators, so a flat list of numbers is accepted as well as nested
  // rows.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;

 private:
  // Gives the value's size as rows_ * rows_ * 4: 36 bytes for 3 rows and 64 for 4.
  int32_t rows_;
};

// Shares all the matrix code; the row count of 4 is what changes the size and the text.
class QBType_MATRIX44 : public QBType_MATRIX33 {
 public:
  QBType_MATRIX44() : QBType_MATRIX33(QBATOM_MATRIX44, 4) {}
};

// A system GUID; text in the 38-character braced form only.
class QBType_GUID : public QBType {
 public:
  QBType_GUID() : QBType(QBATOM_GUID, "<!ELEMENT guid (#PCDATA)>") {}

 protected:
  std::string Text(const void* value, int32_t valueLength) const override;
  HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const override;
  // Fails with E_INVALIDARG on a text that is not a GUID, where most of the other types accept any
  // text.
  HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const override;
};

// Creates the built-in descriptors once, in their fixed order; later calls do
// nothing.
void RegisterValueTypes();
