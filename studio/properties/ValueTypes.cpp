/*
 * Implements the text forms of the built-in value types and creates their descriptors. For a
 * parse, the base class asks ParseSize for the byte count, checks the buffer and then calls
 * ParseValue; for output, Text builds narrow characters that the base widens. Raw bytes replace
 * the whole parse and UTF-16 strings the whole format, because those steps do not suit them.
 * Integer, range and float types take their width from a TYPE attribute or else from their own
 * width name. RegisterValueTypes has to run before a lookup can find these types.
 */
#include "studio/properties/ValueTypes.h"

#include <cstring>
#include <mutex>

#include "platform/com/Guid.h"
#include "platform/win32/ResultCodes.h"
#include "studio/properties/AtomNameCache.h"
#include "studio/properties/ValueText.h"

using namespace valuetext;

namespace {

// Value pointers carry no alignment promise, so reads go through memcpy instead of a cast pointer.
// T must be trivially copyable.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The counterpart of Load: writes sizeof(T) bytes at any address, so the caller has to have
// checked the capacity.
template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Counts UTF-16 units up to the terminator. The text must not be null; QBType::Parse replaces null
// with an empty text before the hooks run.
size_t TextLength(const WCHAR* t) {
  size_t n = 0;
  while (t[n]) ++n;
  return n;
}

// Folds just A to Z, independent of the locale. Both texts have to end together, so "int8" does
// not match "int80".
bool EqualsNoCase(const WCHAR* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    WCHAR x = (*a >= u'A' && *a <= u'Z') ? static_cast<WCHAR>(*a - u'A' + u'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    // The cast keeps a narrow character above 127 from turning negative before the comparison.
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return *a == 0 && *b == 0;
}

// Width in bytes from a TYPE attribute ("int8" ... "int64", or with a "u"
// prefix), scaled by `scale` (1 for single values, 2 for pairs); 0 when the
// text names no width of that family.
int32_t WidthFromName(const WCHAR* name, bool isUnsigned, int32_t scale) {
  // The name tables and widths share one index, so their order must stay the same. With scale 2,
  // "int16" is found at index 1 and gives 2 * 2 = 4 bytes.
  static const char* const kSigned[] = {"int8", "int16", "int32", "int64"};
  static const char* const kUnsigned[] = {"uint8", "uint16", "uint32", "uint64"};
  const int32_t widths[] = {1, 2, 4, 8};
  for (int i = 0; i < 4; ++i) {
    if (EqualsNoCase(name, isUnsigned ? kUnsigned[i] : kSigned[i])) return widths[i] * scale;
  }
  return 0;
}

// Width in bytes from an own width name such as "int32" or "uint16".
int32_t WidthFromOwn(const char* own) {
  // For "uint16" this skips the letters, reads 16 bits and returns 2. A name without digits gives
  // 0.
  const char* digits = own;
  while (*digits && (*digits < '0' || *digits > '9')) ++digits;
  int32_t bits = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) bits = bits * 10 + (*digits - '0');
  return bits / 8;
}

// A TYPE attribute wins over the descriptor's own width name. It must be of the same signedness:
// "uint8" on a signed type gives width 0 and QBTYPE_E_BAD_TYPE_ATTRIBUTE. Ranges pass scale 2, so
// an own name of "int32" means 8 bytes in all.
HRESULT IntegerWidth(const QBType_Numeric* type, QBXMLAttributes* attributes, bool isUnsigned, int32_t scale,
                     int32_t* width) {
  const WCHAR* attr = attributes ? attributes->Get("TYPE") : nullptr;
  if (attr) {
    *width = WidthFromName(attr, isUnsigned, scale);
    return *width ? 0 : QBTYPE_E_BAD_TYPE_ATTRIBUTE;
  }
  *width = WidthFromOwn(type->GetTypeAttribute()) * scale;
  return 0;
}

// Parses one integer and writes exactly `width` bytes. A width other than 1, 2, 4 or 8 writes
// nothing and leaves *end as the caller set it.
void StoreInteger(void* value, int32_t width, const WCHAR* text, bool isUnsigned, const WCHAR** end) {
  switch (width) {
    case 8:
      if (isUnsigned) {
        Store<uint64_t>(value, ToUInt64(text, end));
      } else {
        Store<int64_t>(value, ToInt64(text, end));
      }
      return;
    case 4:
      if (isUnsigned) {
        Store<uint32_t>(value, ToUInt32(text, end));
      } else {
        Store<int32_t>(value, ToInt32(text, end));
      }
      return;
    case 2:
      // Signed and unsigned share this path because the low 16 bits are the same: "-1" and "65535"
      // both store 0xFFFF. Larger numbers wrap and do not saturate, so "70000" stores 4464.
      Store<uint16_t>(value, static_cast<uint16_t>(ToInt32(text, end)));
      return;
    case 1:
      // The low 8 bits are kept in the same way: "300" stores 44.
      Store<uint8_t>(value, static_cast<uint8_t>(ToInt32(text, end)));
      return;
    default:
      return;
  }
}

// The length alone picks the integer type to load; the type's own width name plays no part.
// Lengths other than 1, 2, 4 and 8 give an empty text.
std::string IntegerText(const void* value, int32_t length, bool isUnsigned) {
  switch (length) {
    case 1:
      return isUnsigned ? FromUInt(Load<uint8_t>(value)) : FromInt(Load<int8_t>(value));
    case 2:
      return isUnsigned ? FromUInt(Load<uint16_t>(value)) : FromInt(Load<int16_t>(value));
    case 4:
      return isUnsigned ? FromUInt(Load<uint32_t>(value)) : FromInt(Load<int32_t>(value));
    case 8:
      return isUnsigned ? FromUInt(Load<uint64_t>(value)) : FromInt(Load<int64_t>(value));
    default:
      return std::string();
  }
}

// Returns the first position whose character is not in `skip`, at the latest the terminator, so
// callers can go on from the result without a length.
const WCHAR* SkipAny(const WCHAR* p, const char* skip) {
  for (;;) {
    bool hit = false;
    for (const char* s = skip; *s; ++s) hit = hit || *p == static_cast<WCHAR>(*s);
    if (!hit || !*p) return p;
    ++p;
  }
}

// n floats, each after skipping the given separators.
void ParseFloats(const WCHAR* text, float* out, int32_t n, const char* skip) {
  const WCHAR* p = text;
  for (int32_t i = 0; i < n; ++i) {
    p = SkipAny(p, skip);
    // When no number is found, end stays at p and the value is 0. The remaining floats then stop
    // at the same place, so "(1, 2" read as four floats gives 1, 2, 0, 0.
    const WCHAR* end = p;
    out[i] = static_cast<float>(ToDouble(p, &end));
    p = end;
  }
}

// A byte from the two characters at p (no check that they are hex digits).
uint8_t PairValue(const WCHAR* p) {
  // A character that is not a hex digit counts as 0, so "G5" gives 5. Both characters must be
  // readable, which callers ensure by checking the text length first.
  auto digit = [](WCHAR c) {
    int32_t d = HexDigit(c);
    return static_cast<uint32_t>(d < 0 ? 0 : d);
  };
  return static_cast<uint8_t>(digit(p[0]) * 16 + digit(p[1]));
}

// Each byte takes three characters, the last one included, so the bytes 0A FF become "0A FF " with
// a closing blank.
std::string Hex(const uint8_t* bytes, int32_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(static_cast<size_t>(length) * 3);
  for (int32_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
    out += ' ';
  }
  return out;
}

std::string Byte2(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 15]};
}

