// The publishing wizard from the shell: studio publish --wizard renders and
// delivers what the wizard chose (ffprobe reads the file), a cancelled
// wizard publishes nothing, and ui shot publish-wizard draws the sheet
// (ImageMagick reads the picture) and saves the set back (props dump).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Path fixed at compile time from the build folder; SetUp skips the tests when nothing has been
// built there.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

// Asks a shell because command -v is a shell builtin and not a program. The name goes into the
// shell line unquoted, so it has to be a plain program name.
bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

class PublishWizardCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    // The programs started below inherit these variables, so whatever they look up through HOME or
    // the XDG folders falls inside the temporary folder and not in the developer's own account.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "out");
    // One frame of a single colour is enough for a show. A fatal failure here or in the next step
    // keeps the test body from running on missing input.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=320x240", "-frames:v",
                      "1", P("pic.png")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5"}, "make.txt"));
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Each call names the same stderr.txt, so a test that wants a program's messages reads them
  // before its next Run.
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  // Puts the tool's path in front of the arguments. The exit status comes back through the pointer
  // so that the test itself can assert on it and print tool.txt when it is wrong.
  std::vector<std::string> Tool(std::vector<std::string> args, int* status) const {
    args.insert(args.begin(), kTool);
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("tool.txt"), &lines);
    return lines;
  }
  // Compares whole lines, so "sheet 14002 buttons back" would not pass for "sheet 14002 buttons
  // back,next" and the button lists are checked exactly.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

TEST_F(PublishWizardCommandTest, WizardChoicesArePublished) {
  // One step to a line. Three next steps lead through 14001, 14002 and 14714 to 14011, which is
  // the one sheet of the four that offers finish.
  Put("w.txt", "click:14053\nnext\nclick:14719\ntype:14026=wizard clip\nnext\nclick:14713\nnext\nfinish\n");
  int status = -1;
  auto lines = Tool({"studio", "publish", P("show.tsh"), "--out", P("out"), "--wizard", P("w.txt")}, &status);
  ASSERT_EQ(0, status) << Get("tool.txt");
  for (const char* line : {"sheet 14001 buttons next", "sheet 14002 buttons back,next",
                           "sheet 14714 buttons back,next", "sheet 14011 buttons back,finish", "wizard finished",
                           "result 0x00000000"})
    EXPECT_TRUE(Has(lines, line)) << line << "\n" << Get("tool.txt");
  // The typed name keeps its blank; the file written takes the safe name.
  const std::string file = P("out/wizard_clip.flv");
  EXPECT_TRUE(Has(lines, "target " + file)) << Get("tool.txt");
  ASSERT_TRUE(fs::exists(file));
  // The exit status is left unchecked because the text decides. The v selector leaves sound out
  // and p=0 drops the section name, so a single bare line is expected.
  Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,width,height", "-of",
       "csv=p=0", file},
      "probe.txt");
  EXPECT_EQ("vp6f,320,240\n", Get("probe.txt"));  // profile 1 of the FLV page
}

