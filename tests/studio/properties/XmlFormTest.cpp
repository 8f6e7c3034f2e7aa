// The XML form of a property set: layout, values, reading back, bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "studio/properties/Nesting.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StructTypes.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/properties/TestSupport.h"
#include "tests/studio/properties/XmlSupport.h"

namespace {

// A deep copy, to tell whether a failed load changed a set.
SetRef Snapshot(IQBPropertySet* set) {
  // The deep flag copies child sets as well, so a later change inside a child of `set` also shows
  // up as a difference. The check is an EXPECT because the fatal ASSERT macros work only in
  // functions that return void.
  SetRef copy;
  EXPECT_EQ(copy->CopyFrom(set, QBPS_COPY_CLEAR | QBPS_COPY_DEEP), 0);
  return copy;
}

// The byte count comes from T, so callers spell out the type of each literal: int32_t{640} stores
// four bytes and int16_t{-5} two. A plain -5 would store four bytes and change the TYPE the layout
// test expects.
template <typename T>
HRESULT Put(IQBPropertySet* s, int32_t type, const char* name, const T& value, uint32_t index = 0) {
  return s->SetProp(type, index, A(name), &value, sizeof(value));
}

// `length` counts bytes, and the value goes to index 0.
HRESULT PutBytes(IQBPropertySet* s, int32_t type, const char* name, const void* data, uint32_t length) {
  return s->SetProp(type, 0, A(name), data, length);
}

// Compares the whole document, so indents, line ends and attribute order all count, then loads the
// same text and compares the sets.
TEST(XmlForm, WritesTheDocumentLayout) {
  // Atoms in this order, so the properties come out D, C, L, W.
  A("XmlLayWidth");
  // The output runs against the order of these calls: the data name is registered last and written
  // first. Moving a call here changes the expected text below.
  A("XmlLayList");
  A("XmlLayChild");
  A("XmlLayInner");
  A("XmlLayData");
  SetRef s;
  ASSERT_EQ(Put(s.get(), QBATOM_INT32, "XmlLayWidth", int32_t{640}), 0);
  ASSERT_EQ(Put(s.get(), QBATOM_INT32, "XmlLayList", int32_t{1}, 0), 0);
  // Index 1 stays unset. The writer leaves the gap out and writes the higher index first, giving
  // ITEM 2 and then ITEM 0; a property whose only entry is at index 0 gets no ITEM at all.
  ASSERT_EQ(Put(s.get(), QBATOM_INT32, "XmlLayList", int32_t{3}, 2), 0);
  SetRef child;
  // The element name INTEGER does not tell the width, so the two bytes stored here have to show up
  // as TYPE="int16" for the reader to restore the same size.
  ASSERT_EQ(Put(child.get(), QBATOM_INTEGER, "XmlLayInner", int16_t{-5}), 0);
  ASSERT_EQ(SetChild(s.get(), "XmlLayChild", child.get()), 0);
  const uint8_t data[] = {0x0A, 0xFF};
  ASSERT_EQ(PutBytes(s.get(), QBATOM_DATA, "XmlLayData", data, 2), 0);
  // The values go in before the marks, because a read-only property refuses writes. A name marks
  // one property and atom 0 marks the set itself; they appear as READONLY on the PROPERTY and on
  // the root element.
  ASSERT_EQ(s->SetReadOnly(A("XmlLayWidth"), true), 0);
  ASSERT_EQ(s->SetReadOnly(0, true), 0);

  // Starts as a failure, so the zero checked below can only come from the save.
  HRESULT hr = -1;
  std::u16string text = SaveXmlText(s.get(), &hr);
  ASSERT_EQ(hr, 0);
  // Both sides become UTF-8 so that a mismatch prints as readable text. SaveXmlText has already
  // removed the byte-order mark, which is why the declaration comes first. Hex data has a blank
  // after each byte, the last one included.
  EXPECT_EQ(U8(text), U8(kXmlDeclaration +
                         u"<PROPERTYSET READONLY=\"true\">\r\n"
                         u"  <PROPERTY NAME=\"XMLLAYDATA\"><ENTRY RAWDATA=\"true\"><DATA>0A FF </DATA></ENTRY></PROPERTY>\r\n"
                         u"  <PROPERTY NAME=\"XMLLAYCHILD\"><ENTRY><PROPERTYSET NAME=\"XMLLAYCHILD\">\r\n"
                         u"      <PROPERTY NAME=\"XMLLAYINNER\"><ENTRY><INTEGER TYPE=\"int16\">-5</INTEGER></ENTRY>"
                         u"</PROPERTY>\r\n"
                         u"    </PROPERTYSET></ENTRY></PROPERTY>\r\n"
                         u"  <PROPERTY NAME=\"XMLLAYLIST\">\r\n"
                         u"    <ENTRY ITEM=\"2\"><INT32>3</INT32></ENTRY>\r\n"
                         u"    <ENTRY ITEM=\"0\"><INT32>1</INT32></ENTRY>\r\n"
                         u"  </PROPERTY>\r\n"
                         u"  <PROPERTY NAME=\"XMLLAYWIDTH\" READONLY=\"true\"><ENTRY><INT32>640</INT32></ENTRY>"
                         u"</PROPERTY>\r\n"
                         u"</PROPERTYSET>"));

  // Equal sets prove the values; the marks are checked separately, the set's through its state and
  // the property's through a refused write.
  SetRef back;
  ASSERT_EQ(LoadXmlText(back.get(), text), 0);
  EXPECT_TRUE(SetsEqual(s.get(), back.get()));
  QBPropertySetInfo info{};
  back->GetInfo(&info);
  EXPECT_TRUE(info.state & QBPSSTATE_READONLY);
  int32_t v = 1;
  EXPECT_EQ(back->SetProp(QBATOM_INT32, 0, A("XmlLayWidth"), &v, 4), QBPS_E_READONLY);
}

// With no properties there is no line break between the opening and the closing tag.
TEST(XmlForm, AnEmptySetIsOneElement) {
  SetRef s;
  EXPECT_EQ(SaveXmlText(s.get()), kXmlDeclaration + u"<PROPERTYSET></PROPERTYSET>");
}

// Every kind of value comes back as it was stored; values whose text the
// reader would not give back unchanged are written as raw data.
TEST(XmlForm, KeepsEveryValue) {
  // Runs before the table below is built, since its last row uses a struct's atom as the value
  // type.
  RegisterStructTypes();
  // `bytes` is the stored value exactly as it must come back, and `raw` is the form expected in
  // the document: true for an entry marked RAWDATA, false for readable text.
  struct Value {
    const char* name;
    int32_t type;
    std::vector<uint8_t> bytes;
    bool raw;
  };
  // Takes the memory of the value as it lies, so the type of the argument fixes the length: int8_t
  // gives one byte, int64_t eight. The NaN row passes an integer bit pattern to keep its exact
  // bits.
  auto bytesOf = [](const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(p, p + sizeof(v));
  };
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Two bytes for each UTF-16 unit. No terminator is added; rows that want one put a zero in the
  // string themselves.
  auto wide = [](const std::u16string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return std::vector<uint8_t>(p, p + s.size() * 2);
  };
  const float vector3[] = {1.0f, 2.5f, -3.0f};
  // The vector of 1, 2.5 and -3 is expected as text, but this one as raw data, although a single
  // FLOAT32 of 0.1f is expected as text. It pins down that the choice depends on the value and not
  // just on the type.
  const float preciseVector[] = {0.1f, 1e-7f, 3.0f};
  float matrix[16];
  // Steps of a quarter, from 0 to 3.75, are exact in binary and short in decimal, so the matrix
  // can be expected as text.
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i) * 0.25f;
  const GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const int32_t range[] = {-5, 7};
  const uint16_t urange[] = {1, 65535};
  const float frange[] = {0.5f, 1.5f};
  std::vector<uint8_t> wipe(88, 0);
  wipe[0] = 0x3F;
  // Rows come in pairs around the limits of the text form. "a<b" stays text because entities
  // restore it, while "two  blanks" goes raw because the reader joins blanks. One trailing zero is
  // kept by an attribute, two zeros force raw data. An INT32 with no bytes is an empty element,
  // but one with three bytes has no number to print and goes raw.
  const Value values[] = {
      {"XkInt8", QBATOM_INT8, bytesOf(int8_t{-1}), false},
      {"XkUInt8", QBATOM_UINT8, bytesOf(uint8_t{255}), false},
      {"XkInt16", QBATOM_INT16, bytesOf(int16_t{-32768}), false},
      {"XkUInt16", QBATOM_UINT16, bytesOf(uint16_t{65535}), false},
      {"XkInt32", QBATOM_INT32, bytesOf(int32_t{-2147483647 - 1}), false},
      {"XkUInt32", QBATOM_UINT32, bytesOf(uint32_t{4294967295u}), false},
      {"XkInt64", QBATOM_INT64, bytesOf(std::numeric_limits<int64_t>::min()), false},
      {"XkUInt64", QBATOM_UINT64, bytesOf(std::numeric_limits<uint64_t>::max()), false},
      {"XkInteger8", QBATOM_INTEGER, bytesOf(int64_t{-1234567890123}), false},
      {"XkUnsigned2", QBATOM_UNSIGNED, bytesOf(uint16_t{40000}), false},
      {"XkFloat32", QBATOM_FLOAT32, bytesOf(0.1f), false},
      {"XkFloat64", QBATOM_FLOAT64, bytesOf(0.1), false},
      {"XkFloatNarrow", QBATOM_FLOAT, bytesOf(1.5f), false},
      {"XkNegZero", QBATOM_FLOAT64, bytesOf(-0.0), false},
      {"XkInfinity", QBATOM_FLOAT64, bytesOf(std::numeric_limits<double>::infinity()), false},
      {"XkNaN", QBATOM_FLOAT64, bytesOf(uint64_t{0x7FF8000000000123}), true},  // a NaN with a payload
      {"XkTrue", QBATOM_BOOLEAN, bytesOf(int32_t{QBATOM_TRUE}), false},
      {"XkOddBool", QBATOM_BOOLEAN, bytesOf(int32_t{9}), true},
      {"XkAtom", QBATOM_ATOM, bytesOf(int32_t{QBATOM_TRUE}), false},
      {"XkNoAtom", QBATOM_ATOM, bytesOf(int32_t{0}), true},  // its empty text would read as no value
      {"XkString", QBATOM_STRING, text("a<b&c\"d>e f"), false},
      {"XkLatin", QBATOM_STRING, text("caf\xE9"), false},
      {"XkBlanks", QBATOM_STRING, text("two  blanks"), true},
      {"XkEdges", QBATOM_STRING, text(" edge "), true},
      {"XkControl", QBATOM_STRING, text(std::string("nul\0tab\tline\n", 13)), true},
      {"XkEmpty", QBATOM_STRING, {}, false},
      {"XkWide", QBATOM_WCSTRING, wide(u"\u00E9t\u00E9 \U0001F600"), false},
      {"XkLoneHalf", QBATOM_WCSTRING, wide(std::u16string(1, char16_t(0xD800)) + u"x"), true},
      {"XkBom", QBATOM_WCSTRING, wide(u"a\uFEFFb"), true},
      {"XkOddWide", QBATOM_WCSTRING, {0x41, 0x00, 0x42}, true},
      {"XkWideTerminated", QBATOM_WCSTRING, wide(std::u16string(u"text\0", 5)), false},
      {"XkWideTerminatorOnly", QBATOM_WCSTRING, {0, 0}, false},
      {"XkTerminated", QBATOM_STRING, text(std::string("text\0", 5)), false},
      {"XkTwoZeros", QBATOM_STRING, text(std::string("t\0\0", 3)), true},
      {"XkRgb", QBATOM_RGB24, {0x20, 0x40, 0xFF}, false},
      {"XkArgb", QBATOM_ARGB32, {0x20, 0x40, 0xFF, 0x80}, false},
      {"XkGuid", QBATOM_GUID, bytesOf(guid), false},
      {"XkVector", QBATOM_VECTOR3, bytesOf(vector3), false},
      {"XkPreciseVector", QBATOM_VECTOR3, bytesOf(preciseVector), true},
      {"XkMatrix", QBATOM_MATRIX44, bytesOf(matrix), false},
      {"XkRange", QBATOM_RANGE_INT32, bytesOf(range), false},
      {"XkURange", QBATOM_RANGE_UINT16, bytesOf(urange), false},
      {"XkFRange", QBATOM_RANGE_FLOAT32, bytesOf(frange), true},
      {"XkData", QBATOM_DATA, {0, 1, 0xFE}, true},
      {"XkEmptyInt", QBATOM_INT32, {}, false},  // an empty element reads as an empty value
      {"XkShortInt", QBATOM_INT32, {1, 2, 3}, true},
      {"XkWipe", A("wipeConfig"), wipe, true},
  };
  SetRef s;
  // All rows share one set and one document, so every name must differ from the others.
  for (const Value& v : values) {
    ASSERT_EQ(s->SetProp(v.type, 0, A(v.name), v.bytes.data(), static_cast<uint32_t>(v.bytes.size())), 0) << v.name;
  }
  std::u16string xml = SaveXmlText(s.get());
  SetRef back;
  ASSERT_EQ(LoadXmlText(back.get(), xml), 0);
  for (const Value& v : values) {
    SCOPED_TRACE(v.name);
    int32_t type = 0;
    uint32_t length = 0;
    // A null buffer asks only for the type and the size in bytes; the value itself is fetched
    // afterwards with a buffer of that size.
    ASSERT_EQ(back->GetProp(&type, 0, A(v.name), nullptr, &length), 0);
    EXPECT_EQ(type, v.type);
    std::vector<uint8_t> got(length);
    // Empty values skip the second call, and `got` stays empty to match the empty row.
    if (length) {
      ASSERT_EQ(back->GetProp(&type, 0, A(v.name), got.data(), &length), 0);
    }
    EXPECT_EQ(got, v.bytes);
    std::u16string name = U16(v.name);
    // Names are written in upper case, so XkInt8 has to be looked up as XKINT8. The closing quote
    // in the search keeps XKWIDE from finding XKWIDETERMINATED.
    for (char16_t& c : name) c = ToWUpper(c);
    size_t at = xml.find(u"NAME=\"" + name + u"\"");
    ASSERT_NE(at, std::u16string::npos);
    // The 7 covers NAME=" before the name (six characters) and the quote after it, so the
    // comparison starts at the > that ends the PROPERTY tag. The 23 is the length of the literal;
    // change both together.
    bool raw = xml.compare(at + 7 + name.size(), 23, u"><ENTRY RAWDATA=\"true\">") == 0;
    EXPECT_EQ(raw, v.raw) << U8(xml.substr(at, 120));
  }
  // The final zero of XkWideTerminated is not part of the element's text. The attribute records
  // it, and the loop above has checked that the fifth unit came back.
  EXPECT_NE(xml.find(u"<WCSTRING TERMINATED=\"true\">text</WCSTRING>"), std::u16string::npos);
  // Special characters of text values go out as entities.
  EXPECT_NE(xml.find(u"<STRING>a&lt;b&amp;c&quot;d&gt;e f</STRING>"), std::u16string::npos);
}

