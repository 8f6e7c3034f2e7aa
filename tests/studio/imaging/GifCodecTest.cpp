/*
 * Checks GIF parsing, frame composition and writing, partly against ImageMagick and partly on
 * small files built in memory. The tests put the bytes of a file into a Loaded, which parses them
 * at once from a memory stream, and then render frames from that same stream. Pixel reads a
 * rendered value back and Colour computes what the builder's table should have given. The
 * comparisons with ImageMagick skip themselves when its tools are absent, while the others need no
 * outside program. Parsing and rendering are checked separately, because some damaged files parse
 * well and fail only when a frame is drawn.
 */
#include "studio/imaging/GifCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/GifTestFiles.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;
using imgtest::GifBuilder;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

// Reads four bytes per pixel, so the buffer must have a 32-bit format. The copy goes through
// memcpy because the row is a byte pointer. There is no range check on x or y.
uint32_t Pixel(const ImageBuffer& b, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, b.MemoryRow(y) + 4 * x, 4);
  return v;
}
// Colour i of GifBuilder's table as A8R8G8B8.
uint32_t Colour(int i, int seed) {
  // Has to follow the same formula as GifBuilder::MakeMap, including the wrap to 8 bits. For i = 7
  // and seed 0, red is 420 & 255 = 164 and green is -95 & 255 = 161. Blue is the seed itself, so
  // it tells a local table (100) from the global one (0).
  return 0xFF000000u | (static_cast<uint32_t>((i * 60 + seed) & 255) << 16) |
         (static_cast<uint32_t>((255 - i * 50) & 255) << 8) | static_cast<uint32_t>(seed);
}

// Keeps the stream beside the animation because Render takes it again after parsing. The parse
// result is stored and not asserted here, so that tests of damaged files can compare it with the
// error they expect.
struct Loaded {
  Ref<MemoryStream> stream;
  GifAnimation gif;
  HRESULT parse;
  explicit Loaded(const std::vector<uint8_t>& bytes) : stream(MemoryStream::Create(bytes)) { parse = gif.Parse(stream.get()); }
  HRESULT Render(uint32_t frame, ImageBuffer* b) {
    return gif.Render(stream.get(), frame, gif.ScreenWidth(), gif.ScreenHeight(), b);
  }
};

TEST(GifFilesTest, AnimationWithEveryDisposalMatchesImageMagick) {
  if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on to its next
  // command.
  auto run = [&](std::vector<std::string> argv) { ASSERT_EQ(RunTool(argv), 0); };
  run({kConvert, "-size", "24x16", "xc:red", "-fill", "white", "-draw", "rectangle 0,6 23,9", dir.Path("f0.png")});
  // The transparent corner lets the frame below show through, so the comparison covers
  // transparency together with disposal.
  run({kConvert, "-size", "8x6", "xc:blue", "-alpha", "set", "-region", "3x3+0+0", "-alpha", "transparent", "+region",
       dir.Path("f1.png")});
  run({kConvert, "-size", "10x8", "xc:lime", "-alpha", "set", "-region", "4x4+6+4", "-alpha", "transparent", "+region",
       dir.Path("f2.png")});
  run({kConvert, "-size", "6x6", "xc:yellow", dir.Path("f3.png")});
  run({kConvert, "-size", "5x5", "xc:magenta", "-alpha", "set", "-region", "2x2+0+0", "-alpha", "transparent",
       "+region", dir.Path("f4.png")});
  // The page offsets place the small frames inside the 24 x 16 screen, and each disposal applies
  // when the following frame is drawn. The delays 10, 20, 10, 30 and 10 add up to the 80
  // hundredths expected below.
  run({kConvert, "-delay", "10", "-dispose", "None", "-page", "24x16+0+0", dir.Path("f0.png"), "-delay", "20",
       "-dispose", "Background", "-page", "24x16+2+2", dir.Path("f1.png"), "-delay", "10", "-dispose", "Previous",
       "-page", "24x16+10+4", dir.Path("f2.png"), "-delay", "30", "-dispose", "None", "-page", "24x16+14+8",
       dir.Path("f3.png"), "-delay", "10", "-dispose", "None", "-page", "24x16+1+9", dir.Path("f4.png"), "-loop", "0",
       dir.Path("anim.gif")});
  // Coalescing turns each partial frame into the full screen as shown at that moment, which is
  // what Render is expected to deliver.
  run({kConvert, dir.Path("anim.gif"), "-coalesce", dir.Path("frame_%d.png")});
  Loaded g(ReadFile(dir.Path("anim.gif")));
  ASSERT_EQ(g.parse, S_OK);
  ASSERT_EQ(g.gif.FrameCount(), 5u);
  EXPECT_EQ(g.gif.PositionCount(), 8u);  // 80 hundredths on a grid of 10
  EXPECT_FLOAT_EQ(g.gif.Rate(), 10.0f);
  for (uint32_t i = 0; i < 5; ++i) {
    ImageBuffer b;
    ASSERT_EQ(g.Render(i, &b), S_OK) << i;
    EXPECT_EQ(CompareAE(dir.Path("frame_" + std::to_string(i) + ".png"), b, dir.Path("ours.rgba")), 0) << "frame " << i;
  }
}

