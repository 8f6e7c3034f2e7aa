// The show page: the speed bar's steps and the start/stop captions as
// tables, and the page driven in the studio by plvtool ui drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "studio/authoring/pages/ShowPage.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using authoring::CTabDlgShow;

TEST(ShowPageRules, ScrollBarStepsOnePlaceWithinOneToTwenty) {
  struct Case {
    int code;
    int32_t position, tracked, target;  // target 0: nothing changes
  };
  for (Case c : {Case{SB_LINELEFT, 10, 0, 9}, {SB_PAGELEFT, 10, 0, 9}, {SB_LINELEFT, 1, 0, 0}, {SB_PAGELEFT, 1, 0, 0},
                 {SB_LINERIGHT, 10, 0, 11}, {SB_PAGERIGHT, 19, 0, 20}, {SB_LINERIGHT, 20, 0, 0},
                 {SB_PAGERIGHT, 20, 0, 0}, {SB_THUMBTRACK, 3, 17, 17}, {SB_THUMBTRACK, 3, 40, 20},
                 {SB_THUMBPOSITION, 3, 17, 0}, {SB_ENDSCROLL, 5, 0, 0}}) {
    EXPECT_EQ(c.target, CTabDlgShow::ScrollTarget(c.code, c.position, c.tracked)) << c.code << " at " << c.position;
  }
}

TEST(ShowPageRules, StartStopCaptionFollowsModeAndStatus) {
  struct Case {
    int32_t mode, status;
    UINT caption;
  };
  for (Case c : {Case{0, 0, 12965}, {1, 0, 12965}, {2, 0, 12967}, {0, 2, 12966}, {1, 2, 12966}, {2, 2, 12988},
                 {0, 4, 12966}, {1, 4, 12966}, {2, 4, 12967}, {0, 3, 12965}, {2, 3, 12967}}) {
    EXPECT_EQ(c.caption, CTabDlgShow::StartStopCaption(c.mode, c.status)) << c.mode << "/" << c.status;
  }
}

// The camera buttons' strip: four cells on black, the pressed one shifted,
// the brightened and the brightened grey copies; grey weighs the pixel's
// bytes 0.3, 0.59 and 0.11 in their stored order.
TEST(ShowPageRules, CameraButtonStripCellsAndColours) {
  CTabDlgShow::Pixels picture;
  picture.width = 3;
  picture.height = 2;
  picture.bytes = {10, 20, 30, 240, 250, 200, 0, 0, 0, 100, 50, 200, 255, 255, 255, 1, 2, 3};
  const CTabDlgShow::Pixels strip = CTabDlgShow::CameraButtonStrip(picture);
  ASSERT_EQ(4 * 3 + 8, strip.width);
  ASSERT_EQ(2 + 2, strip.height);
  ASSERT_EQ(static_cast<size_t>(strip.width * strip.height * 3), strip.bytes.size());
  const auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(strip.width) + static_cast<size_t>(x)) * 3;
    return std::vector<int>{strip.bytes[i], strip.bytes[i + 1], strip.bytes[i + 2]};
  };
  const auto grey = [](int b0, int b1, int b2) {
    const int g = std::min(255, static_cast<int>(0.3 * b0 + 0.59 * b1 + 0.11 * b2) + 25);
    return std::vector<int>{g, g, g};
  };
  struct Case {
    int x, y;
    std::vector<int> pixel;
  };
  // Cells at 0, w + 4 (two down), 2w + 4 and 3(w + 2); black between and below.
  for (const Case& c : {Case{0, 0, {10, 20, 30}}, {1, 0, {240, 250, 200}}, {2, 1, {1, 2, 3}},
                        {7, 2, {10, 20, 30}}, {8, 3, {255, 255, 255}}, {7, 0, {0, 0, 0}},
                        {10, 0, {35, 45, 55}}, {11, 0, {255, 255, 225}}, {12, 1, {26, 27, 28}},
                        {15, 0, grey(10, 20, 30)}, {15, 1, grey(100, 50, 200)}, {16, 1, {255, 255, 255}},
                        {0, 2, {0, 0, 0}}, {19, 3, {0, 0, 0}}, {18, 0, {0, 0, 0}}}) {
    EXPECT_EQ(c.pixel, at(c.x, c.y)) << c.x << "," << c.y;
  }
  // Other pixel sizes are left as they are.
  CTabDlgShow::Pixels other;
  other.bytesPerPixel = 2;
  other.bytes = {200, 100, 50, 25};
  CTabDlgShow::MakeGrey(&other);
  CTabDlgShow::Brighten(&other, 25);
  EXPECT_EQ((std::vector<uint8_t>{200, 100, 50, 25}), other.bytes);
  // 32-bit pixels keep their alpha byte.
  CTabDlgShow::Pixels argb;
  argb.bytesPerPixel = 4;
  argb.width = 1;
  argb.height = 1;
  argb.bytes = {250, 0, 100, 7};
  CTabDlgShow::Brighten(&argb, 25);
  EXPECT_EQ((std::vector<uint8_t>{255, 25, 125, 7}), argb.bytes);
}

class ShowPageDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("showpage").string();
    ASSERT_FALSE(dir.empty());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // A one-picture show at the given teleprompter speed.
  std::string MakeShow(int speed) {
    const std::string picture = dir + "/pic.bmp", show = dir + "/show" + std::to_string(speed) + ".tsh";
    EXPECT_EQ(0, plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}));
    EXPECT_EQ(0, plvtest::RunProgram({tool, "studio", "make-show", show, "--speed", std::to_string(speed),
                                      picture + "@100"}));
    return show;
  }
  std::vector<std::string> Drive(const std::string& script, std::vector<std::string> args = {}) {
    const std::string file = dir + "/script.txt", out = dir + "/out.txt";
    std::ofstream(file) << script;
    std::vector<std::string> command{tool, "ui", "drive", file, "--trace"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> lines;
    EXPECT_EQ(0, plvtest::RunProgramLines(command, out, &lines));
    return lines;
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  static std::string Text(const std::string& controlLine) {
    const size_t at = controlLine.find(" text \"");
    return at == std::string::npos ? std::string() : controlLine.substr(at + 7, controlLine.size() - at - 8);
  }
  std::string tool, dir;
};

// At the bottom a step left changes nothing; steps right move the show's
// speed, the bar, the number and the teleprompter together, and the show
// saves the new speed.
TEST_F(ShowPageDrive, SpeedBarWritesTheShowAndFollowsIt) {
  const std::string show = MakeShow(1);
  const auto lines = Drive(
      "tab:1\nprompter\nscroll:12286=line-up\nprompter\nscroll:12286=line-down\nscroll:12286=page-down\nprompter\n"
      "control:12352\ncommand:57665\n",
      {"--answer", "6", "--", show});
  EXPECT_EQ(Starting(lines, "prompter"),
            (std::vector<std::string>{"prompter speed 1 bar 1", "prompter speed 1 bar 1", "prompter speed 3 bar 3"}));
  const auto number = Starting(lines, "control 12352 ");
  ASSERT_EQ(1u, number.size());
  EXPECT_EQ("3", Text(number[0]));
  const std::string dump = dir + "/dump.txt";
  ASSERT_EQ(0, plvtest::RunProgram({tool, "props", "dump", show}, dump));
  EXPECT_NE(std::string::npos, plvtest::ReadWholeFile(dump).find("SCROLLSPEED[0] INT32 3"));
}

// The pause button flips the view's run state, pauses through the
// controller and shows the caption of the new state.
TEST_F(ShowPageDrive, PauseButtonFlipsRunStateAndCaption) {
  const auto lines = Drive("tab:1\ncontrol:12173\nclick:12173\ncontrol:12173\n", {"--answer", "1"});
  const auto captions = Starting(lines, "control 12173 ");
  ASSERT_EQ(2u, captions.size());
  EXPECT_EQ("Resume", Text(captions[0]));
  EXPECT_NE(Text(captions[0]), Text(captions[1]));
  EXPECT_EQ(1u, Starting(lines, "ui 7 SetRunState 1").size());
  EXPECT_EQ(1u, Starting(lines, "ctrl 64 TogglePause").size());
}

// End last and end overlay reach the controller's finishing operations, the
// end of a scroll rebuilds the timeline, and start/stop always refreshes
// the transport buttons (here after the refused check: no streamer is set up).
TEST_F(ShowPageDrive, EndButtonsScrollEndAndStartStopReachTheController) {
  const auto lines = Drive("tab:1\nclick:12177\nclick:12179\nscroll:12286=line-down\nclick:13982\n", {"--answer", "1"});
  EXPECT_EQ(1u, Starting(lines, "ctrl 60 FinishLastEffect").size());
  EXPECT_EQ(1u, Starting(lines, "ctrl 59 FinishOverlayEffect").size());
  EXPECT_EQ(1u, Starting(lines, "ctrl 77 RebuildTimeline").size());
  EXPECT_EQ(1u, Starting(lines, "ctrl 81 UpdateTransportButtons").size());
}

// Outside a performance the switcher's box can be changed but no camera
// button is enabled, whatever the switcher setting.
TEST_F(ShowPageDrive, CameraButtonsWaitForAPerformance) {
  for (int switcher : {0, 1}) {
    const auto lines = Drive("set:Controller.EnableSwitcher%i=" + std::to_string(switcher) +
                                 "\ntab:1\ncontrol:13916\ncontrol:13853\ncontrol:13854\ncontrol:13855\n"
                                 "control:13856\ncontrol:13857\ncontrol:13858\n",
                             {"--answer", "1"});
    const auto box = Starting(lines, "control 13916 ");
    ASSERT_EQ(1u, box.size());
    EXPECT_NE(std::string::npos, box[0].find("enabled 1 checked " + std::to_string(switcher))) << box[0];
    size_t buttons = 0;
    for (const std::string& l : Starting(lines, "control 138")) {
      ++buttons;
      EXPECT_NE(std::string::npos, l.find("enabled 0")) << switcher << ": " << l;
    }
    EXPECT_EQ(6u, buttons);
  }
}

// Choosing a streaming mode stores it and clears a failed status (3, or 6
// shown as 3); a running stream keeps its status and locks mode and enable box.
TEST_F(ShowPageDrive, StreamingModeChoiceAndStatus) {
  struct Case {
    int status;
    int statusAfter;
    const char* enabled;
    const char* caption;  // start/stop after choosing mode 1
  };
  for (Case c : {Case{6, 0, "enabled 1", "Connect"}, {3, 0, "enabled 1", "Connect"},
                 {2, 2, "enabled 0", "Disconnect"}}) {
    const auto lines =
        Drive("set:Application.LiveStatus%i=" + std::to_string(c.status) +
                  "\ntab:1\ncontrol:13980\ncontrol:13983\nselect:13980=1\nsetting:Application.LiveStatus\n"
                  "setting:Application.LiveStreamingOn\ncontrol:13982\n",
              {"--answer", "1"});
    const auto combo = Starting(lines, "control 13980 "), box = Starting(lines, "control 13983 "),
               button = Starting(lines, "control 13982 ");
    ASSERT_EQ(1u, combo.size());
    ASSERT_EQ(1u, box.size());
    ASSERT_EQ(1u, button.size());
    EXPECT_NE(std::string::npos, combo[0].find(c.enabled)) << c.status << ": " << combo[0];
    EXPECT_NE(std::string::npos, box[0].find(c.enabled)) << c.status << ": " << box[0];
    EXPECT_EQ(Starting(lines, "setting Application.LiveStatus "),
              std::vector<std::string>{"setting Application.LiveStatus " + std::to_string(c.statusAfter)});
    EXPECT_EQ(Starting(lines, "setting Application.LiveStreamingOn "),
              std::vector<std::string>{"setting Application.LiveStreamingOn 1"});
    EXPECT_EQ(c.caption, Text(button[0])) << c.status;
  }
}

// The enable box works on the controller's streamer, made when the page
// starts: with a server address and a stream name the setting is switched
// on; without them the check refuses with 12690 and the setting stays off.
TEST_F(ShowPageDrive, LiveEnableBoxFollowsTheStreamersReadiness) {
  struct Case {
    const char* profile;
    const char* after;
    bool refused;
  };
  for (Case c : {Case{"set:LiveStreamingProps.ZelmarURL%S=rtmp://127.0.0.1:9/live\n"
                      "set:LiveStreamingProps.StreamName%S=show\n",
                      "1", false},
                 {"", "0", true}}) {
    std::error_code ec;
    fs::remove_all(dir + "/config", ec);
    fs::remove_all(dir + "/data", ec);
    const auto lines = Drive(std::string(c.profile) +
                                 "tab:1\nclick:13983\nsetting:Application.EnableLiveStreaming\ncontrol:13983\n",
                             {"--answer", "1"});
    EXPECT_EQ(Starting(lines, "setting Application.EnableLiveStreaming "),
              std::vector<std::string>{std::string("setting Application.EnableLiveStreaming ") + c.after})
        << c.after;
    const auto box = Starting(lines, "control 13983 ");
    ASSERT_EQ(1u, box.size());
    EXPECT_NE(std::string::npos, box[0].find(std::string("checked ") + c.after)) << box[0];
    size_t refusals = 0;
    for (const std::string& l : Starting(lines, "message "))
      refusals += l.find("needs a server address") != std::string::npos ? 1 : 0;
    EXPECT_EQ(c.refused ? 1u : 0u, refusals) << c.after;
  }
}

}  // namespace
