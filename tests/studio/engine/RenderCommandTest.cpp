// plvtool engine render and engine surface run as a user runs them; the
// pictures are checked with ImageMagick, pngcheck and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// These tests start plvtool as a separate process on scene files written into the temporary
// folder, then judge the exit status, the printed lines and the pictures. Render writes the scene,
// runs the tool and collects its output; Magick makes input pictures, and ffmpeg makes raw frames
// together with their RGB references. Pictures are compared by bytes where they must be identical,
// by largest channel difference where rounding is allowed, and by PSNR where two decoders are
// involved. Comparisons mostly leave out a 2-pixel border. Missing tools skip a test, so a skipped
// run proves nothing about the engine.
class RenderCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // GTEST_SKIP in SetUp also keeps the test body from running, so the tests can take the tool
    // and ImageMagick for granted.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!HaveTool("convert") || !HaveTool("compare")) GTEST_SKIP() << "ImageMagick not installed";
  }
  fs::path P(const std::string& name) const { return dir_ / name; }
  // Makes a picture with ImageMagick (8-bit RGB).
  void Magick(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> all = {"convert"};
    all.insert(all.end(), args.begin(), args.end());
    // Without "TrueColor", ImageMagick may write a picture of few colours with a palette or in
    // grey.
    all.insert(all.end(), {"-depth", "8", "-type", "TrueColor", P(out).string()});
    // A failing ASSERT leaves this helper but not the calling test, which goes on and fails later
    // for want of the picture.
    ASSERT_EQ(0, enginetest::Run(all)) << out;
  }
  // Runs plvtool engine render; the exit status, stdout lines in `lines`.
  int Render(const std::string& scene, const std::string& out, const std::vector<std::string>& options = {},
             std::vector<std::string>* lines = nullptr, std::string* errors = nullptr) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(P("scene.txt")) << scene;
    std::vector<std::string> args = {tool_.string(), "engine", "render", P("scene.txt").string(), P(out).string()};
    args.insert(args.end(), options.begin(), options.end());
    // Run puts standard output into the named file and the error output beside it with ".err"
    // added, which is where `errors` is read from.
    int status = enginetest::Run(args, P("stdout.txt").string());
    if (lines) {
      lines->clear();
      std::istringstream text(ReadText(P("stdout.txt")));
      for (std::string l; std::getline(text, l);) lines->push_back(l);
    }
    if (errors) *errors = ReadText(P("stdout.txt.err"));
    return status;
  }
  // Pixels differing between two pictures inside a border, by ImageMagick.
  std::string AbsoluteError(const std::string& a, const std::string& b, uint32_t w, uint32_t h, uint32_t border) {
    // For 640 x 480 and a border of 2 this gives "636x476+2+2".
    std::string geometry = std::to_string(w - 2 * border) + "x" + std::to_string(h - 2 * border) + "+" +
                           std::to_string(border) + "+" + std::to_string(border);
    // A crop keeps its offset on the old canvas; "+repage" drops it, so that both pictures start
    // at the same origin.
    enginetest::Run({"convert", P(a).string(), "-crop", geometry, "+repage", P("ca.png").string()});
    enginetest::Run({"convert", P(b).string(), "-crop", geometry, "+repage", P("cb.png").string()});
    // The compare tool prints its count on the error output, hence the ".err" file. Its exit
    // status is not used, since it is non-zero for pictures that merely differ.
    enginetest::Run({"compare", "-metric", "AE", P("ca.png").string(), P("cb.png").string(), "null:"}, P("ae.txt").string());
    return ReadText(P("ae.txt.err"));
  }
  static int MaxDifference(const Rgb& a, const Rgb& b, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                           uint32_t bx = 0, uint32_t by = 0) {
    // The area of `a` runs from x0, y0 up to but not including x1, y1, and is matched with the
    // area of `b` that starts at bx, by. The result is the largest difference in any one channel.
    int worst = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(a.At(x, y)[c] - b.At(x - x0 + bx, y - y0 + by)[c]));
    return worst;
  }
  static std::vector<int> Pixel(const Rgb& p, uint32_t x, uint32_t y) {
    return {p.At(x, y)[0], p.At(x, y)[1], p.At(x, y)[2]};
  }
  // The blend of the stand-in (docs/decisions.md): each weighted term
  // rounded, then added.
  static int Over(int source, int destination, int alpha) {
    // Adding 127 before dividing by 255 rounds to the nearest value. Over(20, 200, 204) is 16 + 40
    // = 56.
    return (source * alpha + 127) / 255 + (destination * (255 - alpha) + 127) / 255;
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

// The scene ends with a newline, so tests can append lines to it. The remark after "layer L" also
// checks that a comment may follow a command.
const char* kFlatScene =
    "output 640 480\n"
    "layer L   # one layer\n"
    "object O\n"
    "source S image pic.png\n"
    "use O S\n";

TEST_F(RenderCommandTest, AFlatPictureReadsBackUnchangedForEveryCardAndThreadCount) {
  Magick({"-size", "640x480", "gradient:red-blue", "-fill", "green", "-draw", "rectangle 100,100 300,200", "-fill",
          "yellow", "-draw", "circle 500,300 560,340"},
         "pic.png");
  std::vector<std::string> lines;
  ASSERT_EQ(0, Render(kFlatScene, "out.png", {}, &lines));
  EXPECT_EQ((std::vector<std::string>{"frame 0: " + P("out.png").string()}), lines);
  // The count comes back as text, so "0" means that not one pixel inside the border differs.
  EXPECT_EQ("0", AbsoluteError("out.png", "pic.png", 640, 480, 2));
  if (HaveTool("pngcheck")) {
    EXPECT_EQ(0, enginetest::Run({"pngcheck", "-q", P("out.png").string()}));
  }
  // From here on whole files are compared, so neither the card's capabilities nor the thread count
  // may change a single byte.
  std::string reference = ReadText(P("out.png"));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--caps", "pow2"}, {"--threads", "1"}, {"--threads", "3"},
        {"--caps", "pow2,nodynamic,nomirror,nopalette", "--threads", "5"}, {"--caps", "mirror1,maxtex=1024"}}) {
    // Each option list has at least two entries, so options[1] exists to label a failure.
    ASSERT_EQ(0, Render(kFlatScene, "other.png", options)) << options[1];
    EXPECT_EQ(reference, ReadText(P("other.png"))) << options[1];
  }
}

