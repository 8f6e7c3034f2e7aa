// Scene files with `source NAME sequence PATH` rendered by plvtool; the
// frames are read back with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// Runs plvtool on small scene files and checks the colours of the pictures it writes, to pin down
// how a sequence source scales, how it is timed and how it fails. Magick creates the input
// pictures, Render writes the scene text and starts the tool, and the output is decoded to RGB for
// comparison. Everything lives in the test's temporary folder, and the tests are skipped when
// plvtool or ImageMagick is absent.
class SequenceSceneTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  }
  fs::path P(const std::string& name) const { return dir_ / name; }
  void Magick(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    // ImageMagick may otherwise store a single-colour picture as a palette or grey PNG; this
    // forces plain 8-bit RGB input.
    all.insert(all.end(), {"-depth", "8", "-type", "TrueColor", P(out).string()});
    ASSERT_EQ(0, enginetest::Run(all)) << out;
  }
  // Returns the tool's exit code instead of asserting, because one test expects failure. Error
  // output lands in stdout.txt.err, which the tests read for messages.
  int Render(const std::string& scene, const std::string& out, uint32_t frames) {
    // The temporary stream closes at the end of this statement, so the scene is completely written
    // before the tool opens it.
    std::ofstream(P("scene.txt")) << scene;
    return enginetest::Run({tool_.string(), "engine", "render", P("scene.txt").string(), P(out).string(), "--frames",
                std::to_string(frames)},
               P("stdout.txt").string());
  }
  static std::vector<int> Pixel(const Rgb& p, uint32_t x, uint32_t y) {
    return {p.At(x, y)[0], p.At(x, y)[1], p.At(x, y)[2]};
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(SequenceSceneTest, AStillFillsTheFrameWhereAnImageKeepsItsShape) {
  // 2:1, left half blue, right half red.
  Magick({"-size", "200x100", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 99,99"}, "wide.png");
  const std::string head = "output 64 48\nlayer L\nobject O\n";
  ASSERT_EQ(0, Render(head + "source S sequence wide.png\nuse O S\n", "seq.png", 1)) << ReadText(P("stdout.txt.err"));
  ASSERT_EQ(0, Render(head + "source S image wide.png\nuse O S\n", "img.png", 1)) << ReadText(P("stdout.txt.err"));
  Rgb seq = DecodeWithMagick(P("seq.png"), 64, 48), img = DecodeWithMagick(P("img.png"), 64, 48);
  ASSERT_EQ(64u, seq.width);
  ASSERT_EQ(64u, img.width);
  // Top and bottom rows carry the picture through `sequence`, bands through `image`.
  for (uint32_t y : {1u, 46u}) {
    // The colours meet at column 32, so columns 10 and 54 lie well inside the blue and red halves.
    EXPECT_EQ((std::vector<int>{0, 0, 255}), Pixel(seq, 10, y)) << y;
    EXPECT_EQ((std::vector<int>{255, 0, 0}), Pixel(seq, 54, y)) << y;
    // Keeping 2:1 at 64 wide gives a height of 32, which leaves 8 black rows above and below. Rows
    // 1 and 46 fall in those bands, and row 24 falls in the picture.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), Pixel(img, 10, y)) << y;
  }
  EXPECT_EQ((std::vector<int>{0, 0, 255}), Pixel(img, 10, 24));
}

TEST_F(SequenceSceneTest, NumberedFoldersAndMoviesPlayAtTheDeviceFrameRate) {
  fs::create_directory(P("frames"));
  const char* colours[] = {"#FF0000", "#00FF00", "#0000FF"};
  std::vector<std::string> write = {tool_.string(), "qbv", "write", P("movie.qbv").string()};
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string("frames/f000").append(std::to_string(i)).append(".png");
    Magick({"-size", "32x24", std::string("xc:") + colours[i]}, name);
    // The movie is built from the same files in the same order, so folder and movie share their
    // expected colours.
    write.push_back(P(name).string());
  }
  ASSERT_EQ(0, enginetest::Run(write, P("qbv.txt").string())) << ReadText(P("qbv.txt.err"));
  struct Case {
    std::string path, setting;
    std::vector<int> shown;  // per output frame: 0 red, 1 green, 2 blue
  } cases[] = {
      // The server's own rate is 29: at 29 each output frame steps one frame.
      {"frames", "set device setting 0 0 0 0 29\n", {0, 1, 2, 2}},
      {"movie.qbv", "set device setting 0 0 0 0 29\n", {0, 1, 2, 2}},
      // No device rate: output frames at 29.97.
      {"frames", "", {0, 0, 1, 2}},
  };
  // Output frame k shows source frame floor(k * 29 / rate), held at the last one, 2. At 29.97 the
  // products are 0, 0.97, 1.94 and 2.90, giving 0, 0, 1, 2. At 29 they are 0, 1, 2 and 3, and the
  // last is held at 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.setting);
    // Every case writes f0.png to f3.png again, so a failed render must end the test, or the
    // previous case's pictures would be checked.
    ASSERT_EQ(0, Render("output 32 24\n" + c.setting + "layer L\nobject O\nsource S sequence " + c.path +
                            "\nuse O S\n",
                        "f%d.png", 4))
        << ReadText(P("stdout.txt.err"));
    for (uint32_t k = 0; k < 4; ++k) {
      Rgb f = DecodeWithMagick(P(std::string("f").append(std::to_string(k)).append(".png")), 32, 24);
      ASSERT_EQ(32u, f.width);
      // The movie's frames pass through its codec: a few levels off.
      for (int channel = 0; channel < 3; ++channel) {
        const int value = f.At(16, 12)[channel];
        // The colour number is also the channel index: for 1, green must be near 255 and red and
        // blue near 0.
        if (channel == c.shown[k]) EXPECT_GE(value, 248) << k;
        else EXPECT_LE(value, 6) << k;
      }
    }
  }
}

TEST_F(SequenceSceneTest, AMissingOrRemotePathIsALineError) {
  for (const char* path : {"missing.png", "http://example.invalid/a.png"}) {
    EXPECT_NE(0, Render(std::string("source S sequence ") + path + "\n", "x.png", 1));
    EXPECT_NE(std::string::npos, ReadText(P("stdout.txt.err")).find("line 1: cannot play")) << path;
  }
}

}  // namespace
