/*
 * Turns calls for single HTML elements into tags and writes them to a stream as UTF-8. The public
 * methods prepare the attribute text and content, then hand them to the Generator, whose Start,
 * End and Element all go through its Write. The Generator also remembers whether a table row or a
 * cell is open, so that starting the next one, or ending the table, first writes the end tags
 * still due. Initialize has to come first, because without a stream a write fails with E_POINTER.
 */
#include "studio/core/HtmlGen.h"

#include <cstdio>

#include "platform/win32/WideChar.h"

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

std::u16string HtmlEscape(const WCHAR* text, bool quotes) {
  std::u16string out;
  if (!text) return out;
  for (const WCHAR* p = text; *p; ++p) {
    // Each source character is looked at once, so the "&" of an inserted entity is not escaped
    // again. Without quotes, a<b "c" becomes a&lt;b "c".
    switch (*p) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"':
        if (quotes) {
          out += u"&quot;";
          break;
        }
        [[fallthrough]];
      default: out += *p;
    }
  }
  return out;
}

Quelbrook::String ReplaceSpacesWithNbsp(const WCHAR* text) {
  std::u16string out;
  // Nothing but the space is changed. Text that also needs HtmlEscape must go through it first, or
  // the "&" of each "&nbsp;" would itself become "&amp;".
  for (const WCHAR* p = text; p && *p; ++p) {
    if (*p == u' ') {
      out += u"&nbsp;";
    } else {
      out += *p;
    }
  }
  return Quelbrook::String(out.c_str(), static_cast<int>(out.size()));
}

struct QBHtmlGen::Generator {
  ISequentialStream* stream = nullptr;
  bool lineBreaks = false;
  bool rowOpen = false;
  bool cellOpen = false;

  HRESULT Write(const std::u16string& text) {
    if (!stream) return E_POINTER;
    if (text.empty()) return S_OK;
    const std::string bytes = Utf16ToUtf8(text);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    // A stream may report success after taking only part of the bytes; that counts as a failure
    // here, so a cut-off page is not taken for a complete one.
    return written == bytes.size() ? hr : STG_E_MEDIUMFULL;
  }
  // Line breaks need both a block element and the lineBreaks setting; otherwise this succeeds
  // without writing.
  HRESULT Break(bool block) { return block && lineBreaks ? Write(u"\r\n") : S_OK; }

  // "<name attrs>", one space between name and attributes unless they start
  // with white space.
  HRESULT Start(const char16_t* name, const std::u16string& attrs, bool block) {
    HRESULT hr = Break(block);
    if (FAILED(hr)) return hr;
    std::u16string tag = u"<";
    tag += name;
    // Testing the first character lets callers pass attribute text with or without its own leading
    // space: a="1" and the same text after a space both give one space after the name.
    if (!attrs.empty() && !IsSpace(attrs[0])) tag += u' ';
    tag += attrs;
    tag += u'>';
    hr = Write(tag);
    if (FAILED(hr)) return hr;
    return Break(block);
  }
  HRESULT End(const char16_t* name, bool block) {
    HRESULT hr = Break(block);
    if (FAILED(hr)) return hr;
    hr = Write(std::u16string(u"</") + name + u">");
    if (FAILED(hr)) return hr;
    return Break(block);
  }
  // Start tag, text, end tag; only the start tag for empty text.
  HRESULT Element(const char16_t* name, const std::u16string& text, const std::u16string& attrs, bool block) {
    // With line breaks on, a block "p" holding "Hi" comes out as the start tag, "Hi" and the end
    // tag on separate lines, with a break before the first and after the last. Empty text leaves
    // the element open for the caller to fill and end.
    HRESULT hr = Start(name, attrs, block);
    if (FAILED(hr) || text.empty()) return hr;
    hr = Write(text);
    if (FAILED(hr)) return hr;
    return End(name, block);
  }
};

