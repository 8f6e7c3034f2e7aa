/*
 * Lets the HTML writers write into a stream held in memory and compares the markup character by
 * character, spaces and line breaks included. QBHtmlGen writes elements as they are called and
 * remembers whether a row or cell is open; QBHtmlTableGen collects cells first and sends them
 * through a QBHtmlGen when Write is called. A Page ties a fresh stream to a fresh generator. The
 * last test gives a whole page to the xmllint program, when it is installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/HGlobalStream.h"
#include "studio/core/HtmlGen.h"
#include "studio/core/HtmlTableGen.h"

#include "tests/common/TempFolder.h"

namespace {

// A stream that collects what is written, failing after `limit` writes.
class Sink : public ISequentialStream {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // References are not counted, since the Page that holds the sink decides how long it lives.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Refused writes are counted too, so writes tells how many were attempted and text what got
  // through. With limit 3, the fourth call is the first to fail.
  HRESULT Write(const void* data, ULONG count, ULONG* written) override {
    if (writes++ >= limit) return STG_E_MEDIUMFULL;
    text.append(static_cast<const char*>(data), count);
    if (written) *written = count;
    return S_OK;
  }
  std::string text;
  int writes = 0;
  int limit = 1 << 30;
};

// The sink is declared before the generator, so it is constructed first and destroyed last; the
// generator is given its address.
struct Page {
  Sink sink;
  QBHtmlGen gen;
  explicit Page(bool breaks = false) { gen.Initialize(&sink, breaks); }
};

TEST(HtmlGen, WritesElementsWithAttributeSpacingAndLineBreaks) {
  struct Case {
    const char* what;
    std::string expected;
    // Lambdas without captures convert to this plain function pointer, which lets the table hold
    // the calls themselves.
    HRESULT (*write)(QBHtmlGen&);
    bool breaks;
  };
  // Null or empty attribute values are left out, while a string of ready-made attributes goes in
  // unescaped. An empty one still leaves its space, hence "<td >" and the two spaces in "<table
  // border". Style and Paragraph with empty text leave their element open for the caller to fill.
  // Text keeps its double quotes, but in an attribute value they become &quot;, because there a
  // quote would end the value.
  const Case cases[] = {
      {"body", "<body bgColor=\"#fff\" topmargin=\"0\">",
       [](QBHtmlGen& g) { return g.BodyStart(u"#fff", nullptr, u"0"); }, false},
      {"body with attrs", "<body class=x leftmargin=\"2\">",
       [](QBHtmlGen& g) { return g.BodyStart(nullptr, u"", nullptr, u"2", u"class=x"); }, false},
      {"body breaks", "\r\n<body>\r\n", [](QBHtmlGen& g) { return g.BodyStart(); }, true},
      {"bold never breaks", "<b>x</b>", [](QBHtmlGen& g) { return g.Bold(u"x"); }, true},
      {"font", "<font face=\"Arial\" color=\"red\">",
       [](QBHtmlGen& g) { return g.FontStart(u"Arial", nullptr, u"red"); }, true},
      {"empty style", "<style type=\"text/css\" >", [](QBHtmlGen& g) { return g.Style(u""); }, false},
      {"style", "\r\n<style type=\"text/css\" a=1><!--\r\np{}\r\n--></style>\r\n",
       [](QBHtmlGen& g) { return g.Style(u"p{}", u"a=1"); }, true},
      {"empty paragraph", "<p>", [](QBHtmlGen& g) { return g.Paragraph(u""); }, false},
      {"table no attrs", "<table  border=\"0\">", [](QBHtmlGen& g) { return g.TableStart(0, u""); }, true},
      {"cell opens row", "<tr><td >a</td>", [](QBHtmlGen& g) { return g.Cell(u"a", u""); }, true},
      {"text escaped", "<title>a &lt;b&gt; &amp; \"c\"</title>",
       [](QBHtmlGen& g) { return g.Title(u"a <b> & \"c\""); }, false},
      {"attribute value escaped", "<font face=\"a&quot;&gt;&lt;script&gt;\">",
       [](QBHtmlGen& g) { return g.FontStart(u"a\"><script>", nullptr, nullptr); }, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own generator, since a cell left open by one would change what the next
    // writes.
    Page p(c.breaks);
    EXPECT_EQ(c.write(p.gen), S_OK) << c.what;
    EXPECT_EQ(p.sink.text, c.expected) << c.what;
  }
}

TEST(HtmlGen, RowAndCellEndsOnlyCloseWhatIsOpen) {
  Page p;
  // With nothing open, the end calls succeed and write nothing.
  EXPECT_EQ(p.gen.CellEnd(), S_OK);
  EXPECT_EQ(p.gen.RowEnd(), S_OK);
  EXPECT_EQ(p.sink.text, "");
  p.gen.Cell(u"", nullptr);  // left open
  // Ending the table first closes the open cell and then its row, so the elements stay nested.
  p.gen.TableEnd();
  EXPECT_EQ(p.sink.text, "<tr><td></td></tr></table>");
}

TEST(HtmlGen, ReplacesSpacesWithNbsp) {
  EXPECT_EQ(std::u16string(ReplaceSpacesWithNbsp(u"a b c").GetString()), u"a&nbsp;b&nbsp;c");
  EXPECT_TRUE(ReplaceSpacesWithNbsp(nullptr).IsEmpty());
}

TEST(HtmlTableGen, WritesSectionsRowByRowAndColumnByColumn) {
  QBHtmlTableGen table;
  table.SetTableAttributes(u"width=100%");
  // The arguments run column, row. Cells are added out of order here and must come out sorted by
  // row, then by column.
  table.AddCell(0, 1, u"c", nullptr, QBHtmlTableGen::kBody);
  table.AddCell(1, 0, u"b", nullptr, QBHtmlTableGen::kBody);
  table.AddCell(0, 0, u"a", nullptr, QBHtmlTableGen::kBody);
  Page p;
  EXPECT_EQ(table.Write(p.gen), S_OK);
  EXPECT_EQ(p.sink.text,
            "<table width=100% border=\"0\"><tbody><tr><td >a</td><td >b</td></tr>"
            "<tr><td >c</td></tr></tbody></table>");

  table.AddCell(0, 0, u"H", u"class=h", QBHtmlTableGen::kHead);
  table.AddCell(0, 0, u"F", nullptr, QBHtmlTableGen::kFoot);
  // The same section, column and row replaces the cell instead of adding one, so the body's count
  // stays at 3.
  table.AddCell(0, 0, u"A", u"align=right", QBHtmlTableGen::kBody);  // replaces a
  Page q;
  table.Write(q.gen);
  // The foot is written before the body. Writing did not empty the table, as "b" and "c" appear
  // again.
  EXPECT_EQ(q.sink.text,
            "<table width=100% border=\"0\"><thead><tr><td class=h>H</td></tr></thead>"
            "<tfoot><tr><td >F</td></tr></tfoot>"
            "<tbody><tr><td align=right>A</td><td >b</td></tr><tr><td >c</td></tr></tbody></table>");
  EXPECT_EQ(table.GetSection(QBHtmlTableGen::kBody)->GetCount(), 3u);
  EXPECT_EQ(table.GetSection(3), nullptr);
  EXPECT_EQ(table.AddCell(0, 0, u"x", nullptr, 5), nullptr);
}

TEST(HtmlTableGen, WritesNothingWithoutBodyAndRecyclesClearedCells) {
  QBHtmlTableGen table;
  table.AddCell(0, 0, u"h", nullptr, QBHtmlTableGen::kHead);
  Page p;
  EXPECT_EQ(table.Write(p.gen), S_OK);
  // A table whose body has no cells writes nothing, not even its head.
  EXPECT_EQ(p.sink.text, "");
  auto* first = table.AddCell(0, 0, u"a", nullptr, QBHtmlTableGen::kBody);
  table.Clear();
  EXPECT_EQ(table.GetSection(QBHtmlTableGen::kHead)->GetCount(), 0u);
  // Clear keeps the cell objects, and this call hands one out again, so pointers from before Clear
  // must not be used as the old cells. The null text must empty the "a" left in it.
  auto* reused = table.AddCell(2, 3, nullptr, nullptr, QBHtmlTableGen::kBody);
  EXPECT_EQ(reused, first);
  EXPECT_EQ(reused->column, 2);
  EXPECT_TRUE(reused->text.IsEmpty());
}

TEST(HtmlTableGen, StopsAtAFailedWriteButStillEndsTheTable) {
  QBHtmlTableGen table;
  for (int r = 0; r < 4; ++r) table.AddCell(0, r, u"x", nullptr, QBHtmlTableGen::kBody);
  Page p;
  p.sink.limit = 3;  // table, tbody, tr
  // The first error is returned, even though the table end is tried after it. The five attempts
  // also show that no further row is begun.
  EXPECT_EQ(table.Write(p.gen), STG_E_MEDIUMFULL);
  EXPECT_EQ(p.sink.text, "<table  border=\"0\"><tbody><tr>");
  EXPECT_EQ(p.sink.writes, 5);  // three written, the failed cell, the attempted table end
}

class HtmlPage : public plvtest::TempFolderTest {};

TEST_F(HtmlPage, PageWithHostileTextPassesXmllint) {
  Page p(true);
  QBHtmlGen& g = p.gen;
  g.HtmlStart();
  g.HeadStart();
  g.Title(u"Tom & Jerry </title><script>");
  g.Style(u"td { color: red; }");
  g.HeadEnd();
  g.BodyStart(u"\"><x", u"bg.png", u"0", u"0");
  g.FontStart(u"Arial", u"2", u"#000000");
  g.Paragraph(u"1 < 2 && 3 > 2");
  g.Bold(u"<b>");
  g.FontEnd();
  QBHtmlTableGen table;
  table.SetTableAttributes(u"width=\"100%\"");
  // The order matters: replacing spaces first would turn the & of &nbsp; into &amp;nbsp;. Cell
  // text is written as markup, as the <i> below shows, so plain text has to be escaped by the
  // caller.
  table.AddCell(0, 0, ReplaceSpacesWithNbsp(HtmlEscape(u"a & b", false).c_str()), nullptr, QBHtmlTableGen::kHead);
  table.AddCell(0, 0, u"<i>cell</i>", u"align=\"left\"", QBHtmlTableGen::kBody);
  table.AddCell(1, 0, u"2", nullptr, QBHtmlTableGen::kBody);
  table.AddCell(0, 1, u"3", nullptr, QBHtmlTableGen::kFoot);
  g.CenterStart();
  EXPECT_EQ(table.Write(g), S_OK);
  g.CenterEnd();
  g.BodyEnd();
  g.HtmlEnd();
  EXPECT_EQ(p.sink.text.find("<script>"), std::string::npos);
  Put("page.html", p.sink.text);
  // Error output is joined to standard output, because popen passes on just the latter.
  const std::string cmd = "xmllint --html --noout '" + (dir_ / "page.html").string() + "' 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string messages;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), out)) messages += buffer;
  const int status = pclose(out);
  // The shell exits with 127 when it cannot find the command.
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(status, 0) << messages;
  // A warning may leave the exit status at 0, so the output has to be empty too.
  EXPECT_EQ(messages, "");
}

}  // namespace