TEST(GifFilesTest, InterlacedAndPaletteFilesMatchImageMagick) {
  if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // The 27 rows do not divide evenly by 8, so the four interlace passes hold 4, 3, 7 and 13 rows.
  ASSERT_EQ(RunTool({kConvert, "-size", "41x27", "gradient:red-blue", "-swirl", "120", "-colors", "200", "-interlace",
                     "GIF", dir.Path("i.gif")}),
            0);
  ASSERT_EQ(RunTool({kConvert, "-size", "41x27", "plasma:fractal", "-seed", "3", dir.Path("p.gif")}), 0);
  for (const char* name : {"i.gif", "p.gif"}) {
    Loaded g(ReadFile(dir.Path(name)));
    ASSERT_EQ(g.parse, S_OK) << name;
    ImageBuffer b;
    ASSERT_EQ(g.Render(0, &b), S_OK) << name;
    EXPECT_EQ(CompareAE(dir.Path(name), b, dir.Path("ours.rgba")), 0) << name;
  }
}

TEST(GifFilesTest, WrittenFilesReadBackInImageMagick) {
  if (!HaveTool(kConvert) || !HaveTool("/usr/bin/compare")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // Few colours with transparency: kept exactly.
  ImageBuffer b = NewBuffer(20, 10, A8R8G8B8);
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // Alpha is either 0 or 255, as GIF has no partial transparency. The 200 pixels cannot hold
      // more than 200 different values, so they fit a 256-entry table without reduction.
      uint32_t v = (x + y) % 3 == 0 ? 0u : 0xFF000000u | (x * 12 << 16) | (y * 25 << 8) | 7;
      std::memcpy(b.MemoryRow(y) + 4 * x, &v, 4);
    }
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(GifWrite(s.get(), b), S_OK);
  WriteFile(dir.Path("w.gif"), s->Data());
  EXPECT_EQ(CompareAE(dir.Path("w.gif"), b, dir.Path("ours.rgba")), 0);
  Loaded g(s->Data());
  ASSERT_EQ(g.parse, S_OK);
  ImageBuffer back;
  ASSERT_EQ(g.Render(0, &back), S_OK);
  EXPECT_EQ(ToRgba(back), ToRgba(b));
  // Many colours from a 24-bit bottom-up buffer: reduced, still readable and close.
  ImageBuffer rich = NewBuffer(64, 64, R8G8B8, 4, ImageBuffer::kBottomUp);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      // The products x * 4 and y * 4 differ for each pixel, giving 4096 colours. That is far more
      // than a GIF table holds, so the writer has to reduce them.
      uint8_t* p = rich.MemoryRow(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>((x * y) & 255);
    }
  Ref<MemoryStream> r(MemoryStream::Create());
  ASSERT_EQ(GifWrite(r.get(), rich), S_OK);
  WriteFile(dir.Path("rich.gif"), r->Data());
  std::vector<uint8_t> magick;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(MagickRgba(dir.Path("rich.gif"), &magick, &w, &h));
  std::vector<uint8_t> ours = ToRgba(rich);
  // For 8-bit channels, 25 dB corresponds to a root mean square error of about 14 levels.
  EXPECT_GE(Psnr(magick.data(), ours.data(), ours.size()), 25.0);
}