namespace {

// Table-family attribute text: the caller's text (even an empty one) behind
// one space unless it begins with white space.
std::u16string TableAttrs(const WCHAR* attributes) {
  if (!attributes) return {};
  std::u16string out;
  // An empty string has no first character that is white space, so it still yields one space: a
  // cell with empty attributes starts with "<td >", one with null attributes with "<td>".
  if (!IsSpace(attributes[0])) out += u' ';
  out += attributes;
  return out;
}

// ` name="value"` for a non-empty value.
void AppendAttr(std::u16string& attrs, const char16_t* name, const WCHAR* value) {
  // Null and empty values are left out altogether, so an optional argument adds no attribute to
  // the tag.
  if (!value || !*value) return;
  attrs += u' ';
  attrs += name;
  attrs += u"=\"";
  // The value sits between double quotes, so a quote inside it has to be escaped or it would end
  // the attribute early.
  attrs += HtmlEscape(value, true);
  attrs += u'"';
}

}  // namespace

QBHtmlGen::QBHtmlGen() : m_gen(std::make_unique<Generator>()) {}
QBHtmlGen::~QBHtmlGen() = default;

HRESULT QBHtmlGen::Initialize(ISequentialStream* stream, BOOL lineBreaks) {
  m_gen->stream = stream;
  m_gen->lineBreaks = lineBreaks != FALSE;
  // Forgets any row or cell left open on the previous stream, so that no stray end tag lands in
  // the new one.
  m_gen->rowOpen = m_gen->cellOpen = false;
  return S_OK;
}

HRESULT QBHtmlGen::HtmlStart(const WCHAR* a) { return m_gen->Start(u"html", Text(a), true); }
HRESULT QBHtmlGen::HtmlEnd() { return m_gen->End(u"html", true); }
HRESULT QBHtmlGen::HeadStart(const WCHAR* a) { return m_gen->Start(u"head", Text(a), true); }
HRESULT QBHtmlGen::HeadEnd() { return m_gen->End(u"head", true); }
HRESULT QBHtmlGen::Title(const WCHAR* text, const WCHAR* a) {
  return m_gen->Element(u"title", HtmlEscape(text, false), Text(a), true);
}

HRESULT QBHtmlGen::Style(const WCHAR* styleText, const WCHAR* a) {
  // The breaks are written here and the element itself as non-block, which keeps the comment marks
  // right against the style tags.
  HRESULT hr = m_gen->Break(true);
  if (FAILED(hr)) return hr;
  const std::u16string attrs = u"type=\"text/css\" " + Text(a);
  const std::u16string style = Text(styleText);
  // The HTML comment marks keep browsers that don't know the style element from showing its rules
  // as text. Empty style text gives empty content, so just the start tag is written.
  const std::u16string content = style.empty() ? std::u16string() : u"<!--\r\n" + style + u"\r\n-->";
  hr = m_gen->Element(u"style", content, attrs, false);
  if (FAILED(hr)) return hr;
  return m_gen->Break(true);
}

HRESULT QBHtmlGen::BodyStart(const WCHAR* bgColor, const WCHAR* background, const WCHAR* topMargin,
                             const WCHAR* leftMargin, const WCHAR* a) {
  // The caller's own attributes come first and the named ones after them, each with its own
  // leading space.
  std::u16string attrs = Text(a);
  AppendAttr(attrs, u"bgColor", bgColor);
  AppendAttr(attrs, u"background", background);
  AppendAttr(attrs, u"topmargin", topMargin);
  AppendAttr(attrs, u"leftmargin", leftMargin);
  return m_gen->Start(u"body", attrs, true);
}
HRESULT QBHtmlGen::BodyEnd() { return m_gen->End(u"body", true); }

HRESULT QBHtmlGen::FontStart(const WCHAR* face, const WCHAR* size, const WCHAR* color, const WCHAR* a) {
  std::u16string attrs = Text(a);
  AppendAttr(attrs, u"face", face);
  AppendAttr(attrs, u"size", size);
  AppendAttr(attrs, u"color", color);
  return m_gen->Start(u"font", attrs, false);
}
HRESULT QBHtmlGen::FontEnd() { return m_gen->End(u"font", false); }

