// The About box's RTF: facts escaped so that they stay text, and the RTF
// subset read into the rich-text pane's HTML.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WideChar.h"
#include "studio/shell/AboutBox.h"

namespace {

TEST(AboutRtf, FactsAreEscapedAndReadBackAsTheSameText) {
  const struct {
    std::u16string fact, escaped;
  } cases[] = {
      {u"plain", u"plain"},
      {u"a\\b{c}", u"a\\\\b\\{c\\}"},
      {u"caf\u00E9", u"caf\\u233?"},
      {u"\u4E2D", u"\\u20013?"},
      {u"\uFFFD", u"\\u-3?"},
      {u"tab\there", u"tab\\u9?here"},
      {u"\\cf2\\b bold?", u"\\\\cf2\\\\b bold?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.fact));
    EXPECT_EQ(shell::EscapeRtfText(c.fact), c.escaped);
    // Inside a document the fact reads back as one run of its own text.
    const std::string html = shell::RtfToHtml(u"{\\rtf1 " + shell::EscapeRtfText(c.fact) + u"}", -1);
    std::string text = Utf16ToUtf8(c.fact);
    EXPECT_NE(html.find(">" + text + "</span>"), std::string::npos) << html;
    // The last fact spells \b, so a font weight here would mean it was read as a control word.
    EXPECT_EQ(html.find("font-weight"), std::string::npos);
  }
}

TEST(AboutRtf, TheSubsetBecomesStyledRuns) {
  // \fs counts half points, so 20 gives 10pt. The colour table's empty first entry is index 0,
  // which makes \cf2 the red 204 entry, #CC0000.
  const std::u16string rtf =
      u"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red0\\green0\\blue0;\\red204\\green0\\blue0;}"
      u"\\fs20\\cf2\\b Low\\b0\\cf1 \\i it\\i0\\par caf\\'e9\\tab x\\u8364?y}";
  const std::string html = shell::RtfToHtml(rtf, 0xDFDFFF);
  // The background is a COLORREF with red in the low byte: 0xDFDFFF is red FF, green DF, blue DF.
  EXPECT_NE(html.find("bgcolor=\"#FFDFDF\""), std::string::npos);
  EXPECT_EQ(html.find("Arial;"), std::string::npos);
  EXPECT_NE(html.find("font-size:10pt;font-weight:bold;color:#CC0000\">Low</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("font-style:italic;color:#000000\">it</span>"), std::string::npos) << html;
  EXPECT_NE(html.find("<br>"), std::string::npos);
  EXPECT_NE(html.find("caf\xC3\xA9\tx\xE2\x82\xACy"), std::string::npos) << html;
}

TEST(AboutRtf, BrokenDocumentsAreReadWithinTheirBounds) {
  // Most inputs stop inside an escape, group or table; the \fs number exceeds 32 bits, and the
  // last is HTML that must come out escaped.
  for (const std::u16string rtf : {u"\\", u"{\\'", u"{\\'4", u"}}}}{{{", u"{\\u", u"\\u-", u"{\\colortbl;\\red",
                                   u"\\fs99999999999 a", u"<b>&amp;</b>"}) {
    const std::string html = shell::RtfToHtml(rtf, -1);
    EXPECT_EQ(html.rfind("<html>", 0), 0u);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
  }
}

}  // namespace
