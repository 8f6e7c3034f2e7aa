// The coverage blur against the separable product of its kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

namespace {

// Blurs small bitmaps and checks the alpha that comes out. A single lit pixel must spread into the
// kernel's product with itself, from 8-bit and 32-bit sources alike; a solid square then shows
// that strength scales the result, and that kernel lengths 0 and 33 yield a bitmap with the
// source's width and depth. The caller deletes each bitmap it is handed.
TEST(CoverageBlur, MatchesTheKernelProductAlignedWithTheSource) {
  const std::vector<int32_t> kernel = {1, 4, 6, 4, 1};
  const int n = 5;
  for (int bits : {8, 32}) {
    CGBitmap* src = CGBitmap::Create(6, 4, bits, "src");
    const int px = 2, py = 1;
    if (bits == 8) src->pixels[py * src->pitch + px] = 255;
    else src->SetPixel(px, py, 0xFF000000u);  // coverage is the alpha byte
    CGBitmap* out = nullptr;
    CGBitmap::BlurCoverage(src, &out, kernel.data(), n, 255);
    ASSERT_TRUE(out && out->pixels);
    EXPECT_EQ(out->width, 6 + 2 * n - 2);
    EXPECT_EQ(out->height, 4 + 2 * n - 2);
    EXPECT_EQ(out->bytesPerPixel, 4);
    int worst = 0;
    for (int y = 0; y < out->height; ++y)
      for (int x = 0; x < out->width; ++x) {
        // The tap centre of source pixel (px, py) lands on (px + n / 2, py + n / 2).
        const int kx = x - px, ky = y - py;
        // The weights sum to 16, hence the division by 16 * 16 = 256; the peak, at (4, 3), is 255
        // * 6 * 6 / 256, about 35.9.
        const double e = kx >= 0 && kx < n && ky >= 0 && ky < n ? 255.0 * kernel[kx] * kernel[ky] / 256 : 0;
        const uint32_t p = out->GetPixel(x, y);
        EXPECT_EQ(p & 0x00FFFFFFu, 0u);
        // Adding 0.999 before the cast rounds the error up, so a miss of 2.3 counts as 3 and
        // fails.
        worst = std::max(worst, static_cast<int>(std::fabs((p >> 24) - e) + 0.999));
      }
    EXPECT_LE(worst, 2) << bits;
    out->Delete();
    src->Delete();
  }
}

TEST(CoverageBlur, StrengthClonesAndLimits) {
  CGBitmap* src = CGBitmap::Create(5, 5, 8, "src");
  std::memset(src->pixels, 255, static_cast<size_t>(src->pitch) * 5);
  const int32_t box[3] = {1, 1, 1};
  CGBitmap* full = nullptr;
  CGBitmap* half = nullptr;
  CGBitmap::BlurCoverage(src, &full, box, 3, 255);
  CGBitmap::BlurCoverage(src, &half, box, 3, 128);
  ASSERT_TRUE(full && half);
  // Output (3, 3) is source (2, 2) shifted by 3 / 2 = 1; its 3 × 3 window lies wholly inside the
  // square, so no edge dims it.
  const int centre = static_cast<int>(full->GetPixel(3, 3) >> 24), halved = static_cast<int>(half->GetPixel(3, 3) >> 24);
  EXPECT_GE(centre, 252);
  EXPECT_NEAR(halved, centre * 128 / 255, 2);
  full->Delete();
  half->Delete();

  std::vector<int32_t> wide(33, 1);
  for (int32_t n : {0, 33}) {
    CGBitmap* same = nullptr;
    CGBitmap::BlurCoverage(src, &same, wide.data(), n, 255);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 5);
    EXPECT_EQ(same->bytesPerPixel, 1);
    same->Delete();
  }
  src->Delete();
}

}  // namespace
