// plvtool dv isdv on files ffmpeg makes: a DV AVI, an AVI of another codec
// and a missing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Makes half-second AVI files with ffmpeg and checks what plvtool dv isdv prints for them: 1 for
// DV video, 0 for another codec or a missing file.
class DvIsDvCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  void Make(const char* name, const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=720x480:rate=30000/1001:duration=0.5"};
    // ffmpeg applies output options to the next file named, so the codec options must come before
    // the output path.
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(P(name));
    ASSERT_EQ(0, enginetest::Run(args)) << name;
  }
  std::string IsDv(const std::string& path) {
    std::string out = P("out.txt");
    // A fatal assertion can't be used in a function that returns a value. Exit status 0 is
    // required for the missing file too: "no" is an answer there, not an error.
    EXPECT_EQ(0, enginetest::Run({tool_.string(), "dv", "isdv", path}, out));
    return enginetest::ReadText(out);
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(DvIsDvCommandTest, OnlyDvInAviCounts) {
  Make("dv.avi", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"});
  Make("mjpeg.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"});
  EXPECT_EQ("1\n", IsDv(P("dv.avi")));
  EXPECT_EQ("0\n", IsDv(P("mjpeg.avi")));
  EXPECT_EQ("0\n", IsDv(P("missing.avi")));
}

}  // namespace
