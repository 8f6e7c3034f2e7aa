/*
 * Tests the descriptors that turn raw property bytes into text and back, with their XML attributes
 * and DTD fragments, and the struct types that present a plain record as a property set. Most
 * cases go through FormatOf and ParseOf, which look a descriptor up by id and call it twice, first
 * for the size and then to fill a buffer of that size. Values are byte vectors, so a table row
 * states the exact bytes expected. Descriptors sit in a registry shared by the whole process, so
 * the struct tests see what earlier ones registered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "studio/properties/StructTypes.h"
#include "studio/properties/ValueTypes.h"
#include "tests/studio/properties/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each char into one code unit without decoding, so it suits ASCII text only.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Keeps the low byte of each unit, so U+00E9 comes out as \xE9, as the STRING row of FormatTable
// expects.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

std::string FormatOf(QBTypeId id, const Bytes& value) {
  QBType* type = QBType::Find(id);
  EXPECT_NE(type, nullptr) << id;
  if (!type) return "<no type>";
  int32_t length = 0;
  EXPECT_EQ(type->Format(nullptr, &length, value.data(), static_cast<int32_t>(value.size())), 0);
  // One unit more than the reported length, filled with '?', so the zero found at text[length]
  // must have been written by Format.
  std::u16string text(static_cast<size_t>(length) + 1, u'?');
  // The capacity leaves out the terminator: told length, Format writes length + 1 units.
  int32_t capacity = length;
  EXPECT_EQ(type->Format(text.data(), &capacity, value.data(), static_cast<int32_t>(value.size())), 0);
  EXPECT_EQ(capacity, length);
  EXPECT_EQ(text[static_cast<size_t>(length)], 0);
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

// Returns no bytes if the sizing call fails. result receives the HRESULT of the last call made, so
// a failure in either pass reaches the caller.
Bytes ParseOf(QBTypeId id, const std::string& text, QBXMLAttributes* attributes = nullptr, HRESULT* result = nullptr) {
  QBType* type = QBType::Find(id);
  EXPECT_NE(type, nullptr) << id;
  if (!type) return {};
  std::u16string wide = W(text);
  int32_t size = 0;
  HRESULT hr = type->Parse(wide.c_str(), nullptr, &size, attributes);
  if (result) *result = hr;
  if (hr) return {};
  // The 0xEE filler makes bytes that the second pass leaves unwritten show up as a mismatch.
  Bytes value(static_cast<size_t>(size), 0xEE);
  int32_t capacity = size;
  hr = type->Parse(wide.c_str(), value.data(), &capacity, attributes);
  if (result) *result = hr;
  return value;
}

// The bytes of v in memory order; B<int16_t>(-5) gives FB FF on a little-endian machine.
template <typename T>
Bytes B(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// Both values back to back, the layout of a range with its lower bound first.
template <typename T>
Bytes B2(T a, T b) {
  Bytes out = B(a);
  Bytes second = B(b);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

Bytes Floats(std::initializer_list<float> values) {
  Bytes out;
  for (float f : values) {
    Bytes b = B(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(ValueType, RegistryHoldsTheBuiltInDescriptors) {
  int found = 0;
  for (int id = 0; id <= 48; ++id) {
    if (QBType::Find(id)) {
      EXPECT_EQ(QBType::Find(id)->TypeId(), id);
      ++found;
    }
  }
  // The 49 ids from 0 to 48 less the eight gaps listed below leave 41.
  EXPECT_EQ(found, 41);
  for (int id : {7, 8, 9, 11, 31, 32, 44, 48}) EXPECT_EQ(QBType::Find(id), nullptr) << id;
}

TEST(ValueType, FormatTable) {
  GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  std::u16string withTerminator = u"Hi";
  // Six bytes hold 'H', 'i' and the zero unit. The expected text is just "Hi", so a stored
  // terminator must not be counted as text.
  Bytes wc(6, 0);
  std::memcpy(wc.data(), withTerminator.c_str(), 6);
  struct Case {
    QBTypeId type;
    Bytes value;
    std::string text;
  };
  // Colours are stored blue first: 20 40 FF 80 prints as #80FF4020, alpha leading. For numbers the
  // byte count picks the width, not the type name, so INT8 given four bytes prints 70000. A length
  // that fits no width, such as three bytes for an integer or a single float for VECTOR2, gives
  // empty text and still returns 0, as FormatOf checks. A range prints its bounds in stored order
  // without sorting them, hence [255, 0].
  const Case cases[] = {
      {QBATOM_ARGB32, {0x20, 0x40, 0xFF, 0x80}, "#80FF4020"},
      {QBATOM_RGB24, {0x00, 0x00, 0xFF}, "#FF0000"},
      {QBATOM_INTEGER, B<int16_t>(-5), "-5"},
      {QBATOM_INTEGER, B<int8_t>(-128), "-128"},
      {QBATOM_INTEGER, B<int64_t>(-9000000000LL), "-9000000000"},
      {QBATOM_INTEGER, {1, 2, 3}, ""},
      {QBATOM_INT8, B<int32_t>(70000), "70000"},
      {QBATOM_UNSIGNED, B<uint32_t>(4000000000u), "4000000000"},
      {QBATOM_UINT64, B<uint64_t>(18446744073709551615ull), "18446744073709551615"},
      {QBATOM_UINT8, B<uint8_t>(200), "200"},
      {QBATOM_FLOAT32, B<float>(1.5f), "1.5"},
      {QBATOM_FLOAT64, B<double>(0.1), "0.10000000000000000555"},
      {QBATOM_FLOAT, {1, 2}, ""},
      {QBATOM_BOOLEAN, B<int32_t>(7), "true"},
      {QBATOM_BOOLEAN, B<int32_t>(9), "false"},
      {QBATOM_DATA, {0x0A, 0xFF}, "0A FF "},
      {QBATOM_UNKNOWN, {}, ""},
      {QBATOM_VECTOR3, Floats({1, 2, 3}), "(1.000000, 2.000000, 3.000000)"},
      {QBATOM_VECTOR2, Floats({-0.5f}), ""},
      {QBATOM_QUATERNION, Floats({0, 0, 0, 1}), "(0.000000, 0.000000, 0.000000, 1.000000)"},
      {QBATOM_MATRIX33, Floats({1, 0, 0, 0, 1, 0, 0, 0, 1}),
       "((1.000000, 0.000000, 0.000000), (0.000000, 1.000000, 0.000000), (0.000000, 0.000000, 1.000000))"},
      {QBATOM_GUID, B(guid), "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
      {QBATOM_ATOM, B<int32_t>(QBATOM_TRUE), "TRUE"},
      {QBATOM_ATOM, B<int32_t>(100), ""},
      {QBATOM_STRING, {'a', 'b', 0xE9}, "ab\xE9"},
      {QBATOM_WCSTRING, wc, "Hi"},
      {QBATOM_POINTER, B<uint64_t>(0x1234), "0x00001234"},
      {QBATOM_RANGE_INT16, B2<int16_t>(-1, 2), "[-1, 2]"},
      {QBATOM_RANGE_INTEGER, B2<int32_t>(-7, 7), "[-7, 7]"},
      {QBATOM_RANGE_UNSIGNED, B2<uint64_t>(1, 18446744073709551615ull), "[1, 18446744073709551615]"},
      {QBATOM_RANGE_UINT8, B2<uint8_t>(255, 0), "[255, 0]"},
      {QBATOM_RANGE_INTEGER, {1, 2, 3}, ""},
  };
  // EXPECT, not ASSERT, so one bad row does not hide those after it; the type id tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(FormatOf(c.type, c.value), c.text) << "type " << c.type;
}

TEST(ValueType, ParseTable) {
  struct Case {
    QBTypeId type;
    std::string text;
    Bytes value;
  };
  // Integers follow C prefixes, so "0x10" is 16 and "010" is octal 8, and reading stops at the
  // first character that does not fit: "  -42xyz" gives -42. Without a TYPE attribute INTEGER
  // yields four bytes and FLOAT eight. Boolean text is matched without regard to case, and "yes"
  // gives the value 8 instead of an error. An atom name of 129 characters succeeds as well, with
  // the error code as its value. Pointer text is accepted but yields a null pointer.
  const Case cases[] = {
      {QBATOM_INTEGER, "0x10", B<int32_t>(16)},
      {QBATOM_INTEGER, "010", B<int32_t>(8)},
      {QBATOM_INTEGER, "  -42xyz", B<int32_t>(-42)},
      {QBATOM_INT16, "-5", B<int16_t>(-5)},
      {QBATOM_INT64, "-9000000000", B<int64_t>(-9000000000LL)},
      {QBATOM_UINT32, "4000000000", B<uint32_t>(4000000000u)},
      {QBATOM_UINT64, "18446744073709551615", B<uint64_t>(18446744073709551615ull)},
      {QBATOM_RSCSTRING, "12345", B<uint32_t>(12345)},
      {QBATOM_FLOAT32, "1.5", B<float>(1.5f)},
      {QBATOM_FLOAT, "0.1", B<double>(0.1)},
      {QBATOM_FLOAT64, "-2.5e3", B<double>(-2500.0)},
      {QBATOM_BOOLEAN, "TrUe", B<int32_t>(7)},
      {QBATOM_BOOLEAN, "yes", B<int32_t>(8)},
      {QBATOM_DATA, " 0a  ff ", {0x0A, 0xFF}},
      {QBATOM_DATA, "A", {0x0A}},
      {QBATOM_ARGB32, "#80FF4020", {0x20, 0x40, 0xFF, 0x80}},
      {QBATOM_RGB24, "#FF0000", {0x00, 0x00, 0xFF}},
      {QBATOM_VECTOR3, "(1, 2.5, -3)", Floats({1, 2.5f, -3})},
      {QBATOM_MATRIX33, "((1, 2, 3), (4, 5, 6), (7, 8, 9))", Floats({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {QBATOM_ATOM, "boolean", B<int32_t>(QBATOM_BOOLEAN)},
      {QBATOM_ATOM, std::string(129, 'X'), B<int32_t>(QBATOM_E_TOOLONG)},
      {QBATOM_STRING, "abc", {'a', 'b', 'c'}},
      {QBATOM_WCSTRING, "ab", {'a', 0, 'b', 0}},
      {QBATOM_POINTER, "0x12345678", Bytes(sizeof(void*), 0)},
      {QBATOM_RANGE_INT16, "[-1, 2]", B2<int16_t>(-1, 2)},
      {QBATOM_RANGE_UINT64, "[1, 18446744073709551615]", B2<uint64_t>(1, 18446744073709551615ull)},
      {QBATOM_RANGE_UNSIGNED, "[3,4]", B2<uint32_t>(3, 4)},
      {QBATOM_GUID, "{12345678-9ABC-DEF0-0123-456789ABCDEF}",
       B(GUID{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}})},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseOf(c.type, c.text), c.value) << "type " << c.type << " text " << c.text;
}

TEST(ValueType, FormattedValuesParseBack) {
  // Mostly limits and awkward values. One third has no exact binary form, so it survives only if
  // the text carries enough digits. The smallest int32 is written as a subtraction because
  // 2147483648 does not fit an int.
  const std::vector<std::pair<QBTypeId, Bytes>> values = {
      {QBATOM_INT32, B<int32_t>(-2147483647 - 1)}, {QBATOM_UINT32, B<uint32_t>(0xFFFFFFFFu)},
      {QBATOM_INT64, B<int64_t>(INT64_MIN)},       {QBATOM_UINT16, B<uint16_t>(65535)},
      {QBATOM_FLOAT64, B<double>(1.0 / 3.0)},      {QBATOM_FLOAT32, B<float>(3.14159f)},
      {QBATOM_ARGB32, {1, 2, 3, 4}},               {QBATOM_DATA, {0, 1, 0x7F, 0x80, 0xFF}},
      {QBATOM_RANGE_INT64, B2<int64_t>(INT64_MIN, INT64_MAX)},
      {QBATOM_GUID, B(GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})},
  };
  for (const auto& [type, value] : values) {
    EXPECT_EQ(ParseOf(type, FormatOf(type, value)), value) << "type " << type;
  }
}

TEST(ValueType, WidthAttributes) {
  QBXMLAttributes attrs;
  QBType* integer = QBType::Find(QBATOM_INTEGER);
  int16_t small = -5;
  // Two bytes is not the default integer width, so it has to be named for the text to be read back
  // at the same size.
  ASSERT_EQ(integer->GetAttributes(&small, 2, &attrs), 0);
  ASSERT_NE(attrs.Get("TYPE"), nullptr);
  // Stored as TYPE and found as type: attribute names ignore case.
  EXPECT_EQ(std::u16string(attrs.Get("type")), u"int16");
  EXPECT_EQ(ParseOf(QBATOM_INTEGER, "-5", &attrs), B<int16_t>(-5));

  int32_t word = 1;
  EXPECT_EQ(integer->GetAttributes(&word, 4, &attrs), 0);
  // Four bytes is the default and needs no name. The count of 0 also shows that GetAttributes
  // empties the list first, since int16 was still in it.
  EXPECT_EQ(attrs.Count(), 0);
  EXPECT_EQ(integer->GetAttributes(&word, 3, &attrs), QBTYPE_E_NO_WIDTH_NAME);
  EXPECT_EQ(QBType::Find(QBATOM_FLOAT)->GetAttributes(&word, 3, &attrs), QBTYPE_E_FLOAT_LENGTH);
  float f = 1;
  // FLOAT parses to eight bytes by default, so a 4-byte value has to name its width.
  ASSERT_EQ(QBType::Find(QBATOM_FLOAT)->GetAttributes(&f, 4, &attrs), 0);
  EXPECT_EQ(ParseOf(QBATOM_FLOAT, "1.25", &attrs), B<float>(1.25f));

  QBXMLAttributes bad;
  bad.Set("TYPE", "int12");
  HRESULT hr = 0;
  // The sizing call already fails, so ParseOf returns no bytes and only hr matters.
  ParseOf(QBATOM_INTEGER, "1", &bad, &hr);
  EXPECT_EQ(hr, QBTYPE_E_BAD_TYPE_ATTRIBUTE);

  // Unsigned pairs name every width, so wide pairs come back whole.
  QBXMLAttributes range;
  uint32_t pair16[2] = {1, 2};
  // Only the first four bytes of the array are passed, the size of one 16-bit pair. That is this
  // type's own width, so no attribute is written.
  ASSERT_EQ(QBType::Find(QBATOM_RANGE_UINT16)->GetAttributes(pair16, 4, &range), 0);
  EXPECT_EQ(range.Count(), 0);
  uint64_t pair64[2] = {5, 6};
  // Sixteen bytes mean two 8-byte bounds. Without the attribute "[5, 6]" would come back as two
  // 4-byte ones, as the "[3,4]" row of ParseTable does.
  ASSERT_EQ(QBType::Find(QBATOM_RANGE_UNSIGNED)->GetAttributes(pair64, 16, &range), 0);
  EXPECT_EQ(std::u16string(range.Get("TYPE")), u"uint64");
  EXPECT_EQ(ParseOf(QBATOM_RANGE_UNSIGNED, "[5, 6]", &range), B2<uint64_t>(5, 6));
}

TEST(ValueType, ParseGuardsTheCallersBuffer) {
  QBType* data = QBType::Find(QBATOM_DATA);
  int32_t size = 0;
  ASSERT_EQ(data->Parse(u"01 02 03", nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 3);
  uint8_t two[2] = {};
  int32_t capacity = 2;
  ASSERT_EQ(data->Parse(u"01 02 03", two, &capacity, nullptr), 0);  // hex stops at the capacity
  EXPECT_EQ(two[1], 2);

  QBType* text = QBType::Find(QBATOM_WCSTRING);
  char16_t small[2] = {u'x', u'x'};
  capacity = 2;
  // Text is not cut short the way hex data is. The call fails, leaves the buffer alone and reports
  // the size needed: nine characters of two bytes make 18.
  EXPECT_EQ(text->Parse(u"long text", small, &capacity, nullptr), E_INVALIDARG);
  EXPECT_EQ(capacity, 18);
  EXPECT_EQ(small[0], u'x');

  WCHAR out[4];
  int32_t length = 3;
  int32_t big = 123456;
  // out has room for three characters and the terminator, but 123456 needs six. The length comes
  // back as 6, again without the terminator.
  EXPECT_EQ(QBType::Find(QBATOM_INT32)->Format(out, &length, &big, 4), E_INVALIDARG);
  EXPECT_EQ(length, 6);
}

TEST(ValueType, GuidTextMustBeTheFullForm) {
  QBType* guid = QBType::Find(QBATOM_GUID);
  GUID value = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
  GUID before = value;
  int32_t size = 16;
  // Too short, empty, without braces, and one character too long.
  for (const char16_t* bad : {u"{1234}", u"", u"12345678-9ABC-DEF0-0123-456789ABCDEF",
                              u"{12345678-9ABC-DEF0-0123-456789ABCDEFX}"}) {
    // Parse can write to size, so each pass sets it again.
    size = 16;
    EXPECT_NE(guid->Parse(bad, &value, &size, nullptr), 0);
    // All 16 bytes must be unchanged, so Parse may not store the leading fields before it has
    // accepted the whole text.
    EXPECT_EQ(std::memcmp(&value, &before, 16), 0);
    EXPECT_EQ(size, 16);
  }
}

TEST(ValueType, ColourTextTooShortLeavesTheValue) {
  uint8_t argb[4] = {1, 2, 3, 4};
  int32_t size = 4;
  // Parse returns 0 here too, so the unchanged bytes are the only sign that the text was not used.
  EXPECT_EQ(QBType::Find(QBATOM_ARGB32)->Parse(u"#FFF", argb, &size, nullptr), 0);
  EXPECT_EQ(argb[0], 1);
  EXPECT_EQ(argb[3], 4);
}

TEST(ValueType, DtdFragments) {
  const char* text = nullptr;
  ASSERT_EQ(QBType::Find(QBATOM_BOOLEAN)->GetDTD(&text), 0);
  EXPECT_STREQ(text, "<!ELEMENT BOOLEAN (#PCDATA)>");
  ASSERT_EQ(QBType::Find(QBATOM_INTEGER)->GetDTD(&text), 0);
  // The declared default of int32 agrees with WidthAttributes, where a 4-byte integer writes no
  // attribute.
  EXPECT_STREQ(text, "<!ELEMENT integer (#PCDATA)><!ATTLIST integer type CDATA 'int32'>");
  ASSERT_EQ(QBType::Find(QBATOM_GUID)->GetDTD(&text), 0);
  EXPECT_STREQ(text, "<!ELEMENT guid (#PCDATA)>");
  EXPECT_TRUE(QBType::Find(QBATOM_DATA)->IsRawData());
  EXPECT_FALSE(QBType::Find(QBATOM_INT32)->IsRawData());
}

TEST(XMLAttributes, ListRules) {
  QBXMLAttributes a;
  // N0 to N9 fill the list, which holds ten attributes.
  for (int i = 0; i < 10; ++i) {
    std::string name(1, 'N');
    name += std::to_string(i);
    ASSERT_EQ(a.Set(name.c_str(), "v"), 0);
  }
  EXPECT_EQ(a.Set("N10", "v"), QBTYPE_E_ATTRIBUTES_FULL);
  EXPECT_EQ(a.Count(), 10);
  // Replacing needs no free place, so it works on a full list, and the name is matched without
  // regard to case.
  ASSERT_EQ(a.Set("n3", "replaced"), 0);
  EXPECT_EQ(std::u16string(a.Get("N3")), u"replaced");
  // "N" begins every stored name, so this fails if only a prefix is compared.
  EXPECT_EQ(a.Get("N"), nullptr);

  QBXMLAttributes b;
  // Text without '=' becomes a name with an empty value. Otherwise the first '=' splits it and
  // later ones belong to the value.
  ASSERT_EQ(b.SetText(u"RAWDATA"), 0);
  EXPECT_EQ(std::u16string(b.Get("rawdata")), u"");
  ASSERT_EQ(b.SetText(u"TYPE=a=b"), 0);
  EXPECT_EQ(std::u16string(b.Get("TYPE")), u"a=b");
  std::string longValue(400, 'v');
  ASSERT_EQ(b.Set("LONG", longValue.c_str()), 0);
  // Name, '=' and value share 255 units. "LONG=" takes five, so 250 of the 400 characters are kept
  // and the call still succeeds.
  EXPECT_EQ(std::u16string(b.Get("LONG")).size(), 255u - 5u);
}

TEST(StructTypes, FieldTablesAndBinding) {
  ASSERT_EQ(RegisterStructTypes(), 0);
  ASSERT_EQ(RegisterStructTypes(), 0);  // once per process
  QBType_STRUCT* bccs = GetStructType("BCCS");
  ASSERT_NE(bccs, nullptr);
  EXPECT_EQ(bccs->TypeId(), AtomFromName("BCCS"));
  EXPECT_EQ(QBType::Find(AtomFromName("BCCS")), bccs);
  ASSERT_EQ(bccs->GetFieldCount(), 10);
  EXPECT_EQ(bccs->GetField(9)->atom, AtomFromName("blueoffset"));
  EXPECT_EQ(GetStructType("wipeParticle")->GetFieldCount(), 24);
  EXPECT_EQ(GetStructType("renderState")->GetField(6)->offset, 6);
  EXPECT_TRUE(bccs->IsRawData());

  // The set works on this array directly and does not copy it: the write to contrast lands in
  // record[3], and the later change to record[9] is seen through the set. The array must therefore
  // outlive the set, which it does by being declared first.
  float record[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  IQBPropertySet* raw = nullptr;
  ASSERT_EQ(PropertySetFromStruct(record, bccs->TypeId(), &raw), 0);
  // Adopts the reference that PropertySetFromStruct returned.
  SetRef set(raw);
  float hue = 0;
  int32_t type = 0;
  uint32_t len = 4;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("hue"), &hue, &len), 0);
  EXPECT_EQ(type, QBATOM_FLOAT32);
  EXPECT_EQ(hue, 1.0f);
  float two = 2.5f;
  ASSERT_EQ(set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("contrast"), &two, 4), 0);
  EXPECT_EQ(record[3], 2.5f);
  record[9] = 99;
  len = 4;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("blueoffset"), &hue, &len), 0);
  EXPECT_EQ(hue, 99.0f);
  double wide = 1;
  // A field has a fixed size in the record, so eight bytes for a 4-byte float are refused instead
  // of running into the next field.
  EXPECT_EQ(set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("luma"), &wide, 8), QBPS_E_BUFFER_TOO_SMALL);

  // Starts as a non-null dummy that is not dereferenced, so finding null afterwards proves that
  // the failing call cleared it.
  IQBPropertySet* none = reinterpret_cast<IQBPropertySet*>(1);
  EXPECT_EQ(PropertySetFromStruct(record, AtomFromName("NotAStructure"), &none), QBPS_E_NO_STRUCT_TYPE);
  EXPECT_EQ(none, nullptr);
}

TEST(StructTypes, DescriptorsOutliveTheEnginesHandles) {
  ASSERT_EQ(RegisterStructTypes(), 0);
  QBType_STRUCT* shadow = GetStructType("shadow");
  // Drops the lookup by name only. The type registry keeps the descriptor, so type ids already in
  // use stay valid.
  ReleaseAvsStructTypes();
  EXPECT_EQ(GetStructType("shadow"), nullptr);
  EXPECT_EQ(QBType::Find(AtomFromName("shadow")), shadow);
  // Registering again brings back the same descriptor and also restores the names for other tests
  // in this process.
  ASSERT_EQ(RegisterStructTypes(), 0);
  EXPECT_EQ(GetStructType("shadow"), shadow);
}

}  // namespace