// Another program's document, written by hand: white space, comments, a
// document type declaration, ITEM in another base, READONLY on a property.
TEST(XmlForm, ReadsWhatOtherWritersProduce) {
  // Names are in lower case and one attribute uses single quotes, which must not matter. The
  // entries are out of order: 0x2 goes to index 2 and the entry without ITEM to index 0, so the
  // index never follows from the position in the document.
  const std::u16string document =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<!-- settings -->\r\n"
      u"<!DOCTYPE Quelbrook:PropertySet [\r\n\t<!ELEMENT int32 (#PCDATA)>\r\n]>\r\n"
      u"<propertyset name='ignored'>\n"
      u"  <property name=\"Size\" readonly=\"false\">\n"
      u"    <entry item=\"0x2\"> <int32> 12 </int32> </entry>\n"
      u"    <entry><wcstring>two  words</wcstring></entry>\n"
      u"    <entry item=\"1\"/>\n"
      u"  </property>\n"
      u"  <property name=\"Empty\"/>\n"
      u"  <property name=\"Group\"><entry><propertyset/></entry></property>\n"
      u"</propertyset>";
  SetRef s;
  // Put in before loading, so that the end of the test can show it is gone.
  ASSERT_EQ(SetInt(s.get(), "Leftover", 1), 0);
  ASSERT_EQ(LoadXmlText(s.get(), document), 0);
  // The blanks around 12 in the document do not spoil the number.
  EXPECT_EQ(GetInt(s.get(), "Size", 2), 12);
  int32_t type = 0;
  char16_t text[16] = {};
  // The length is in bytes both ways: 32 of room going in, 18 coming out for the nine units of
  // "two words", hence the division by two.
  uint32_t length = sizeof(text);
  ASSERT_EQ(s->GetProp(&type, 0, A("Size"), text, &length), 0);
  EXPECT_EQ(std::u16string(text, length / 2), u"two words");  // the reader joins runs of blanks
  HRESULT hr = 0;
  // The entry for index 1 is there but holds no value element, and reading it reports a missing
  // value, not zero.
  GetInt(s.get(), "Size", 1, &hr);
  EXPECT_EQ(hr, QBPS_E_NO_VALUE);
  EXPECT_EQ(SetInt(s.get(), "Size", 5, 3), QBPS_E_READONLY);  // READONLY counts, whatever its value
  // The child set comes with a reference that the test must release. An empty propertyset element
  // still creates the child, just without entries.
  IQBPropertySet* group = GetChild(s.get(), "Group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->HasEntries(), 0);
  group->Release();
  GetInt(s.get(), "Leftover", 0, &hr);
  EXPECT_NE(hr, 0);  // loading replaced what the set held
}

// The set and its property are both locked, yet the load must replace the value. As the document
// carries no READONLY, both marks are gone afterwards and a normal write works again.
TEST(XmlForm, LoadingReplacesReadOnlyMarks) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Locked", 1), 0);
  ASSERT_EQ(s->SetReadOnly(A("Locked"), true), 0);
  ASSERT_EQ(s->SetReadOnly(0, true), 0);
  ASSERT_EQ(LoadXmlText(s.get(), u"<PROPERTYSET><PROPERTY NAME=\"Locked\"><ENTRY><INT32>2</INT32></ENTRY>"
                                  u"</PROPERTY></PROPERTYSET>"),
            0);
  EXPECT_EQ(GetInt(s.get(), "Locked"), 2);
  EXPECT_EQ(SetInt(s.get(), "Locked", 3), 0);
}

