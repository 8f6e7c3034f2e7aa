// Keyed pictures end to end: a virtual green screen made with ImageMagick and
// ffmpeg, keyed by the video source with either keyer generation and
// composited over a background by plvtool engine render; the keyer commands
// of plvtool checked with pngcheck and ImageMagick; the key-edge shaping.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/engine/KeyEdgeShaping.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 160, kH = 120;
const char* kDefaultCks2 = "1 0 0 0.5 0.5 0 0.5 0.5 0.25 0.5 0.5 1 0 1 0 1 1 1 0 0 0 0 0.5 0 0.5";

// The subject of frame k: a box moving right.
struct Box {
  int x0, y0, x1, y1;
  bool Inside(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  // Pixels from the box's edge (0 on it).
  int Distance(int x, int y) const {
    int inside = std::min(std::min(x - x0, x1 - x), std::min(y - y0, y1 - y));
    if (inside >= 0) return inside;
    int dx = std::max(std::max(x0 - x, x - x1), 0), dy = std::max(std::max(y0 - y, y - y1), 0);
    return std::max(dx, dy);
  }
  // The box as ImageMagick draws it.
  std::string Rectangle() const {
    std::string r = "rectangle ";
    r += std::to_string(x0);
    r += ",";
    r += std::to_string(y0);
    r += " ";
    r += std::to_string(x1);
    r += ",";
    r += std::to_string(y1);
    return r;
  }
};

std::string Numbered(const char* stem, int k) {
  std::string name = stem;
  name += std::to_string(k);
  name += ".png";
  return name;
}
Box SubjectOf(int k) { return Box{30 + 20 * k, 30, 70 + 20 * k, 90}; }

class KeyedSourceTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!HaveTool("convert") || !HaveTool("ffmpeg") || !HaveTool("pngcheck")) GTEST_SKIP() << "tools missing";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  int Tool(std::vector<std::string> args, const std::string& out = "") {
    args.insert(args.begin(), tool_.string());
    return enginetest::Run(args, out.empty() ? P("tool.txt") : out);
  }

  // Frame 0 the empty plate, frames 1-3 with the subject; to YUY2 by ffmpeg
  // and back to RGB for the expected subject colours.
  void MakeGreenScreen(const std::string& gradient) {
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "160x120", gradient, "-seed", "5", "-attenuate", "0.15", "+noise", "Gaussian",
                      "-depth", "8", "-type", "TrueColor", P("plate.png")}));
    for (int k = 0; k < 4; ++k) {
      std::string name = P(Numbered("s", k));
      Box b = SubjectOf(k);
      std::vector<std::string> args = {"convert", P("plate.png")};
      if (k > 0) {
        args.insert(args.end(), {"-fill", "#c88c6e", "-draw", b.Rectangle()});
      }
      args.insert(args.end(), {"-depth", "8", "-type", "TrueColor", name});
      ASSERT_EQ(0, enginetest::Run(args));
    }
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-i", P("s%d.png"), "-pix_fmt", "yuyv422", "-f", "rawvideo", "-y",
                      P("in.yuv")}));
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "160x120", "-i",
                      P("in.yuv"), "-pix_fmt", "rgb24", "-f", "rawvideo", "-y", P("ref.rgb")}));
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "160x120", "gradient:#2040c0-#e0e020", "-depth", "8", "-type", "TrueColor",
                      P("bg.png")}));
  }

  // The share of pixels 3 or more from the subject's edge that show the
  // subject (inside) or the background (outside) within 12 levels.
  double RightShare(const std::string& keying, const std::vector<std::string>& options = {}) {
    std::ofstream(P("scene.txt")) << "output 160 120\nlayer B\nobject OB\nsource BG image bg.png\nuse OB BG\n"
                                     "layer L\nobject O\nsource V raw in.yuv 160 120 YUY2\n"
                                  << keying << "use O V\n";
    std::vector<std::string> args = {"engine", "render", P("scene.txt"), P("out%d.png"), "--frames", "4"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(0, Tool(args)) << ReadText(P("tool.txt.err"));
    Rgb bg = DecodeWithMagick(P("bg.png"), kW, kH);
    std::string ref = ReadText(P("ref.rgb"));
    if (ref.size() != 4u * kW * kH * 3) return 0;
    uint64_t right = 0, counted = 0;
    for (int k = 1; k < 4; ++k) {
      Rgb out = DecodeWithMagick(P(Numbered("out", k)), kW, kH);
      if (out.width != kW) return 0;
      Box b = SubjectOf(k);
      for (int y = 0; y < static_cast<int>(kH); ++y)
        for (int x = 0; x < static_cast<int>(kW); ++x) {
          if (b.Distance(x, y) < 3) continue;
          const uint8_t* want = b.Inside(x, y)
                                    ? reinterpret_cast<const uint8_t*>(ref.data()) + ((k * kH + y) * kW + x) * 3
                                    : bg.At(x, y);
          const uint8_t* got = out.At(x, y);
          int worst = 0;
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - want[c]));
          right += worst <= 12;
          ++counted;
        }
    }
    return static_cast<double>(right) / static_cast<double>(counted);
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(KeyedSourceTest, VirtualGreenScreenIsKeyedOverTheBackgroundByBothGenerations) {
  MakeGreenScreen("gradient:#30a040-#40b838");
  // The first generation calibrates on frame 0, the second captures its key
  // map there; both then key every frame.
  EXPECT_GE(RightShare("keyer V 1\nset V CKS 1 1 0.1 2 2 0 1 1 1\n"), 0.98);
  EXPECT_GE(RightShare(std::string("keyer V 2\nset V CKS2 1 1 ") + kDefaultCks2 + "\n"), 0.98);
  // Into 16-bit textures: every row keyed in place, then packed (4 bits a
  // channel: 17 levels a step, within 12 of the truth unless dithered).
  double sixteen = RightShare(std::string("keyer V 2\nset V CKS2 1 1 ") + kDefaultCks2 + "\n", {"--caps", "noargb"});
  EXPECT_GE(sixteen, 0.98);
  double dithered = RightShare(std::string("set V texturePreference 1024 1024 0 1 0\nkeyer V 2\nset V CKS2 1 1 ") +
                                   kDefaultCks2 + "\n",
                               {"--caps", "noargb"});
  EXPECT_GE(dithered, 0.85);
  // Without keying the plate hides the background.
  EXPECT_LT(RightShare(""), 0.2);
}

