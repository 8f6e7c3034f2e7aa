// plvtool studio monitors and studio preview, run as a user runs them: the
// monitor pictures by identify and against the cameras' clip, the preview
// frames against ImageMagick's resize of the action's picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Drives the monitors and preview commands of plvtool as child processes and compares what they
// print and draw with pictures made by ffmpeg and ImageMagick. Run keeps just the result lines of
// the commands unless asked for all of them, and Output and Psnr build on it or on the same folder
// to turn a picture into a size or a likeness in decibels. MakeShow has to come before Preview,
// which opens the show under its fixed name. The monitors test instead describes virtual cameras
// in a file and hands it over through the environment.
class StudioPreviewCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the first tool that is not found ends the loop and the
    // test body does not run.
    for (const char* t : {"ffmpeg", "compare", "identify"})
      if (plvtest::RunProgram({"sh", "-c", std::string("command -v ") + t + " >/dev/null"}) != 0)
        GTEST_SKIP() << t << " not installed";
  }
  // The variable is set in the test process itself, so it would otherwise stay for the tests that
  // run after it in the same process, and for their child processes.
  void TearDown() override { unsetenv("PLV_VIRTUAL_DEVICES"); }
  std::string P(const std::string& name) const { return (folder.path() / name).string(); }
  // With `lines`, the commands' own lines of stdout (every line with `all`).
  int Run(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr, bool all = false) {
    const int status = plvtest::RunProgram(args, P("stdout.txt"), P("stderr.txt"));
    const std::string report = plvtest::ReadWholeFile(P("stderr.txt"));
    EXPECT_FALSE(plvtest::HasSanitizerReport(report)) << report;
    if (lines) {
      std::istringstream text(plvtest::ReadWholeFile(P("stdout.txt")));
      lines->clear();
      // The engine's and the compiler's trace lines go by.
      for (std::string line; std::getline(text, line);) {
        // A line is kept when it starts with one of these words. A new kind of result line must be
        // added here, or the tests that compare whole lists will not see it.
        bool own = false;
        for (const char* prefix : {"result ", "frames ", "scrub ", "message ", "monitor "})
          own = own || line.rfind(prefix, 0) == 0;
        if (all || own) lines->push_back(line);
      }
    }
    return status;
  }
  std::string Output(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    // All lines are asked for, because text such as "64x48" from identify has none of the known
    // prefixes and would be dropped.
    EXPECT_EQ(Run(args, &lines, true), 0) << args[0];
    return lines.empty() ? std::string() : lines.back();
  }
  double Psnr(const std::string& a, const std::string& b) {
    plvtest::RunProgram({"compare", "-metric", "PSNR", a, b, "null:"}, "", P("psnr.txt"));
    const std::string text = plvtest::ReadWholeFile(P("psnr.txt"));
    // Identical pictures print "inf"; 100 stands in for it as a finite value above all the limits
    // used here.
    return text.rfind("inf", 0) == 0 ? 100.0 : std::atof(text.c_str());
  }
  // A show of two pictures: a red one at offset 10 and a gradient at 200.
  std::string MakeShow() {
    EXPECT_EQ(Run({"convert", "-size", "320x240", "xc:red", P("red.png")}), 0);
    EXPECT_EQ(Run({"convert", "-size", "160x120", "gradient:blue-yellow", P("gradient.png")}), 0);
    EXPECT_EQ(Run({tool, "studio", "make-show", P("show.tsh"), P("red.png") + "@10", P("gradient.png") + "@200"}), 0);
    return P("show.tsh");
  }
  // The exit status goes to the caller unchecked, since what counts as right depends on the test.
  // Without a status pointer it is dropped.
  std::vector<std::string> Preview(const std::vector<std::string>& mode, const std::string& out, int* status = nullptr) {
    std::vector<std::string> args = {tool, "studio", "preview", P("show.tsh")};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), {"--out", P(out), "--frames", "3"});
    std::vector<std::string> lines;
    const int rc = Run(args, &lines);
    if (status) *status = rc;
    return lines;
  }

  plvtest::TempFolder folder{"plv-studio-preview"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
};