TEST_F(RenderCommandTest, HalfScaleIsATwoByTwoBoxReduction) {
  Magick({"-size", "640x480", "plasma:fractal", "-seed", "7"}, "pic.png");
  Magick({P("pic.png").string(), "-filter", "box", "-resize", "50%"}, "half.png");
  ASSERT_EQ(0, Render(std::string(kFlatScene) + "set O scale 0.5 0.5 1\n", "out.png"));
  Rgb out = DecodeWithMagick(P("out.png"), 640, 480), half = DecodeWithMagick(P("half.png"), 320, 240);
  ASSERT_EQ(640u, out.width);
  ASSERT_EQ(320u, half.width);
  // At half size the picture lies centred at 160..480 by 120..360. Starting at 162, 122 and at 2,
  // 2 in the reduced picture skips the border, and the tolerance of 1 allows for rounding.
  EXPECT_LE(MaxDifference(out, half, 162, 122, 478, 358, 2, 2), 1);
  // This point lies outside the shrunken picture and has to stay black.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Pixel(out, 100, 100));
}

// Layer order, opacity, the opaque pass and sprites, by the blend rule.
TEST_F(RenderCommandTest, LayersBlendInOrderWithTheOpaquePassFirst) {
  Magick({"-size", "64x48", "xc:#C83214"}, "red.png");
  Magick({"-size", "64x48", "xc:#1450DC"}, "blue.png");
  Magick({"-size", "8x6", "xc:#10F020"}, "sprite.png");
  // Both pictures are as large as the output, so any pixel shows how the two layers combine.
  const std::string base =
      "output 64 48\nsource R image red.png\nsource U image blue.png\n"
      "layer L1\nobject A\nuse A R\nlayer L2\nobject B\nuse B U\n";
  // Opacity becomes an alpha of 0 to 255 with the fraction cut off: 0.8 gives 204, and 0.5 gives
  // 127, not 128. The first case works out as 56, 74, 180. In the second, B vanishes and A is
  // blended over black.
  struct Case {
    std::string extra;
    std::vector<int> expected;
  } cases[] = {
      {"set B opacity 0.8\n", {Over(0x14, 0xC8, 204), Over(0x50, 0x32, 204), Over(0xDC, 0x14, 204)}},
      {"set A opacity 0.5\nset B opacity 0x0\n", {Over(0xC8, 0, 127), Over(0x32, 0, 127), Over(0x14, 0, 127)}},
      // B opaque: drawn in pass 1, then A over it in pass 2.
      {"set B renderState 0 0 0 0 1\nset A opacity 0.8\n",
       {Over(0xC8, 0x14, 204), Over(0x32, 0x50, 204), Over(0x14, 0xDC, 204)}},
      {"set B renderState 0 0 0 0 0 0 1\n", {0xC8, 0x32, 0x14}},  // disabled
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, Render(base + c.extra, "out.png")) << c.extra;
    Rgb out = DecodeWithMagick(P("out.png"), 64, 48);
    ASSERT_EQ(64u, out.width);
    // One step of tolerance covers a blend that rounds differently from Over.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.expected[static_cast<size_t>(i)], Pixel(out, 30, 20)[static_cast<size_t>(i)], 1) << c.extra;
  }
  ASSERT_EQ(0, Render(base + "sprite sprite.png 10 12\n", "out.png"));
  Rgb out = DecodeWithMagick(P("out.png"), 64, 48);
  EXPECT_EQ((std::vector<int>{0x10, 0xF0, 0x20}), Pixel(out, 10, 12));
  // The 8 x 6 sprite placed at 10, 12 ends at 17, 17; the next column on either side must still
  // show the blue layer.
  EXPECT_EQ((std::vector<int>{0x10, 0xF0, 0x20}), Pixel(out, 17, 17));
  EXPECT_EQ((std::vector<int>{0x14, 0x50, 0xDC}), Pixel(out, 18, 17));
  EXPECT_EQ((std::vector<int>{0x14, 0x50, 0xDC}), Pixel(out, 9, 12));
}

