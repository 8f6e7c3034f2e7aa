// The audio setup page: its scales as tables, and the page driven in the
// studio by plvtool ui drive over the simulated card's mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "studio/authoring/pages/AudioSetupPage.h"
#include "tests/common/RunProgram.h"
#include "tests/common/StudioDrive.h"

namespace {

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

class AudioSetupDrive : public plvtest::StudioDrive {
 protected:
  AudioSetupDrive() : StudioDrive("audiosetup") {}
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

// With a microphone the page finds the capture device's mixer: its line
// combo sets the selector (item i is source count - i - 1) and the line's
// slider that source's volume.
TEST_F(AudioSetupDrive, RecordingLineAndItsVolumeReachTheMixer) {
  std::ofstream(dir + "/devices.txt") << "mic \"Virtual Microphone\" tone=1000\n";
  ::setenv("PLV_VIRTUAL_DEVICES", (dir + "/devices.txt").c_str(), 1);
  const auto lines = Drive("tab:4\ncontrol:12451\nselect:12453=1\ncontrol:12427\nslide:12516=64\nmixer\ncontrol:12517\n");
  ::unsetenv("PLV_VIRTUAL_DEVICES");
  const auto device = Starting(lines, "control 12451 ");
  ASSERT_EQ(1u, device.size());
  EXPECT_TRUE(Has(device[0], "text \"Virtual Microphone")) << device[0];
  const auto name = Starting(lines, "control 12427 ");
  ASSERT_EQ(1u, name.size());
  EXPECT_TRUE(Has(name[0], "text \"Line In\"")) << name[0];
  const auto mixer = Starting(lines, "mixer-control ");
  EXPECT_NE(mixer.end(), std::find(mixer.begin(), mixer.end(), "mixer-control 3 line \"Recording Control\" type MUX value 0 1 0"));
  // (256 - 64) x 256 on "Line In"; the others keep the card's 32768.
  EXPECT_NE(mixer.end(), std::find(mixer.begin(), mixer.end(), "mixer-control 5 line \"Line In\" type VOLUME value 49152 49152"));
  EXPECT_NE(mixer.end(), std::find(mixer.begin(), mixer.end(), "mixer-control 6 line \"Microphone\" type VOLUME value 32768 32768"));
  const auto percent = Starting(lines, "control 12517 ");
  ASSERT_EQ(1u, percent.size());
  EXPECT_TRUE(Has(percent[0], "text \" 75%\"")) << percent[0];
}

// The page follows its input's content: a gain written there (the boost box
// writes 2.0) moves the gain slider to its place, +6 dB above unity.
TEST_F(AudioSetupDrive, InputChangesComeBackToTheControls) {
  const auto lines = Drive("tab:4\ncontrol:12425\nclick:12504\nsetting:mic.Volume\ncontrol:12425\n");
  const auto gain = Starting(lines, "control 12425 ");
  ASSERT_EQ(2u, gain.size());
  EXPECT_TRUE(Has(gain[0], "pos 320 ")) << gain[0];
  EXPECT_TRUE(Has(gain[1], "pos 224 ")) << gain[1];
  EXPECT_EQ(1u, Starting(lines, "setting mic.Volume 2").size());
}

// The microphone's sound reaches the input meter on an opened show, also
// when the settings already hold the microphone: shots of the page over a
// virtual microphone playing a loud and a silent WAV (made by ffmpeg)
// differ, compared by ImageMagick, in the meter's lit cells.
TEST_F(AudioSetupDrive, InputMeterShowsTheMicrophonesLevel) {
  const std::string picture = dir + "/pic.bmp", show = dir + "/show.tsh";
  ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "64x48", "xc:blue", picture}));
  ASSERT_EQ(0, plvtest::RunProgram({tool, "studio", "make-show", show, picture + "@100"}));
  const struct {
    const char* name;
    const char* source;
  } inputs[] = {{"first", "sine=f=440"}, {"loud", "sine=f=440"}, {"silent", "anullsrc=r=44100:cl=stereo"}};
  // The first run keeps the microphone in the settings, as every later run finds it.
  for (const auto& in : inputs) {
    const std::string wav = dir + "/" + in.name + ".wav";
    ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", in.source, "-af",
                                      "volume=8", "-ar", "44100", "-ac", "2", "-t", "5", wav}));
    std::ofstream(dir + "/devices.txt") << "mic \"Virtual Microphone\" wav=" << wav << "\n";
    ::setenv("PLV_VIRTUAL_DEVICES", (dir + "/devices.txt").c_str(), 1);
    const int status = plvtest::RunProgram(
        {tool, "ui", "shot", "audio-setup", dir + "/" + in.name + ".png", "tab:4", "wait:1500", "--", show},
        dir + "/shot.txt");
    ::unsetenv("PLV_VIRTUAL_DEVICES");
    ASSERT_EQ(0, status) << in.name;
  }
  // The number of pixels that differ between the two pictures.
  const std::string count = dir + "/count.txt";
  plvtest::RunProgram({"compare", "-metric", "AE", dir + "/loud.png", dir + "/silent.png", dir + "/diff.png"}, "", count);
  std::string text = plvtest::ReadWholeFile(count);
  const long differing = std::strtol(text.c_str(), nullptr, 10);
  EXPECT_GT(differing, 400) << text;
}

}  // namespace