TEST_F(KeyedSourceTest, HalfWidthFramesAreKeyedAgainstTheWholeBackdrop) {
  // A backdrop whose colour runs across the picture: rows of half the width
  // keyed against the left half of the plate would leave its right half.
  MakeGreenScreen("gradient:#30a040-#40b838");
  ASSERT_EQ(0, enginetest::Run({"convert", "-size", "120x160", "gradient:#2a8a35-#3fcf50", "-seed", "5", "-attenuate",
                                "0.15", "+noise", "Gaussian", "-rotate", "90", "-depth", "8", "-type", "TrueColor",
                                P("plate.png")}));
  for (int k = 0; k < 4; ++k) {
    Box b = SubjectOf(k);
    std::vector<std::string> args = {"convert", P("plate.png")};
    if (k > 0)
      args.insert(args.end(), {"-fill", "#c88c6e", "-draw", b.Rectangle()});
    args.insert(args.end(), {"-depth", "8", "-type", "TrueColor", P(Numbered("s", k))});
    ASSERT_EQ(0, enginetest::Run(args));
  }
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-i", P("s%d.png"), "-pix_fmt", "yuyv422", "-f", "rawvideo", "-y",
                    P("in.yuv")}));
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "160x120", "-i", P("in.yuv"),
                    "-vf", "scale=80:120:flags=neighbor,scale=160:120:flags=neighbor", "-pix_fmt", "rgb24", "-f",
                    "rawvideo", "-y", P("ref.rgb")}));
  for (const char* keyer : {"keyer V 1\nset V CKS 1 1 0.1 2 2 0 1 1 1\n",
                            "keyer V 2\nset V CKS2 1 1 1 0 0 0.5 0.5 0 0.5 0.5 0.25 0.5 0.5 1 0 1 0 1 1 1 0 0 0 0 0.5 0 "
                            "0.5\n"}) {
    double share = RightShare(std::string("set V texturePreference 1024 1024 0 0 1\n") + keyer);
    EXPECT_GE(share, 0.98) << keyer;
  }
}