// A layer's "position" 0.5 moves it a quarter of the width; an object's
// "translation" 0.5 half the width.
TEST_F(RenderCommandTest, LayerPositionAndObjectTranslationShiftThePicture) {
  Magick({"-size", "640x480", "plasma:fractal", "-seed", "3"}, "pic.png");
  Rgb pic = DecodeWithMagick(P("pic.png"), 640, 480);
  ASSERT_EQ(0, Render(std::string(kFlatScene) + "set L position 0.5 0 0\n", "out.png"));
  Rgb out = DecodeWithMagick(P("out.png"), 640, 480);
  // A quarter of 640 is 160, so column 162 of the output must match column 2 of the picture
  // exactly.
  EXPECT_EQ(0, MaxDifference(out, pic, 162, 2, 638, 478, 2, 2));
  // The strip that the move uncovers is black; the picture does not wrap around.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Pixel(out, 150, 200));
  // The "at 0" line is applied after the plain one and wins even for the first frame: the shift is
  // 320 pixels for 0.5, not 160 for 0.25.
  ASSERT_EQ(0, Render(std::string(kFlatScene) + "set O translation 0.25 0 0\nat 0 set O translation 0.5 0 0\n",
                      "out.png"));
  out = DecodeWithMagick(P("out.png"), 640, 480);
  EXPECT_EQ(0, MaxDifference(out, pic, 322, 2, 638, 478, 2, 2));
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Pixel(out, 310, 200));
}

// A lost device takes the textures with it: the frame after it shows a raw
// source's picture again, not black.
TEST_F(RenderCommandTest, TheFrameAfterALostDeviceShowsTheRawSourceAgain) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  // Three different frames are made as raw YUY2 and then decoded by ffmpeg to RGB, so that the
  // reference has gone through the same loss of colour detail.
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=3:d=1", "-pix_fmt", "yuyv422",
                    "-f", "rawvideo", "-y", P("in.yuv").string()}));
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "160x120", "-i",
                    P("in.yuv").string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-y", P("ref.rgb").string()}));
  std::string reference = ReadText(P("ref.rgb"));
  // Three frames of 160 x 120 x 3 bytes; the loops below index straight into this text, so a short
  // file must stop the test here.
  ASSERT_EQ(3u * 160 * 120 * 3, reference.size());
  std::vector<std::string> lines;
  ASSERT_EQ(0, Render("output 160 120\nlayer L\nobject O\nsource V raw in.yuv 160 120 YUY2\nuse O V\n",
                      "f%02d.png", {"--frames", "3", "--lose", "1"}, &lines));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("frame 2: " + P("f02.png").string(), lines[2]);
  Rgb out = DecodeWithMagick(P("f02.png"), 160, 120);
  ASSERT_EQ(160u, out.width);
  // Which source frame shows after the loss is not prescribed, so the best match of the three
  // counts. A black picture would match none of them.
  double best = 0;
  for (int k = 0; k < 3; ++k) {
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + static_cast<size_t>(k) * 160 * 120 * 3;
    double squared = 0;
    int n = 0;
    for (uint32_t y = 2; y < 118; ++y)
      for (uint32_t x = 2; x < 158; ++x)
        for (int c = 0; c < 3; ++c, ++n) {
          double d = out.At(x, y)[c] - ref[(y * 160 + x) * 3 + c];
          squared += d * d;
        }
    // Equal pictures have a squared error of 0 and would divide by zero, so they get 99 instead.
    best = std::max(best, squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / squared));
  }
  // 35 dB corresponds to a typical error of about 4.5 steps out of 255.
  EXPECT_GE(best, 35);
}

