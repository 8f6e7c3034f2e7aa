// Gamma, colour bars and the 4:2:2 YCbCr conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

namespace {

TEST(BitmapVideo, GammaOneKeepsColoursAndGammaTwoFollowsThePower) {
  CGBitmap* b = CGBitmap::Create(16, 16, 32, "g");
  // Pixel i holds i in red and blue and 255 - i in green, so the 256 pixels cover every level of
  // each channel.
  for (int i = 0; i < 256; ++i) b->SetPixel(i % 16, i / 16, 0x40000000u | i << 16 | (255 - i) << 8 | i);
  CGBitmap* same = b->Clone();
  same->ApplyGamma(0, 0, 16, 16, 1.0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(same->GetPixel(i % 16, i / 16), b->GetPixel(i % 16, i / 16));
  // Only the block changes, alpha never; a block reaching outside is clipped.
  b->ApplyGamma(-4, -4, 12, 12, 2.0);
  // The 12 x 12 block from (-4, -4) leaves columns and rows 0 to 7. Gamma 2 means the power 1/2,
  // rounded down: level 64, at (0, 4), becomes floor(127.7) = 127. Pixels outside keep their
  // level.
  for (int i = 0; i < 256; ++i) {
    const int x = i % 16, y = i / 16;
    const uint32_t p = b->GetPixel(x, y);
    const bool in = x < 8 && y < 8;
    const int e = in ? static_cast<int>(std::floor(255 * std::pow(i / 255.0, 0.5))) : i;
    EXPECT_EQ(static_cast<int>(p & 0xFF), e) << i;
    EXPECT_EQ(p >> 24, 0x40u);
  }
  same->Delete();
  b->Delete();
}

TEST(BitmapVideo, ColourBarsLayOutTheirBands) {
  CGBitmap* b = CGBitmap::Create(720, 486, 32, "bars");
  b->DrawColourBars();
  // Seven cells of 103 would take 721 pixels, so the last one is a pixel short of the others.
  const int g = 720 / 7 + 1;  // 103
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(g, 10), 0xFFBFBF00u);
  EXPECT_EQ(b->GetPixel(6 * g + 1, 10), 0xFF0000BFu);
  // 0.6666 x 486 + 1 is 324.97, cut to 324: the upper band ends on row 323 and the middle one
  // starts on row 324.
  const int top = static_cast<int>(0.6666 * 486 + 1);
  EXPECT_EQ(b->GetPixel(0, top - 1), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(0, top), 0xFF0000BFu);
  EXPECT_EQ(b->GetPixel(g, top), 0u);  // black between the middle cells
  EXPECT_EQ(b->GetPixel(2 * g, top), 0xFFBF00BFu);
  // The product falls just short of 125 and truncates to 124, so the cells of the lowest band
  // start at multiples of 124.
  const int c = static_cast<int>(0.173611 * 720);
  EXPECT_EQ(b->GetPixel(0, 485), 0xFF083E59u);
  EXPECT_EQ(b->GetPixel(c, 485), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(2 * c, 485), 0xFF3A007Eu);
  EXPECT_EQ(b->GetPixel(5 * c, 485), 0xFF000000u);
  b->Delete();
}

TEST(BitmapVideo, YcbcrConversionsMatchBt601StudioRange) {
  // The 75 % bars in BT.601 studio range: RGB and (Y, Cb, Cr).
  struct Case { uint8_t r, g, b, y, cb, cr; };
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},     {191, 191, 0, 162, 44, 142},
                        {0, 191, 191, 131, 156, 44},     {0, 191, 0, 112, 72, 58},    {191, 0, 191, 84, 184, 198},
                        {191, 0, 0, 65, 100, 212},       {0, 0, 191, 35, 212, 114}};
  const int n = static_cast<int>(std::size(cases));
  // Each colour fills two neighbouring pixels, because in 4:2:2 a pair shares one Cb and one Cr.
  // Different colours within a pair would mix their chroma and miss the table's values.
  CGBitmap* src = CGBitmap::Create(2 * n, 1, 32, "rgb");
  for (int i = 0; i < n; ++i) {
    const uint32_t p = 0xFF000000u | cases[i].r << 16 | cases[i].g << 8 | cases[i].b;
    src->SetPixel(2 * i, 0, p);
    src->SetPixel(2 * i + 1, 0, p);
  }
  // Four bytes hold two pixels in the order Cb, Y, Cr, Y, so 2n pixels need 4n bytes a row.
  std::vector<uint8_t> yuv(4 * n, 0);
  ASSERT_EQ(src->RgbToYuv(0, 0, 2 * n, 1, yuv.data(), 2 * n, 1, 4 * n, 0, 0), 1);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(yuv[4 * i + 1], cases[i].y, 1) << i;
    EXPECT_EQ(yuv[4 * i + 3], yuv[4 * i + 1]);
    EXPECT_NEAR(yuv[4 * i + 0], cases[i].cb, 1) << i;
    EXPECT_NEAR(yuv[4 * i + 2], cases[i].cr, 1) << i;
  }
  std::vector<uint32_t> back(2 * n, 0);
  CGBitmap::YuvRowsToRgb(yuv.data(), back.data(), 2 * n, 1, 4 * n, 2 * n);
  for (int i = 0; i < 2 * n; ++i) {
    const uint32_t e = src->GetPixel(i, 0), p = back[i];
    EXPECT_EQ(p >> 24, 0xFFu);
    // Steps through blue, green and red. The tolerance of 3 leaves room for rounding to bytes in
    // both directions.
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(static_cast<int>(p >> s & 0xFF), static_cast<int>(e >> s & 0xFF), 3) << i;
  }
  // Out-of-range values are limited; Y below 16 counts as 16.
  const uint8_t extreme[4] = {255, 0, 255, 255};
  uint32_t two[2];
  // Both pixels share Cb and Cr of 255. With the lowest Y green would go below 0, and with Y at
  // 255 red and blue would pass 255, so both limits are exercised.
  CGBitmap::YuvRowsToRgb(extreme, two, 2, 1, 4, 2);
  EXPECT_EQ(two[0] >> 24, 0xFFu);
  EXPECT_EQ(two[0] & 0xFF00u, 0u);  // green floors at 0
  EXPECT_EQ(two[1] & 0x00FF00FFu, 0x00FF00FFu);
  // A copy outside the target writes nothing.
  EXPECT_EQ(src->RgbToYuv(0, 0, 4, 1, yuv.data(), 2 * n, 1, 4 * n, 2 * n, 0), 0);
  src->Delete();
}

}  // namespace