HRESULT QBHtmlGen::Paragraph(const WCHAR* text, const WCHAR* a) {
  return m_gen->Element(u"p", HtmlEscape(text, false), Text(a), true);
}
HRESULT QBHtmlGen::ParagraphEnd() { return m_gen->End(u"p", true); }
HRESULT QBHtmlGen::Bold(const WCHAR* text, const WCHAR* a) {
  return m_gen->Element(u"b", HtmlEscape(text, false), Text(a), false);
}
HRESULT QBHtmlGen::CenterStart() { return m_gen->Start(u"center", {}, false); }
HRESULT QBHtmlGen::CenterEnd() { return m_gen->End(u"center", false); }

HRESULT QBHtmlGen::TableStart(int32_t border, const WCHAR* a) {
  std::u16string attrs = TableAttrs(a);
  char number[16];
  std::snprintf(number, sizeof(number), "%d", border);
  attrs += u" border=\"" + Utf8ToUtf16(number) + u"\"";
  // A new table begins with no row or cell open; whatever was marked open before is dropped
  // without writing its end tag.
  m_gen->rowOpen = m_gen->cellOpen = false;
  return m_gen->Start(u"table", attrs, false);
}

HRESULT QBHtmlGen::TableEnd() {
  // Ends an open cell and row first, so a caller may go straight from the last cell to TableEnd.
  const HRESULT hr = RowEnd();
  if (FAILED(hr)) return hr;
  return m_gen->End(u"table", false);
}

HRESULT QBHtmlGen::TheadStart(const WCHAR* a) { return m_gen->Start(u"thead", Text(a), true); }
HRESULT QBHtmlGen::TheadEnd() { return m_gen->End(u"thead", true); }
HRESULT QBHtmlGen::TbodyStart(const WCHAR* a) { return m_gen->Start(u"tbody", Text(a), true); }
HRESULT QBHtmlGen::TbodyEnd() { return m_gen->End(u"tbody", true); }
HRESULT QBHtmlGen::TfootStart(const WCHAR* a) { return m_gen->Start(u"tfoot", Text(a), true); }
HRESULT QBHtmlGen::TfootEnd() { return m_gen->End(u"tfoot", true); }

HRESULT QBHtmlGen::RowStart(const WCHAR* a) {
  // Ends the previous row if it is still open, so rows can be started one after another without
  // RowEnd.
  HRESULT hr = RowEnd();
  if (FAILED(hr)) return hr;
  hr = m_gen->Start(u"tr", TableAttrs(a), false);
  if (SUCCEEDED(hr)) m_gen->rowOpen = true;
  return hr;
}

HRESULT QBHtmlGen::RowEnd() {
  // The cell has to be ended before its row, or the end tags would be nested wrongly.
  HRESULT hr = CellEnd();
  if (FAILED(hr) || !m_gen->rowOpen) return hr;
  // Cleared before the write, so a failed end tag is not written a second time by a later call.
  m_gen->rowOpen = false;
  return m_gen->End(u"tr", false);
}

HRESULT QBHtmlGen::Cell(const WCHAR* text, const WCHAR* a) {
  HRESULT hr = CellEnd();
  if (FAILED(hr)) return hr;
  // A cell outside a row opens one by itself, without attributes.
  if (!m_gen->rowOpen) {
    hr = RowStart();
    if (FAILED(hr)) return hr;
  }
  const std::u16string body = Text(text);
  hr = m_gen->Element(u"td", body, TableAttrs(a), false);
  // With text the cell is already complete. Without text only its start tag is out, so the caller
  // can write nested content before CellEnd or the next Cell, RowStart or RowEnd closes it.
  if (SUCCEEDED(hr) && body.empty()) m_gen->cellOpen = true;
  return hr;
}

HRESULT QBHtmlGen::CellEnd() {
  if (!m_gen->cellOpen) return S_OK;
  m_gen->cellOpen = false;
  return m_gen->End(u"td", false);
}
