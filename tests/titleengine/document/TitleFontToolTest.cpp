// plvtool's title fonts and title shapeline commands from the shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Fixture that drives the built tool through a shell in the test's own temporary folder. SetUp
// finds the tool, Run starts it there and leaves its output in out.txt and err.txt, and the tests
// compare the returned status and lines. A later Run overwrites both files, so a test must look at
// its lines before the next call.
class TitleFontTool : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    tool_ = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without the
    // tool skips these tests instead of failing them.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }
  // Exit status; the output's lines in `lines`.
  int Run(const std::string& args, std::vector<std::string>* lines = nullptr) {
    // The arguments go to the shell unquoted, so callers quote names with spaces themselves. The
    // German locale writes decimals with a comma, which would show up in numbers printed by the
    // environment's locale.
    const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=de_DE.UTF-8 '" + tool_.string() + "' " + args +
                            " > out.txt 2> err.txt";
    const int status = std::system(cmd.c_str());
    if (lines) {
      lines->clear();
      std::istringstream in(Get("out.txt"));
      std::string line;
      while (std::getline(in, line)) lines->push_back(line);
    }
    // std::system returns a wait status, not the exit code, so it has to be unpacked. If the shell
    // itself did not exit normally the result is -1, which matches none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path tool_;
};

// Returns what follows the face's "sets " or an empty string. The name must be followed directly
// by " type 4", so asking for "Arial" does not pick up a line for "Arial Narrow".
std::string SetsOf(const std::vector<std::string>& lines, const std::string& face) {
  const std::string head = "face " + face + " type 4 sets ";
  for (const std::string& l : lines)
    if (l.rfind(head, 0) == 0 && l.find(" type ", head.size()) == std::string::npos) return l.substr(head.size());
  return "";
}

TEST_F(TitleFontTool, FontListQueries) {
  std::vector<std::string> out;
  ASSERT_EQ(Run("title fonts list", &out), 0);
  ASSERT_GT(out.size(), 3u);
  // The last line counts the lines before it: ten lines must end in "faces 9".
  EXPECT_EQ(out.back(), "faces " + std::to_string(out.size() - 1));
  EXPECT_FALSE(SetsOf(out, "Liberation Sans").empty());
  // Liberation Sans was just shown to have sets, so a missing Arial, which gives an empty string,
  // fails here too.
  EXPECT_EQ(SetsOf(out, "Arial"), SetsOf(out, "Liberation Sans"));
  ASSERT_EQ(Run("title fonts find arial --charset 161", &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].substr(0, 14), "found 1 index ");
  EXPECT_NE(out[0].find(" charset 161 type 4"), std::string::npos) << out[0];
  EXPECT_EQ(out[1], "has 1");
  // A face that lacks the charset is still found, under charset 1, and the second line then says
  // "has 0".
  ASSERT_EQ(Run("title fonts find 'Liberation Sans' --charset 178", &out), 0);
  EXPECT_NE(out[0].find(" charset 1 type 4"), std::string::npos) << out[0];
  EXPECT_EQ(out[1], "has 0");
  ASSERT_EQ(Run("title fonts for-charset 178", &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("face ", 0), 0u);
  // Finding no face is an answer with status 0. Status 1 is for a missing or non-numeric argument,
  // as below.
  ASSERT_EQ(Run("title fonts for-charset 99 --vertical", &out), 0);
  EXPECT_EQ(out, std::vector<std::string>{"none"});
  EXPECT_EQ(Run("title fonts find"), 1);
  EXPECT_EQ(Run("title fonts for-charset x"), 1);
}

TEST_F(TitleFontTool, OpenPrintsTheFontAndItsCodes) {
  std::vector<std::string> out;
  ASSERT_EQ(Run("title fonts open Arial U+0041 a U+0628", &out), 0);
  // One line for the font and one for each of the three codes. An em of 2747 puts the Windows
  // ascent at 2747 * 1854 / 2048 = 2486.8, hence the 2487 below.
  ASSERT_EQ(out.size(), 4u);
  // Liberation Sans: typographic ascent 1491 of 2048, Windows ascent 1854.
  EXPECT_EQ(out[0].rfind("font em 2747 ascent 2487.000000 descent ", 0), 0u) << out[0];
  EXPECT_NE(out[0].find(" default 0 mode 0 first U+0020 vertical 0 symbol 0 charset 1"), std::string::npos) << out[0];
  EXPECT_EQ(out[1].rfind("U+0041 glyph 36 bbox ", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("U+0061 glyph 68 bbox ", 0), 0u) << out[2];
  EXPECT_NE(out[1].find(" substitute U+0041"), std::string::npos);
  // The font has no Arabic beh, so the code maps to glyph 0, the missing glyph, and the run still
  // succeeds.
  EXPECT_EQ(out[3].rfind("U+0628 glyph 0 ", 0), 0u) << out[3];
  EXPECT_EQ(Run("title fonts open Arial U+12345"), 1);
  EXPECT_EQ(Run("title fonts open"), 1);
}

TEST_F(TitleFontTool, ShapeLineOutput) {
  std::vector<std::string> out;
  ASSERT_EQ(Run("title shapeline '\\u0628\\u0627\\u0644\\u0627' --face 'DejaVu Sans' --size 50", &out), 0);
  // Four glyph lines, four char lines and the summary, so char 0 is at index 4 and the summary at
  // index 8.
  ASSERT_EQ(out.size(), 9u);
  // Glyphs come in visual order: the text runs right to left, so its first letter is the last
  // glyph, in its initial form U+FE91. The lam at source 2 joins with the alef into the ligature
  // U+FEFB.
  EXPECT_EQ(out[3].rfind("glyph 3 source 0 code U+FE91 draw U+FE91 index ", 0), 0u) << out[3];
  EXPECT_NE(out[3].find(" group 2 form 2 line 0 x "), std::string::npos) << out[3];
  EXPECT_EQ(out[1].rfind("glyph 1 source 2 code U+FEFB ", 0), 0u) << out[1];
  EXPECT_EQ(out[4].rfind("char 0 start ", 0), 0u);
  EXPECT_EQ(out[8].rfind("lines 1 width ", 0), 0u);
  // Six decimals in the C locale whatever the environment's.
  EXPECT_NE(out[8].find('.'), std::string::npos);
  // The point and six digits make seven characters, so the width has to end the line.
  EXPECT_EQ(out[8].size() - out[8].find('.'), 7u) << out[8];
  // Width 1 is too narrow for two characters together, so the five characters, the space included,
  // take a line each.
  ASSERT_EQ(Run("title shapeline 'ab cd' --widths 1", &out), 0);
  EXPECT_EQ(out.back().rfind("lines 5 ", 0), 0u) << out.back();
  ASSERT_EQ(Run("title shapeline 'ab cd' --widths 1 --wrap 0", &out), 0);
  EXPECT_EQ(out.back().rfind("lines 1 ", 0), 0u) << out.back();
  for (const char* bad : {"", "abc --wrap 2", "abc --size x", "abc --bogus", "abc --widths 1,,2", "'\\u06'", "a b"})
    EXPECT_EQ(Run(std::string("title shapeline ") + bad), 1) << bad;
}

}  // namespace
