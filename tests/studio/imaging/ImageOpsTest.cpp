/*
 * Checks the in-place image operations: resizing, area and box reduction, 2:1 halving, grey
 * conversion, filling, alpha blending and 256-entry tables. Buffers come from Make, are given
 * known bytes, and are then changed through a pointer, so a test that needs the input again copies
 * the buffer first and relies on the copy having pixels of its own. Expected values are either
 * worked out by hand from a few pixels or produced by running the simpler reduction steps on such
 * a copy.
 */
#include "studio/imaging/ImageOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;

namespace {

// A failed allocation is recorded but does not stop the test, because a helper that returns a
// value cannot use the ASSERT macros. The pixels are undefined until the test writes them.
ImageBuffer Make(uint32_t w, uint32_t h, uint32_t format, uint32_t align = 4) {
  ImageBuffer b = imgtest::NewBuffer(w, h, format, align);
  EXPECT_NE(b.plane[0], nullptr);
  return b;
}

// Pixel bytes as a pattern of position: byte c of pixel (x, y) = (x * 7 + y * 13 + c * 29) & 255.
void Pattern(ImageBuffer& b) {
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < b.width; ++x)
      for (uint32_t c = 0; c < b.bytesPerPixel; ++c)
        b.MemoryRow(y)[x * b.bytesPerPixel + c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 29);
}

// Compares just width * bytesPerPixel bytes of each row, so two buffers with different strides or
// padding can still match. Format and flags are not compared.
bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.width != b.width || a.height != b.height || a.bytesPerPixel != b.bytesPerPixel) return false;
  for (uint32_t y = 0; y < a.height; ++y)
    if (std::memcmp(a.MemoryRow(y), b.MemoryRow(y), a.width * a.bytesPerPixel) != 0) return false;
  return true;
}

// Turns the sse flag off for the length of a scope and leaves the other detected flags as they
// were. The destructor drops the override, so keep the object in a block of its own when later
// code asks for the real flags.
class ScalarPath {
 public:
  ScalarPath() {
    CpuFeatureFlags f = GetCpuFeatures();
    f.sse = false;
    SetCpuFeaturesForTesting(&f);
  }
  ~ScalarPath() { SetCpuFeaturesForTesting(nullptr); }
};

// 640 / 320 and 480 / 240 are both exactly 2, so Resize has to match a single 2 x 2 box reduction
// byte for byte.
TEST(ImageResizeTest, IntegerRatioTakesOnlyTheBoxReduction) {
  ImageBuffer a = Make(640, 480, A8R8G8B8);
  Pattern(a);
  ImageBuffer b = a;
  ASSERT_EQ(ImageBuffer_Resize(&a, 320, 240), S_OK);
  ImageBuffer_ShrinkByFactor(&b, 2, 2);
  EXPECT_EQ(a.width, 320u);
  EXPECT_EQ(a.height, 240u);
  EXPECT_TRUE(SamePixels(a, b));
}

TEST(ImageResizeTest, OtherRatiosReduceByAreaFirst) {
  ImageBuffer a = Make(640, 480, R8G8B8);
  Pattern(a);
  ImageBuffer b = a;
  // 640 / 300 and 480 / 200 both lie between 2 and 3, so the whole factor is 2 on each axis. The
  // area step first brings the picture to twice the target, 600 x 400, and the 2 x 2 box step
  // finishes it.
  ASSERT_EQ(ImageBuffer_Resize(&a, 300, 200), S_OK);
  ImageBuffer_ReduceArea(&b, 600, 400);
  EXPECT_EQ(b.width, 600u);
  ImageBuffer_ShrinkByFactor(&b, 2, 2);
  EXPECT_TRUE(SamePixels(a, b));
  EXPECT_EQ(a.stride[0], 912);  // 900 rounded up to 16
}

