// A published show of the default effect files: a cut to a red picture, then
// a dissolve to a blue one. ffmpeg reads the frames back: the cut's picture
// stays after the cut, the dissolve blends the two over its "Length" (frames
// of the published rate) and the blue picture stays after the dissolve.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct Rgb {
  int r, g, b;
};

class TransitionPublish : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) {
    return plvtest::RunProgramLines(args, (folder.path() / "stdout.txt").string(), nullptr);
  }
  std::string Flat(const std::string& name) {
    const std::string file = (folder.path() / (name + ".png")).string();
    EXPECT_EQ(Run({"convert", "-size", "160x120", "xc:" + name, file}), 0);
    return file;
  }
  // One averaged colour per frame, as ffmpeg decodes the file.
  std::vector<Rgb> Frames(const std::string& avi) {
    const std::string raw = (folder.path() / "frames.rgb").string();
    EXPECT_EQ(Run({"ffmpeg", "-v", "error", "-y", "-i", avi, "-vf", "scale=1:1:flags=area", "-f", "rawvideo",
                   "-pix_fmt", "rgb24", raw}),
              0);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Rgb> out;
    for (size_t k = 0; k + 3 <= bytes.size(); k += 3) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + k);
      out.push_back({p[0], p[1], p[2]});
    }
    return out;
  }
  static bool IsRed(const Rgb& c) { return c.r > 240 && c.b < 16; }
  static bool IsBlue(const Rgb& c) { return c.b > 240 && c.r < 16; }

  plvtest::TempFolder folder{"plv-transition"};
  fs::path bin = fs::path(PLV_BINARY_DIR) / "bin";
  std::string tool = (bin / "plvtool").string();
};

TEST_F(TransitionPublish, TheDissolveBlendsIntoItsPictureWhichThenStays) {
  const std::string show = (folder.path() / "show.tsh").string();
  ASSERT_EQ(Run({tool, "show", "new", show, "--scroll-speed", "17"}), 0);
  ASSERT_EQ(Run({tool, "show", "add-action", show, "--effect", (bin / "Effects" / "Cut.tfx").string(), "--at", "30",
                 "--content", "5:" + Flat("red")}),
            0);
  ASSERT_EQ(Run({tool, "show", "add-action", show, "--effect", (bin / "Effects" / "Dissolve.tfx").string(), "--at",
                 "80", "--content", "5:" + Flat("blue")}),
            0);
  const std::string out = (folder.path() / "show.avi").string();
  // 150 units of 20 ms: the dissolve (0.5 s from 1.2 s) ends a second before the show.
  ASSERT_EQ(Run({tool, "studio", "publish", show, out, "--fps", "30", "--script-end", "150"}), 0);
  const std::vector<Rgb> frames = Frames(out);
  ASSERT_GE(frames.size(), 90u);

  size_t k = 0;
  while (k < frames.size() && !IsRed(frames[k])) ++k;
  const size_t redFrom = k;
  while (k < frames.size() && IsRed(frames[k])) ++k;
  // The cut's picture holds until the dissolve begins.
  EXPECT_GE(k - redFrom, 20u) << "red from frame " << redFrom << " to " << k;
  ASSERT_GT(k, redFrom);
  const size_t blendFrom = k - 1;  // the last red frame: progress 0

  // The dissolve: red falls and blue rises over several frames, mixing both.
  size_t mixed = 0;
  Rgb last = frames[k > 0 ? k - 1 : 0];
  for (; k < frames.size() && !IsBlue(frames[k]); ++k) {
    const Rgb& c = frames[k];
    SCOPED_TRACE(k);
    EXPECT_LE(c.r, last.r + 2);
    EXPECT_GE(c.b + 2, last.b);
    EXPECT_NEAR(c.r + c.b, 255, 24);
    if (c.r > 40 && c.b > 40) ++mixed;
    last = c;
  }
  EXPECT_GE(mixed, 4u);

  // Its picture stays to the end of the show.
  ASSERT_LT(k, frames.size());
  const size_t blueFrom = k;
  EXPECT_LT(blueFrom, frames.size() - 25);
  // Progress 0 to 1 takes the default dissolve's "Length" of 15 frames.
  EXPECT_NEAR(static_cast<double>(blueFrom - blendFrom), 15.0, 1.0) << "blend from " << blendFrom << " to " << blueFrom;
  for (; k < frames.size(); ++k) EXPECT_TRUE(IsBlue(frames[k])) << "frame " << k << " of blue from " << blueFrom;
}

}  // namespace