// "#" and the hex digits of `count` bytes, the last byte first.
std::string HexColourText(const uint8_t* bytes, int count) {
  std::string text(1, '#');
  for (int i = count - 1; i >= 0; --i) text += Byte2(bytes[i]);
  return text;
}

}  // namespace

// --- raw bytes --------------------------------------------------------------

HRESULT QBType_UNKNOWN::Parse(const WCHAR* text, void* value, int32_t* length, QBXMLAttributes*) const {
  if (!length) return E_POINTER;
  if (!text) text = u"";
  // Without a buffer the scan just counts, and the INT32_MAX limit keeps the count within the
  // int32_t result. With a buffer, parsing stops once it is full and *length keeps the capacity
  // given.
  int64_t capacity = value ? *length : INT32_MAX;
  auto* out = static_cast<uint8_t*>(value);
  int64_t count = 0;
  const WCHAR* p = text;
  while (count < capacity && *p) {
    if (IsBlank(*p) || *p == u'\r' || *p == u'\n') {
      ++p;
      continue;
    }
    int32_t high = HexDigit(*p);
    // Other characters are skipped and not reported as errors, so separators such as commas are
    // accepted.
    if (high < 0) {
      ++p;
      continue;
    }
    // Reading p[1] stays inside the text: *p is not the terminator, so p[1] is at worst the
    // terminator itself, which is no hex digit.
    int32_t low = HexDigit(p[1]);
    // A digit without a partner becomes a byte of its own: "ABC" gives AB 0C. For the same reason
    // "0x1F" gives 00 1F, as the x breaks the first pair and is then skipped.
    uint8_t byte = static_cast<uint8_t>(low >= 0 ? high * 16 + low : high);
    p += low >= 0 ? 2 : 1;
    if (out) out[count] = byte;
    ++count;
  }
  if (!value) *length = static_cast<int32_t>(count);
  return 0;
}