// Bad documents fail with the form's codes and leave the set as it was.
TEST(XmlForm, RefusesBadDocumentsAndKeepsTheSet) {
  // Nothing here is ever closed, so the depth limit must stop the reader before it comes to the
  // end of the input; otherwise the code would be the one for a document that ends early.
  std::u16string deep;
  for (int i = 0; i < kMaxPropertySetDepth + 2; ++i) deep += u"<PROPERTYSET><PROPERTY NAME=\"N\"><ENTRY>";
  const std::u16string longName(200, u'A');
  // Many documents break only after a complete value for A, for example INT32 1 followed by a
  // wrong end tag. A reader that stored values as it went would have changed the set by then. Many
  // also stop without closing their elements, so the expected code has to be found before the end
  // is reached.
  struct Case {
    std::u16string document;
    HRESULT code;
  } cases[] = {
      {u"<PROPERTY NAME=\"A\"></PROPERTY>", static_cast<HRESULT>(0xC6670016)},
      {u"</PROPERTYSET>", QBXML_E_BAD_SLASH},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><INT32>1</INT32></PROPERTY>", static_cast<HRESULT>(0xC6670015)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"></ENTRY>", static_cast<HRESULT>(0xC6670015)},
      {u"<PROPERTYSET><FOO/></PROPERTYSET>", static_cast<HRESULT>(0xC6670016)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><INT32>1</INT32><INT32>2</INT32></ENTRY>",
       static_cast<HRESULT>(0xC6670017)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><INT32>1</INT16></ENTRY>", static_cast<HRESULT>(0xC6670015)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><A-B>1</A-B></ENTRY>", static_cast<HRESULT>(0xC6670016)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><INT32 TYPE=\"int12\">5</INT32></ENTRY>",
       static_cast<HRESULT>(0xC66B0004)},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY ITEM=\"2000000\"><INT32>5</INT32></ENTRY>", QBPS_E_BEYOND_END},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY ITEM=\"65536\"><INT32>5</INT32></ENTRY>", QBPS_E_BEYOND_END},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY ITEM=\"-1\"><INT32>5</INT32></ENTRY>", QBPS_E_BEYOND_END},
      {u"<PROPERTYSET><PROPERTY NAME=\"" + longName + u"\"></PROPERTY></PROPERTYSET>", QBPS_E_NAME_TOO_LONG},
      {deep, QBXML_E_TOO_DEEP},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\">", QBXML_E_END},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"", QBXML_E_END_IN_TAG},
      {u"<PROPERTYSET><PROPERTY NAME=\"A\"><ENTRY><INT32>1</INT32></ENTRY></PROPERTY><PROPERTY NAME=\"B\">",
       QBXML_E_END},
      {u"", QBXML_E_END},
  };
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "Kept", 42), 0);
  // The bad documents use this same name, so a partly applied load would turn the 7 into 1 or 5,
  // or drop "Kept".
  ASSERT_EQ(SetInt(s.get(), "A", 7), 0);
  // One snapshot serves all cases. The same set goes through every load, so if one case changes
  // it, the later cases fail as well; look at the first failure.
  SetRef before = Snapshot(s.get());
  for (const Case& c : cases) {
    // Shortened because the nested document is very long.
    SCOPED_TRACE(U8(c.document.substr(0, 80)));
    EXPECT_EQ(LoadXmlText(s.get(), c.document), c.code);
    EXPECT_TRUE(SetsEqual(s.get(), before.get()));
  }
}