TEST(GifCodecTest, TimingAndPositions) {
  GifBuilder b(8, 8);
  b.Control(1, 10);
  b.Frame(0, 0, 8, 8, [](int, int) { return 0; });
  b.Control(1, 20);
  b.Frame(0, 0, 8, 8, [](int, int) { return 1; });
  b.Control(1, 10);
  b.Frame(0, 0, 8, 8, [](int, int) { return 2; });
  Loaded g(b.Finish());
  ASSERT_EQ(g.parse, S_OK);
  // The delays 10, 20 and 10 share a grid of 10, which makes 1 + 2 + 1 = 4 positions; the middle
  // frame fills positions 1 and 2.
  EXPECT_EQ(g.gif.PositionCount(), 4u);
  EXPECT_EQ(g.gif.FrameAtPosition(0), 0u);
  EXPECT_EQ(g.gif.FrameAtPosition(1), 1u);
  EXPECT_EQ(g.gif.FrameAtPosition(2), 1u);
  EXPECT_EQ(g.gif.FrameAtPosition(3), 2u);
  // A position past the end gives the last frame.
  EXPECT_EQ(g.gif.FrameAtPosition(9), 2u);

  // A still picture without graphic control: one frame of 10, 10 frames a second.
  GifBuilder still(4, 4);
  still.Frame(0, 0, 4, 4, [](int x, int) { return x & 1; });
  Loaded s(still.Finish());
  ASSERT_EQ(s.parse, S_OK);
  EXPECT_EQ(s.gif.PositionCount(), 1u);
  EXPECT_FLOAT_EQ(s.gif.Rate(), 10.0f);
  ImageBuffer out;
  ASSERT_EQ(s.Render(0, &out), S_OK);
  EXPECT_EQ(Pixel(out, 1, 0), Colour(1, 0));

  // Delay 0 with the user-input bit counts 100.
  GifBuilder input(4, 4);
  input.Control(1, 0, -1, true);
  input.Frame(0, 0, 4, 4, [](int, int) { return 0; });
  Loaded in(input.Finish());
  ASSERT_EQ(in.parse, S_OK);
  // A single frame of 100 hundredths makes one position a second.
  EXPECT_FLOAT_EQ(in.gif.Rate(), 1.0f);
}

TEST(GifCodecTest, DisposalToBackgroundAndToPrevious) {
  GifBuilder b(6, 4);
  b.Control(1, 10);
  b.Frame(0, 0, 6, 4, [](int, int) { return 1; });
  b.Control(2, 10);  // background, opaque: the global background colour (index 1)
  b.Frame(1, 1, 2, 2, [](int, int) { return 2; });
  b.Control(3, 10);  // previous
  b.Frame(3, 1, 2, 2, [](int, int) { return 3; });
  b.Control(1, 10, 0);
  // Index 0 is declared transparent for this frame, so only column 5 is painted and the other
  // columns show what the disposals left behind.
  b.Frame(0, 0, 6, 4, [](int x, int) { return x == 5 ? 2 : 0; });
  Loaded g(b.Finish());
  ASSERT_EQ(g.parse, S_OK);
  ImageBuffer f1, f2, f3;
  ASSERT_EQ(g.Render(1, &f1), S_OK);
  EXPECT_EQ(Pixel(f1, 1, 1), Colour(2, 0));
  ASSERT_EQ(g.Render(2, &f2), S_OK);
  EXPECT_EQ(Pixel(f2, 1, 1), Colour(1, 0));  // frame 1's area back to the background
  EXPECT_EQ(Pixel(f2, 3, 1), Colour(3, 0));
  ASSERT_EQ(g.Render(3, &f3), S_OK);
  EXPECT_EQ(Pixel(f3, 3, 1), Colour(1, 0));  // frame 2 restored away; index 0 is transparent
  EXPECT_EQ(Pixel(f3, 5, 0), Colour(2, 0));
}

TEST(GifCodecTest, InterlacedRowsAndLocalTables) {
  // With 4 rows the second interlace pass is empty, with 2 rows the second and third are, and with
  // 9 rows each pass has at least one row.
  for (int height : {4, 2, 9}) {
    GifBuilder b(3, height);
    b.Frame(0, 0, 3, height, [](int, int y) { return y % 4; }, 0, true);
    Loaded g(b.Finish());
    ASSERT_EQ(g.parse, S_OK);
    ImageBuffer out;
    ASSERT_EQ(g.Render(0, &out), S_OK);
    for (int y = 0; y < height; ++y) EXPECT_EQ(Pixel(out, 0, static_cast<uint32_t>(y)), Colour(y % 4, 0)) << height;
  }
  GifBuilder b(4, 2, 8);
  b.Frame(0, 0, 4, 2, [](int x, int) { return x + 4; });
  b.Frame(0, 0, 4, 2, [](int x, int) { return x; }, 4);
  Loaded g(b.Finish());
  ASSERT_EQ(g.parse, S_OK);
  ImageBuffer a, c;
  ASSERT_EQ(g.Render(0, &a), S_OK);
  EXPECT_EQ(Pixel(a, 3, 0), Colour(7, 0));  // global colours past the local table's 4 unchanged
  ASSERT_EQ(g.Render(1, &c), S_OK);
  // The local table was made with seed 100, so index 3 is (280 & 255 = 24, 105, 100) and not the
  // global (180, 105, 0).
  EXPECT_EQ(Pixel(c, 3, 0), Colour(3, 100));
}

