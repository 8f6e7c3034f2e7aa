// Printing the script to PDF through the print dialog's "print to file"
// answer, checked by poppler's pdfinfo and pdftotext; the re-wrap's walk on
// a printer DC of a narrow layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/fonts/Fonts.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/Printing.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/ScriptPrinting.h"

namespace {

namespace fs = std::filesystem;
using namespace Quelbrook;

// Collects what the printout reports while it runs. Runs keep their own copy of the text, because
// OnRun receives just a view. `pages` holds the last page number reported, which equals the page
// count as long as numbering starts at 1 and has no gaps.
struct Recorded : ScriptPrintObserver {
  ScriptPrintLayout layout;
  struct Run {
    int32_t page, x, y, width;
    std::u16string text;
  };
  std::vector<Run> runs;
  int32_t pages = 0;
  void OnLayout(const ScriptPrintLayout& l) override { layout = l; }
  void OnPage(int32_t page) override { pages = page; }
  void OnRun(int32_t page, int32_t x, int32_t y, int32_t width, std::u16string_view text) override {
    runs.push_back({page, x, y, width, std::u16string(text)});
  }
};

// Runs a program with its output going to a file in `folder` and returns that file's content. A
// nonzero exit code is recorded as a failure, but the output is still returned for the caller's
// own checks.
std::string Tool(const std::vector<std::string>& argv, const fs::path& folder) {
  const fs::path out = folder / "tool.txt";
  EXPECT_EQ(plvtest::RunProgram(argv, out.string()), 0) << argv[0];
  return plvtest::ReadWholeFile(out);
}

// Splits at white space, so the column padding and line breaks of pdftotext do not affect
// comparisons.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class ScriptPrinting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before InitUiApplication, since Qt picks its platform at startup. The final 0
    // keeps a value already present in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InitUiApplication();
  }
  // The observer is a global pointer to an object local to a test. Clearing it here covers a test
  // that returned early through an ASSERT.
  void TearDown() override { SetScriptPrintObserver(nullptr); }

  // Prints `text` to a PDF; the observer records the printout.
  // `selection`: the dialog answers with its selection choice, which still prints the whole script.
  fs::path Print(const std::u16string& text, const plvui::PrinterDefaults& printer, int32_t points, Recorded* seen,
                 std::vector<plvui::ScriptedDialogService::Question>* asked = nullptr, bool selection = false) {
    CD3DTeleprompter prompter;
    SetTeleprompterText(prompter, &text, points, u"Arial", 0);
    plvui::SetDefaultPrinter(printer);
    plvui::ScriptedDialogService dialogs;
    // The counter gives every printout of a test its own file name.
    const fs::path pdf = folder_.path() / ("out" + std::to_string(++count_) + ".pdf");
    // The answer must be queued before PrintScript, which opens the dialog.
    dialogs.AnswerPrintToFile(Utf8ToUtf16(pdf.string()), selection);
    SetScriptPrintObserver(seen);
    prompter.PrintScript(false, u"Script", u"Plovora");
    SetScriptPrintObserver(nullptr);
    if (asked) *asked = dialogs.Asked();
    // Fails the test if printing asked for a dialog that the test had not prepared.
    EXPECT_TRUE(dialogs.Unexpected().empty());
    return pdf;
  }

  std::string PdfInfo(const fs::path& pdf) { return Tool({"pdfinfo", pdf.string()}, folder_.path()); }
  std::string PdfText(const fs::path& pdf) { return Tool({"pdftotext", "-layout", pdf.string(), "-"}, folder_.path()); }

  plvtest::TempFolder folder_{"script-print"};
  int count_ = 0;
};

std::u16string LongScript(int lines) {
  static const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    for (int j = 0; j < 14; ++j) out += std::string(words[(i + j) % 8]) + std::to_string(i) + (j < 13 ? " " : "");
    out += "\n";
  }
  return Utf8ToUtf16(out);
}

