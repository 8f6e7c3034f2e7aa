// plvtool show content info|frame|play|envelope over clips made by ffmpeg
// at test time: the media facts, a frame against ffmpeg's own frame
// (ImageMagick's PSNR), the sound's fade levels, the envelope's points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// ImageMagick's geometry of the pixel at (x, y).
std::string Crop(int x, int y) {
  // Crop(360, 20) gives "1x1+360+20".
  std::string g = "1x1+";
  g.append(std::to_string(x)).append("+").append(std::to_string(y));
  return g;
}

// Binary mode keeps the bytes as they are, which the raw sound samples need too. A file that can't
// be opened gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the built plvtool as a separate process and judges it by its exit code, its printed lines
// and the files it leaves under dir_.
class ContentCommands : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    // The shell's `command -v` fails for a program that is not on the path. A skip in SetUp keeps
    // the test body from running.
    for (const char* t : {"ffmpeg", "compare"})
      if (plvtest::RunProgram({"sh", "-c", std::string("command -v ") + t + " >/dev/null"}) != 0)
        GTEST_SKIP() << t << " not installed";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // A 10-second clip: the test pattern with its frame counter at `rate`, a 1 kHz tone.
  std::string Clip(const std::string& name, const std::string& rate) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns a string.
    EXPECT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=" + rate + ":duration=10", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000:duration=10", "-c:v", "mpeg4", "-q:v",
                                   "2", "-c:a", "pcm_s16le", "-shortest", P(name)}),
              0);
    return P(name);
  }

  // The tool's standard output, lines split at the first blank.
  std::map<std::string, std::string> Show(const std::vector<std::string>& args, int* status = nullptr) {
    std::vector<std::string> all = {tool_.string(), "show", "content"};
    all.insert(all.end(), args.begin(), args.end());
    const int rc = plvtest::RunProgram(all, P("out.txt"), P("err.txt"));
    // A caller that passes `status` judges the exit code itself. Otherwise a nonzero code fails
    // the test and shows the tool's error text.
    if (status) *status = rc;
    else EXPECT_EQ(rc, 0) << ReadText(P("err.txt"));
    std::map<std::string, std::string> keys;
    std::istringstream text(ReadText(P("out.txt")));
    for (std::string line; std::getline(text, line);) {
      const size_t blank = line.find(' ');
      // "LENGTH 100000000" becomes the key LENGTH with the rest as its value; a line without a
      // blank becomes a key with an empty value. If a key is repeated, the last line wins.
      keys[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return keys;
  }

  // compare prints the metric on standard error, so that is the stream captured. Its exit code is
  // left alone because it is also nonzero for pictures that merely differ.
  double Psnr(const std::string& a, const std::string& b) {
    plvtest::RunProgram({"compare", "-metric", "PSNR", a, b, "null:"}, "", P("psnr.txt"));
    return std::atof(ReadText(P("psnr.txt")).c_str());
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(ContentCommands, InfoGivesTheClipsLengthAndFrameRate) {
  // The number before the colon is the content type. Lengths count 100 ns units, so 10 seconds are
  // 100000000.
  auto at25 = Show({"info", "2:" + Clip("c25.avi", "25")});
  EXPECT_EQ(at25["LENGTH"], "100000000");
  EXPECT_EQ(at25["OUTPOINT"], "100000000");
  EXPECT_EQ(at25["FRAMERATE"], "25");
  EXPECT_EQ(at25["fileexists"], "1");
  EXPECT_EQ(at25["lengthseconds"], "10");
  EXPECT_EQ(at25["hasaudio"], "1");

  // 30000/1001: 10^7 / period + 0.00003 for the period the server reports.
  auto ntsc = Show({"info", "2:" + Clip("c2997.avi", "30000/1001")});
  const double rate = std::atof(ntsc["FRAMERATE"].c_str());
  // Solves the rate formula for the period. 30000/1001 frames a second is a period of 333666.67
  // units, hence 333667 give or take 1.
  const double period = std::round(1e7 / (rate - 0.00003));
  EXPECT_NEAR(period, 333667, 1);
  // Needs the rate printed with enough digits to give back the same double, not a rounded 29.97.
  EXPECT_DOUBLE_EQ(rate, 1e7 / period + 0.00003);

  // A missing file is no error for info: Show still expects exit code 0, and the two keys carry
  // the answer.
  auto missing = Show({"info", "8:" + P("none.wav")});
  EXPECT_EQ(missing["fileexists"], "0");
  EXPECT_EQ(missing["hasaudio"], "0");

  int status = 0;
  Show({"info", "99:" + P("none.wav")}, &status);
  EXPECT_NE(status, 0) << "a type the factory does not make";
}

TEST_F(ContentCommands, TheFrameAtATimeIsThatFrame) {
  const std::string clip = Clip("c25.avi", "25");
  // The reference is scaled to 720 x 480, the size of the tool's frames, since the two pictures
  // are compared pixel by pixel.
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", "4.0", "-i", clip, "-frames:v", "1", "-vf",
                                 "scale=720:480", P("ref.png")}),
            0);
  std::map<int, double> psnr;
  // The seconds on either side are the control: a tool that ignored --at would score the same for
  // all three.
  for (int t : {3, 4, 5}) {
    std::string name = "f";
    name.append(std::to_string(t)).append(".png");
    const std::string out = P(name);
    Show({"frame", "2:" + clip, out, "--at", std::to_string(t)});
    psnr[t] = Psnr(out, P("ref.png"));
  }
  // The floor of 22 dB rules out a frame that is merely the least bad of the three; the 5 dB
  // margins tie it to second 4.
  EXPECT_GT(psnr[4], 22.0);
  EXPECT_GT(psnr[4], psnr[3] + 5);
  EXPECT_GT(psnr[4], psnr[5] + 5);
}