TEST(ImageResizeTest, EnlargesOneAxisAndReducesTheOther) {
  ImageBuffer a = Make(1024, 300, X8R8G8B8);
  // With one flat colour a weighted average gives the colour back, so the check holds whichever
  // axis is handled first.
  uint32_t colour = 0xFF336699;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x) std::memcpy(a.MemoryRow(y) + 4 * x, &colour, 4);
  ASSERT_EQ(ImageBuffer_Resize(&a, 640, 480), S_OK);
  EXPECT_EQ(a.width, 640u);
  EXPECT_EQ(a.height, 480u);
  for (uint32_t y = 0; y < a.height; y += 37)
    for (uint32_t x = 0; x < a.width; x += 41) EXPECT_EQ(std::memcmp(a.MemoryRow(y) + 4 * x, &colour, 4), 0);
  // An unchanged plane pointer shows that the second call did not allocate a new block.
  uint8_t* pixels = a.plane[0];
  ASSERT_EQ(ImageBuffer_Resize(&a, 640, 480), S_OK);  // same size: untouched
  EXPECT_EQ(a.plane[0], pixels);
  EXPECT_EQ(ImageBuffer_Resize(&a, 0, 480), QBIMG_E_INVALID);
}

// The expected values fit a source position of x / 2 - 1, held at 0 from below: outputs 0 to 3
// read positions 0, 0, 0 and 0.5, giving 100, 100, 100 and 150. The rows of the second case follow
// the same rule, so row 3 is halfway between 10 and 30.
TEST(ImageResizeTest, EnlargementFormula) {
  ImageBuffer a = Make(2, 1, L8);
  a.MemoryRow(0)[0] = 100;
  a.MemoryRow(0)[1] = 200;
  ASSERT_EQ(ImageBuffer_Resize(&a, 4, 1), S_OK);
  const uint8_t expected[4] = {100, 100, 100, 150};
  EXPECT_EQ(std::memcmp(a.MemoryRow(0), expected, 4), 0);

  ImageBuffer c = Make(1, 2, A8R8G8B8);
  std::memset(c.MemoryRow(0), 10, 4);
  std::memset(c.MemoryRow(1), 30, 4);
  ASSERT_EQ(ImageBuffer_Resize(&c, 1, 4), S_OK);
  EXPECT_EQ(c.MemoryRow(0)[0], 10);
  EXPECT_EQ(c.MemoryRow(2)[0], 10);
  EXPECT_EQ(c.MemoryRow(3)[0], 20);

  // 4:2:2 width: the first pair is copied whole.
  ImageBuffer y = Make(2, 1, YUY2, 2);
  // YUY2 stores Y0 U Y1 V, so the two luma values are 50 and 70 and the shared chroma is 60 and
  // 80.
  const uint8_t pair[4] = {50, 60, 70, 80};
  std::memcpy(y.MemoryRow(0), pair, 4);
  ASSERT_EQ(ImageBuffer_Resize(&y, 4, 1), S_OK);
  EXPECT_EQ(std::memcmp(y.MemoryRow(0), pair, 4), 0);
  EXPECT_EQ(y.MemoryRow(0)[4], 50);  // pixel 2: p = 65536, s[0]
  EXPECT_EQ(y.MemoryRow(0)[6], 60);  // pixel 3: halfway between 50 and 70
}

// Two neighbouring pixels share one chroma pair, so an odd width cannot be stored. The requested 5
// becomes 4, while 8 / 3 gives 2, which is even already.
TEST(ImageReduceTest, Packed422WidthIsMadeEven) {
  ImageBuffer y = Make(8, 2, YUY2, 2);
  Pattern(y);
  ImageBuffer_ReduceArea(&y, 5, 2);
  EXPECT_EQ(y.width, 4u);
  ImageBuffer w = Make(8, 2, UYVY, 2);
  ImageBuffer_ShrinkByFactor(&w, 3, 1);
  EXPECT_EQ(w.width, 2u);
}

