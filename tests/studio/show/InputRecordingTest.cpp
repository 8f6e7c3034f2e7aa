// A show recorded from a virtual camera (an ffmpeg clip) and a virtual
// microphone by plvtool show record: the take sets and keying files in the
// media folder, the takes list, and review frames of the camera take player
// against the clip's own frames (ImageMagick's PSNR). Device ids that are
// not in the current enumeration bind nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/InputControl.h"
#include "studio/show/MicrophoneTakePlayer.h"
#include "studio/show/RecordedInputs.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCamera = "\\\\?\\plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
constexpr const char* kMicrophone = "\\\\?\\plv-virtual#mic#2#{33D9A762-90C8-11D0-BD43-00A0C911CE86}";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class InputRecording : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    for (const char* t : {"ffmpeg", "compare"})
      if (plvtest::RunProgram({"sh", "-c", std::string("command -v ") + t + " >/dev/null"}) != 0)
        GTEST_SKIP() << t << " not installed";
    ASSERT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240:rate=30:duration=4", "-pix_fmt", "yuv420p", P("clip.mp4")}));
    std::ofstream(P("devices.txt")) << "camera \"Cam\" clip=" << P("clip.mp4")
                                    << " formats=YUY2:320x240 rate=30\nmic \"Mic\" tone=1000\n";
    setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  int Tool(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    std::vector<std::string> all = {tool_.string()};
    all.insert(all.end(), args.begin(), args.end());
    const int rc = plvtest::RunProgram(all, P("out.txt"), P("err.txt"));
    if (lines) {
      lines->clear();
      std::istringstream text(ReadText(P("out.txt")));
      for (std::string l; std::getline(text, l);) lines->push_back(l);
    }
    return rc;
  }
  double Psnr(const std::string& a, const std::string& b) {
    plvtest::RunProgram({"compare", "-metric", "PSNR", a, b, "null:"}, "", P("psnr.txt"));
    return std::atof(ReadText(P("psnr.txt")).c_str());
  }
  // The clip's frame at `seconds`, scaled to the 720 x 480 picture.
  std::string ClipFrame(double seconds) {
    const std::string out = P("clip" + std::to_string(static_cast<int>(seconds * 1000)) + ".png");
    EXPECT_EQ(0, plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i",
                                      P("clip.mp4"), "-frames:v", "1", "-vf", "scale=720:480", out}));
    return out;
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(InputRecording, RecordsCameraAndMicrophoneTakesThatReviewAsTheClip) {
  ASSERT_EQ(0, Tool({"show", "record", P("s.tsh"), "--seconds", "2", "--camera", kCamera, "--microphone",
                     kMicrophone}))
      << ReadText(P("err.txt"));
  const fs::path media = dir_ / "s_files";
  for (const char* f : {"RawCamera.source", "RawCamera.stream0", "RawAudio.source", "RawAudio.stream0",
                        "CamProps.smp"})
    EXPECT_TRUE(fs::exists(media / f)) << f;
  // About 30 pictures a second and 48 kHz stereo sound for the two seconds.
  std::vector<std::string> info;
  ASSERT_EQ(0, Tool({"take", "info", (media / "RawCamera").string()}, &info));
  long long blocks = 0;
  for (const std::string& l : info)
    if (l.rfind("take 0 ", 0) == 0) blocks = std::atoll(l.substr(l.find("blocks ") + 7).c_str());
  EXPECT_GT(blocks, 40);
  EXPECT_LT(blocks, 70);
  EXPECT_NEAR(static_cast<double>(fs::file_size(media / "RawAudio.stream0")), 2 * 48000 * 4, 48000 * 4 * 0.3);

  // One take over the whole show: no gaps.
  std::vector<std::string> takes;
  ASSERT_EQ(0, Tool({"show", "takes", P("s.tsh")}, &takes));
  ASSERT_EQ(2u, takes.size());
  long long first = -1, last = -1;
  ASSERT_EQ(2, std::sscanf(takes[0].c_str(), "take %lld %lld", &first, &last)) << takes[0];
  EXPECT_LE(first, 1666666);
  EXPECT_GE(last, 20000000 - 1666666);
  EXPECT_EQ("gaps 0", takes[1]);

  // The review picture is the camera's: close to one of the clip's frames
  // near that time, far from black.
  ASSERT_EQ(0, Tool({"show", "review-frame", P("s.tsh"), P("review.png"), "--at", "1.0"})) << ReadText(P("err.txt"));
  double best = 0;
  for (double t : {0.0, 0.5, 1.0, 1.5}) best = std::max(best, Psnr(P("review.png"), ClipFrame(t)));
  EXPECT_GT(best, 22.0);
  ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "720x480", "xc:black", P("black.png")}));
  EXPECT_LT(Psnr(P("review.png"), P("black.png")), 12.0);
}

