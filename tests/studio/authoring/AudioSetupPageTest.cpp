// The audio setup page: its scales as tables, and the page driven in the
// studio by plvtool ui drive over the simulated card's mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/authoring/pages/AudioSetupPage.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using authoring::CTabDlgSetupAud;

TEST(AudioSetupScales, GainAndMixerPositionsMapBothWays) {
  struct GainCase {
    float gain;
    int32_t position;
  };
  // -10 dB at the bottom, +20 dB at the top, 16 steps a dB, unity at 320.
  for (GainCase c : {GainCase{1.0f, 320}, {10.0f, 0}, {0.0f, 480}, {-1.0f, 480}, {NAN, 480}, {1e30f, 0},
                     {0.5f, 480 - (10 + static_cast<int32_t>(20 * std::log10(0.5f))) * 16}}) {
    EXPECT_EQ(c.position, CTabDlgSetupAud::GainToPosition(c.gain)) << c.gain;
  }
  EXPECT_FLOAT_EQ(1.0f, CTabDlgSetupAud::PositionToGain(320));
  EXPECT_FLOAT_EQ(0.0f, CTabDlgSetupAud::PositionToGain(480));
  EXPECT_NEAR(std::pow(10.0, (480 - 224 - 160) / 320.0), CTabDlgSetupAud::PositionToGain(224), 1e-6);
  struct MixerCase {
    int32_t position;
    DWORD value;
    int32_t back;
  };
  for (MixerCase c : {MixerCase{0, 65535, 0}, {128, 32768, 127}, {256, 0, 255}, {64, 49152, 63}}) {
    EXPECT_EQ(c.value, CTabDlgSetupAud::PositionToMixer(c.position)) << c.position;
    EXPECT_EQ(c.back, CTabDlgSetupAud::MixerToPosition(c.value)) << c.position;
  }
}

class AudioSetupDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
    dir = plvtest::MakeTempFolder("audiosetup").string();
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
  std::vector<std::string> Drive(const std::string& script) {
    const std::string file = dir + "/script.txt", out = dir + "/out.txt";
    std::ofstream(file) << script;
    std::vector<std::string> lines;
    EXPECT_EQ(0, plvtest::RunProgramLines({tool, "ui", "drive", file}, out, &lines));
    return lines;
  }
  static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::string tool, dir;
};

// The page shows the playback mixer's volume; its slider and mute box write it.
TEST_F(AudioSetupDrive, MasterVolumeAndMuteReachTheMixer) {
  const auto lines = Drive("tab:4\ncontrol:12424\nslide:12424=128\nmixer\nclick:12244\nmixer\n");
  const auto speakers = Starting(lines, "mixer-control 1 ");
  const auto mute = Starting(lines, "mixer-control 2 ");
  ASSERT_EQ(2u, speakers.size());
  EXPECT_EQ("mixer-control 1 line \"Speakers\" type VOLUME value 32768 32768", speakers[0]);
  ASSERT_EQ(2u, mute.size());
  EXPECT_EQ("mixer-control 2 line \"Speakers\" type MUTE value 0", mute[0]);
  EXPECT_EQ("mixer-control 2 line \"Speakers\" type MUTE value 1", mute[1]);
  // The simulated card starts at 0xC000: 255 - 192.
  const auto bar = Starting(lines, "control 12424 ");
  ASSERT_EQ(1u, bar.size());
  EXPECT_NE(std::string::npos, bar[0].find("pos 63 range 0 256")) << bar[0];
}

}  // namespace