TEST_F(ContentCommands, EnvelopePointsFollowTheFades) {
  const std::string clip = Clip("c25.avi", "25");
  // Fades are in seconds over a 10-second clip, and a point starts with its place as a fraction of
  // the length. With 2 and 3 the full volume runs from 2/10 = 0.2 to 1 - 3/10 = 0.7. Flag 1 marks
  // the end of the fade-in, 2 the start of the fade-out. 4 + 6 fills the clip, so both meet at 0.5
  // with flags 1 + 2 = 3, while 3 + 6 leaves a second between 0.3 and 0.4.
  struct Case {
    const char* in;
    const char* out;
    std::vector<std::string> points;
  } cases[] = {
      {"2", "3",
       {"0 volume 0 media 0 flags 0", "0.2 volume 1 media 2 flags 1", "0.7 volume 1 media 7 flags 2",
        "1 volume 0 media 10 flags 0"}},
      // Fades that fill the clip are halved and meet in one point marked for both.
      {"4", "6", {"0 volume 0 media 0 flags 0", "0.5 volume 1 media 5 flags 3", "1 volume 0 media 10 flags 0"}},
      {"3", "6",
       {"0 volume 0 media 0 flags 0", "0.3 volume 1 media 3 flags 1", "0.4 volume 1 media 4 flags 2",
        "1 volume 0 media 10 flags 0"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(plvtest::RunProgram({tool_.string(), "show", "content", "envelope", "8:" + clip, "--fade-in", c.in,
                                   "--fade-out", c.out},
                                  P("env.txt")),
              0);
    std::vector<std::string> points;
    std::istringstream text(ReadText(P("env.txt")));
    // Other output lines are passed over; the six characters of "point " are cut off before
    // comparing.
    for (std::string line; std::getline(text, line);)
      if (line.rfind("point ", 0) == 0) points.push_back(line.substr(6));
    EXPECT_EQ(points, c.points) << c.in << " + " << c.out;
  }
}

TEST_F(ContentCommands, PlayedSoundRisesThroughTheFadeIn) {
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=48000:duration=10", P("tone.wav")}),
            0);
  ASSERT_EQ(plvtest::RunProgram({tool_.string(), "show", "content", "play", "8:" + P("tone.wav"), P("out.wav"),
                                 "--seconds", "3", "--fade-in", "2"}),
            0);
  // ffmpeg reads the WAV back as 16-bit stereo at 48 kHz.
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", P("out.wav"), "-f", "s16le", "-ac", "2",
                                 "-ar", "48000", P("out.raw")}),
            0);
  const std::string raw = ReadText(P("out.raw"));
  // Three seconds of 48000 frames, each two 16-bit channels, make 576000 bytes. The exact size
  // matters because rms reads up to the last frame.
  ASSERT_EQ(raw.size(), 3u * 48000 * 4);
  const auto* samples = reinterpret_cast<const int16_t*>(raw.data());
  // Measures the first channel, hence the step of two samples. From 2.5 to 3.0 it covers frames
  // 120000 to 143999.
  auto rms = [&](double from, double to) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(from * 48000); i < static_cast<size_t>(to * 48000); ++i, ++n)
      sum += static_cast<double>(samples[2 * i]) * samples[2 * i];
    return std::sqrt(sum / static_cast<double>(n));
  };
  // The tone is 1/8 of full scale (RMS 2896); the fade ends at 2 s.
  const double early = rms(0.0, 0.5), middle = rms(0.9, 1.3), late = rms(2.5, 3.0);
  EXPECT_LT(early, middle);
  EXPECT_LT(middle, late);
  // On a straight 2-second rise the gain is at most 0.25 in the first half second, so the level
  // there must stay below a quarter of the full one.
  EXPECT_LT(early, 0.25 * late);
  // An eighth of full scale is a peak of 4096, and 4096 / sqrt(2) is 2896.
  EXPECT_NEAR(late, 2896, 300);
}