std::string QBType_UNKNOWN::Text(const void* value, int32_t valueLength) const {
  return Hex(static_cast<const uint8_t*>(value), valueLength);
}

// --- atoms and booleans -----------------------------------------------------

std::string QBType_ATOM::Text(const void* value, int32_t valueLength) const {
  if (valueLength < 4) return std::string();
  char name[QBATOM_NAME_BUFFER];
  // An atom without a name gives an empty text, the same as a value that is too short.
  if (NameFromAtom(Load<int32_t>(value), name) <= 0) return std::string();
  return name;
}

HRESULT QBType_ATOM::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 4;
  return 0;
}

HRESULT QBType_ATOM::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  // One character past the limit is kept so an overlong text stays invalid.
  char name[QBATOM_MAX_NAME + 2];
  size_t n = 0;
  // Keeps the low byte of each character. The loop stores at most QBATOM_MAX_NAME + 1 characters,
  // which leaves the last place of the buffer for the terminator.
  for (; text[n] && n < QBATOM_MAX_NAME + 1; ++n) name[n] = static_cast<char>(text[n] & 0xFF);
  name[n] = 0;
  Store<int32_t>(value, atomcache::AtomOf(name, n));
  return 0;
}

std::string QBType_BOOLEAN::Text(const void* value, int32_t valueLength) const {
  // Anything but the TRUE atom reads as "false", a value shorter than 4 bytes included.
  return valueLength >= 4 && Load<int32_t>(value) == QBATOM_TRUE ? "true" : "false";
}

HRESULT QBType_BOOLEAN::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 4;
  return 0;
}

HRESULT QBType_BOOLEAN::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  // Parsing does not fail: "TRUE" and "true" store the TRUE atom, while other texts such as "1" or
  // "yes" store FALSE.
  Store<int32_t>(value, EqualsNoCase(text, "true") ? QBATOM_TRUE : QBATOM_FALSE);
  return 0;
}

// --- numeric families -------------------------------------------------------

HRESULT QBType_Numeric::GetAttributes(const void*, int32_t length, QBXMLAttributes* attributes) const {
  // Cleared before the length check, so a failed call leaves no attributes from an earlier value.
  if (attributes) attributes->Clear();
  const char* name = WidthName(length);
  if (!name) return LengthError();
  // The attribute is written just when the width differs from the type's own. An 8-byte value of
  // QBType_INTEGER gets "int64"; a 4-byte one gets nothing, since "int32" is what a parse assumes
  // without the attribute.
  if (attributes && std::strcmp(name, GetTypeAttribute()) != 0) return attributes->Set("TYPE", name);
  return 0;
}

const char* QBType_INTEGER::WidthName(int32_t length) const {
  switch (length) {
    case 1: return "int8";
    case 2: return "int16";
    case 4: return "int32";
    case 8: return "int64";
    default: return nullptr;
  }
}

std::string QBType_INTEGER::Text(const void* value, int32_t valueLength) const {
  return IntegerText(value, valueLength, false);
}

HRESULT QBType_INTEGER::ParseSize(const WCHAR*, QBXMLAttributes* attributes, int32_t* size) const {
  return IntegerWidth(this, attributes, false, 1, size);
}

// size comes from ParseSize by way of QBType::Parse, so it is one of the four widths StoreInteger
// handles.
HRESULT QBType_INTEGER::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  StoreInteger(value, size, text, false, nullptr);
  return 0;
}

const char* QBType_UNSIGNED::WidthName(int32_t length) const {
  switch (length) {
    case 1: return "uint8";
    case 2: return "uint16";
    case 4: return "uint32";
    case 8: return "uint64";
    default: return nullptr;
  }
}

std::string QBType_UNSIGNED::Text(const void* value, int32_t valueLength) const {
  return IntegerText(value, valueLength, true);
}

