/*
 * Keeps the process-wide list of value-type descriptors and runs the conversions they share. A
 * descriptor enters the list in its constructor and leaves it in its destructor, and each access
 * to the list holds its mutex. Parse and Format check arguments and capacity and leave the
 * type-specific part to ParseSize, ParseValue and Text, which subclasses override.
 */
#include "studio/properties/ValueType.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/ResultCodes.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<QBType*> types;
};

Registry& TypeRegistry() {
  // Held by pointer and not deleted, so a descriptor destroyed during static destruction still
  // finds the list.
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

}  // namespace

QBType::QBType(QBTypeId typeId, const char* fixedDTD) : typeId_(typeId), fixedDTD_(fixedDTD) {
  Registry& r = TypeRegistry();
  std::lock_guard<std::mutex> hold(r.mutex);
  // Duplicate ids are accepted; Find then returns the earliest entry.
  r.types.push_back(this);
}

QBType::~QBType() {
  Registry& r = TypeRegistry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto it = std::find(r.types.begin(), r.types.end(), this);
  if (it != r.types.end()) r.types.erase(it);
}

QBType* QBType::Find(QBTypeId typeId) {
  Registry& r = TypeRegistry();
  std::lock_guard<std::mutex> hold(r.mutex);
  for (QBType* t : r.types) {
    if (t->typeId_ == typeId) return t;
  }
  return nullptr;
}

int32_t QBType::RegisteredCount() {
  Registry& r = TypeRegistry();
  std::lock_guard<std::mutex> hold(r.mutex);
  return static_cast<int32_t>(r.types.size());
}

int32_t QBType::Compare(const QBType* other) const {
  // A null descriptor ranks as id 0.
  QBTypeId o = other ? other->typeId_ : 0;
  return typeId_ < o ? -1 : (typeId_ > o ? 1 : 0);
}

std::string QBType::DefaultDTD() const {
  char name[QBATOM_NAME_BUFFER] = "";
  NameFromAtom(typeId_, name);
  return std::string("<!ELEMENT ") + name + " (#PCDATA)>";
}

HRESULT QBType::GetDTD(const char** text) {
  if (!text) return E_POINTER;
  // Built on the first request and unchanged afterwards, so the pointer handed out stays valid
  // while the descriptor lives.
  std::call_once(dtdOnce_, [this] { dtd_ = fixedDTD_ ? std::string(fixedDTD_) : DefaultDTD(); });
  *text = dtd_.c_str();
  return 0;
}

HRESULT QBType::GetAttributes(const void*, int32_t, QBXMLAttributes* attributes) const {
  if (attributes) attributes->Clear();
  return 0;
}

bool QBType::IsEmptyElement() const { return false; }

bool QBType::IsRawData() const { return false; }

HRESULT QBType::Parse(const WCHAR* text, void* value, int32_t* length, QBXMLAttributes* attributes) const {
  if (!length) return E_POINTER;
  if (!text) text = u"";
  int32_t size = 0;
  HRESULT hr = ParseSize(text, attributes, &size);
  // The capacity must be read before *length is overwritten with the size.
  int32_t capacity = *length;
  *length = size;
  if (hr < 0 || !value) return hr;
  if (capacity < size) return E_INVALIDARG;
  return ParseValue(text, value, size, attributes);
}

HRESULT QBType::Format(WCHAR* text, int32_t* length, const void* value, int32_t valueLength) const {
  if (!length) return E_POINTER;
  // Text gets a null value just with length 0; other null values and negative lengths give an
  // empty text.
  std::string narrow = (value || valueLength == 0) && valueLength >= 0 ? Text(value, valueLength) : std::string();
  int32_t capacity = *length;
  *length = static_cast<int32_t>(narrow.size());
  if (!text) return 0;
  if (capacity < *length) return E_INVALIDARG;
  // Widened through unsigned char, so 0xE9 becomes 0x00E9 and not 0xFFE9.
  for (size_t i = 0; i < narrow.size(); ++i) text[i] = static_cast<unsigned char>(narrow[i]);
  text[narrow.size()] = 0;
  return 0;
}

HRESULT QBType::CopyIn(const void* source, int32_t length, void* destination, int32_t* outLength) const {
  if (destination && source && length > 0) std::memcpy(destination, source, static_cast<size_t>(length));
  // The length is reported even when nothing was copied.
  if (outLength) *outLength = length;
  return 0;
}

HRESULT QBType::CopyOut(void* destination, int32_t* outLength, const void* source, int32_t length) const {
  return CopyIn(source, length, destination, outLength);
}

int32_t QBType::GetFieldCount() const { return 0; }

const QBStructField* QBType::GetField(int32_t) const { return nullptr; }

std::string QBType::Text(const void*, int32_t) const { return std::string(); }

HRESULT QBType::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 0;
  return 0;
}

HRESULT QBType::ParseValue(const WCHAR*, void*, int32_t, QBXMLAttributes*) const { return 0; }
