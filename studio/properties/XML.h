// The XML reader and writer of property sets: UTF-16 text over a stream,
// elements named by atoms, attributes through QBXMLAttributes.
#pragma once

#include <cstdarg>

#include "platform/com/Stream.h"
#include "studio/properties/Atom.h"
#include "studio/properties/XMLAttributes.h"

// {CB2F5983-61E4-48DF-8231-1AE85EF80CE4}
inline constexpr IID IID_IQBXML = {0xCB2F5983, 0x61E4, 0x48DF, {0x82, 0x31, 0x1A, 0xE8, 0x5E, 0xF8, 0x0C, 0xE4}};
// {A6DBAA7A-5A02-402E-960A-505FE0427AAD}
inline constexpr CLSID CLSID_CQBXML = {0xA6DBAA7A, 0x5A02, 0x402E, {0x96, 0x0A, 0x50, 0x5F, 0xE0, 0x42, 0x7A, 0xAD}};

// Failures of the XML object.
constexpr HRESULT QBXML_E_NO_NAME = static_cast<HRESULT>(0xC66A0001);        // atom without a name
constexpr HRESULT QBXML_E_FORMAT = static_cast<HRESULT>(0xC66A0003);         // formatting or memory
constexpr HRESULT QBXML_E_TOO_DEEP = static_cast<HRESULT>(0xC66A0004);       // too many open elements
constexpr HRESULT QBXML_E_NONE_OPEN = static_cast<HRESULT>(0xC66A0006);      // EndElement with none open
constexpr HRESULT QBXML_E_NOT_INNERMOST = static_cast<HRESULT>(0xC66A0007);  // EndElement of another element
constexpr HRESULT QBXML_E_NO_STREAM = static_cast<HRESULT>(0xC66A0008);
constexpr HRESULT QBXML_E_END = static_cast<HRESULT>(0xC66A0009);            // end of the stream
constexpr HRESULT QBXML_E_END_IN_TAG = static_cast<HRESULT>(0xC66A000A);
constexpr HRESULT QBXML_E_BAD_SLASH = static_cast<HRESULT>(0xC66A000B);      // '/' not followed by '>'
constexpr HRESULT QBXML_E_END_TAG_ATTRIBUTES = static_cast<HRESULT>(0xC66A000D);
// What ReadItem read (success codes).
constexpr HRESULT QBXML_S_START_TAG = 0;
constexpr HRESULT QBXML_S_END_TAG = static_cast<HRESULT>(0x466A000C);
constexpr HRESULT QBXML_S_TEXT = static_cast<HRESULT>(0x466A000E);
constexpr HRESULT QBXML_S_EMPTY_ELEMENT = static_cast<HRESULT>(0x466A0011);

// Deepest nesting of open elements the writer keeps.
constexpr int32_t kQBXMLMaxOpenElements = 50;

struct IQBXML : IUnknown {
  // Detaches, then holds the new stream (null only detaches).
  virtual HRESULT Attach(IStream* stream) = 0;
  // Ends every open element, then releases the stream.
  virtual HRESULT Detach() = 0;
  // The next item: a start tag (0, *atom and the attributes), an end tag
  // (QBXML_S_END_TAG), an empty element (QBXML_S_EMPTY_ELEMENT) or text
  // (QBXML_S_TEXT, *text a new[] buffer the caller delete[]s). Comments and
  // declarations are skipped. Any output may be null.
  virtual HRESULT ReadItem(QBAtom* atom, QBXMLAttributes* attributes, WCHAR** text) = 0;
  // The byte-order mark and the XML declaration line.
  virtual HRESULT WriteHeader() = 0;
  virtual HRESULT StartElement(QBAtom atom, QBXMLAttributes* attributes) = 0;
  // Closes the innermost open element, which must be `atom`.
  virtual HRESULT EndElement(QBAtom atom) = 0;
  // Text writes escape '"', '&', '<' and '>'; raw writes do not.
  virtual HRESULT WriteTextFormat(const WCHAR* format, ...) = 0;
  virtual HRESULT WriteTextFormatA(const char* format, ...) = 0;
  virtual HRESULT WriteTextFormatV(const WCHAR* format, va_list args) = 0;
  virtual HRESULT WriteTextFormatVA(const char* format, va_list args) = 0;
  virtual HRESULT WriteRawFormat(const WCHAR* format, ...) = 0;
  virtual HRESULT WriteRawFormatA(const char* format, ...) = 0;
  virtual HRESULT WriteRawFormatV(const WCHAR* format, va_list args) = 0;
  virtual HRESULT WriteRawFormatVA(const char* format, va_list args) = 0;
  virtual HRESULT WriteText(const WCHAR* text) = 0;
  virtual HRESULT WriteTextA(const char* text) = 0;
  virtual HRESULT WriteRaw(const WCHAR* text) = 0;
  virtual HRESULT WriteRawA(const char* text) = 0;
  // Each byte as two upper-case hex digits and a blank.
  virtual HRESULT WriteHex(const uint8_t* data, int32_t length) = 0;
  // CR LF and `blanks` blanks.
  virtual HRESULT WriteNewLine(int32_t blanks) = 0;

 protected:
  ~IQBXML() = default;
};

// Operation numbers of IQBXML.
enum IQBXMLOperation : int32_t {
  kXmlQueryInterface, kXmlAddRef, kXmlRelease, kXmlAttach, kXmlDetach, kXmlReadItem, kXmlWriteHeader,
  kXmlStartElement, kXmlEndElement, kXmlWriteTextFormat, kXmlWriteTextFormatA, kXmlWriteTextFormatV,
  kXmlWriteTextFormatVA, kXmlWriteRawFormat, kXmlWriteRawFormatA, kXmlWriteRawFormatV, kXmlWriteRawFormatVA,
  kXmlWriteText, kXmlWriteTextA, kXmlWriteRaw, kXmlWriteRawA, kXmlWriteHex, kXmlWriteNewLine,
};

// A new XML object with one reference, attached to nothing.
HRESULT CreateQBXML(IQBXML** out);