TEST_F(ScriptPrinting, PaperPagesWordsHeadersAndFooters) {
  struct Case {
    int16_t paper;
    bool landscape;
    int dpi;
    int32_t points;
    const char* size;  // pdfinfo's page size
  };
  const Case cases[] = {
      {DMPAPER_LETTER, false, 300, 22, "612 x 792 pts"},
      {DMPAPER_LETTER, true, 600, 22, "792 x 612 pts"},
      {DMPAPER_A4, false, 150, 30, "595 x 842 pts"},
      {DMPAPER_A4, true, 300, 12, "842 x 595 pts"},
  };
  const std::u16string script = LongScript(90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Recorded seen;
    const fs::path pdf = Print(script, {c.paper, c.landscape, c.dpi}, c.points, &seen);
    const std::string info = PdfInfo(pdf);
    EXPECT_NE(info.find(c.size), std::string::npos) << info;
    // The spaces follow pdfinfo's column layout. The line feed at the end keeps a count of 1 from
    // matching 12.
    EXPECT_NE(info.find("Pages:           " + std::to_string(seen.pages) + "\n"), std::string::npos) << info;
    // One page would leave page breaks and repeated headers untested.
    ASSERT_GT(seen.pages, 1);

    // Every word of the script in order, and each page's header and footer.
    const std::string text = PdfText(pdf);
    std::vector<std::string> printed;
    int32_t headers = 0;
    std::vector<int32_t> footers;
    const std::vector<std::string> all = Words(text);
    // Sorts the words into headers, footers and script text. This works because LongScript
    // produces neither "Script" nor "Page"; a script with those words would be miscounted. The
    // number after "Page" is consumed together with it.
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == "Script") ++headers;
      else if (all[i] == "Page" && i + 1 < all.size()) footers.push_back(std::stoi(all[++i]));
      else printed.push_back(all[i]);
    }
    EXPECT_EQ(printed, Words(Utf16ToUtf8(script)));
    EXPECT_EQ(headers, seen.pages);
    std::vector<int32_t> expected(static_cast<size_t>(seen.pages));
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
    EXPECT_EQ(footers, expected);

    // The layout from one-inch margins; every run inside the text rectangle.
    const ScriptPrintLayout& l = seen.layout;
    EXPECT_EQ(l.dpiX, c.dpi);
    // One inch is as many device units as the resolution, so the left and top margins equal the
    // dpi.
    EXPECT_EQ(l.left, c.dpi);
    EXPECT_EQ(l.top, c.dpi);
    // Paper sizes in thousandths of an inch; A4 is 8.268 by 11.693 inches.
    const int32_t paperWidth = c.paper == DMPAPER_LETTER ? 8500 : 8268;
    const int32_t paperHeight = c.paper == DMPAPER_LETTER ? 11000 : 11693;
    // Subtracts the right margin of 1000 thousandths. Letter upright at 300 dpi gives (8500 -
    // 1000) * 300 / 1000 = 2250; A4 landscape gives 3207 after integer division.
    EXPECT_EQ(l.right, ((c.landscape ? paperHeight : paperWidth) - 1000) * c.dpi / 1000);
    for (const Recorded::Run& r : seen.runs) {
      EXPECT_GE(r.x, l.left);
      EXPECT_LE(r.x + r.width, l.right) << Utf16ToUtf8(r.text);
      // The text starts at least one line height below the top margin.
      EXPECT_GE(r.y, l.top + l.lineHeight);
      EXPECT_LE(r.y, l.bottomLimit) << Utf16ToUtf8(r.text);
    }
    // The first page starts the text lower by the script's top margin.
    EXPECT_EQ(seen.runs.front().y, l.top + l.lineHeight + 59 * c.dpi / 96);
  }
}