TEST(ImageReduceTest, AreaAveragesByWeight) {
  // 3 -> 2: output 0 = (256 a + 128 b) / 384, output 1 = (128 b + 256 c) / 384.
  ImageBuffer a = Make(3, 1, L8);
  a.MemoryRow(0)[0] = 0;
  a.MemoryRow(0)[1] = 90;
  a.MemoryRow(0)[2] = 180;
  ImageBuffer_ReduceArea(&a, 2, 1);
  ASSERT_EQ(a.width, 2u);
  // (128 * 90) / 384 = 30 and (128 * 90 + 256 * 180) / 384 = 150.
  EXPECT_EQ(a.MemoryRow(0)[0], 30);
  EXPECT_EQ(a.MemoryRow(0)[1], 150);
  ImageBuffer_ReduceArea(&a, 3, 1);  // a larger size changes nothing
  EXPECT_EQ(a.width, 2u);
}

TEST(ImageReduceTest, ShrinkRoundsToNearest) {
  ImageBuffer a = Make(3, 1, L8);
  a.MemoryRow(0)[0] = 1;
  a.MemoryRow(0)[1] = 1;
  a.MemoryRow(0)[2] = 2;
  ImageBuffer_ShrinkByFactor(&a, 3, 1);
  // g = 21845; (21845 * 4 + 32768) >> 16 = 1
  EXPECT_EQ(a.MemoryRow(0)[0], 1);
  ImageBuffer_ShrinkByFactor(&a, 0, 1);  // refused
  EXPECT_EQ(a.width, 1u);
}

TEST(ImageHalveTest, ScalarAndVectorRoundDifferently) {
  ImageBuffer a = Make(8, 2, A8R8G8B8);
  // Sets the four bytes of every even pixel in the top row to 1, so each 2 x 2 block holds one
  // pixel of ones and three of zeros.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 32; ++x) a.MemoryRow(y)[x] = static_cast<uint8_t>(y == 0 && x % 8 < 4 ? 1 : 0);
  ImageBuffer vector = a, scalar = a;
  ImageBuffer_HalveBoth(&vector);
  {
    ScalarPath path;
    ImageBuffer_HalveBoth(&scalar);
  }
  ASSERT_EQ(vector.width, 4u);
  ASSERT_EQ(vector.height, 1u);
  // One of four bytes is 1: truncating average 0, rounding-up average 1.
  EXPECT_EQ(scalar.MemoryRow(0)[0], 0);
  // The scalar scope has ended here, so this reads the real flags. Without sse both copies took
  // the scalar path and the vector value does not apply. Averaging in pairs with rounding up gives
  // (1 + 0 + 1) >> 1 = 1 at both steps.
  if (GetCpuFeatures().sse) {
    EXPECT_EQ(vector.MemoryRow(0)[0], 1);
  }
}