TEST_F(RenderCommandTest, RawFramesArriveOnTheirOwnThreadOnePerOutputFrame) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120:r=3:d=1", "-pix_fmt", "yuyv422",
                    "-f", "rawvideo", "-y", P("in.yuv").string()}));
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "160x120", "-i",
                    P("in.yuv").string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-y", P("ref.rgb").string()}));
  std::string reference = ReadText(P("ref.rgb"));
  ASSERT_EQ(3u * 160 * 120 * 3, reference.size());
  std::vector<std::string> lines;
  // The file holds three frames but four are rendered, so the last output has to start over with
  // the first source frame.
  ASSERT_EQ(0, Render("output 160 120\nlayer L\nobject O\nsource V raw in.yuv 160 120 YUY2\nuse O V\n",
                      "f%02d.png", {"--frames", "4"}, &lines));
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("frame 3: " + P("f03.png").string(), lines[3]);
  for (int k = 0; k < 4; ++k) {
    char name[16];
    std::snprintf(name, sizeof(name), "f%02d.png", k);
    Rgb out = DecodeWithMagick(P(name), 160, 120);
    ASSERT_EQ(160u, out.width);
    // k % 3 picks the reference frame: output frames 0 to 3 are held against source frames 0, 1, 2
    // and 0.
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + static_cast<size_t>(k % 3) * 160 * 120 * 3;
    double squared = 0;
    int n = 0;
    for (uint32_t y = 2; y < 118; ++y)
      for (uint32_t x = 2; x < 158; ++x)
        for (int c = 0; c < 3; ++c, ++n) {
          double d = out.At(x, y)[c] - ref[(y * 160 + x) * 3 + c];
          squared += d * d;
        }
    double psnr = squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / squared);
    EXPECT_GE(psnr, 35) << name;
  }
  std::string errors;
  // 100 bytes do not make up one frame of 160 x 120 x 2 = 38400 bytes, so the source is refused
  // and the message names its line in the scene.
  std::ofstream(P("short.yuv")) << std::string(100, 'x');
  EXPECT_EQ(1, Render("output 160 120\nlayer L\nobject O\nsource V raw short.yuv 160 120 YUY2\n", "x.png", {},
                      nullptr, &errors));
  EXPECT_NE(std::string::npos, errors.find("line 4: ")) << errors;
}

// PSNR of a picture against ffmpeg's RGB decoding of the same frame, inside
// a 2-pixel border.
double PsnrInside(const Rgb& out, const uint8_t* reference, uint32_t w, uint32_t h) {
  double squared = 0;
  int n = 0;
  // Writing y + 2 < h rather than y < h - 2 keeps the unsigned value from wrapping round when the
  // picture is less than 2 high.
  for (uint32_t y = 2; y + 2 < h; ++y)
    for (uint32_t x = 2; x + 2 < w; ++x)
      for (int c = 0; c < 3; ++c, ++n) {
        double d = out.At(x, y)[c] - reference[(y * w + x) * 3 + c];
        squared += d * d;
      }
  return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / squared);
}