// Every camera the list offers records pictures: plvtool's own built-in
// camera has no clip and shows its test pattern; a camera whose clip is not
// there is refused rather than recording nothing.
TEST_F(InputRecording, EveryListedCameraRecordsFramesAndOneWithoutItsClipIsRefused) {
  unsetenv("PLV_VIRTUAL_DEVICES");
  std::vector<std::string> devices;
  ASSERT_EQ(0, Tool({"show", "devices"}, &devices));
  std::string camera;
  for (const std::string& l : devices)
    if (l.rfind("video ", 0) == 0 && l.find("Virtual Camera") != std::string::npos)
      camera = l.substr(6, l.rfind(" Virtual Camera") - 6);
  ASSERT_FALSE(camera.empty()) << ReadText(P("out.txt"));
  ASSERT_EQ(0, Tool({"show", "record", P("s.tsh"), "--seconds", "2", "--camera", camera})) << ReadText(P("err.txt"));
  std::vector<std::string> info;
  ASSERT_EQ(0, Tool({"take", "info", (dir_ / "s_files" / "RawCamera").string()}, &info));
  long long blocks = 0;
  for (const std::string& l : info)
    if (l.rfind("take 0 ", 0) == 0) blocks = std::atoll(l.substr(l.find("blocks ") + 7).c_str());
  EXPECT_GT(blocks, 40);
  ASSERT_EQ(0, Tool({"show", "review-frame", P("s.tsh"), P("review.png"), "--at", "1.0"})) << ReadText(P("err.txt"));
  ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "720x480", "xc:black", P("black.png")}));
  EXPECT_LT(Psnr(P("review.png"), P("black.png")), 12.0);

  std::ofstream(P("gone.txt")) << "camera \"Cam\" clip=" << P("missing.mp4") << "\n";
  setenv("PLV_VIRTUAL_DEVICES", P("gone.txt").c_str(), 1);
  EXPECT_NE(0, Tool({"show", "record", P("g.tsh"), "--seconds", "1", "--camera", kCamera}));
  EXPECT_NE(0, Tool({"media", "play", std::string("@device:pnp:") + kCamera, "--device", "--seconds", "1"}));
}

TEST_F(InputRecording, DevicesOutsideTheCurrentEnumerationBindNothing) {
  // A path of another list's device, and a display name that was never listed.
  for (const std::string& camera : {std::string("\\\\?\\plv-virtual#camera#7#{860BB310-5D01-11D0-BD3B-00A0C911CE86}"),
                                    std::string("@device:pnp:unknown")}) {
    EXPECT_NE(0, Tool({"show", "record", P("a.tsh"), "--seconds", "1", "--camera", camera})) << camera;
    EXPECT_NE(std::string::npos, ReadText(P("err.txt")).find("current enumeration")) << ReadText(P("err.txt"));
  }
  EXPECT_NE(0, Tool({"show", "record", P("b.tsh"), "--seconds", "1", "--camera", kCamera, "--microphone",
                     "\\\\?\\plv-virtual#mic#1#{33D9A762-90C8-11D0-BD43-00A0C911CE86}"}));
  EXPECT_FALSE(fs::exists(dir_ / "b_files" / "RawCamera.stream0"));
}