TEST_F(ScriptPrinting, ShortScriptIsOnePageAndScreenLinesStartPrintedLines) {
  // The teleprompter wraps this at its screen edge into several lines; each
  // starts a printed line although the paper would hold more.
  const std::u16string script = u"one two three four five six seven eight nine ten eleven twelve";
  CD3DTeleprompter screen;
  SetTeleprompterText(screen, &script, 22, u"Arial", 0);
  // The last index entry is the end of the text and not a line, hence the minus one.
  const size_t screenLines = screen.LineIndex().size() - 1;
  ASSERT_GT(screenLines, 1u);
  Recorded seen;
  const fs::path pdf = Print(script, {DMPAPER_LETTER, false, 300}, 22, &seen, nullptr, true);
  EXPECT_EQ(seen.pages, 1);
  EXPECT_EQ(seen.runs.size(), screenLines);
  std::set<int32_t> ys;
  for (const auto& r : seen.runs) ys.insert(r.y);
  // As many different heights as runs means that no two runs share a printed line.
  EXPECT_EQ(ys.size(), screenLines);
  const std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Page 1"), std::string::npos);
  EXPECT_EQ(text.find("Page 2"), std::string::npos);
  std::vector<std::string> words = Words(text);
  words.erase(std::remove(words.begin(), words.end(), "Script"), words.end());
  // Drops "Page" and "1", which come last in the extracted text. The header word was removed just
  // before, so the script's words remain.
  words.resize(words.size() - 2);  // the footer
  EXPECT_EQ(words, Words(Utf16ToUtf8(script)));
}

TEST_F(ScriptPrinting, FontTallerThanThePageLeavesHeaderAndFooterOnly) {
  // No text height between the margins: one page, no endless page breaks.
  Recorded seen;
  const fs::path pdf = Print(u"A few words that cannot fit", {DMPAPER_LETTER, false, 300}, 600, &seen);
  // Confirms the premise: with the line height taken once above the text and once for a line, the
  // limit is already passed.
  EXPECT_LT(seen.layout.bottomLimit, seen.layout.top + 2 * seen.layout.lineHeight);
  EXPECT_EQ(seen.pages, 1);
  EXPECT_TRUE(seen.runs.empty());
  EXPECT_NE(PdfInfo(pdf).find("Pages:           1\n"), std::string::npos);
}

// The main view's print command (12213, File > Print Script) prints what the
// teleprompter holds, as the program runs it.
TEST_F(ScriptPrinting, TheMainViewsPrintCommandPrintsTheScript) {
  // The tool runs as a separate process with its home and XDG folders inside the temporary folder,
  // so the user's own settings stay out of the test.
  const fs::path home = folder_.path() / "home", pdf = folder_.path() / "menu.pdf";
  fs::create_directories(home);
  const std::string tool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
  ASSERT_EQ(plvtest::RunProgram({"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(), tool, "ui", "shot", "main",
                                 (folder_.path() / "main.png").string(), "type:Printed from the menu",
                                 "answer-print:" + pdf.string(), "command:12213"},
                                (folder_.path() / "shot.txt").string()),
            0)
      << plvtest::ReadWholeFile(folder_.path() / "shot.txt");
  ASSERT_TRUE(fs::exists(pdf));
  const std::vector<std::string> words = Words(PdfText(pdf));
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "Script");
  // "menu" is the last word typed, so finding it shows that the text was printed to its end.
  EXPECT_NE(std::find(words.begin(), words.end(), "menu"), words.end());
  EXPECT_NE(PdfInfo(pdf).find("Pages:           1"), std::string::npos);
}

TEST_F(ScriptPrinting, CancelledDialogPrintsNothing) {
  CD3DTeleprompter prompter;
  const std::u16string script = u"text";
  SetTeleprompterText(prompter, &script, 22, u"Arial", 0);
  plvui::ScriptedDialogService dialogs;
  dialogs.AnswerCancel(plvui::ScriptedDialogService::Kind::Print);
  Recorded seen;
  SetScriptPrintObserver(&seen);
  prompter.PrintScript(true, u"Script", u"Plovora");
  // OnPage was not called, so the count keeps its initial 0.
  EXPECT_EQ(seen.pages, 0);
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_TRUE(dialogs.Asked()[0].print.selection);  // the hint presets the dialog
}

