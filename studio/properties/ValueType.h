// Value-type descriptors: one QBType per value-type id, in one process-wide
// registry. A descriptor knows a value's text form, XML attributes and DTD
// line; structure types also carry their field table.
#pragma once

#include <mutex>
#include <string>

#include "platform/win32/Types.h"
#include "studio/properties/Atom.h"
#include "studio/properties/XMLAttributes.h"

// Value-type ids are the predefined atoms (QBATOM_INT32 is 16, ...); a
// structure type's id is the atom of its name.
using QBTypeId = int32_t;

// Result codes of the value-type facility.
constexpr HRESULT QBTYPE_E_NO_WIDTH_NAME = static_cast<HRESULT>(0xC66B0002);
constexpr HRESULT QBTYPE_E_FLOAT_LENGTH = static_cast<HRESULT>(0xC66B0003);
constexpr HRESULT QBTYPE_E_BAD_TYPE_ATTRIBUTE = static_cast<HRESULT>(0xC66B0004);

// One field of a structure type.
struct QBStructField {
  int32_t typeId;
  int32_t atom;  // filled from name when the structure type is made
  const char* name;
  int32_t offset;
  int32_t size;
};

class QBType {
 public:
  // Stores the id and appends the descriptor to the registry. A fixed DTD
  // fragment replaces the default one.
  explicit QBType(QBTypeId typeId, const char* fixedDTD = nullptr);
  QBType(const QBType&) = delete;
  QBType& operator=(const QBType&) = delete;
  virtual ~QBType();

  // Signed comparison of the type ids: -1, 0 or 1.
  virtual int32_t Compare(const QBType* other) const;
  // The DTD fragment of the type (owned by the descriptor).
  virtual HRESULT GetDTD(const char** text);
  // Empties the list, then adds what the XML form needs for this value (a
  // TYPE attribute when the stored width differs from the descriptor's own).
  virtual HRESULT GetAttributes(const void* value, int32_t length, QBXMLAttributes* attributes) const;
  virtual bool IsEmptyElement() const;
  // True for UNKNOWN, DATA and structure types (written as hex).
  virtual bool IsRawData() const;
  // Text to value. Always sets *length to the value's size in bytes. With a
  // null value it only reports the size; with a value, *length on entry is
  // the buffer's capacity, and a buffer smaller than the value fails with
  // E_INVALIDARG (nothing written). attributes may be null.
  virtual HRESULT Parse(const WCHAR* text, void* value, int32_t* length, QBXMLAttributes* attributes) const;
  // Value to text. Sets *length to the text's length without terminator. With
  // a null text only the length is reported; otherwise *length on entry is
  // the capacity in characters not counting the terminator (the buffer holds
  // *length + 1), and a smaller capacity fails with E_INVALIDARG.
  virtual HRESULT Format(WCHAR* text, int32_t* length, const void* value, int32_t valueLength) const;
  // Copies length bytes when the destination is given; reports the length.
  virtual HRESULT CopyIn(const void* source, int32_t length, void* destination, int32_t* outLength) const;
  virtual HRESULT CopyOut(void* destination, int32_t* outLength, const void* source, int32_t length) const;
  virtual int32_t GetFieldCount() const;
  virtual const QBStructField* GetField(int32_t index) const;

  // Parse and Format under the names the shell and authoring code use.
  HRESULT ParseText(const WCHAR* text, void* value, int32_t* length, QBXMLAttributes* attributes) const {
    return Parse(text, value, length, attributes);
  }
  HRESULT FormatText(WCHAR* text, int32_t* length, const void* value, int32_t valueLength) const {
    return Format(text, length, value, valueLength);
  }

  QBTypeId TypeId() const { return typeId_; }

  // The first registered descriptor of that id, or null.
  static QBType* Find(QBTypeId typeId);
  // Number of registered descriptors.
  static int32_t RegisteredCount();

 protected:
  // The value's text as narrow characters; Format widens it.
  virtual std::string Text(const void* value, int32_t valueLength) const;
  // The value's size for a parse, and the parse itself into `value` (which
  // holds that many bytes). Types with a fixed size only override Size.
  virtual HRESULT ParseSize(const WCHAR* text, QBXMLAttributes* attributes, int32_t* size) const;
  virtual HRESULT ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes* attributes) const;
  // "<!ELEMENT NAME (#PCDATA)>" with the type's own name.
  std::string DefaultDTD() const;

 private:
  QBTypeId typeId_;
  const char* fixedDTD_;
  std::once_flag dtdOnce_;
  std::string dtd_;
};