// Frames go into power-of-two textures here, which the stand-in samples
// texel for texel.
TEST_F(RenderCommandTest, RawFramesOfEachFormatReachTheTextureAsTheirConverterWritesThem) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* ffmpeg;
    const char* format;
  };
  // Each pair gives ffmpeg's name for a pixel layout and the name or number under which the tool
  // takes the same bytes.
  const Case cases[] = {{"yuyv422", "YUY2"}, {"uyvy422", "UYVY"}, {"yvyu422", "YVYU"}, {"rgb24", "BGR8"},
                        {"bgr24", "20"},     {"bgra", "21"},      {"rgb565le", "23"}};
  const uint32_t w = 160, h = 120;
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:d=1", "-frames:v", "1",
                                "-pix_fmt", "rgb24", "-f", "rawvideo", "-y", P("src.rgb").string()}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ffmpeg);
    // All cases start from the same RGB frame, which ffmpeg turns into the layout under test.
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "160x120", "-i",
                                  P("src.rgb").string(), "-pix_fmt", c.ffmpeg, "-f", "rawvideo", "-y",
                                  P("in.raw").string()}));
    // The reference is decoded back from that layout, not taken from the RGB source, so that what
    // the layout itself loses is not counted against the tool.
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", c.ffmpeg, "-s", "160x120", "-i",
                                  P("in.raw").string(), "-pix_fmt", "rgb24", "-f", "rawvideo", "-y",
                                  P("ref.rgb").string()}));
    // The tool's own converter gives a second reference: the rendered frame may differ from it by
    // one step at most, while ffmpeg's decoding is matched by PSNR.
    ASSERT_EQ(0, enginetest::Run({tool_.string(), "engine", "convert", P("in.raw").string(), "160", "120", c.format,
                                  P("conv.png").string()},
                                 P("conv.txt").string()));
    ASSERT_EQ(0, Render(std::string("output 160 120\nlayer L\nobject O\nsource V raw in.raw 160 120 ") + c.format +
                            "\nuse O V\n",
                        "out.png"));
    // A frame in a texture of its own size samples texel-exact, like one in a larger power-of-two texture.
    ASSERT_EQ(0, Render(std::string("output 160 120\nlayer L\nobject O\nsource V raw in.raw 160 120 ") + c.format +
                            "\nuse O V\n",
                        "pow2.png", {"--caps", "pow2"}));
    EXPECT_EQ(ReadText(P("out.png")), ReadText(P("pow2.png")));
    Rgb out = DecodeWithMagick(P("out.png"), w, h), conv = DecodeWithMagick(P("conv.png"), w, h);
    ASSERT_EQ(w, out.width);
    ASSERT_EQ(w, conv.width);
    EXPECT_LE(MaxDifference(out, conv, 2, 2, w - 2, h - 2, 2, 2), 1);
    std::string reference = ReadText(P("ref.rgb"));
    ASSERT_EQ(3u * w * h, reference.size());
    EXPECT_GE(PsnrInside(out, reinterpret_cast<const uint8_t*>(reference.data()), w, h), 35);
  }
}

TEST_F(RenderCommandTest, ColourCorrectionWrittenMidStreamChangesThePictureAsTheMatrixSays) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const uint32_t w = 160, h = 120;
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:d=1", "-frames:v", "1",
                                "-pix_fmt", "yuyv422", "-f", "rawvideo", "-y", P("in.yuv").string()}));
  const std::vector<std::string> values = {"0.8", "30", "1.5", "0.2", "1", "0.9", "1.1", "0.05", "0", "-0.05"};
  std::string record;
  // The scene line and the "--bccs" option are both built from `values`, so the two paths are
  // given the same correction.
  for (const std::string& v : values) record += " " + v;
  std::vector<std::string> convert = {tool_.string(), "engine", "convert", P("in.yuv").string(), "160", "120", "YUY2",
                                      P("plain.png").string()};
  ASSERT_EQ(0, enginetest::Run(convert, P("conv.txt").string()));
  // Entry 7 is the output file, after the program, two command words, input, width, height and
  // format. Adding or removing an argument before it would move the index.
  convert[7] = P("corrected.png").string();
  convert.push_back("--bccs");
  convert.insert(convert.end(), values.begin(), values.end());
  ASSERT_EQ(0, enginetest::Run(convert, P("conv.txt").string()));
  // The record is written before frame 1: frame 0 is converted as it stands,
  // frames 1 and 2 through the corrected matrix.
  ASSERT_EQ(0, Render("output 160 120\nlayer L\nobject O\nsource V raw in.yuv 160 120 YUY2\nuse O V\nat 1 set V BCCS" +
                          record + "\n",
                      "f%d.png", {"--frames", "3"}));
  Rgb plain = DecodeWithMagick(P("plain.png"), w, h), corrected = DecodeWithMagick(P("corrected.png"), w, h);
  ASSERT_EQ(w, plain.width);
  ASSERT_EQ(w, corrected.width);
  // The correction must be plain to see; otherwise the tolerance of 1 below could not tell the two
  // pictures apart.
  EXPECT_GT(MaxDifference(plain, corrected, 2, 2, w - 2, h - 2, 2, 2), 40);
  // The file has a single frame that is shown each time, so frames 1 and 2 expect the same
  // corrected picture.
  const Rgb* expected[3] = {&plain, &corrected, &corrected};
  for (int k = 0; k < 3; ++k) {
    char name[16];
    std::snprintf(name, sizeof(name), "f%d.png", k);
    Rgb out = DecodeWithMagick(P(name), w, h);
    ASSERT_EQ(w, out.width) << k;
    EXPECT_LE(MaxDifference(out, *expected[k], 2, 2, w - 2, h - 2, 2, 2), 1) << k;
  }
}