// Saving writes zeros in place of the address, and loading gives a null pointer whatever the
// document says, so an address never passes through a file.
TEST(XmlForm, PointersAreNeitherWrittenNorRead) {
  SetRef s;
  int target = 0;
  // A real address, so the zeros in the text cannot simply be the stored value.
  void* p = &target;
  ASSERT_EQ(s->SetProp(QBATOM_POINTER, 0, A("XkPointer"), &p, sizeof(p)), 0);
  std::u16string text = SaveXmlText(s.get());
  EXPECT_NE(text.find(u"<ENTRY><POINTER>0x00000000</POINTER></ENTRY>"), std::u16string::npos) << U8(text);
  std::u16string forged = u"<PROPERTYSET><PROPERTY NAME=\"XkPointer\"><ENTRY RAWDATA=\"true\">"
                          u"<POINTER>EF BE AD DE 00 00 00 00 </POINTER></ENTRY></PROPERTY></PROPERTYSET>";
  // The load succeeds and the property keeps its pointer type; only the bytes of the value are
  // dropped.
  ASSERT_EQ(LoadXmlText(s.get(), forged), 0);
  // Not null beforehand, so the null below must have been written by GetProp.
  p = reinterpret_cast<void*>(1);
  int32_t type = 0;
  uint32_t length = sizeof(p);
  ASSERT_EQ(s->GetProp(&type, 0, A("XkPointer"), &p, &length), 0);
  EXPECT_EQ(type, QBATOM_POINTER);
  EXPECT_EQ(p, nullptr);
}