TEST_F(ContentCommands, PicturesAreFramedWithTheFillColourOrStretched) {
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "640x360", "xc:yellow", P("wide.png")}), 0);
  // The colour is written with alpha first: FF, then red 00, green 00, blue FF, which is the blue
  // expected in the bands.
  Show({"frame", "4:" + P("wide.png"), P("boxed.png"), "--set", "FillColor%C", "#FF0000FF"});
  Show({"frame", "4:" + P("wide.png"), P("stretched.png"), "--set", "StretchToFit%i", "1"});
  auto pixel = [&](const std::string& file, int x, int y) {
    plvtest::RunProgram({"convert", P(file), "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]",
                         "-crop", Crop(x, y), "info:"},
                        P("pixel.txt"));
    std::istringstream in(ReadText(P("pixel.txt")));
    // If convert prints nothing the values stay -1. That fails in `near`, as each expected colour
    // has a 255 in it.
    int r = -1, g = -1, b = -1;
    in >> r >> g >> b;
    return std::vector<int>{r, g, b};
  };
  // Within 3 levels of the colour (the framed picture is encoded as JPEG).
  auto near = [](std::vector<int> got, std::vector<int> want) {
    for (size_t i = 0; i < 3; ++i)
      if (std::abs(got[i] - want[i]) > 3) return false;
    return true;
  };
  // 640 x 360 in a 640 x 480 frame: bands of an eighth of the height above and below.
  EXPECT_TRUE(near(pixel("boxed.png", 360, 20), {0, 0, 255}));
  EXPECT_TRUE(near(pixel("boxed.png", 360, 460), {0, 0, 255}));
  EXPECT_TRUE(near(pixel("boxed.png", 360, 240), {255, 255, 0}));
  // The same two rows show the picture itself once it is stretched over the frame.
  EXPECT_TRUE(near(pixel("stretched.png", 360, 20), {255, 255, 0}));
  EXPECT_TRUE(near(pixel("stretched.png", 360, 460), {255, 255, 0}));
}

TEST_F(ContentCommands, InfoMakesTheWorkingCopyInTheShowsMediaFolder) {
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "1920x1080", "gradient:red-blue", P("big.jpg")}), 0);
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "300x200", "xc:green", P("small.png")}), 0);
  // The show has to exist first: its name decides the media folder, s_files beside s.tsh.
  ASSERT_EQ(plvtest::RunProgram({tool_.string(), "show", "new", P("s.tsh")}), 0);
  auto big = Show({"info", "4:" + P("big.jpg"), "--show", P("s.tsh")});
  EXPECT_EQ(big["USERESCOPYINT"], "1");
  EXPECT_EQ(big["ORIGINALWIDTH"], "1920");
  // Stops here on a wrong path, since identify opens that file next.
  ASSERT_EQ(big["workingcopy"], P("s_files/big.jpg"));
  plvtest::RunProgram({"identify", "-format", "%w %h", big["workingcopy"]}, P("id.txt"));
  // 1920 x 1080 divided by 6, so the proportions are kept.
  EXPECT_EQ(ReadText(P("id.txt")), "320 180");
  auto small = Show({"info", "4:" + P("small.png"), "--show", P("s.tsh")});
  // A picture of 300 x 200 is used as it is, and "-" stands for no working copy.
  EXPECT_EQ(small["USERESCOPYINT"], "0");
  EXPECT_EQ(small["workingcopy"], "-");
}

TEST_F(ContentCommands, DevicesListsTheCamerasAndMicrophonesOfTheDeviceList) {
  // The unnamed stream closes at the end of the statement, so the list is complete on disk before
  // the tool starts. Its third line fits neither form and must be skipped, not refused.
  std::ofstream(P("devices.txt")) << "camera \"Desk Cam\"\nmic \"Lapel\" tone=440\nbroken line\n";
  ASSERT_EQ(plvtest::RunProgram({"env", "PLV_VIRTUAL_DEVICES=" + P("devices.txt"), tool_.string(), "show", "devices"},
                                P("devices.out")),
            0);
  std::vector<std::string> lines;
  std::istringstream text(ReadText(P("devices.out")));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // Unescaped, the device path begins with \\?\plv-virtual; the name from the list ends the line.
  EXPECT_EQ(lines[0].rfind("video \\\\?\\plv-virtual#camera#1#", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " Desk Cam");
  EXPECT_EQ(lines[1].rfind("audio ", 0), 0u);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), " Lapel");
  // Without a list of its own, plvtool has a virtual camera and microphone.
  ASSERT_EQ(plvtest::RunProgram({"env", "-u", "PLV_VIRTUAL_DEVICES", tool_.string(), "show", "devices"},
                                P("default.out")),
            0);
  const std::string own = ReadText(P("default.out"));
  EXPECT_NE(own.find("video "), std::string::npos);
  EXPECT_NE(own.find("audio "), std::string::npos);
}

}  // namespace