TEST_F(RenderCommandTest, LostDeviceSkipsThatFrameAndTheNextIsRight) {
  Magick({"-size", "64x48", "xc:#336699"}, "pic.png");
  std::vector<std::string> lines;
  std::string scene = "output 64 48\nlayer L\nobject O\nsource S image pic.png\nuse O S\n";
  ASSERT_EQ(0, Render(scene, "f%d.png", {"--frames", "3", "--lose", "1"}, &lines));
  // A lost device is not an error for the command: the exit status stays 0, and the frame gets a
  // line with the code in place of a file name.
  EXPECT_EQ((std::vector<std::string>{"frame 0: " + P("f0.png").string(), "frame 1: lost 0x88760868",
                                      "frame 2: " + P("f2.png").string()}),
            lines);
  // The skipped frame leaves no file, and the frame after it must equal the one before the loss
  // byte for byte.
  EXPECT_FALSE(fs::exists(P("f1.png")));
  EXPECT_EQ(ReadText(P("f0.png")), ReadText(P("f2.png")));
}

TEST_F(RenderCommandTest, SceneFileErrorsNameTheirLine) {
  Magick({"-size", "64x48", "xc:#336699"}, "pic.png");
  // Comments and blank lines count towards the line number, as the second case shows. The others
  // include an object without a layer, a grid with a single column, one of 300 x 300 = 90000
  // points, a source that was not declared and an output with a height of 0.
  struct Case {
    std::string scene;
    std::string line;
  } cases[] = {
      {"output 64 48\nfly away\n", "line 2: "},
      {"# comment\n\nobject O\n", "line 3: "},
      {"layer L\nobject O\ngrid O 1 5\n", "line 3: "},
      {"layer L\nobject O\ngrid O 300 300\n", "line 3: "},
      {"layer L\nobject O\nset O opacity one\n", "line 3: "},
      {"layer L\nobject O\nset O nothing 1\n", "line 3: "},
      {"layer L\nobject O\nuse O S\n", "line 3: "},
      {"source S image missing.png\n", "line 1: "},
      {"layer L\nobject O\ngeometry O planegeometry\n", "line 3: "},
      {"layer L\nobject O\nset O renderState 1 2 3 4 5 6 7 8\n", "line 3: "},
      {"output 0x40 0\n", "line 1: "},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(1, Render(c.scene, "x.png", {}, nullptr, &errors)) << c.scene;
    EXPECT_NE(std::string::npos, errors.find(c.line)) << c.scene << errors;
  }
  // The counterpart that must work: geometry names depend on upper and lower case, and numbers may
  // be written in hexadecimal, so 0x10 is 16.
  EXPECT_EQ(0, Render("layer L\nobject O\ngeometry O PlaneGeometry\ngrid O 0x10 9\n", "x.png"));
  // Several frames need one integer field in the name, and nothing else.
  EXPECT_NE(0, Render(kFlatScene, "f%s.png", {"--frames", "2"}));
  // Without a field in the name, both frames would go to the same file.
  EXPECT_NE(0, Render(kFlatScene, "f.png", {"--frames", "2"}));
  EXPECT_NE(0, Render(kFlatScene, "f%d%d.png", {"--frames", "2"}));
}