// The hyphen makes the property name invalid, yet the load succeeds and the value stays reachable.
// Compare the bad documents above, where a name that is too long, or a hyphen in an element name,
// fails the load.
TEST(XmlForm, AnInvalidNameIsKeptUnderAPlaceholder) {
  SetRef s;
  ASSERT_EQ(LoadXmlText(s.get(), u"<PROPERTYSET><PROPERTY NAME=\"my-setting\"><ENTRY><INT32>4</INT32></ENTRY>"
                                  u"</PROPERTY></PROPERTYSET>"),
            0);
  EXPECT_EQ(GetInt(s.get(), "INVALID_ATOM_NAME"), 4);
}

// The declaration lists element types, not properties, and looks into child sets too.
TEST(XmlForm, WritesTheDocumentTypeDeclaration) {
  SetRef s;
  ASSERT_EQ(SetInt(s.get(), "DtdA", 1), 0);
  int32_t yes = QBATOM_TRUE;
  ASSERT_EQ(s->SetProp(QBATOM_BOOLEAN, 0, A("DtdB"), &yes, 4), 0);
  const uint8_t data[] = {1};
  ASSERT_EQ(s->SetProp(QBATOM_DATA, 0, A("DtdC"), data, 1), 0);
  ASSERT_EQ(s->SetProp(QBATOM_RANGE_FLOAT32, 0, A("DtdD"), data, 1), 0);  // no descriptor: DATA's line
  SetRef child;
  // A second INT32, this time inside a child, which must not produce a second int32 line.
  ASSERT_EQ(SetInt(child.get(), "DtdE", 2), 0);
  ASSERT_EQ(SetChild(s.get(), "DtdF", child.get()), 0);

  auto* stream = new MemoryStream;
  IQBPropertySetCast* cast = nullptr;
  ASSERT_EQ(CreatePropertySetCast(&cast), S_OK);
  cast->Attach(s.get());
  {
    // The inner scope releases the XML object before the stream's bytes are read and the stream
    // itself is released.
    XmlOn xml(stream);
    ASSERT_EQ(cast->SaveDTD(xml.get()), 0);
  }
  cast->Release();
  std::u16string text = Utf16Text(stream->Bytes());
  stream->Release();
  EXPECT_TRUE(text.starts_with(u"<!DOCTYPE Quelbrook:PropertySet [\r\n"));
  EXPECT_TRUE(text.ends_with(u"]>\r\n"));
  for (const char16_t* line : {u"\t<!ELEMENT int32 (#PCDATA)><!ATTLIST int32 type CDATA 'int32'>\r\n",
                               u"\t<!ELEMENT BOOLEAN (#PCDATA)>\r\n", u"\t<!ELEMENT DATA (#PCDATA)>\r\n"}) {
    size_t first = text.find(line);
    EXPECT_NE(first, std::u16string::npos) << U8(line);
    // Searches again from just past the first match. If there was no match, npos + 1 wraps to 0
    // and this check passes, leaving the one above to report the failure.
    EXPECT_EQ(text.find(line, first + 1), std::u16string::npos) << U8(line);  // each type once
  }
}