HRESULT QBType_UNSIGNED::ParseSize(const WCHAR*, QBXMLAttributes* attributes, int32_t* size) const {
  return IntegerWidth(this, attributes, true, 1, size);
}

HRESULT QBType_UNSIGNED::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  StoreInteger(value, size, text, true, nullptr);
  return 0;
}

const char* QBType_FLOAT::WidthName(int32_t length) const {
  return length == 4 ? "float32" : (length == 8 ? "float64" : nullptr);
}

std::string QBType_FLOAT::Text(const void* value, int32_t valueLength) const {
  if (valueLength == 4) return FromDoubleG20(static_cast<double>(Load<float>(value)));
  if (valueLength == 8) return FromDoubleG20(Load<double>(value));
  return std::string();
}

HRESULT QBType_FLOAT::ParseSize(const WCHAR*, QBXMLAttributes* attributes, int32_t* size) const {
  // Unlike the integer types, no attribute text is rejected: "float32" in any letter case selects
  // 4 bytes and everything else 8. Without the attribute, the sixth character of the own name
  // decides, which is '3' in "float32" and '6' in "float64".
  const WCHAR* attr = attributes ? attributes->Get("TYPE") : nullptr;
  if (attr) {
    *size = EqualsNoCase(attr, "float32") ? 4 : 8;
  } else {
    *size = GetTypeAttribute()[5] == '3' ? 4 : 8;
  }
  return 0;
}

HRESULT QBType_FLOAT::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  // Both widths are parsed as double; the 4-byte form is narrowed afterwards.
  double d = ToDouble(text, nullptr);
  if (size == 4) {
    Store<float>(value, static_cast<float>(d));
  } else {
    Store<double>(value, d);
  }
  return 0;
}

const char* QBType_RANGE_INTEGER::WidthName(int32_t length) const {
  static const char* const kSigned[] = {"int8", "int16", "int32", "int64"};
  static const char* const kUnsigned[] = {"uint8", "uint16", "uint32", "uint64"};
  // `length` covers both numbers, while the name describes one of them: 8 bytes are two 4-byte
  // halves and give "int32" or "uint32".
  int i = length == 2 ? 0 : length == 4 ? 1 : length == 8 ? 2 : length == 16 ? 3 : -1;
  if (i < 0) return nullptr;
  return signed_ ? kSigned[i] : kUnsigned[i];
}

std::string QBType_RANGE_INTEGER::Text(const void* value, int32_t valueLength) const {
  if (valueLength != 2 && valueLength != 4 && valueLength != 8 && valueLength != 16) return std::string();
  // The first number lies in the lower half of the bytes and the second directly after it.
  int32_t half = valueLength / 2;
  const auto* bytes = static_cast<const uint8_t*>(value);
  std::string text(1, '[');
  text += IntegerText(bytes, half, !signed_);
  text += ", ";
  text += IntegerText(bytes + half, half, !signed_);
  text += ']';
  return text;
}

HRESULT QBType_RANGE_INTEGER::ParseSize(const WCHAR*, QBXMLAttributes* attributes, int32_t* size) const {
  return IntegerWidth(this, attributes, !signed_, 2, size);
}

HRESULT QBType_RANGE_INTEGER::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  int32_t half = size / 2;
  auto* bytes = static_cast<uint8_t*>(value);
  const WCHAR* p = text;
  for (int i = 0; i < 2; ++i) {
    // For "[3, 7]" the first pass skips the bracket and stops at the comma; the second skips the
    // comma and blank and reads 7. The closing bracket is not read. A missing second number is
    // stored as 0.
    p = SkipAny(p, "\t ,[");
    const WCHAR* end = p;
    StoreInteger(bytes + i * half, half, p, !signed_, &end);
    p = end;
  }
  return 0;
}

// --- text -------------------------------------------------------------------

std::string QBType_STRING::Text(const void* value, int32_t valueLength) const {
  // The length comes from the caller and not from a terminator, so zero bytes inside the value
  // stay in the text.
  return std::string(static_cast<const char*>(value), static_cast<size_t>(valueLength));
}

HRESULT QBType_STRING::ParseSize(const WCHAR* text, QBXMLAttributes*, int32_t* size) const {
  *size = static_cast<int32_t>(TextLength(text));
  return 0;
}