// The walk on a printer DC with a line narrower than a character.
class NarrowPrintout : public ScriptPrinting {
 protected:
  // Drives ScriptPrintout directly on a printer DC, without a teleprompter, so that a test can
  // choose the right edge. The ASSERTs leave this helper but not the calling test, which then
  // fails on its own expectations about `seen`.
  void Walk(const std::u16string& text, int32_t right, Recorded* seen) {
    PRINTDLGEXW print{};
    print.lStructSize = sizeof(print);
    print.Flags = PD_RETURNDC;
    plvui::ScriptedDialogService dialogs;
    dialogs.AnswerPrintToFile(Utf8ToUtf16((folder_.path() / "narrow.pdf").string()));
    ASSERT_EQ(PrintDlgExW(&print), S_OK);
    ASSERT_NE(print.hDC, nullptr);
    LOGFONTW lf{};
    // A negative height asks for a character height of 100 units, where a positive one would mean
    // the cell height.
    lf.lfHeight = -100;
    // Copies five characters without a terminator; the zeroed structure supplies it.
    std::copy_n(u"Arial", 5, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(print.hDC, font);
    DOCINFOW info{sizeof(DOCINFOW), u"Script", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(print.hDC, &info), 0);
    SetScriptPrintObserver(seen);
    ScriptPrintout out(print.hDC, font, font, u"Script");
    // Replaces the layout before the first page starts. The line runs from 300 to `right`, so 310
    // leaves ten units.
    out.layout = {300, 300, 300, 300, right, 3000, 120};
    out.StartPage();
    out.PrintText(text.data(), static_cast<int32_t>(text.size()));
    out.EndPage();
    SetScriptPrintObserver(nullptr);
    EndDoc(print.hDC);
    // The font is still selected into the DC, and GDI does not delete a selected object, so the DC
    // goes first.
    DeleteDC(print.hDC);
    DeleteObject(font);
    // PrintDlgExW leaves these two memory blocks to its caller, who has to free them.
    GlobalFree(print.hDevMode);
    GlobalFree(print.hDevNames);
  }
};

TEST_F(NarrowPrintout, EachPrintedLineTakesAtLeastOneCharacter) {
  // Every character is wider than the line: one character a line, and the walk ends.
  Recorded seen;
  // Without a minimum of one character a line, the walk would not move forward and would not end.
  Walk(u"WWWW", 310, &seen);
  ASSERT_EQ(seen.runs.size(), 4u);
  for (const auto& r : seen.runs) EXPECT_EQ(r.text, u"W");
  EXPECT_EQ(seen.pages, 1);
}

TEST_F(NarrowPrintout, RunsBreakAfterWholeUnitCandidatesOnly) {
  // U+0421 has the low byte of '!'; Cyrillic words stay whole, a space
  // between them breaks.
  const std::u16string word = u"\u0421\u0421\u0421";
  Recorded seen;
  SIZE size{};
  {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW lf{};
    lf.lfHeight = -100;
    std::copy_n(u"Arial", 5, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
    // Measures four units, the three letters and the space, with the same font settings as Walk.
    GetTextExtentPoint32W(dc, (word + u" ").c_str(), 4, &size);
    DeleteDC(dc);
    DeleteObject(font);
  }
  // The line is one and a half times a word with its space. With a width of 200 that is 300 units:
  // one word fits, while two need nearly 400.
  Walk(word + u" " + word + u" " + word, 300 + size.cx + size.cx / 2, &seen);
  ASSERT_EQ(seen.runs.size(), 3u);
  // The runs equal the bare word, so the space at which a line breaks is not part of the printed
  // run.
  for (const auto& r : seen.runs) EXPECT_EQ(r.text, word);
  for (const auto& r : seen.runs) EXPECT_LE(r.x + r.width, 300 + size.cx + size.cx / 2);
}

TEST(PrintBreakCandidates, WholeUnitsOnly) {
  struct Case {
    char16_t code;
    bool candidate;
  };
  // 0x0120 and 0x012C end in the byte values of space and comma, so a test of the low byte alone
  // would wrongly accept them. Wide spaces such as 0x2003 and 0x3000 allow a break; the no-break
  // spaces 0x00A0 and 0x202F do not.
  const Case cases[] = {
      {u' ', true},    {u'\t', true},   {u',', true},     {u'-', true},     {u'|', true},    {1, true},
      {u'a', false},   {u'Z', false},   {u'7', false},    {0x0421, false},  {0x0120, false}, {0x012C, false},
      {0x2003, true},  {0x3000, true},  {0x00A0, false},  {0x202F, false},  {0x4E00, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrintBreakCandidate(c.code), c.candidate) << std::hex << static_cast<int>(c.code);
}

}  // namespace