// No set is attached at any point. A null XML object is reported first, as an invalid argument;
// with a valid object the missing set is reported as having no value.
TEST(XmlForm, CastNeedsItsObjects) {
  IQBPropertySetCast* cast = nullptr;
  ASSERT_EQ(CreatePropertySetCast(&cast), S_OK);
  auto* stream = new MemoryStream;
  {
    XmlOn xml(stream);
    EXPECT_EQ(cast->Load(nullptr), QBPS_E_INVALIDARG);
    EXPECT_EQ(cast->Save(nullptr, nullptr), QBPS_E_INVALIDARG);
    EXPECT_EQ(cast->Load(xml.get()), QBPS_E_NO_VALUE);
    EXPECT_EQ(cast->Save(xml.get(), nullptr), QBPS_E_NO_VALUE);
    EXPECT_EQ(cast->SaveDTD(xml.get()), QBPS_E_NO_VALUE);
  }
  stream->Release();
  cast->Release();
}

// Blocks of the binary form with their time of writing blanked out.
std::vector<uint8_t> WithoutTimes(std::vector<uint8_t> bytes) {
  // Eight letters and eight blanks make the 16 bytes compared below; the padding must stay.
  static const char kSignature[] = "QBPROPST        ";
  // Tries each offset, so blocks of child sets are found wherever they lie. The four bytes at
  // offset 20 hold the time, and requiring 24 bytes keeps the memset inside the buffer, also when
  // it is shorter than a header.
  for (size_t i = 0; i + 24 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, kSignature, 16) == 0) std::memset(bytes.data() + i + 20, 0, 4);
  }
  return bytes;
}