HRESULT QBType_STRING::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  auto* out = static_cast<char*>(value);
  // Keeps the low byte of each character, so characters above 0xFF do not survive. No terminator
  // is written, as size does not count one.
  for (int32_t i = 0; i < size; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return 0;
}

HRESULT QBType_WCSTRING::Format(WCHAR* text, int32_t* length, const void* value, int32_t valueLength) const {
  if (!length) return E_POINTER;
  // A null value or a negative length counts as no characters, and an odd last byte is ignored.
  int32_t units = value && valueLength > 0 ? valueLength / 2 : 0;
  int32_t n = 0;
  while (n < units && Load<WCHAR>(static_cast<const uint8_t*>(value) + 2 * n) != 0) ++n;
  int32_t capacity = *length;
  *length = n;
  if (!text) return 0;
  if (capacity < n) return E_INVALIDARG;
  // The guard keeps memcpy from being called with a null value when there is nothing to copy.
  if (n) std::memcpy(text, value, static_cast<size_t>(n) * 2);
  text[n] = 0;
  return 0;
}

HRESULT QBType_WCSTRING::ParseSize(const WCHAR* text, QBXMLAttributes*, int32_t* size) const {
  *size = static_cast<int32_t>(TextLength(text) * 2);
  return 0;
}

HRESULT QBType_WCSTRING::ParseValue(const WCHAR* text, void* value, int32_t size, QBXMLAttributes*) const {
  // size was measured on this same text, so the copy ends just before its terminator.
  std::memcpy(value, text, static_cast<size_t>(size));
  return 0;
}

// --- pointers and colours ---------------------------------------------------

std::string QBType_POINTER::Text(const void* value, int32_t valueLength) const {
  uint64_t v = 0;
  if (valueLength == 8) {
    v = Load<uint64_t>(value);
  } else if (valueLength == 4) {
    v = Load<uint32_t>(value);
  } else {
    return std::string();
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // Takes the lowest four bits first and puts each digit in front. Zero yields no digits here, and
  // the padding below turns it into "0x00000000"; 0x1A2B becomes "0x00001A2B".
  for (; v; v >>= 4) digits.insert(digits.begin(), kDigits[v & 15]);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return "0x" + digits;
}

HRESULT QBType_POINTER::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = static_cast<int32_t>(sizeof(void*));
  return 0;
}

HRESULT QBType_POINTER::ParseValue(const WCHAR*, void* value, int32_t size, QBXMLAttributes*) const {
  // The text is ignored, so an address written by Format is not turned back into a pointer.
  std::memset(value, 0, static_cast<size_t>(size));
  return 0;
}

std::string QBType_ARGB32::Text(const void* value, int32_t valueLength) const {
  if (valueLength < 4) return std::string();
  const auto* b = static_cast<const uint8_t*>(value);
  return HexColourText(b, 4);
}

HRESULT QBType_ARGB32::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 4;
  return 0;
}

HRESULT QBType_ARGB32::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  // A text shorter than "#AARRGGBB" succeeds and leaves the caller's bytes as they were.
  if (TextLength(text) < 9) return 0;
  auto* b = static_cast<uint8_t*>(value);
  // The first character is skipped unchecked. "#80FF0000" stores 80 in b[3], FF in b[2] and 0 in
  // the other two, so the bytes lie in reverse order of the text.
  b[3] = PairValue(text + 1);
  b[2] = PairValue(text + 3);
  b[1] = PairValue(text + 5);
  b[0] = PairValue(text + 7);
  return 0;
}

std::string QBType_RGB24::Text(const void* value, int32_t valueLength) const {
  if (valueLength < 3) return std::string();
  const auto* b = static_cast<const uint8_t*>(value);
  return HexColourText(b, 3);
}

HRESULT QBType_RGB24::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 3;
  return 0;
}

HRESULT QBType_RGB24::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  // As with ARGB32, a short text leaves the value untouched; here seven characters are needed.
  if (TextLength(text) < 7) return 0;
  auto* b = static_cast<uint8_t*>(value);
  b[2] = PairValue(text + 1);
  b[1] = PairValue(text + 3);
  b[0] = PairValue(text + 5);
  return 0;
}

// --- vectors and matrices ---------------------------------------------------

std::string QBType_QUATERNION::Text(const void* value, int32_t valueLength) const {
  if (valueLength < components_ * 4) return std::string();
  std::string out = "(";
  for (int32_t i = 0; i < components_; ++i) {
    if (i) out += ", ";
    // Components are written with six decimals, so 1.5 appears as "1.500000" and smaller fractions
    // are lost in the text.
    out += FromDoubleF6(Load<float>(static_cast<const uint8_t*>(value) + 4 * i));
  }
  return out + ")";
}