TEST(ImageHalveTest, FormatsAndStrides) {
  ImageBuffer g = Make(5, 4, L8, 1);
  Pattern(g);
  // Taken before the call because the halving overwrites the buffer. The pattern gives 0, 7, 13
  // and 20, so the result is 40 >> 2 = 10. The fifth column has no partner and is dropped.
  const uint8_t first = static_cast<uint8_t>((g.MemoryRow(0)[0] + g.MemoryRow(0)[1] + g.MemoryRow(1)[0] + g.MemoryRow(1)[1]) >> 2);
  ImageBuffer_HalveBoth(&g);
  EXPECT_EQ(g.width, 2u);
  EXPECT_EQ(g.height, 2u);
  EXPECT_EQ(g.MemoryRow(0)[0], first);

  ImageBuffer h = Make(6, 4, R8G8B8, 32);
  ImageBuffer_HalveHeight(&h);
  // Halving the height packs the rows to 6 * 3 = 18 bytes, while halving the width below rounds 3
  // * 3 = 9 up to 16. Neither keeps the 32-byte alignment the buffer was made with.
  EXPECT_EQ(h.stride[0], 18);
  ImageBuffer w = Make(6, 4, R8G8B8, 32);
  ImageBuffer_HalveWidth(&w);
  EXPECT_EQ(w.width, 3u);
  EXPECT_EQ(w.stride[0], 16);

  ImageBuffer yuy = Make(8, 2, YUY2, 2);
  const uint8_t row0[16] = {10, 100, 20, 200, 30, 110, 40, 210, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t row1[16] = {14, 104, 24, 204, 34, 114, 44, 214, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(yuy.MemoryRow(0), row0, 16);
  std::memcpy(yuy.MemoryRow(1), row1, 16);
  ImageBuffer_HalveBoth(&yuy);
  ASSERT_EQ(yuy.width, 4u);
  // Luma is averaged over neighbouring pixels and chroma over neighbouring pairs: (10 + 20 + 14 +
  // 24) / 4 = 17 and (100 + 110 + 104 + 114) / 4 = 107. The averages come out whole, so the
  // rounding of the path taken does not matter.
  const uint8_t expect[4] = {17, 107, 37, 207};
  EXPECT_EQ(std::memcmp(yuy.MemoryRow(0), expect, 4), 0);

  ImageBuffer abgr = Make(4, 4, A8B8G8R8);  // not a format of the 2:1 halving
  ImageBuffer_HalveBoth(&abgr);
  EXPECT_EQ(abgr.width, 4u);
}

TEST(ImagePixelTest, GreyConversion) {
  ImageBuffer a = Make(3, 2, X8R8G8B8);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      uint8_t* p = a.MemoryRow(y) + 4 * x;
      // The plain mean is 181 / 3 = 60, whereas the usual luma weights would give about 66. The
      // fourth byte must not enter the sum.
      p[0] = 30, p[1] = 60, p[2] = 91, p[3] = 7;
    }
  ImageBuffer_ToL8InPlace(&a);
  EXPECT_EQ(a.format, L8);
  EXPECT_EQ(a.stride[0], 3);
  EXPECT_EQ(a.MemoryRow(1)[2], 60);
  ImageBuffer u = Make(2, 1, UYVY, 2);
  const uint8_t px[4] = {1, 2, 3, 4};
  std::memcpy(u.MemoryRow(0), px, 4);
  ImageBuffer_ToL8InPlace(&u);
  // UYVY keeps luma in the odd bytes, so grey is a copy of bytes 1 and 3.
  EXPECT_EQ(u.MemoryRow(0)[0], 2);
  EXPECT_EQ(u.MemoryRow(0)[1], 4);
}

TEST(ImagePixelTest, ClearAndFill) {
  ImageBuffer y = Make(3, 2, YUY2, 2);
  ImageBuffer_Clear(&y);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t x = 0; x < 3; ++x) {
      // Black in video range is luma 16 with neutral chroma 128. The width of 3 also covers a last
      // pixel that has no partner.
      EXPECT_EQ(y.MemoryRow(r)[2 * x], 16);
      EXPECT_EQ(y.MemoryRow(r)[2 * x + 1], 128);
    }
  ImageBuffer a = Make(2, 2, A8R8G8B8);
  ImageBuffer_Clear(&a);
  uint32_t v;
  std::memcpy(&v, a.MemoryRow(1) + 4, 4);
  EXPECT_EQ(v, 0xFF000000u);

  ImageBuffer_FillArgb(&y, 0xFFFFFFFF);
  EXPECT_EQ(y.MemoryRow(1)[0], 233);  // the vector encoder's white
  EXPECT_EQ(y.MemoryRow(1)[4], 233);
  ImageBuffer r = Make(2, 1, R5G6B5);
  ImageBuffer_FillArgb(&r, 0xFFFF0000);
  // Pure red fills the top five bits of the 16-bit pixel, stored low byte first. Bytes 2 and 3 are
  // the second pixel.
  EXPECT_EQ(r.MemoryRow(0)[2] | (r.MemoryRow(0)[3] << 8), 0xF800);

  ImageBuffer bottom = Make(4, 4, R8G8B8);
  // With this flag set, MemoryRow(3) is the top row of the picture, so the clipped rectangle must
  // land there and leave MemoryRow(2) alone.
  bottom.flags |= ImageBuffer::kBottomUp;
  std::memset(bottom.plane[0], 0, bottom.stride[0] * 4);
  ImageBuffer_FillRect(&bottom, -3, -3, 2, 1, 0x00112233);  // clipped to (0, 0)-(2, 1)
  EXPECT_EQ(bottom.MemoryRow(3)[0], 0x33);
  EXPECT_EQ(bottom.MemoryRow(3)[2], 0x11);
  EXPECT_EQ(bottom.MemoryRow(3)[6], 0);
  EXPECT_EQ(bottom.MemoryRow(2)[0], 0);
  ImageBuffer_FillRect(&bottom, 0, 0, 100000, 100000, 0x00445566);  // never past the block
  // Byte 9 starts the last pixel of the bottom picture row, so the oversized rectangle did reach
  // the far corner.
  EXPECT_EQ(bottom.MemoryRow(0)[9], 0x66);
}