TEST_F(KeyedSourceTest, KeyerCommandsWriteCheckedPictures) {
  MakeGreenScreen("gradient:#30a040-#40b838");
  // A plate with a red box: the key map shows the backdrop colour there.
  ASSERT_EQ(0, enginetest::Run({"convert", P("plate.png"), "-fill", "#d02020", "-draw", "rectangle 60,40 100,80", P("boxed.png")}));
  for (const char* gen : {"1", "2"}) {
    std::vector<std::string> args = {"engine", "key", P("boxed.png"), P("s2.png"), P("k.png"), "--gen", gen};
    if (std::string(gen) == "2") args.insert(args.end(), {"--save-map", P("map.png")});
    ASSERT_EQ(0, Tool(args)) << ReadText(P("tool.txt.err"));
    EXPECT_EQ(0, enginetest::Run({"pngcheck", "-q", P("k.png")}));
    // Alpha is the key: the subject opaque, the backdrop clear.
    ASSERT_EQ(0, enginetest::Run({"convert", P("k.png"), "-alpha", "extract", "-depth", "8", "gray:" + P("a.gray")}));
    std::string alpha = ReadText(P("a.gray"));
    ASSERT_EQ(kW * kH, alpha.size());
    EXPECT_GE(static_cast<uint8_t>(alpha[60 * kW + 90]), 250) << gen;
    EXPECT_LE(static_cast<uint8_t>(alpha[10 * kW + 10]), 40) << gen;
  }
  EXPECT_EQ(0, enginetest::Run({"pngcheck", "-q", P("map.png")}));
  Rgb map = DecodeWithMagick(P("map.png"), kW, kH);
  Rgb plate = DecodeWithMagick(P("plate.png"), kW, kH);
  for (auto [x, y] : {std::pair<uint32_t, uint32_t>{80, 60}, {62, 42}, {98, 78}}) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(plate.At(x, y)[c], map.At(x, y)[c], 16) << x << "," << y << " " << c;
  }
  // Every given setting is taken: zero curves key nothing away.
  ASSERT_EQ(0, Tool({"engine", "key", P("plate.png"), P("s1.png"), P("z.png"), "--gen", "2", "--variant", "plain",
                     "--cks2", "1", "0", "1", "0", "0", "0", "0", "0", "0.5", "0.5", "0.25", "0.5", "0.5", "1", "0", "1",
                     "0", "1", "1", "1", "0", "0", "0", "0", "0.5", "0", "0.5"}));
  ASSERT_EQ(0, enginetest::Run({"convert", P("z.png"), "-alpha", "extract", "-format", "%[fx:minima]", "info:"}, P("min.txt")));
  EXPECT_EQ("1", ReadText(P("min.txt")));
  EXPECT_NE(0, Tool({"engine", "key", P("plate.png"), P("s1.png"), P("z.png"), "--gen", "1", "--variant", "sse2"}));
  EXPECT_NE(0, Tool({"engine", "key", P("plate.png"), P("s1.png"), P("z.png"), "--gen", "3"}));
  EXPECT_NE(0, Tool({"engine", "key", P("plate.png"), P("s1.png"), P("z.png"), "--gen", "1", "--cks", "1", "2"}));
}