TEST_F(StudioPreviewCommand, MonitorsShowEachInputsCameraAt64By48) {
  ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=4",
                 "-pix_fmt", "yuv420p", P("clip.mp4")}),
            0);
  // Two cameras for three inputs: the third monitor has nothing to show.
  std::ofstream(P("devices.txt")) << "camera \"Cam A\" clip=" << P("clip.mp4") << " formats=YUY2:320x240 rate=30\n"
                                  << "camera \"Cam B\" clip=" << P("clip.mp4") << " formats=YUY2:320x240 rate=30\n";
  // This must happen before the command starts, because a child process gets its environment at
  // its start.
  setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  std::vector<std::string> lines;
  ASSERT_EQ(Run({tool, "studio", "monitors", "--frames", "20", "--out", P("mon")}, &lines), 0)
      << plvtest::ReadWholeFile(P("stderr.txt"));
  EXPECT_EQ(lines, (std::vector<std::string>{"monitor 0 camera 1 frames 20", "monitor 1 camera 1 frames 20",
                                             "monitor 2 camera 0 frames 20"}));
  for (int input = 0; input < 3; ++input) {
    // The first and the last of the 20 frames, which are numbered from 0.
    for (int k : {0, 19}) {
      char name[48];
      std::snprintf(name, sizeof(name), "mon/monitor-%d-%04d.png", input, k);
      EXPECT_EQ(Output({"identify", "-format", "%wx%h", P(name)}), "64x48") << name;
    }
  }
  // The cameras' pictures are the clip's, scaled down; the empty monitor is black.
  double best = 0;
  // Which moment of the clip a monitor shows in its last frame is not fixed, so six moments of the
  // first second are tried and the best match counts.
  for (double t : {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}) {
    const std::string frame = P("clip" + std::to_string(static_cast<int>(t * 10)) + ".png");
    ASSERT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(t), "-i", P("clip.mp4"), "-frames:v", "1",
                   "-vf", "scale=64:48", frame}),
              0);
    best = std::max(best, Psnr(P("mon/monitor-0-0019.png"), frame));
  }
  // A loose limit: the moments lie 0.2 s apart, so even the nearest may be some frames off, and
  // the two scalers differ.
  EXPECT_GT(best, 15.0);
  EXPECT_EQ(Output({"convert", P("mon/monitor-2-0019.png"), "-format", "%[fx:maxima]", "info:"}), "0");
}

TEST_F(StudioPreviewCommand, APreviewShowsTheActionsPictureAndSelectsIt) {
  MakeShow();
  ASSERT_EQ(Run({"convert", P("gradient.png"), "-resize", "320x240!", P("expected.png")}), 0);
  struct Case {
    std::vector<std::string> mode;
    std::string result;
  } cases[] = {{{"--action", "1"}, "result 0x00000000 pending 1 selection 1 kind 2"},
               {{"--still", "1"}, "result 0x00000000 pending 1 selection -1 kind 0"}};
  for (const Case& c : cases) {
    // Dropping the two dashes gives each mode its own folder, "outaction" and "outstill", so one
    // case cannot pass on the frames of the other.
    const std::string out = "out" + c.mode[0].substr(2);
    int status = -1;
    const std::vector<std::string> lines = Preview(c.mode, out, &status);
    EXPECT_EQ(status, 0) << c.mode[0];
    EXPECT_EQ(lines, (std::vector<std::string>{c.result, "frames 3"})) << c.mode[0];
    // The gradient scaled by the engine's filter, not the first action's red.
    EXPECT_GT(Psnr(P(out + "/frame-0002.png"), P("expected.png")), 28.0) << c.mode[0];
    // An upper limit this time: the frame must be unlike action 0's picture, which proves that
    // index 1 was honoured.
    EXPECT_LT(Psnr(P(out + "/frame-0002.png"), P("red.png")), 12.0) << c.mode[0];
  }
}

TEST_F(StudioPreviewCommand, AMissingPictureIsReportedAndNothingIsPending) {
  MakeShow();
  // Removed only after the show was made, so the show still names a picture that is no longer
  // there.
  fs::remove(P("red.png"));
  int status = -1;
  const std::vector<std::string> lines = Preview({"--action", "0"}, "missing", &status);
  // The missing picture does not fail the command: the status and the result code stay 0, and the
  // problem shows in "pending 0" and in the message line.
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "result 0x00000000 pending 0 selection -1 kind 0");
  EXPECT_EQ(lines[2].rfind("message caption=11042 flags=0x40000 owner=none text=\"", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(P("red.png")), std::string::npos) << lines[2];
}

TEST_F(StudioPreviewCommand, PerformAndScrubSelectTheEffect) {
  MakeShow();
  int status = -1;
  std::vector<std::string> lines = Preview({"--perform", "1"}, "perform", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"result 0x00000000 pending 0 selection 1 kind 1", "frames 3"}));
  // A cut has no length: at any fraction the position is its offset less the look-ahead of 20.
  lines = Preview({"--scrub", "1:1"}, "scrub", &status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  // Action 1 lies at offset 200, so the position is 200 - 20 = 180.
  EXPECT_EQ(lines[0], "scrub fraction 1.01 position 180");
  // Both bad requests must end with status 1: "x" is not a number, and action 7 does not exist in
  // a show whose two actions are 0 and 1.
  EXPECT_EQ(Run({tool, "studio", "preview", P("show.tsh"), "--scrub", "1:x", "--out", P("bad"), "--frames", "3"}), 1);
  EXPECT_EQ(Run({tool, "studio", "preview", P("show.tsh"), "--action", "7", "--out", P("bad"), "--frames", "3"}), 1);
}

}  // namespace