TEST_F(PublishWizardCommandTest, CancelledWizardPublishesNothing) {
  // The cancel comes on the third sheet, after the format page has already been left with a
  // changed format, so there are real choices to throw away.
  Put("w.txt", "next\nclick:14719\nnext\ncancel\n");
  int status = -1;
  auto lines = Tool({"studio", "publish", P("show.tsh"), "--out", P("out"), "--wizard", P("w.txt")}, &status);
  // Cancelling is not an error: the exit status and the result are both zero, and the "wizard
  // cancelled" line alone tells it from a finished run.
  EXPECT_EQ(0, status) << Get("tool.txt");
  EXPECT_TRUE(Has(lines, "wizard cancelled"));
  EXPECT_TRUE(Has(lines, "result 0x00000000"));
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

TEST_F(PublishWizardCommandTest, ShotDrawsTheSheetAndSavesTheSet) {
  if (!HaveTool("identify")) GTEST_SKIP() << "ImageMagick not installed";
  int status = -1;
  // PublishType 3 is stored before the wizard starts. The steps list the controls of the format
  // page, choose Windows Media there and ask about one control again.
  auto lines = Tool({"ui", "shot", "publish-wizard", P("sheet.png"), "--show", P("show.tsh"), "--settings", P("s.xml"),
                     "--set", "PublishType%i", "3", "next", "sheet", "controls", "click:14056", "control:14722",
                     "finish"},
                    &status);
  ASSERT_EQ(0, status) << Get("tool.txt");
  EXPECT_TRUE(Has(lines, "sheet 14002 buttons back,next"));
  // The format page offers back and next, so finish is refused; the steps then run out with the
  // sheet still open, which gives the cancelled result.
  EXPECT_TRUE(Has(lines, "step finish refused"));
  EXPECT_TRUE(Has(lines, "result cancelled"));
  // Windows Media allows captions; the FTP buttons are shown.
  bool captions = false, account = false;
  // Matches the beginning of a line and ignores what follows. The listing and the single query can
  // both report a control, so one fitting line is enough.
  for (const std::string& l : lines) {
    captions = captions || l.rfind("control 14722 class Button visible 1 enabled 1", 0) == 0;
    account = account || l.rfind("control 14034 class Button visible 1", 0) == 0;
  }
  EXPECT_TRUE(captions) << Get("tool.txt");
  EXPECT_TRUE(account) << Get("tool.txt");
  ASSERT_EQ(0, Run({"identify", "-format", "%w %h", P("sheet.png")}, "identify.txt"));
  int w = 0, h = 0;
  ASSERT_EQ(2, std::sscanf(Get("identify.txt").c_str(), "%d %d", &w, &h));
  EXPECT_GT(w, 300);
  EXPECT_GT(h, 200);
  // The set as it was before the cancelled wizard, saved back.
  ASSERT_EQ(0, Run({kTool, "props", "dump", P("s.xml")}, "dump.txt"));
  EXPECT_NE(std::string::npos, Get("dump.txt").find("PUBLISHTYPE[0] INT32 3")) << Get("dump.txt");
}

}  // namespace

namespace {

// The summary of an upload shows the publication's thumbnail scaled to 160 x
// 120: the sheet's picture there against ImageMagick's scaling of it.
TEST_F(PublishWizardCommandTest, SummaryThumbnailIsThePictureScaled) {
  if (!HaveTool("convert") || !HaveTool("compare")) GTEST_SKIP() << "ImageMagick not installed";
  ASSERT_EQ(0, Run({"convert", "-size", "320x240", "gradient:red-blue", P("thumb.png")}));
  int status = -1;
  // Host and Login are filled in because the format page does not let an upload with an incomplete
  // account pass. Three next steps then reach the summary.
  auto lines = Tool({"ui", "shot", "publish-wizard", P("sheet.png"), "--show", P("show.tsh"), "--thumbnail",
                     P("thumb.png"), "--set", "Host%S", "ftp.example.test", "--set", "Login%S", "ann", "click:14055",
                     "next", "click:14719", "next", "next", "rect:13780", "control:13780", "cancel"},
                    &status);
  ASSERT_EQ(0, status) << Get("tool.txt");
  int x = -1, y = -1, w = 0, h = 0;
  // Lines that do not fit leave the numbers as they are, so without a rect line the width stays 0
  // and the assertion below stops the test.
  for (const std::string& l : lines) std::sscanf(l.c_str(), "rect 13780 %d %d %d %d", &x, &y, &w, &h);
  ASSERT_EQ(160, w) << Get("tool.txt");
  ASSERT_EQ(120, h);
  const std::string crop = "160x120+" + std::to_string(x) + "+" + std::to_string(y);
  // Without +repage the crop would keep its offset on the old canvas, and compare would not see
  // two plain pictures of 160 x 120.
  ASSERT_EQ(0, Run({"convert", P("sheet.png"), "-crop", crop, "+repage", P("crop.png")}));
  ASSERT_EQ(0, Run({"convert", P("thumb.png"), "-resize", "160x120!", P("ref.png")}));
  // compare exits 1 when the pictures differ at all; its measure goes to stderr.
  Run({"compare", "-metric", "RMSE", P("crop.png"), P("ref.png"), "null:"});
  // The measure reads like "1234.5 (0.0188)": first in the range of the pixel values, then scaled
  // to 0..1. The second is tested, as it does not depend on the pixel depth.
  double absolute = 0, normalised = 1;
  ASSERT_EQ(2, std::sscanf(Get("stderr.txt").c_str(), "%lf (%lf)", &absolute, &normalised)) << Get("stderr.txt");
  // Three percent leaves room for the two scalers to filter differently, while a wrong or shifted
  // picture of this gradient would differ more.
  EXPECT_LT(normalised, 0.03);
}

}  // namespace
