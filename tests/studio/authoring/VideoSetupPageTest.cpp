// The video setup page: its choices as tables, and the page driven in the
// studio by plvtool ui drive over a virtual camera.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "studio/authoring/pages/VideoSetupPage.h"
#include "tests/common/StudioDrive.h"

namespace {

using authoring::CTabDlgSetupVid;

TEST(VideoSetupChoices, FrameRatesAndSizesSelectTheirEntries) {
  struct RateCase {
    int32_t rate, previous, index;
  };
  // 29 shows "29.97"; 30 the plain "30"; a rate the first eight lack keeps the selection.
  for (RateCase c : {RateCase{29, -1, 5}, {30, -1, 6}, {5, -1, 0}, {25, 2, 4}, {50, -1, 7}, {60, 3, 3}, {7, -1, -1}}) {
    EXPECT_EQ(c.index, CTabDlgSetupVid::FrameRateIndex(c.rate, c.previous)) << c.rate;
  }
  EXPECT_EQ(30, CTabDlgSetupVid::kFrameRates[5].rate);
  EXPECT_EQ(std::u16string(u"29.97"), CTabDlgSetupVid::kFrameRates[5].text);
  struct SizeCase {
    bool dv;
    int32_t width, height, previous, index;
  };
  for (SizeCase c : {SizeCase{true, 720, 576, -1, 4}, {true, 360, 288, -1, 4}, {true, 720, 480, -1, 3},
                     {true, 720, 240, -1, 3}, {false, 320, 240, -1, 1}, {false, 720, 576, -1, 3},
                     {false, 160, 120, 2, 0}, {false, 1280, 720, 2, 2}}) {
    EXPECT_EQ(c.index, CTabDlgSetupVid::CaptureSizeIndex(c.dv, c.width, c.height, c.previous))
        << c.dv << " " << c.width << "x" << c.height;
  }
  for (auto [width, previous, index] : {std::tuple{1024, 0, 3}, {320, 4, 0}, {1000, 2, 2}, {0, 0, 0}})
    EXPECT_EQ(index, CTabDlgSetupVid::MonitorSizeIndex(width, previous)) << width;
}

TEST(VideoSetupChoices, InputTypesOutsideZeroToSixAreLeftOutAndKeepTheirListIndex) {
  using Entries = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ((Entries{{0, 2}, {1, 3}}), CTabDlgSetupVid::ListedInputTypes({2, 3}));
  // A negative code and one of 7 or more: the later entries keep their own index (the pin).
  EXPECT_EQ((Entries{{1, 0}, {3, 6}}), CTabDlgSetupVid::ListedInputTypes({-2, 0, 7, 6, 1000, -12825}));
  EXPECT_TRUE(CTabDlgSetupVid::ListedInputTypes({}).empty());
}

class VideoSetupDrive : public plvtest::StudioDrive {
 protected:
  VideoSetupDrive() : StudioDrive("videosetup") {}
  void SetUp() override {
    StudioDrive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::ofstream(dir + "/devices.txt") << "camera \"Studio Camera\" formats=320x240,640x480 rate=30\n"
                                           "mic \"Virtual Microphone\" tone=1000\n";
    ::setenv("PLV_VIRTUAL_DEVICES", (dir + "/devices.txt").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PLV_VIRTUAL_DEVICES");
    StudioDrive::TearDown();
  }
};

// The camera's rate and size choices reach the input's content; the slot reaches the Devices group.
TEST_F(VideoSetupDrive, CaptureChoicesAndSlotAreStored) {
  const auto lines = Drive(
      "tab:4\nclick:12449\ncontrol:12455\ncontrol:13000\ncontrol:13001\nselect:13000=5\n"
      "setting:input.PreferredCameraFramerate\nselect:13001=2\nsetting:input.PreferredCamRenderSurface\n"
      "select:12999=2\nsetting:Devices.CurrentVideoInputId\ncontrol:12455\nstate\n");
  const auto controls = Starting(lines, "control ");
  ASSERT_EQ(4u, controls.size());
  EXPECT_TRUE(Has(controls[0], "text \"Studio Camera\"")) << controls[0];
  // The virtual camera delivers 30 frames a second at 320 x 240.
  EXPECT_TRUE(Has(controls[1], "enabled 1") && Has(controls[1], "sel 6 text \"30\"")) << controls[1];
  EXPECT_TRUE(Has(controls[2], "enabled 1") && Has(controls[2], "text \"320 x 240\"")) << controls[2];
  const auto settings = Starting(lines, "setting ");
  ASSERT_EQ(3u, settings.size());
  EXPECT_EQ("setting input.PreferredCameraFramerate 30", settings[0]);  // "29.97"
  // 640, 480, 0, 0 as four little-endian integers.
  EXPECT_EQ("setting input.PreferredCamRenderSurface 80020000E00100000000000000000000", settings[1]);
  EXPECT_EQ("setting Devices.CurrentVideoInputId 2", settings[2]);
  // Slot 3 has no camera yet.
  EXPECT_TRUE(Has(controls[3], "text \"(None)\"")) << controls[3];
  const auto state = Starting(lines, "state ");
  ASSERT_EQ(1u, state.size());
  EXPECT_TRUE(Has(state[0], "page 10")) << state[0];
}

TEST_F(VideoSetupDrive, SecondMonitorNeedsASecondDisplayAndRefusesTheMainOne) {
  auto lines = Drive("tab:4\nclick:12449\ncontrol:13041\ncontrol:13044\ncontrol:13037\n");
  auto controls = Starting(lines, "control ");
  ASSERT_EQ(3u, controls.size());
  for (const std::string& c : controls) EXPECT_TRUE(Has(c, "enabled 0")) << c;

  lines = Drive(
      "tab:4\nclick:12449\ncontrol:13044\ncontrol:13037\nclick:13041\nsetting:Controller.SecondMonOutput\n"
      "control:13044\nselect:13044=0\ncontrol:13044\nselect:13037=3\nsetting:Controller.SecondMonOutput\n"
      "click:13041\ncontrol:13037\n",
      {"--displays", "2"});
  controls = Starting(lines, "control ");
  ASSERT_EQ(5u, controls.size());
  // Off: both combos disabled, keeping their selections.
  EXPECT_TRUE(Has(controls[0], "enabled 0") && Has(controls[0], "count 2") && Has(controls[0], "text \"2: "))
      << controls[0];
  EXPECT_TRUE(Has(controls[1], "enabled 0") && Has(controls[1], "count 5")) << controls[1];
  EXPECT_TRUE(Has(controls[2], "enabled 1")) << controls[2];
  // Display 1 is the main one: refused with a message, the stored display selected again.
  EXPECT_TRUE(Has(controls[3], "sel 1")) << controls[3];
  EXPECT_EQ(1u, Starting(lines, "message caption=12685 ").size());
  EXPECT_TRUE(Has(controls[4], "enabled 0")) << controls[4];
  const auto settings = Starting(lines, "setting ");
  ASSERT_EQ(2u, settings.size());
  // On, at the controller's 320 x 240 on display index 1; then 1024 x 768 there.
  EXPECT_EQ("setting Controller.SecondMonOutput 0100000040010000F000000001000000", settings[0]);
  EXPECT_EQ("setting Controller.SecondMonOutput 01000000000400000003000001000000", settings[1]);
}

}  // namespace
