// QBHtmlGen: writes an HTML page element by element to a caller's stream.
//
// Lifecycle: construct, Initialize with a stream (the caller keeps it), call
// one operation per element, destroy. Every operation returns the stream's
// result (negative: a write failed). Output is UTF-8.
//
// Plain text (Title, Paragraph, Bold) and the attribute values built from
// arguments (bgColor, face, ...) are escaped. The caller's attribute text,
// the style text and the text of table cells are written as given: they are
// markup by contract, and their callers escape any user text they put there.
#pragma once

#include <memory>
#include <string>

#include "platform/com/Stream.h"
#include "studio/core/String.h"

class QBHtmlGen {
 public:
  QBHtmlGen();
  virtual ~QBHtmlGen();
  QBHtmlGen(const QBHtmlGen&) = delete;
  QBHtmlGen& operator=(const QBHtmlGen&) = delete;

  HRESULT Initialize(ISequentialStream* stream, BOOL lineBreaks);

  HRESULT HtmlStart(const WCHAR* attributes = nullptr);
  HRESULT HtmlEnd();
  HRESULT HeadStart(const WCHAR* attributes = nullptr);
  HRESULT HeadEnd();
  HRESULT Title(const WCHAR* text, const WCHAR* attributes = nullptr);
  HRESULT Style(const WCHAR* styleText, const WCHAR* attributes = nullptr);
  HRESULT BodyStart(const WCHAR* bgColor = nullptr, const WCHAR* background = nullptr,
                    const WCHAR* topMargin = nullptr, const WCHAR* leftMargin = nullptr,
                    const WCHAR* attributes = nullptr);
  HRESULT BodyEnd();
  HRESULT FontStart(const WCHAR* face, const WCHAR* size, const WCHAR* color,
                    const WCHAR* attributes = nullptr);
  HRESULT FontEnd();
  HRESULT Paragraph(const WCHAR* text, const WCHAR* attributes = nullptr);
  HRESULT ParagraphEnd();
  HRESULT Bold(const WCHAR* text, const WCHAR* attributes = nullptr);
  HRESULT CenterStart();
  HRESULT CenterEnd();

  HRESULT TableStart(int32_t border, const WCHAR* attributes = nullptr);
  HRESULT TableEnd();
  HRESULT TheadStart(const WCHAR* attributes = nullptr);
  HRESULT TheadEnd();
  HRESULT TbodyStart(const WCHAR* attributes = nullptr);
  HRESULT TbodyEnd();
  HRESULT TfootStart(const WCHAR* attributes = nullptr);
  HRESULT TfootEnd();
  HRESULT RowStart(const WCHAR* attributes = nullptr);
  HRESULT RowEnd();
  HRESULT Cell(const WCHAR* text, const WCHAR* attributes = nullptr);
  HRESULT CellEnd();

 private:
  struct Generator;
  std::unique_ptr<Generator> m_gen;
};

// Text with every space written as "&nbsp;".
Quelbrook::String ReplaceSpacesWithNbsp(const WCHAR* text);

// Text escaped for HTML content (& < >) and, with quotes, for a double-quoted
// attribute value (also ").
std::u16string HtmlEscape(const WCHAR* text, bool quotes);
