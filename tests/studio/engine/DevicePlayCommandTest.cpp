// Virtual cameras and microphones played through the media server by plvtool media play
// --device: the format the server asks of the capture pin, the frames
// against ffmpeg's framemd5 of the clip (looped), the stamps at the rate; a
// microphone through the audio capture filter gives the device's PCM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

class DevicePlayCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=320x240:rate=30:d=0.3", "-pix_fmt", "yuv420p", P("clip.mp4")}));
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  void Devices(const std::string& text) {
    Put("devices.txt", text);
    setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  }
  static std::string VideoPath(int line, const char* kind = "camera") {
    return std::string("@device:pnp:\\\\?\\plv-virtual#") + kind + "#" + std::to_string(line) +
           "#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
  }
  std::vector<std::string> Play(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> all = {tool_.string(), "media", "play"};
    all.insert(all.end(), args.begin(), args.end());
    *status = enginetest::Run(all, P("stdout.txt"));
    std::vector<std::string> lines;
    std::istringstream text(enginetest::ReadText(P("stdout.txt")));
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> FrameMd5(const std::string& size) {
    return enginetest::VideoFrameMd5s(P("clip.mp4"), P("md5.txt"), "scale=" + size + ":flags=bilinear,format=yuyv422");
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(DevicePlayCommandTest, MjpgFirstCameraPlaysAsYuy2AtTheAskedSizeAndRate) {
  Devices("camera \"Cam\" clip=" + P("clip.mp4") + " formats=MJPG:640x480,YUY2:320x240 rate=30\n");
  int status = -1;
  std::vector<std::string> lines = Play({VideoPath(1), "--device", "--frames", "20", "--md5"}, &status);
  ASSERT_EQ(0, status);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("video-format YUY2 320 240 640", lines[0]);
  std::vector<std::string> hashes = FrameMd5("320:240");
  ASSERT_EQ(9u, hashes.size());
  size_t frames = 0;
  long long last = -1;
  for (const std::string& l : lines) {
    std::istringstream w(l);
    std::string kind, md5;
    long long start = -1, stop = -1;
    if (!(w >> kind >> start >> stop >> md5) || kind != "video") continue;
    // Frame n at n / 30 s, the 9-frame clip looped; a frame the camera had
    // to drop leaves its time out, never shifts the pictures.
    ASSERT_EQ(0, start % 333333) << l;
    EXPECT_GT(start, last) << l;
    EXPECT_EQ(333333, stop - start) << l;
    EXPECT_EQ(hashes[(start / 333333) % hashes.size()], md5) << l;
    last = start;
    ++frames;
  }
  EXPECT_EQ(20u, frames);
}

TEST_F(DevicePlayCommandTest, CameraOfferingOtherSizesIsScaledFromTheClip) {
  Devices("camera \"Small\" clip=" + P("clip.mp4") + " formats=YUY2:160x120,UYVY:160x120 rate=15\n"
          "camera \"Bad\" clip=" + P("clip.mp4") + " formats=YUY2:7x7\n");
  int status = -1;
  std::vector<std::string> lines = Play({VideoPath(1), "--device", "--frames", "3", "--md5"}, &status);
  ASSERT_EQ(0, status);
  ASSERT_FALSE(lines.empty());
  // The server asks 320 x 240, which the camera does not have: it keeps its own.
  EXPECT_EQ("video-format YUY2 160 120 320", lines[0]);
  std::vector<std::string> hashes = FrameMd5("160:120");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(std::string::npos, lines[1].find(hashes[0]));
  // A camera whose format list does not parse does not open.
  Play({VideoPath(2), "--device", "--frames", "1"}, &status);
  EXPECT_NE(0, status);
}

}  // namespace

namespace {

TEST_F(DevicePlayCommandTest, MicrophoneDevicePlaysThroughTheCaptureFilterLive) {
  Devices("mic \"Tone\" tone=1000\n");
  const std::string path = "@device:pnp:\\\\?\\plv-virtual#mic#1#{65E8773D-8F56-11D0-A3B9-00A0C9223196}";
  int status = -1;
  std::vector<std::string> lines = Play({path, "--device", "--seconds", "0.3", "--wav", P("played.wav")}, &status);
  ASSERT_EQ(0, status);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("audio-format 48000 2 16", lines[0]);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("audio 0 500000 9600", lines[1]);
  // The same microphone read directly gives the same samples from the start.
  ASSERT_EQ(0, enginetest::Run({tool_.string(), "audio", "capture", path, P("direct.wav"), "--seconds", "3",
                                "--virtual-clock"}));
  std::string played = enginetest::ReadText(P("played.wav")), direct = enginetest::ReadText(P("direct.wav"));
  ASSERT_GT(played.size(), 44u + 9600u);
  ASSERT_LE(played.size(), direct.size());
  EXPECT_TRUE(played.compare(44, std::string::npos, direct, 44, played.size() - 44) == 0);
  // Without the device flag the name binds as a moniker, which a microphone's does not.
  Play({path, "--seconds", "0.1"}, &status);
  EXPECT_NE(0, status);
}

}  // namespace