HRESULT QBType_QUATERNION::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = components_ * 4;
  return 0;
}

HRESULT QBType_QUATERNION::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  // Holds the largest component count in use, 4. Values are parsed here first and then copied, so
  // the caller's buffer needs no float alignment.
  float f[4] = {};
  ParseFloats(text, f, components_, "\t (,");
  std::memcpy(value, f, static_cast<size_t>(components_) * 4);
  return 0;
}

std::string QBType_MATRIX33::Text(const void* value, int32_t valueLength) const {
  if (valueLength < rows_ * rows_ * 4) return std::string();
  std::string out = "(";
  for (int32_t r = 0; r < rows_; ++r) {
    out += r ? ", (" : "(";
    for (int32_t c = 0; c < rows_; ++c) {
      if (c) out += ", ";
      // Row-major index: in a 3 by 3 matrix, row 1 and column 2 is float 5, at byte offset 20.
      out += FromDoubleF6(Load<float>(static_cast<const uint8_t*>(value) + 4 * (r * rows_ + c)));
    }
    out += ")";
  }
  return out + ")";
}

HRESULT QBType_MATRIX33::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = rows_ * rows_ * 4;
  return 0;
}

HRESULT QBType_MATRIX33::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  float f[16] = {};
  // The closing parenthesis is among the separators here because one stands between the rows;
  // without it, parsing would get stuck after the first row.
  ParseFloats(text, f, rows_ * rows_, "\t (),");
  std::memcpy(value, f, static_cast<size_t>(rows_ * rows_) * 4);
  return 0;
}

// --- GUID -------------------------------------------------------------------

std::string QBType_GUID::Text(const void* value, int32_t valueLength) const {
  if (valueLength < 16) return std::string();
  // 38 characters for the braced form and one for the terminator.
  char text[39];
  GuidToString(Load<GUID>(value), text);
  return text;
}

HRESULT QBType_GUID::ParseSize(const WCHAR*, QBXMLAttributes*, int32_t* size) const {
  *size = 16;
  return 0;
}

HRESULT QBType_GUID::ParseValue(const WCHAR* text, void* value, int32_t, QBXMLAttributes*) const {
  GUID guid;
  // Parsed into a local first, so a malformed text fails without touching the caller's value.
  if (!GuidFromString(text, &guid)) return E_INVALIDARG;
  Store<GUID>(value, guid);
  return 0;
}

// --- registration -----------------------------------------------------------

void RegisterValueTypes() {
  // Threads that call at the same time wait until the first has created the whole set, so a lookup
  // after this call sees every built-in type. The pointers from new are not kept here, because
  // each constructor enters its object in the registry.
  static std::once_flag once;
  std::call_once(once, [] {
    // Created in this order; they live until the process ends.
    new QBType_ARGB32;
    new QBType_RGB24;
    new QBType_ATOM;
    new QBType_BOOLEAN;
    new QBType_DATA;
    new QBType_UNKNOWN;
    new QBType_FLOAT;
    new QBType_FLOAT32;
    new QBType_FLOAT64;
    new QBType_INTEGER;
    new QBType_INT8;
    new QBType_INT16;
    new QBType_INT32;
    new QBType_INT64;
    new QBType_UNSIGNED;
    new QBType_UINT8;
    new QBType_UINT16;
    new QBType_UINT32;
    new QBType_UINT64;
    new QBType_RSCSTRING;
    new QBType_MATRIX33;
    new QBType_MATRIX44;
    new QBType_STRING;
    new QBType_NAME;
    new QBType_WCSTRING;
    new QBType_POINTER;
    new QBType_QUATERNION;
    new QBType_VECTOR4;
    new QBType_VECTOR3;
    new QBType_VECTOR2;
    new QBType_RANGE_INTEGER;
    new QBType_RANGE_INT8;
    new QBType_RANGE_INT16;
    new QBType_RANGE_INT32;
    new QBType_RANGE_INT64;
    new QBType_RANGE_UNSIGNED;
    new QBType_RANGE_UINT8;
    new QBType_RANGE_UINT16;
    new QBType_RANGE_UINT32;
    new QBType_RANGE_UINT64;
    new QBType_GUID;
  });
}
