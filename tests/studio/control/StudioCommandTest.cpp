// plvtool studio start, make-show and render, run as a user runs them; the
// frames are checked by pngcheck and ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs the built plvtool as a separate process and judges it by its exit status, its stdout lines
// and the PNG frames it leaves in the fixture's temporary folder. Run does the work for the
// helpers: Output keeps the last line a tool printed, MakeShow builds a show with one picture, and
// Render turns a show into numbered frames. A test first makes a show, then renders it, then
// measures the frames with pngcheck, identify or compare. Run sends every program's output to the
// same two files, so lines must be collected by the Run that produced them.
class StudioCommand : public ::testing::Test {
 protected:
  // Runs a program; its exit status and its stdout lines. What it wrote to
  // stderr holds no sanitizer report.
  int Run(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    const std::string err = (folder.path() / "stderr.txt").string();
    const int status = plvtest::RunProgram(args, (folder.path() / "stdout.txt").string(), err);
    if (lines) {
      // Callers reuse one vector for several runs, so the lines of the run before must go first.
      lines->clear();
      std::ifstream text(folder.path() / "stdout.txt");
      for (std::string line; std::getline(text, line);) lines->push_back(line);
    }
    const std::string report = plvtest::ReadWholeFile(err);
    // An EXPECT, because gtest's fatal ASSERT macros need a function that returns void and this
    // one returns the status.
    EXPECT_FALSE(plvtest::HasSanitizerReport(report)) << report;
    return status;
  }
  std::string Output(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    EXPECT_EQ(Run(args, &lines), 0) << args[0];
    // identify with -format ends its text without a newline; getline still delivers that last
    // piece, so "320x240" comes back whole. A program that printed nothing gives an empty string.
    return lines.empty() ? std::string() : lines.back();
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with start position 0 can match only at the beginning of the line, so a prefix that
    // turns up later in the text does not count.
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::string MakeShow() {
    const std::string picture = (folder.path() / "picture.png").string();
    EXPECT_EQ(Run({"convert", "-size", "160x120", "gradient:red-blue", picture}), 0);
    const std::string show = (folder.path() / "show.tsh").string();
    std::vector<std::string> lines;
    EXPECT_EQ(Run({tool, "studio", "make-show", show, "--speed", "10", picture + "@25"}, &lines), 0);
    // Comparing the whole list also fails on any extra line that make-show prints.
    EXPECT_EQ(lines, std::vector<std::string>{"actions 1"});
    return show;
  }
  // The exit status is already checked here, so callers look only at the lines and the frames. The
  // virtual clock is passed for every render, and the caller's options follow the fixed ones.
  std::vector<std::string> Render(const std::string& show, const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = {tool, "studio", "render", show, "--out", out, "--virtual-clock"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> lines;
    EXPECT_EQ(Run(args, &lines), 0) << out;
    return lines;
  }

  plvtest::TempFolder folder{"plv-studio"};
  std::string tool = (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
};

TEST_F(StudioCommand, StartSucceedsOrReportsAnEngineTooSlowToStart) {
  std::vector<std::string> lines;
  // The 2000 ms delay stays well inside the engine wait of 10,000 ms, so this start must succeed
  // just like the two without a delay.
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"--virtual-clock"},
                                           {"--virtual-clock", "--engine-delay-ms", "2000"}}) {
    std::vector<std::string> args = {tool, "studio", "start"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Run(args, &lines), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "result 0x00000000");
    EXPECT_TRUE(Starting(lines, "message ").empty());
    EXPECT_EQ(Starting(lines, "status Engine: ").size(), 5u);
  }
  // Held past the 10,000 ms of the wait: one box, no owner, and E_FAIL.
  EXPECT_EQ(Run({tool, "studio", "start", "--virtual-clock", "--engine-delay-ms", "12000"}, &lines), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "result 0x80004005");
  const std::vector<std::string> boxes = Starting(lines, "message ");
  ASSERT_EQ(boxes.size(), 1u);
  // Only the fixed beginning of the box is compared; of the text that follows, the test requires
  // just the result code.
  EXPECT_EQ(boxes[0].rfind("message caption=11016 flags=0x40010 owner=none text=\"", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("0x80004005"), std::string::npos) << boxes[0];
}

TEST_F(StudioCommand, RenderedFramesAreCheckedPicturesOfTheOutputSize) {
  // A show without actions: nothing but the black picture is on the output.
  const std::string show = (folder.path() / "empty.tsh").string();
  ASSERT_EQ(Run({tool, "studio", "make-show", show}), 0);
  // The first member only tells the two cases apart: the safe area is off in both, and "--hires"
  // is the one option that gets added. It doubles the expected size from 320x240 to 640x480.
  for (auto [option, size] : {std::pair<std::string, std::string>{"--safe-area", "320x240"}, {"--hires", "640x480"}}) {
    const std::string out = (folder.path() / ("out" + size)).string();
    std::vector<std::string> options = {"--frames", "3", "--safe-area", "off"};
    if (option == "--hires") options.push_back("--hires");
    const std::vector<std::string> lines = Render(show, out, options);
    EXPECT_EQ(lines.back(), "frames 3");
    for (int k = 0; k < 3; ++k) {
      char name[32];
      std::snprintf(name, sizeof(name), "/frame-%04d.png", k);
      const std::string frame = out + name;
      EXPECT_EQ(Run({"pngcheck", "-q", frame}), 0) << frame;
      EXPECT_EQ(Output({"identify", "-format", "%wx%h", frame}), size) << frame;
      // No action and no overlay: black.
      EXPECT_EQ(Output({"convert", frame, "-format", "%[fx:maxima]", "info:"}), "0") << frame;
    }
  }
}

TEST_F(StudioCommand, TheSafeAreaFrameIsThePacksPictureDrawnAfterBothPasses) {
  const std::string show = (folder.path() / "empty.tsh").string();
  ASSERT_EQ(Run({tool, "studio", "make-show", show}), 0);
  const std::string out = (folder.path() / "safe").string();
  Render(show, out, {"--frames", "2", "--safe-area", "on"});
  const std::string safeArea = PLV_SOURCE_DIR "/resources/en_US/files/Images/SAFEAREA";
  // 0xC0 is 192 of 255, or 0.7529412, and scales the overlay's alpha. The overlay is composited
  // once, because the second pass covers what the first one drew. Drawn twice, an opaque white
  // pixel would reach about 239 instead of 192, and the comparison would show it.
  const std::string expected = (folder.path() / "expected.png").string();
  // 0xC0 of white over the picture after each of the scene's two passes; the
  // black built-in picture draws in the second pass, over the first one's.
  ASSERT_EQ(Run({"convert", "-size", "320x240", "xc:black", "(", safeArea, "-channel", "A", "-evaluate", "multiply",
                 "0.7529412", "+channel", ")", "-composite", expected}),
            0);
  const std::string metric = (folder.path() / "metric.txt").string();
  // compare writes the metric to stderr, hence the third argument, and exits with 1 for pictures
  // that merely differ, so its status is not checked.
  plvtest::RunProgram({"compare", "-metric", "PSNR", expected, out + "/frame-0001.png", "null:"}, "", metric);
  // Identical pictures give "inf", which atof reads as infinity, so they pass the limit too.
  const double psnr = std::atof(plvtest::ReadWholeFile(metric).c_str());
  EXPECT_GT(psnr, 40.0) << plvtest::ReadWholeFile(metric);
}

TEST_F(StudioCommand, TicksFollowTheVirtualClock) {
  const std::string show = MakeShow();
  struct Case {
    std::string fps;
    long long period;
    int renderEvery;
    // False expects a post on every second printed tick, starting with the first; true expects one
    // on each tick.
    bool postEvery;
  } cases[] = {{"60", 166666, 1, false}, {"25", 333333, 1, true}, {"15", 333333, 2, true}};
  for (const Case& c : cases) {
    const std::vector<std::string> lines =
        Render(show, (folder.path() / ("t" + c.fps)).string(), {"--frames", "6", "--fps", c.fps, "--ticks"});
    const std::vector<std::string> ticks = Starting(lines, "tick ");
    ASSERT_GE(ticks.size(), 6u) << c.fps;
    // -1 marks that no tick has been read yet, so the first number is free and only the later ones
    // must each follow by one.
    long long previous = -1;
    for (size_t i = 0; i < ticks.size(); ++i) {
      long long tick = 0, time = 0;
      int render = 0, post = 0;
      ASSERT_EQ(std::sscanf(ticks[i].c_str(), "tick %lld time %lld render %d post %d", &tick, &time, &render, &post), 4)
          << ticks[i];
      if (previous >= 0) {
        EXPECT_EQ(tick, previous + 1) << "no tick lost: " << ticks[i];
      }
      previous = tick;
      EXPECT_EQ(time, tick * c.period) << ticks[i];
      EXPECT_EQ(render, tick % c.renderEvery == 0 ? 1 : 0) << ticks[i];
      // This goes by the position in the printed list, while the render flag above goes by the
      // tick's own number.
      EXPECT_EQ(post, c.postEvery || i % 2 == 0 ? 1 : 0) << ticks[i];
    }
  }
}

TEST_F(StudioCommand, APictureActionShowsItsPictureFittedToTheOutput) {
  const std::string show = MakeShow();
  const std::string out = (folder.path() / "picture").string();
  Render(show, out, {"--frames", "2", "--safe-area", "off"});
  const std::string expected = (folder.path() / "resized.png").string();
  // The "!" makes ImageMagick take the size exactly as given, whatever the picture's proportions.
  // Here 160x120 doubles to 320x240.
  ASSERT_EQ(Run({"convert", (folder.path() / "picture.png").string(), "-resize", "320x240!", expected}), 0);
  const std::string metric = (folder.path() / "metric.txt").string();
  plvtest::RunProgram({"compare", "-metric", "PSNR", expected, out + "/frame-0001.png", "null:"}, "", metric);
  const double psnr = std::atof(plvtest::ReadWholeFile(metric).c_str());
  // The limit is lower than for the safe area, since here two different programs scale the picture
  // and their filters need not agree to the pixel.
  EXPECT_GT(psnr, 30.0) << plvtest::ReadWholeFile(metric);
}

}  // namespace
