// Helpers of the XML-form tests: UTF-16LE documents in memory streams.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetCast.h"
#include "tests/studio/properties/MemoryStream.h"

// UTF-16LE bytes of `text`, with a byte-order mark when asked.
inline std::vector<uint8_t> Utf16Bytes(const std::u16string& text, bool bom = true) {
  std::vector<uint8_t> bytes;
  if (bom) bytes = {0xFF, 0xFE};
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// The text of UTF-16LE bytes (an odd last byte is dropped).
inline std::u16string Utf16Text(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return text;
}

inline std::u16string U16(const std::string& utf8) { return Utf8ToUtf16(utf8); }
inline std::string U8(const std::u16string& text) { return Utf16ToUtf8(text); }

// An XML object attached to a stream, released at the end of the scope.
class XmlOn {
 public:
  explicit XmlOn(MemoryStream* stream) {
    EXPECT_EQ(CreateQBXML(&xml_), S_OK);
    xml_->Attach(stream);
  }
  ~XmlOn() { xml_->Release(); }
  XmlOn(const XmlOn&) = delete;
  XmlOn& operator=(const XmlOn&) = delete;
  IQBXML* operator->() const { return xml_; }
  IQBXML* get() const { return xml_; }

 private:
  IQBXML* xml_ = nullptr;
};

// The XML form of a set as text (after the byte-order mark).
inline std::u16string SaveXmlText(IQBPropertySet* set, HRESULT* result = nullptr) {
  auto* stream = new MemoryStream;
  HRESULT hr = WritePropertySetXml(stream, set);
  if (result) *result = hr;
  std::u16string text = Utf16Text(stream->Bytes());
  stream->Release();
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

// Loads a document (given as text; a byte-order mark is added) into `set`.
inline HRESULT LoadXmlText(IQBPropertySet* set, const std::u16string& text) {
  auto* stream = new MemoryStream(Utf16Bytes(text));
  HRESULT hr = ReadPropertySetXml(stream, set);
  stream->Release();
  return hr;
}

inline const std::u16string kXmlDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