// Texture names in .x files resolve inside the mesh's folder: an absolute
// name or one that climbs out of it leaves the material untextured.
TEST_F(RenderCommandTest, MeshTexturesResolveInsideTheMeshFolder) {
  fs::create_directories(P("meshes"));
  Magick({"-size", "8x8", "xc:lime"}, "meshes/tex.png");
  // The material is white, so whatever colour the quad shows beyond grey has to come from the
  // texture.
  auto mesh = [](const std::string& texture) {
    return "xof 0303txt 0032\n"
           "Material White { 1.0;1.0;1.0;1.0;; 10.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { \"" +
           texture +
           "\"; } }\n"
           "Mesh Quad { 4; -50.0;-50.0;0.0;, 50.0;-50.0;0.0;, 50.0;50.0;0.0;, -50.0;50.0;0.0;;\n"
           " 2; 3;0,2,1;, 3;0,3,2;;\n"
           " MeshMaterialList { 1; 2; 0,0;; {White} }\n"
           " MeshNormals { 1; 0.0;0.0;-1.0;; 2; 3;0,0,0;, 3;0,0,0;; }\n"
           " MeshTextureCoords { 4; 0.0;1.0;, 1.0;1.0;, 1.0;0.0;, 0.0;0.0;; } }\n";
  };
  // All three names lead to the same existing file, so the outcome depends on the form of the name
  // and not on whether the file can be found.
  struct Case {
    std::string texture;
    bool textured;
  } cases[] = {{"tex.png", true}, {P("meshes/tex.png").string(), false}, {"../meshes/tex.png", false}};
  for (const Case& c : cases) {
    std::ofstream(P("meshes/m.x")) << mesh(c.texture);
    // The render succeeds for the refused names too; the quad is then drawn without its texture.
    ASSERT_EQ(0, Render("output 64 48\nlayer L\nobject O\nmesh O meshes/m.x\nset O shape -1\n", "out.png"));
    Rgb out = DecodeWithMagick(P("out.png"), 64, 48);
    ASSERT_EQ(64u, out.width);
    std::vector<int> centre = Pixel(out, 32, 24);
    // This holds with and without the texture and shows that the quad was drawn at all; the red
    // channel then tells the cases apart, since lime has no red while white has as much red as
    // green.
    EXPECT_GT(centre[1], 100) << c.texture;
    if (c.textured)
      EXPECT_EQ(0, centre[0]) << c.texture;
    else
      EXPECT_EQ(centre[1], centre[0]) << c.texture;
  }
}

TEST_F(RenderCommandTest, SurfacePrintsGridPointsAndTrianglesInDrawingOrder) {
  enginetest::Run({tool_.string(), "engine", "surface", "2", "2"}, P("s.txt").string());
  // The grid spans 4/3 by 1 around the origin, with the first row on top. The second triangle
  // starts at point 1, so that both wind the same way.
  EXPECT_EQ(
      "v 0 0 -0.6666667 0.5 0\nv 1 0 0.6666667 0.5 0\nv 0 1 -0.6666667 -0.5 0\nv 1 1 0.6666667 -0.5 0\n"
      "t 0 1 2\nt 1 3 2\n",
      ReadText(P("s.txt")));
  enginetest::Run({tool_.string(), "engine", "surface", "3", "2", "--picture", "640", "480", "--clip", "32", "24", "16", "8"},
      P("s.txt").string());
  std::string text = ReadText(P("s.txt"));
  // The clip takes 32, 24, 16 and 8 pixels off the left, top, right and bottom, leaving 592 x 448.
  // The grid grows so that this part fills the page: x = -0.6666667 - 32 / 592 x 4 / 3 =
  // -0.7387387 and y = 0.5 + 24 / 448 = 0.5535714.
  EXPECT_EQ(0u, text.find("v 0 0 -0.7387387 0.5535714 0\n")) << text;
  // Points 0 to 2 form the upper row and 3 to 5 the lower one. The right cell is listed before the
  // left, so a test that sorted the triangles would miss the drawing order.
  EXPECT_NE(std::string::npos, text.find("t 1 2 4\nt 2 5 4\nt 0 1 3\nt 1 4 3\n")) << text;
  // A grid needs at least two columns, and 300 x 300 = 90000 points are too many; both end with
  // status 1.
  EXPECT_EQ(1, enginetest::Run({tool_.string(), "engine", "surface", "1", "9"}));
  EXPECT_EQ(1, enginetest::Run({tool_.string(), "engine", "surface", "300", "300"}));
}

}  // namespace