TEST(GifCodecTest, CommentsLoopsAndCutFiles) {
  GifBuilder b(4, 4);
  b.Comment({"(c) ", "skipped"});
  b.Loop(3);
  b.Comment({"Plovora"});
  for (int i = 0; i < 6; ++i) {
    b.Control(1, 10);
    b.Frame(0, 0, 4, 4, [i](int, int) { return i & 3; });
  }
  std::vector<uint8_t> file = b.Finish();
  Loaded g(file);
  ASSERT_EQ(g.parse, S_OK);
  // Only the first block of each comment extension is kept, and the texts of the two extensions
  // are joined.
  EXPECT_EQ(g.gif.Comment(), "(c) Plovora");
  EXPECT_EQ(g.gif.LoopCount(), 3u);
  EXPECT_EQ(g.gif.FrameCount(), 6u);
  // Cut inside the sixth frame's data: five complete frames remain.
  Loaded cut(std::vector<uint8_t>(file.begin(), file.end() - 6));
  // The last two bytes of the file are the block terminator and the trailer, so removing six also
  // takes four bytes before them. Parsing still succeeds because whole frames precede the cut.
  ASSERT_EQ(cut.parse, S_OK);
  EXPECT_EQ(cut.gif.FrameCount(), 5u);
  // A single cut frame fails.
  GifBuilder one(4, 4);
  one.Frame(0, 0, 4, 4, [](int, int) { return 1; });
  std::vector<uint8_t> single = one.Finish();
  Loaded broken(std::vector<uint8_t>(single.begin(), single.end() - 4));
  EXPECT_EQ(broken.parse, QBIMG_E_RANGE);
}

TEST(GifCodecTest, BadFilesAreRefused) {
  Loaded notGif(std::vector<uint8_t>{'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(notGif.parse, QBIMG_E_UNKNOWN);
  // No colour table anywhere.
  GifBuilder b(4, 4, 0);
  b.Frame(0, 0, 4, 4, [](int, int) { return 0; });
  Loaded noTable(b.Finish());
  EXPECT_EQ(noTable.parse, QBIMG_E_BADDATA);
  // A frame reaching past 65535.
  std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                               0x2C, 0xFF, 0xFF, 0, 0, 4, 0, 4, 0, 0, 2, 0, 0x3B};
  // The frame starts at column 0xFFFF and is 4 wide, so its right edge would be 65539.
  Loaded wide(file);
  EXPECT_EQ(wide.parse, QBIMG_E_SIZE);
  // LZW data with an invalid code, and with a minimum code size above 12.
  std::vector<uint8_t> lzw = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                              0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0x07, 0, 0x3B};
  Loaded bad(lzw);
  // Parsing does not decode the pixel data, so a bad code surfaces only in Render. With a minimum
  // code size of 2, clear is 4, end is 5 and the first free code is 6, all read in 3 bits.
  ASSERT_EQ(bad.parse, S_OK);
  ImageBuffer out;
  EXPECT_EQ(bad.Render(0, &out), QBIMG_E_BADDATA);  // code 7 with next at 6
  // Byte 29 is the minimum code size and byte 31 the single data byte; the edits below rely on
  // this layout.
  lzw[29] = 13;
  Loaded big(lzw);
  ASSERT_EQ(big.parse, S_OK);
  EXPECT_EQ(big.Render(0, &out), QBIMG_E_BADDATA);
  // An overrunning string: 2 x 1 frame, codes 1, 6 (= next: "1 1"), "1 1 1" passes the end.
  std::vector<uint8_t> over = lzw;
  over[29] = 2;
  over[31] = 0x31;  // codes (3 bits): 1, 6
  Loaded run(over);
  ASSERT_EQ(run.parse, S_OK);
  // The codes themselves are valid here and only the pixel count is exceeded, hence a different
  // error from the two cases above.
  EXPECT_EQ(run.Render(0, &out), QBIMG_E_RANGE);
}

}  // namespace