TEST_F(KeyedSourceTest, CalibrationStreamsBecomeKeyMapsEightTimesTheirGrid) {
  MakeGreenScreen("gradient:#30a040-#40b838");
  ASSERT_EQ(0, Tool({"engine", "calibrate", P("plate.png"), P("plate.cal")}));
  // 160 x 120: 11 x 9 entries.
  EXPECT_EQ(20u + 11 * 9 * 16, fs::file_size(P("plate.cal")));
  ASSERT_EQ(0, Tool({"engine", "keymap", P("plate.cal"), P("legacy.png")})) << ReadText(P("tool.txt.err"));
  EXPECT_EQ(0, enginetest::Run({"pngcheck", "-q", P("legacy.png")}));
  ASSERT_EQ(0, enginetest::Run({"identify", "-format", "%wx%h", P("legacy.png")}, P("size.txt")));
  EXPECT_EQ("88x72", ReadText(P("size.txt")));
  // Its colours are the plate's means; a key map PNG goes through unchanged.
  Rgb legacy = DecodeWithMagick(P("legacy.png"), 88, 72);
  EXPECT_GT(legacy.At(40, 40)[1], legacy.At(40, 40)[0] + 60);
  ASSERT_EQ(0, Tool({"engine", "keymap", P("plate.png"), P("again.png")}));
  ASSERT_EQ(0, enginetest::Run({"compare", "-metric", "AE", P("plate.png"), P("again.png"), "null:"}, P("ae.txt")));
  EXPECT_EQ("0", ReadText(P("ae.txt.err")));
  // Both keyer generations key a frame with a calibration stream.
  for (const char* gen : {"1", "2"})
    EXPECT_EQ(0, Tool({"engine", "key", "-", P("s1.png"), P("c.png"), "--gen", gen, "--cal", P("plate.cal")}));
  std::ofstream(P("bad.cal")) << std::string(20, '\x7f');
  EXPECT_NE(0, Tool({"engine", "keymap", P("bad.cal"), P("x.png")}));
}

TEST(KeyEdgeShapingTest, ChokeMovesAVerticalEdgeInAndSoftenSpreadsIt) {
  // Opaque from column 10 on.
  constexpr uint32_t w = 24, h = 12;
  auto shaped = [&](KeyEdgeShape shape) {
    KeyEdgeShaper shaper;
    EXPECT_TRUE(shaper.Begin(w, h));
    for (uint32_t y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(shaper.Row(y));
      for (uint32_t x = 0; x < w; ++x) row[x] = (x >= 10 ? 0xFF000000u : 0) | 0x00406080u;
    }
    std::vector<uint32_t> out(w * h);
    shaper.Finish(shape, reinterpret_cast<uint8_t*>(out.data()), w * 4);
    std::vector<int> alpha(w);
    for (uint32_t x = 0; x < w; ++x) {
      alpha[x] = static_cast<int>(out[6 * w + x] >> 24);
      EXPECT_EQ(0x00406080u, out[6 * w + x] & 0xFFFFFF);
    }
    return alpha;
  };
  std::vector<int> choked = shaped({0.25f, 0, 0, 0});
  EXPECT_EQ(0, choked[10]);
  EXPECT_EQ(255, choked[11]);
  std::vector<int> soft = shaped({0, 0.5f, 0, 0});
  EXPECT_EQ((std::vector<int>{0, 51, 102, 153, 204, 255}), std::vector<int>(soft.begin() + 7, soft.begin() + 13));
  // A fraction mixes the two radii; contrast steepens about the pivot.
  std::vector<int> mixed = shaped({0.125f, 0, 0, 0});
  EXPECT_EQ(128, mixed[10]);
  std::vector<int> steep = shaped({0, 0.5f, 0.25f, 0.5f});
  EXPECT_EQ((std::vector<int>{0, 76, 178, 255, 255}), std::vector<int>(steep.begin() + 8, steep.begin() + 13));
  // Amounts past 1 or NaN are limited.
  std::vector<int> limited = shaped({7.0f, std::nanf(""), 0, 0});
  EXPECT_EQ(0, limited[13]);
  EXPECT_EQ(255, limited[14]);
}

}  // namespace