TEST_F(InputRecording, AShowWithoutRecordingsHasNoTakesAndNoReviewPicture) {
  ASSERT_EQ(0, Tool({"show", "record", P("s.tsh"), "--seconds", "1", "--camera", kCamera}));
  // The take files gone: the player shows black and the list is empty.
  for (const char* f : {"RawCamera.source", "RawCamera.stream0"}) fs::remove(dir_ / "s_files" / f);
  std::vector<std::string> takes;
  ASSERT_EQ(0, Tool({"show", "takes", P("s.tsh")}, &takes));
  ASSERT_EQ(1u, takes.size());
  EXPECT_EQ("gaps 1", takes[0]);
  ASSERT_EQ(0, Tool({"show", "review-frame", P("s.tsh"), P("review.png"), "--at", "0.5"}));
  ASSERT_EQ(0, plvtest::RunProgram({"convert", "-size", "720x480", "xc:black", P("black.png")}));
  EXPECT_GT(Psnr(P("review.png"), P("black.png")), 40.0);
}

// The show's players as the show holds them, built over its stored sets.
class ReviewSite : public IQBInputSite {
 public:
  ReviewSite(IQBShowHost* host, CQBShow* show) : show_(show) {
    IQBPropertySet* set = show->GetPropertySet();
    if (IQBPropertySet* cam = ShowInputSet(set, true, 0)) {
      camera_ = std::make_unique<CQBContentCamPlayer>(host, cam);
      cam->Release();
    }
    if (IQBPropertySet* mic = ShowInputSet(set, false, 0)) {
      mic_ = std::make_unique<CQBContentMicPlayer>(host, mic);
      mic->Release();
    }
    set->Release();
  }
  CQBShow* Show() override { return show_; }
  bool ShowUsesInput(int32_t i) override { return i == 0; }
  bool ShowHasRecording() override { return true; }
  bool ShowHasAudioRecording(int32_t i) override { return i == 0 && mic_; }
  int64_t ShowTotalLength() override { return show_->GetTotalLength(); }
  CQBContent* InputPlayer(bool camera, int32_t i) override {
    if (i != 0) return nullptr;
    return camera ? static_cast<CQBContent*>(camera_.get()) : mic_.get();
  }
  std::unique_ptr<CQBContentCamPlayer> camera_;
  std::unique_ptr<CQBContentMicPlayer> mic_;

 private:
  CQBShow* show_;
};

TEST_F(InputRecording, TheInputControlReviewsTheRecordedInputsAndFindsNoGaps) {
  ASSERT_EQ(0, Tool({"show", "record", P("s.tsh"), "--seconds", "1", "--camera", kCamera, "--microphone",
                     kMicrophone}));
  RegisterShowPropertyNames();
  HeadlessShowHost host;
  {
    CQBShow show(&host);
    ASSERT_EQ(0, show.Open(Utf8ToUtf16(P("s.tsh"))));
    host.SetShowFilesFolder(show.GetFilesFolder());
    ReviewSite site(&host, &show);
    ASSERT_NE(nullptr, site.camera_);
    ASSERT_NE(nullptr, site.mic_);
    IQBPropertySet* devices = nullptr;
    ASSERT_EQ(0, CreatePropertySet(&devices));
    {
      CQBInputCtrl control;
      ASSERT_EQ(0, control.Initialize(&host, &site, devices));
      EXPECT_EQ(0, control.AssignShowInputs());
      EXPECT_EQ(site.camera_.get(), control.CameraPlayer(0));
      EXPECT_EQ(site.mic_.get(), control.MicPlayer(0));
      EXPECT_EQ(nullptr, control.CameraPlayer(1));
      // The live camera of input 0 reads the recorded take set back: one take, no gaps.
      EXPECT_EQ(0, control.RecordingHasGaps());
      EXPECT_GE(control.GetLastTakeEnd(), 10000000 - 1666666);

      EXPECT_EQ(0, control.SeekPlayers(5000000));
      EXPECT_EQ(kContentExecutedAt, site.camera_->RunState());
      EXPECT_EQ(kContentExecutedAt, site.mic_->RunState());
      // A second Prepare of the microphone player opens nothing and does not count.
      const int32_t count = site.mic_->PreparationCount();
      EXPECT_EQ(0, site.mic_->Prepare(1, 1));
      EXPECT_EQ(count, site.mic_->PreparationCount());
      EXPECT_EQ(0, control.StopPlayers());
      EXPECT_EQ(0, control.UnloadPlayers());
      control.ForgetPlayers();
    }
    devices->Release();
  }
}

}  // namespace
