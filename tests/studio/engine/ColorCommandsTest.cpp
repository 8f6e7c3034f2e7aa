// plvtool engine params and convert in separate processes; the pictures are
// checked by pngcheck and ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/studio/engine/ColorTestSupport.h"

namespace {

using colortest::RunOutput;
using colortest::TempPath;

// Each test starts the built binary as its own process. When the binary does not exist, the skip
// raised in SetUp keeps the test body from running, so a partial build reports skips instead of
// failures.
class EngineColorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = (std::filesystem::path(PLV_BINARY_DIR) / "bin" / "plvtool").string();
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }
  std::string tool_;
};

TEST_F(EngineColorCommands, ParamsPrintsTheBlock) {
  std::string out;
  ASSERT_EQ(RunOutput({tool_, "engine", "params", "YUY2"}, &out), 0);
  // Matrix entries print as 1024ths cut toward zero: 2.0251417 * 1024 = 2073.7 prints as 2073, and
  // -0.3932979 * 1024 = -402.7 as -402.
  EXPECT_EQ(out,
            "row0: 1197 1197 1197 0\nrow1: 2073 -402 0 0\nrow2: 0 -817 1640 0\nrow3: 0 0 0 1024\n"
            "offsets: -16 -128 -16 -128\n");
  ASSERT_EQ(RunOutput({tool_, "engine", "params", "21", "--bccs", "1", "0", "1", "0", "1", "1", "1", "0", "0", "0.25"},
                      &out),
            0);
  // The tenth value, 0.25, lands in row3 as 0.25 * 1024 = 256; the dashes stand for a format
  // without offsets.
  EXPECT_EQ(out, "row0: 1024 0 0 0\nrow1: 0 1024 0 0\nrow2: 0 0 1024 0\nrow3: 256 0 0 0\noffsets: - - - -\n");
  // Two values after --bccs instead of ten end in exit code 1.
  EXPECT_EQ(RunOutput({tool_, "engine", "params", "YUY2", "--bccs", "1", "2"}, &out), 1);
}

TEST_F(EngineColorCommands, ConvertWritesAnRgbaPicture) {
  const std::string raw = TempPath("cmd.yuyv"), ref = TempPath("cmd_ref.png"), png = TempPath("cmd.png"),
                    small = TempPath("cmd_small.png");
  ASSERT_EQ(colortest::Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x40:rate=1", "-frames:v",
                 "1", "-pix_fmt", "yuyv422", "-f", "rawvideo", raw}),
            0);
  ASSERT_EQ(colortest::Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "64x40", "-i", raw,
                 "-pix_fmt", "rgba", ref}),
            0);
  ASSERT_EQ(colortest::Run({tool_, "engine", "convert", raw, "64", "40", "YUY2", png}), 0);
  EXPECT_EQ(colortest::Run({"pngcheck", "-q", png}), 0);
  std::string psnr;  // compare answers 1 for pictures that differ
  EXPECT_LE(RunOutput({"compare", "-metric", "PSNR", ref, png, "null:"}, &psnr), 1);
  // Identical pictures give "inf", which stod parses and the bound accepts.
  EXPECT_GE(std::stod(psnr), 35.0) << psnr;

  ASSERT_EQ(colortest::Run({tool_, "engine", "convert", raw, "64", "40", "YUY2", small, "--to", "23", "--half", "--dither"}), 0);
  std::string size;
  ASSERT_EQ(RunOutput({"identify", "-format", "%w %h %[channels]", small}, &size), 0);
  // --half halves the width only: 64x40 becomes 32x40.
  EXPECT_EQ(size.substr(0, 5), "32 40");

  // A frame larger than the file is refused.
  EXPECT_EQ(colortest::Run({tool_, "engine", "convert", raw, "64", "41", "YUY2", png}), 1);
  // The file is long enough for YV12 (64 * 40 * 3 / 2 = 3840 of its 5120 bytes), so it is the
  // format that is refused, not the size.
  EXPECT_EQ(colortest::Run({tool_, "engine", "convert", raw, "64", "40", "YV12", png}), 1);
}

}  // namespace
