// plvtool devices list over a virtual device file and a fresh home folder:
// the lists, the chosen devices and the settings written back.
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

// Runs the built plvtool over a text file of virtual devices and compares its printed lines with
// exact expectations. SetUp writes that file into the temp folder and points HOME and
// PLV_VIRTUAL_DEVICES there; List runs one command, puts its standard output in the caller's
// vector and its error text in errors_. The runs of the test share one home folder, so a choice
// made by one is what the next starts from, and their order matters.
class DevicesCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    Put("devices.txt",
        "camera \"Cam A\" clip=a.mp4 formats=MJPG:640x480,YUY2:320x240 rate=30\n"
        "dv \"DV Deck\" clip=t.dv vendor=080046 type=vcr\n"
        "this line is skipped\n"
        "mic \"Desk Mic\" tone=1000\n"
        "camera \"VFW Cam\"\n");
    setenv("HOME", dir_.c_str(), 1);
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
    // By the XDG convention these two take precedence over HOME, so values inherited from the
    // shell could lead settings out of the temp folder.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  int List(const std::vector<std::string>& args, std::vector<std::string>* lines) {
    std::vector<std::string> all = {tool_.string(), "devices", "list"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out = (dir_ / "stdout.txt").string();
    int status = enginetest::Run(all, out);
    lines->clear();
    std::istringstream text(enginetest::ReadText(out));
    for (std::string l; std::getline(text, l);) lines->push_back(l);
    errors_ = enginetest::ReadText(out + ".err");
    return status;
  }
  static std::string Path(const char* kind, int line, const char* category) {
    return std::string("@device:pnp:\\\\?\\plv-virtual#") + kind + "#" + std::to_string(line) + "#" + category;
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
  std::string errors_;
};

constexpr const char* kVideo = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
constexpr const char* kWaveIn = "{33D9A762-90C8-11D0-BD43-00A0C911CE86}";
constexpr const char* kKs = "{65E8773D-8F56-11D0-A3B9-00A0C9223196}";

TEST_F(DevicesCommandTest, ListsChoosesAndRemembers) {
  std::vector<std::string> lines;
  ASSERT_EQ(0, List({}, &lines)) << errors_;
  // The one microphone appears twice, under two category ids, and VFW Cam, which has no clip,
  // appears in neither list.
  std::vector<std::string> want = {
      "video 0 (None)\t(None)",
      "video 1 Cam A\t" + Path("camera", 1, kVideo),
      "video 2 DV Deck (1-Sony Camcorder)\t" + Path("dv", 2, kVideo),
      "audio 0 (None)\t(None)",
      "audio 1 Desk Mic (Audio input)\t" + Path("mic", 4, kWaveIn),
      "audio 2 Desk Mic (Direct capture)\t" + Path("mic", 4, kKs),
      "current video 1",
      "current audio 1",
      "can-pause 1",
  };
  EXPECT_EQ(want, lines);
  EXPECT_NE(std::string::npos, errors_.find("line 3 skipped")) << errors_;

  ASSERT_EQ(0, List({"--select-video", "2", "--select-audio", "2"}, &lines)) << errors_;
  // Three video lines and three audio lines come first, which puts the current choices at 6 and 7.
  ASSERT_EQ(9u, lines.size());
  EXPECT_EQ("current video 2", lines[6]);
  EXPECT_EQ("current audio 2", lines[7]);
  // Remembered: a later run starts with the same choice.
  ASSERT_EQ(0, List({}, &lines));
  EXPECT_EQ("current video 2", lines[6]);
  EXPECT_EQ("current audio 2", lines[7]);
  // Choosing none clears the camera.
  ASSERT_EQ(0, List({"--select-video", "0"}, &lines));
  ASSERT_EQ(0, List({"--ctrl"}, &lines));
  // After none was chosen, the --ctrl run reports entry 1, neither 0 nor the earlier 2.
  EXPECT_EQ("current video 1", lines[6]);
  EXPECT_NE(0, List({"--select-video"}, &lines));
}

}  // namespace