TEST(ImageBlendTest, AlphaBlendClipsAndWeighs) {
  ImageBuffer src = Make(2, 2, A8R8G8B8);
  const uint8_t pixels[2][8] = {{200, 100, 50, 0, 200, 100, 50, 255}, {10, 20, 30, 128, 0, 0, 0, 0}};
  std::memcpy(src.MemoryRow(0), pixels[0], 8);
  std::memcpy(src.MemoryRow(1), pixels[1], 8);
  ImageBuffer dst = Make(2, 2, BGR8);
  std::memset(dst.plane[0], 0, dst.stride[0] * 2);
  // The huge width and height ask for as much as fits, leaving the clipping to both buffers'
  // sizes.
  ImageBuffer_AlphaBlend(&dst, &src, 0, 0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(dst.MemoryRow(0)[0], 0);    // alpha 0: unchanged
  EXPECT_EQ(dst.MemoryRow(0)[3], 50);   // alpha 255: red first
  EXPECT_EQ(dst.MemoryRow(0)[5], 200);
  EXPECT_EQ(dst.MemoryRow(1)[0], 30 * 128 / 255);

  ImageBuffer d2 = Make(3, 3, X8R8G8B8);
  // A fill of 9 makes any byte that the blend should not touch easy to spot.
  std::memset(d2.plane[0], 9, d2.stride[0] * 3);
  ImageBuffer_AlphaBlend(&d2, &src, 0, 0, 0, 2, 2, 2);  // source starts below its last row
  EXPECT_EQ(d2.MemoryRow(0)[0], 9);
  ImageBuffer_AlphaBlend(&d2, &src, -1, 2, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  // dx -1 moves the source to x 1: its opaque pixel lands at (0, 2).
  EXPECT_EQ(d2.MemoryRow(2)[0], 200);
  EXPECT_EQ(d2.MemoryRow(2)[3], 9);  // fourth byte untouched
  EXPECT_EQ(d2.MemoryRow(2)[4], 9);
}

TEST(ImageLutTest, Tables) {
  uint8_t t[256];
  Lut256_Identity(t);
  EXPECT_EQ(t[77], 77);
  Lut256_Invert(t);
  EXPECT_EQ(t[77], 178);
  // The table still holds the inversion here, with t[0] at 255, yet the result is 63, so the old
  // contents are replaced. Four levels make bands of 64 entries, each mapped to its upper end: 63,
  // 127, 191 and 255.
  Lut256_Posterize(4, t);
  EXPECT_EQ(t[0], 63);
  EXPECT_EQ(t[63], 63);
  EXPECT_EQ(t[64], 127);
  EXPECT_EQ(t[191], 191);
  EXPECT_EQ(t[255], 255);
  Lut256_Posterize(2, t);
  EXPECT_EQ(t[127], 127);
  EXPECT_EQ(t[128], 255);
}

TEST(ImageResizeTest, ScaleBilinear) {
  ImageBuffer a = Make(2, 1, L8);
  a.MemoryRow(0)[0] = 0;
  a.MemoryRow(0)[1] = 200;
  ASSERT_EQ(ImageBuffer_ScaleBilinear(&a, 4, 2), S_OK);
  EXPECT_EQ(a.width, 4u);
  EXPECT_EQ(a.height, 2u);
  // Pixel centres are aligned here, unlike in Resize: the source positions -0.25, 0.25, 0.75 and
  // 1.25, held within 0 to 1, give 0, 50, 150 and 200.
  const uint8_t expected[4] = {0, 50, 150, 200};
  EXPECT_EQ(std::memcmp(a.MemoryRow(1), expected, 4), 0);
}

}  // namespace