// The bytes are copied out before the release, which may destroy the stream.
std::vector<uint8_t> SaveBinaryBytes(IQBPropertySet* set) {
  auto* stream = new MemoryStream;
  EXPECT_EQ(set->SaveBinary(stream), 0);
  std::vector<uint8_t> bytes = stream->Bytes();
  stream->Release();
  return bytes;
}

// A set with something of everything the binary form keeps.
SetRef MixedSet(const std::string& prefix) {
  // The prefix gives each caller names of its own, so that they are registered here, in the order
  // below, and not earlier by another test.
  auto name = [&](const char* n) { return prefix + n; };
  // The top-level names first, then the child's own: the order a reader of
  // the binary form meets them in.
  for (const char* n : {"Count", "Title", "Flag", "Items", "Group", "Kind", "Raw"}) A(name(n).c_str());
  A(name("Inner").c_str());
  SetRef s;
  SetInt(s.get(), name("Count").c_str(), 3);
  // The double blank and the tabs would not survive as XML text, so this value tests the raw form.
  std::u16string title = u"A  title\twith\ttabs";
  s->SetProp(QBATOM_WCSTRING, 0, A(name("Title").c_str()), title.data(), static_cast<uint32_t>(title.size() * 2));
  int32_t no = QBATOM_FALSE;
  s->SetProp(QBATOM_BOOLEAN, 0, A(name("Flag").c_str()), &no, 4);
  // Stores 0, 30 and 70 at indexes 0, 3 and 7; the gaps must survive the round trip too.
  for (uint32_t i : {0u, 3u, 7u}) SetInt(s.get(), name("Items").c_str(), static_cast<int32_t>(i * 10), i);
  int32_t kind = A(name("Kind").c_str());
  s->SetProp(QBATOM_ATOM, 0, A(name("Kind").c_str()), &kind, 4);
  const uint8_t raw[] = {0xDE, 0xAD, 0xBE, 0xEF};
  s->SetProp(QBATOM_DATA, 0, A(name("Raw").c_str()), raw, 4);
  s->SetReadOnly(A(name("Raw").c_str()), true);
  // "Count" is 3 in the parent and 100 in both children, so values that end up in the wrong set
  // show. Only the second child is locked, and only after its values are in.
  for (uint32_t c = 0; c < 2; ++c) {
    SetRef child;
    SetInt(child.get(), name("Inner").c_str(), static_cast<int32_t>(c));
    SetInt(child.get(), name("Count").c_str(), 100);
    if (c == 1) child->SetReadOnly(0, true);
    SetChild(s.get(), name("Group").c_str(), child.get(), c);
  }
  return s;
}

