// plvtool prompter lines, run as a user runs it, against the font file's
// advances read by fontTools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/fonts/Fonts.h"

namespace {

namespace fs = std::filesystem;

// Runs the plvtool binary on small scripts written to a temporary folder and parses the text it
// prints. The first test joins the two helpers: RunLines gives the tool's output, Advances gives
// the character widths read from the font file, and each printed width is computed again from
// those. It also follows each line's end into the next line's start, so a gap or an overlap in the
// wrapping shows. The second test covers the font option and the exit code on bad input.
struct Line {
  int start = 0, end = 0;
  double width = 0;
};

// A failing exit is recorded with EXPECT, so the caller still gets whatever was printed.
std::vector<std::string> RunLines(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> argv = {(fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(), "prompter", "lines"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = folder / "out.txt";
  EXPECT_EQ(plvtest::RunProgram(argv, out.string()), 0);
  std::istringstream in(plvtest::ReadWholeFile(out));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The text goes into a shell command between single quotes, so it must not hold one itself. The
// map leads from character code to advance in font units. When the script prints no upem the
// caller's value stays, which is why the caller starts at 0 and asserts.
std::map<int, int> Advances(const std::string& text, int* upem) {
  const std::string script = std::string(PLV_SOURCE_DIR) + "/tests/platform/fonts/data/cmap_advances.py";
  const std::string file = ResolveFontFace(u"Arial", FW_NORMAL, false).file;
  std::string out;
  FILE* p = popen(("/usr/bin/python3 '" + script + "' '" + file + "' '" + text + "'").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  std::istringstream in(out);
  std::map<int, int> advances;
  std::string word;
  while (in >> word) {
    int a = 0, b = 0;
    if (word == "advance" && in >> a >> b) advances[a] = b;
    else if (word == "upem") in >> *upem;
    else if (word == "range") in >> a >> b;
  }
  return advances;
}

TEST(PrompterTool, LinesAndWidthsFromTheFontFile) {
  plvtest::TempFolder folder("prompter-lines");
  const std::string text = "Hello world, this script wraps at the fixed edge of the text area.\r\nEnd\n";
  std::ofstream(folder.path() / "s.txt", std::ios::binary) << text;
  const auto out = RunLines({(folder.path() / "s.txt").string()}, folder.path());
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "line-height 33");  // 29 px Liberation Sans: cell 32 + 1
  int upem = 0;
  // Has to hold each character of the script except the line feed, since adv.at throws on a
  // missing one.
  const auto adv = Advances("Helowrd,thiscpafxgeEn. ", &upem);
  ASSERT_GT(upem, 0);
  // Offsets count CR LF as one line feed, so the expected text differs from the file's.
  const std::string script = "Hello world, this script wraps at the fixed edge of the text area.\nEnd\n";
  int expectStart = 0;
  for (size_t k = 1; k < out.size(); ++k) {
    Line l;
    int index = 0;
    ASSERT_EQ(std::sscanf(out[k].c_str(), "line %d start %d end %d width %lf", &index, &l.start, &l.end, &l.width), 4)
        << out[k];
    EXPECT_EQ(index, static_cast<int>(k - 1));
    EXPECT_EQ(l.start, expectStart);
    expectStart = l.end;
    double width = 0;
    // Each advance is rounded to whole pixels before it is added. With 2048 units per em, 1479
    // becomes 20.94 and counts as 21.
    for (int i = l.start; i < l.end; ++i)
      if (script[static_cast<size_t>(i)] != '\n') width += std::lround(adv.at(script[static_cast<size_t>(i)]) * 29.0 / upem);
    EXPECT_EQ(l.width, width) << out[k];
    const char last = script[static_cast<size_t>(l.end - 1)];
    // A space that ends the line may hang over the wrap edge, so it is taken off before the check.
    const double ink = width - (last == ' ' ? std::lround(adv.at(' ') * 29.0 / upem) : 0);
    EXPECT_LT(20 + ink, 371) << out[k];
  }
  EXPECT_EQ(expectStart, static_cast<int>(script.size()));
  EXPECT_EQ(out.back().substr(0, out.back().find(" start")), "line " + std::to_string(out.size() - 2));
}

TEST(PrompterTool, FontOptionAndBadInput) {
  plvtest::TempFolder folder("prompter-font");
  std::ofstream(folder.path() / "s.txt", std::ios::binary) << "W";
  const auto big = RunLines({(folder.path() / "s.txt").string(), "--font", "Arial:48:1"}, folder.path());
  ASSERT_EQ(big.size(), 2u);
  EXPECT_NE(big[0], "line-height 33");
  const std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
  // RunLines expects exit code 0, so the failing runs call RunProgram directly.
  EXPECT_NE(plvtest::RunProgram({tool, "prompter", "lines", (folder.path() / "s.txt").string(), "--font", "Arial:0"}), 0);
  EXPECT_NE(plvtest::RunProgram({tool, "prompter", "lines", (folder.path() / "missing.txt").string()}), 0);
}

}  // namespace
