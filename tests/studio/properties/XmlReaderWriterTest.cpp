// The XML object: writing elements, text and hex; reading items back.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/studio/properties/XmlSupport.h"

namespace {

QBAtom A(const char* name) { return AtomFromName(name); }

// Owns the stream's first reference. Tests declare it before the XML object, so it is destroyed
// after that object. Text() keeps the byte-order mark, if one was written.
struct Written {
  MemoryStream* stream = new MemoryStream;
  ~Written() { stream->Release(); }
  std::u16string Text() const { return Utf16Text(stream->Bytes()); }
};

TEST(XmlWriter, WritesHeaderElementsEscapedTextHexAndNewLines) {
  Written out;
  {
    XmlOn xml(out.stream);
    ASSERT_EQ(xml->WriteHeader(), 0);
    // Attribute names come out in upper case and values are escaped. An empty value is written as
    // the bare name, without = or quotes.
    QBXMLAttributes attributes;
    attributes.Set(u"name", u"a\"b<c>&");
    attributes.Set(u"empty", u"");
    ASSERT_EQ(xml->StartElement(QBATOM_PROPERTYSET, &attributes), 0);
    ASSERT_EQ(xml->WriteText(u"<&>\""), 0);
    const uint8_t bytes[] = {0x0A, 0xFF};
    ASSERT_EQ(xml->WriteHex(bytes, 2), 0);
    // Starts a new line and indents it by two blanks, as the expected text shows.
    ASSERT_EQ(xml->WriteNewLine(2), 0);
    ASSERT_EQ(xml->WriteRaw(u"<raw/>"), 0);
    ASSERT_EQ(xml->EndElement(QBATOM_PROPERTYSET), 0);
  }
  // The header begins with the little-endian UTF-16 byte-order mark, checked here as bytes because
  // every later unit depends on that order.
  EXPECT_EQ(out.stream->Bytes()[0], 0xFF);
  EXPECT_EQ(out.stream->Bytes()[1], 0xFE);
  EXPECT_EQ(U8(out.Text()), U8(u"\uFEFF" + kXmlDeclaration +
                               u"<PROPERTYSET NAME=\"a&quot;b&lt;c&gt;&amp;\" EMPTY>&lt;&amp;&gt;&quot;0A FF \r\n"
                               u"  <raw/></PROPERTYSET>"));
}

TEST(XmlWriter, FormatsTextWithoutCuttingIt) {
  Written out;
  {
    XmlOn xml(out.stream);
    // Escaping applies to the finished text, so the < of the format itself becomes an entity; the
    // raw call after it leaves <a> alone.
    ASSERT_EQ(xml->WriteTextFormat(u"%d<%s|", 5, u"x"), 0);
    ASSERT_EQ(xml->WriteRawFormatA("%s|", "<a>"), 0);
    ASSERT_EQ(xml->WriteTextFormatA("%hs", "\xC3\xA9"), 0);  // narrow text is UTF-8
    std::u16string longText(3000, u'y');
    // All 3000 characters must arrive. The expected text has no byte-order mark, since no header
    // was written.
    ASSERT_EQ(xml->WriteRawFormat(u"%s", longText.c_str()), 0);
  }
  EXPECT_EQ(out.Text(), u"5&lt;x|<a>|\u00E9" + std::u16string(3000, u'y'));
}

TEST(XmlWriter, RefusesMisuseWithItsCodes) {
  Written out;
  XmlOn xml(out.stream);
  EXPECT_EQ(xml->EndElement(QBATOM_INT32), QBXML_E_NONE_OPEN);
  EXPECT_EQ(xml->StartElement(100, nullptr), QBXML_E_NO_NAME);  // no name has id 100
  ASSERT_EQ(xml->StartElement(QBATOM_PROPERTYSET, nullptr), 0);
  ASSERT_EQ(xml->StartElement(QBATOM_INT32, nullptr), 0);
  // Closing another element than the innermost writes nothing and leaves it open.
  EXPECT_EQ(xml->EndElement(QBATOM_PROPERTYSET), QBXML_E_NOT_INNERMOST);
  // Starts at 2 because two elements are already open; the loop fills the rest, and the next start
  // must be refused.
  for (int i = 2; i < kQBXMLMaxOpenElements; ++i) ASSERT_EQ(xml->StartElement(QBATOM_DATA, nullptr), 0);
  EXPECT_EQ(xml->StartElement(QBATOM_DATA, nullptr), QBXML_E_TOO_DEEP);
  xml->Detach();  // closes every open element
  std::u16string text = out.Text();
  EXPECT_TRUE(text.ends_with(u"</DATA></DATA></INT32></PROPERTYSET>")) << U8(text);
  EXPECT_EQ(xml->WriteText(u"x"), QBXML_E_NO_STREAM);
}

TEST(XmlWriter, StopsAtTheFirstFailedWrite) {
  Written out;
  // Ten bytes hold five UTF-16 units, so the ten digits fail halfway. The next write returns the
  // same code and adds nothing.
  out.stream->SetWriteLimit(10);
  XmlOn xml(out.stream);
  EXPECT_EQ(xml->WriteText(u"0123456789"), STG_E_MEDIUMFULL);
  EXPECT_EQ(xml->WriteText(u"more"), STG_E_MEDIUMFULL);
  EXPECT_EQ(out.stream->Bytes().size(), 10u);
}

// One item as ReadItem reports it, in a printable form.
std::string ItemText(HRESULT hr, QBAtom atom, const QBXMLAttributes& attributes, const WCHAR* text) {
  // Stays "?" if the atom gives no name.
  char name[QBATOM_NAME_BUFFER] = "?";
  NameFromAtom(atom, name);
  std::string attributeText;
  for (int32_t i = 0; i < attributes.Count(); ++i) {
    attributeText += ' ';
    attributeText += U8(attributes.Entry(i));
  }
  switch (hr) {
    case QBXML_S_START_TAG: return std::string("<") + name + attributeText + ">";
    case QBXML_S_EMPTY_ELEMENT: return std::string("<") + name + attributeText + "/>";
    case QBXML_S_END_TAG: return std::string("</") + name + ">";
    case QBXML_S_TEXT: {
      // `text` is used for text items only; for the other results it may be null.
      std::string quoted(1, '\'');
      quoted += U8(text);
      quoted += '\'';
      return quoted;
    }
  }
  char code[16];
  // Any other result prints as eight hex digits, such as C66A0009 at the end of a document.
  std::snprintf(code, sizeof(code), "%08X", static_cast<uint32_t>(hr));
  return code;
}

std::vector<std::string> ReadAll(const std::u16string& document) {
  auto* stream = new MemoryStream(Utf16Bytes(document));
  std::vector<std::string> items;
  {
    XmlOn xml(stream);
    // The bound ends the test even if a reader never reports an end.
    for (int n = 0; n < 50; ++n) {
      QBAtom atom = 0;
      QBXMLAttributes attributes;
      WCHAR* text = nullptr;
      HRESULT hr = xml->ReadItem(&atom, &attributes, &text);
      items.push_back(ItemText(hr, atom, attributes, text));
      // The caller owns the text of each item; deleting null is harmless.
      delete[] text;
      // The failure is already in the list, so each expected list ends with a code.
      if (FAILED(hr)) break;
    }
  }
  stream->Release();
  return items;
}

TEST(XmlReader, ReadsTagsAttributesAndText) {
  // Shows how much the reader tolerates. A declaration stops at its first >, so the "]>" left over
  // comes back as text. Runs of blanks become one, entity names match in either case, and unknown
  // or impossible entities stay as written.
  struct Case {
    const char16_t* document;
    std::vector<std::string> items;
  } cases[] = {
      {u"<?xml version=\"1.0\"?><!-- a -- comment --><!DOCTYPE x [<!ELEMENT a (#PCDATA)>]><a/>",
       {"']>'", "<A/>", "C66A0009"}},
      {u"<Entry item='2' RawData=\"true\" flag x=\"a=b\">", {"<ENTRY item=2 RawData=true flag= x=a=b>", "C66A0009"}},
      {u"<a>  one \t\r\n two  &lt;&AMP;&quot;&gt;&apos;&#65;&#x42;&bogus; &#xD800;</a>",
       {"<A>", "'one two <&\">'AB&bogus; &#xD800;'", "</A>", "C66A0009"}},
      {u"<a name=\"x/y>z\"/>", {"<A name=x/y>z/>", "C66A0009"}},
      {u"< a >< / a >", {"<A>", "</A>", "C66A0009"}},
      {u"<a", {"C66A000A"}},
      {u"<a x=\"unterminated>", {"C66A000A"}},
      {u"<!-- never closed", {"C66A000A"}},
      {u"<a/ >", {"<A/>", "C66A0009"}},
      {u"<a/x>", {"C66A000B"}},
      {u"</a/>", {"C66A000B"}},
      {u"</a x=\"1\">", {"C66A000D"}},
      {u"", {"C66A0009"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.document));
    EXPECT_EQ(ReadAll(c.document), c.items);
  }
}

TEST(XmlReader, AnEleventhAttributeFailsTheTag) {
  std::u16string tag = u"<a";
  // Eleven different names, na to nk. The tag fails as a whole, so the <b/> after it is not
  // reported.
  for (int i = 0; i < 11; ++i) tag += u" n" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"=\"1\"";
  tag += u"><b/>";
  EXPECT_EQ(ReadAll(tag), (std::vector<std::string>{"C66B0001"}));
}

TEST(XmlReader, GivesBackWhatItDidNotReadWhenDetached) {
  // Written without a byte-order mark, so "<a/>" is exactly the first four units, or 8 bytes.
  auto* stream = new MemoryStream(Utf16Bytes(u"<a/>rest", false));
  {
    XmlOn xml(stream);
    QBAtom atom = 0;
    ASSERT_EQ(xml->ReadItem(&atom, nullptr, nullptr), QBXML_S_EMPTY_ELEMENT);
    EXPECT_EQ(atom, A("A"));
    // The position is checked only after this call, which hands the unread part back to the
    // stream.
    xml->Detach();
  }
  EXPECT_EQ(stream->Position(), 8u);  // right after "<a/>"
  stream->Release();
}

}  // namespace