// The set goes through four steps: binary written, binary read, XML written and read, binary
// written again. The XML is made from `loaded` and not from `original`, so the binary reader is
// part of the chain. Times are blanked because the two saves happen at different moments.
TEST(XmlForm, BinaryToXmlToBinaryKeepsTheBytes) {
  SetRef original = MixedSet("RoundA");
  std::vector<uint8_t> first = SaveBinaryBytes(original.get());
  SetRef loaded;
  auto* in = new MemoryStream(first);
  ASSERT_EQ(loaded->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  in->Release();
  SetRef fromXml;
  ASSERT_EQ(LoadXmlText(fromXml.get(), SaveXmlText(loaded.get())), 0);
  EXPECT_EQ(WithoutTimes(SaveBinaryBytes(fromXml.get())), WithoutTimes(first));
}

// Runs a program with its arguments (no shell), its output discarded or
// written to `output`; returns its exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& command, const std::string& output = "/dev/null") {
  // The pointers borrow from `command`, which outlives the call. posix_spawnp wants non-const
  // pointers, hence the cast, and a null at the end of the list.
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child as its standard output; an existing file is emptied first.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks the program up in PATH when its name has no slash, as for xmllint. It returns the error
  // number directly, so zero means the process was started.
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  // The exit status has a meaning only after a normal exit, so a program ended by a signal also
  // counts as -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// plvtool in separate processes: the converter (checked by xmllint) and atoms.
class PlvtoolCommands : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs, with `dir_` empty.
  void SetUp() override {
    tool_ = (std::filesystem::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    dir_ = plvtest::MakeTempFolder("plv_xmlconvert");
  }
  void TearDown() override {
    // An empty path means that SetUp skipped before making the folder.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // The same command serves both directions; the callers differ only in the files they pass.
  int Convert(const std::string& in, const std::string& out) { return RunProgram({tool_, "props", "convert", in, out}); }
  // A file that cannot be opened gives an empty vector. The extra parentheses keep the compiler
  // from taking the line for a function declaration.
  static std::vector<uint8_t> Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  std::string tool_;
  std::filesystem::path dir_;
};

TEST_F(PlvtoolCommands, ConvertsBothWaysAndXmllintAccepts) {
  SetRef original = MixedSet("RoundB");
  std::vector<uint8_t> first = SaveBinaryBytes(original.get());
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the converter starts.
  std::ofstream(dir_ / "show.tsh", std::ios::binary).write(reinterpret_cast<const char*>(first.data()),
                                                           static_cast<std::streamsize>(first.size()));
  std::string tsh = (dir_ / "show.tsh").string();
  std::string xml = (dir_ / "show.xml").string();
  std::string again = (dir_ / "again.tsh").string();
  ASSERT_EQ(Convert(tsh, xml), 0);
  ASSERT_EQ(Convert(xml, again), 0);
  EXPECT_EQ(WithoutTimes(Read(again)), WithoutTimes(first));
  // Comes after `again` has been read, because the failing command names the same output file.
  EXPECT_NE(Convert((dir_ / "missing.xml").string(), again), 0);

  int lint = RunProgram({"xmllint", "--noout", xml});
  // The conversions have been checked by now, so only the xmllint part is skipped. A program that
  // cannot be found shows up either as -1 or as exit status 127.
  if (lint == -1 || lint == 127) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(lint, 0);
}

TEST_F(PlvtoolCommands, PropsSetStoresNarrowTextWithoutATerminatorAndWalksChildSets) {
  const std::string file = (dir_ / "set.tsh").string();
  // Keys and values alternate, and the suffix of the key picks the type: %s stores text, %ui an
  // unsigned 32-bit number. GROUP[1].COUNT puts the number into a child set at index 1.
  ASSERT_EQ(RunProgram({tool_, "props", "set", file, "NOTE%s", "plain", "GROUP[1].COUNT%ui", "7"}), 0);
  SetRef loaded;
  ASSERT_EQ(LoadPropertySetFileA(file.c_str(), loaded.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  int32_t type = 0;
  char text[16] = {};
  uint32_t length = sizeof text;
  ASSERT_EQ(loaded->GetProp(&type, 0, A("NOTE"), text, &length), 0);
  EXPECT_EQ(type, QBATOM_STRING);
  EXPECT_EQ(std::string(text, length), "plain");  // 5 bytes, no terminator
  IQBPropertySet* group = nullptr;
  // GetProp uses the length both as room and as result. After the text it holds 5, too small for a
  // pointer, so it is set again before each call.
  length = sizeof group;
  ASSERT_EQ(loaded->GetProp(&type, 1, A("GROUP"), &group, &length), 0);
  ASSERT_EQ(type, QBATOM_PROPERTYSET);
  ASSERT_NE(group, nullptr);
  uint32_t count = 0;
  length = sizeof count;
  EXPECT_EQ(group->GetProp(&type, 0, A("COUNT"), &count, &length), 0);
  // The group came with a reference; type and count are already in local variables and can be
  // checked after the release.
  group->Release();
  EXPECT_EQ(type, QBATOM_UINT32);
  EXPECT_EQ(count, 7u);

  // Keys formatted access refuses, and values the type cannot read, leave the file as it was.
  const std::vector<uint8_t> before = Read(file);
  // In turn: no format, two refused formats, an invalid name, an index that is not a number, two
  // fields in one key, and a wildcard index.
  for (const char* key : {"NOTE", "NOTE%q", "NOTE%p", "bad-name%i", "GROUP[x].COUNT%i", "A%i B%i", "GROUP[*].N%i"}) {
    EXPECT_NE(RunProgram({tool_, "props", "set", file, key, "1"}), 0) << key;
  }
  // Here the key is good and only the text of the value is wrong.
  EXPECT_NE(RunProgram({tool_, "props", "set", file, "ID%g", "not a guid"}), 0);
  // The times are not blanked this time, so even a rewrite with the same content at a later time
  // would show.
  EXPECT_EQ(Read(file), before);
}

TEST_F(PlvtoolCommands, PrintsTheLoadTimeAtoms) {
  std::string out = (dir_ / "atoms.txt").string();
  // One bad name makes the exit status 1, but the other names are still printed, and the bad one
  // gets a line with -3.
  EXPECT_EQ(RunProgram({tool_, "atom", "actualRate", "KeyMap", "Boolean", "bad-name"}, out), 1);
  std::vector<uint8_t> text = Read(out);
  EXPECT_EQ(std::string(text.begin(), text.end()), "actualRate 256\nKeyMap 328\nBoolean 22\nbad-name -3\n");
}

}  // namespace
