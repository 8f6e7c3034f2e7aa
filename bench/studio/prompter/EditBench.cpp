// The script edited like a text, each beside its peer in the same run:
// one character typed into a 10,000-line script (its undo item and the
// re-wrap) against QTextDocument inserting it through a QTextCursor and
// laying out at the same width and font; the text of a 1 MB HTML fragment
// against libxml2's HTML parser taking the body's text; a search over 1 MB
// against QString::indexOf with the same case rule.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>

#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptHtml.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/ScriptSearch.h"

namespace {

constexpr int kLines = 10000;

// Every line ends with a newline and carries its own number, so no two are alike.
std::u16string Lines() {
  std::u16string text;
  for (int i = 0; i < kLines; ++i) text += u"The presenter reads the line " + Utf8ToUtf16(std::to_string(i)) + u"\n";
  return text;
}

void BM_TypeOurs(benchmark::State& state) {
  Quelbrook::CD3DTeleprompter p;
  const std::u16string text = Lines();
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  // LineIndex holds the offset at which each line starts, so entry 5000 is a place far from both
  // ends. A selection whose two ends are equal is just a caret.
  const int32_t middle = p.LineIndex()[kLines / 2];
  p.SetSelectionByIndex(middle, middle);
  for (auto _ : state) {
    // The text is not put back between passes: each one leaves another x in the same region, and
    // the peer's document grows in the same way.
    p.TypeCharacter(u'x');
    benchmark::DoNotOptimize(p.LineIndex().data());
  }
  // The undo manager is shared by the process, so the items from typing are dropped here, while
  // the prompter they came from still exists.
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  // The index has one entry more than there are lines, the end of the last one, hence the 1 taken
  // off.
  state.counters["lines"] = static_cast<double>(p.LineIndex().size() - 1);
}
BENCHMARK(BM_TypeOurs)->Name("type_10k_lines/ours")->Unit(benchmark::kMicrosecond);

void BM_TypeQTextDocument(benchmark::State& state) {
  // Qt needs its application object before fonts and text layout can be used.
  if (!InitUiApplication()) return state.SkipWithError("no Qt");
  QTextDocument doc;
  QFont font("Arial");
  font.setPixelSize(22);
  doc.setDefaultFont(font);
  doc.setTextWidth(351);
  doc.setPlainText(QString::fromStdU16String(Lines()));
  // QTextDocument lays out lazily. Asking for the size finishes the layout of all lines now, so
  // the loop times only what an insertion causes.
  doc.documentLayout()->documentSize();
  // Blocks are paragraphs, numbered from 0, so this puts the cursor at the start of the line
  // numbered 5000.
  QTextCursor cursor(doc.findBlockByNumber(kLines / 2));
  for (auto _ : state) {
    cursor.insertText(QStringLiteral("x"));
    // Asking for the size again brings the layout work of the insertion into the timed pass.
    benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
  }
}
BENCHMARK(BM_TypeQTextDocument)->Name("type_10k_lines/qtextdocument")->Unit(benchmark::kMicrosecond);

// Repeats one paragraph until the text reaches 1,048,576 bytes, so it runs over by less than one
// paragraph. The paragraph has tags to drop and two kinds of entity to decode.
std::string Html() {
  std::string html = "<html><head><title>Script</title></head><body>";
  while (html.size() < (1u << 20))
    html += "<p class=\"line\">Good evening &amp; welcome, the <b>news</b> at nine&nbsp;with the weather.</p>\n";
  return html + "</body></html>";
}

void BM_HtmlOurs(benchmark::State& state) {
  // Converted before the loop, so the change to UTF-16 is not timed.
  const std::u16string html = Utf8ToUtf16(Html());
  std::u16string text;
  for (auto _ : state) {
    Quelbrook::HtmlToText(html.data(), static_cast<int32_t>(html.size()), &text);
    benchmark::DoNotOptimize(text.data());
  }
  // This counts UTF-16 units. The fragment is plain ASCII, so the number equals the bytes the peer
  // reports and the two rates can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlOurs)->Name("html_1mb/ours")->Unit(benchmark::kMillisecond);

void BM_HtmlLibxml2(benchmark::State& state) {
  const std::string html = Html();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNodePtr body = nullptr;
    // Looks only at the direct children of the root. The type is tested first so that just
    // elements are compared by name, and a missing document or root leaves body null.
    for (xmlNodePtr n = root ? root->children : nullptr; n; n = n->next)
      if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "body") == 0) body = n;
    // Returns a new string that the caller must free, with the text of all nodes below joined and
    // the entities decoded.
    xmlChar* text = body ? xmlNodeGetContent(body) : nullptr;
    benchmark::DoNotOptimize(text);
    xmlFree(text);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlLibxml2)->Name("html_1mb/libxml2")->Unit(benchmark::kMillisecond);

// The only match stands at the very end and has capitals. Searching for the small-letter words
// finds it after the whole text when case is ignored, and reaches the end without a match when
// case counts, so both runs scan everything.
std::u16string Haystack() {
  std::u16string text;
  while (text.size() < (1u << 20)) text += u"The presenter reads a script while it scrolls up, line by line. ";
  return text + u"Final Words";
}

void BM_FindOurs(benchmark::State& state) {
  const std::u16string text = Haystack();
  // The benchmark's argument: 0 ignores case, 1 respects it. The peer reads it the same way.
  const bool matchCase = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(Quelbrook::FindInScript(text, 0, u"final words", true, matchCase, false));
  // Two bytes for each UTF-16 unit, so a pass counts as a little over 2 MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_FindOurs)->Name("find_1mb/ours")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FindQString(benchmark::State& state) {
  const QString text = QString::fromStdU16String(Haystack());
  const Qt::CaseSensitivity cs = state.range(0) != 0 ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (auto _ : state) benchmark::DoNotOptimize(text.indexOf(QStringLiteral("final words"), 0, cs));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_FindQString)->Name("find_1mb/qstring")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
