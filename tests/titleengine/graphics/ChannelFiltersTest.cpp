// Alpha filters of work channels against their arithmetic: kernel taps, the
// fixed-point convolution, window maximum and minimum with zero padding, levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "titleengine/graphics/ChannelFilters.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

class ChannelFilters : public ::testing::Test {
 protected:
  void SetUp() override { Chan_Init(); }
  void TearDown() override { Chan_Shutdown(); }
  // The colour bytes get fixed values other than zero, so a test can tell whether a filter copied
  // or cleared them.
  int32_t Make(int32_t w, int32_t h, const std::vector<uint8_t>& alpha) {
    int32_t n = -1;
    EXPECT_EQ(Chan_Alloc(w, h, 0, &n, 0, "test"), 1);
    const WorkChannel* c = Chan_Get(n);
    for (int32_t i = 0; i < w * h; ++i) {
      c->pixels[i * 4] = 11;
      c->pixels[i * 4 + 1] = 22;
      c->pixels[i * 4 + 2] = 33;
      c->pixels[i * 4 + 3] = alpha[static_cast<size_t>(i)];
    }
    return n;
  }
  static int A(int32_t n, int32_t x, int32_t y) {
    const WorkChannel* c = Chan_Get(n);
    return c->pixels[(static_cast<int64_t>(y) * c->width + x) * 4 + 3];
  }
};

// The seed is passed by value, so equal arguments give equal data. The bytes are taken from the
// upper part of the state, where the generator repeats least.
std::vector<uint8_t> Noise(int32_t count, uint32_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 23);
  }
  return v;
}

TEST_F(ChannelFilters, KernelsHaveTheirTaps) {
  int32_t taps[32] = {}, count = 0;
  ASSERT_EQ(Filter_GaussianKernel(5.0f, 0.7f, taps, &count), 1);
  ASSERT_EQ(count, 9);
  const int32_t expected[9] = {3, 6, 11, 14, 16, 14, 11, 6, 3};
  EXPECT_TRUE(std::equal(taps, taps + 9, expected));
  // The count would exceed the 32 entries of the array, so the kernel is refused.
  EXPECT_EQ(Filter_GaussianKernel(16.5f, 3.0f, taps, &count), 0);  // 33 taps
  int32_t tri[7] = {};
  ASSERT_EQ(Filter_TriangleKernel(tri, 7), 1);
  float acc = 0;
  for (int i = 0; i <= 3; ++i) {
    // The slope is summed in float and truncated at each tap: 10.67 gives 10, 21.33 gives 21, and
    // the centre reaches 42. The second half mirrors the first.
    acc += 32.0f / 3;
    EXPECT_EQ(tri[i], static_cast<int32_t>(acc));
    EXPECT_EQ(tri[6 - i], tri[i]);
  }
  EXPECT_EQ(Filter_TriangleKernel(tri, 1), 0);
  // The largest kernel therefore has 31 taps; the convolution refuses 32 in the same way.
  EXPECT_EQ(Filter_SetKernel(taps, 32), 0);
}

// The fixed-point convolution as its two passes compute it.
std::vector<int> Reference(const std::vector<uint8_t>& src, int w, int h, const std::vector<int32_t>& v, int strength) {
  const int n = static_cast<int>(v.size());
  double sum = 0;
  for (int t : v) sum += t;
  auto table = [&](double scale) {
    std::vector<std::vector<int64_t>> e(256, std::vector<int64_t>(16));
    for (int i = 0; i <= n / 2; ++i) {
      // The factor 65408 is 255.5 * 256; the spare half keeps truncation from pulling full white
      // below 255. With taps 1, 2, 1 a value of 255 adds 16351 + 32703 + 16351 = 65405, and
      // shifting by 8 gives 255.
      const int64_t step = static_cast<int64_t>(v[i] * 65408.0 / sum * scale * 65536.0 / 255.0);
      for (int j = 0; j < 256; ++j) e[j][i] = (j * step) >> 16;
    }
    return e;
  };
  // The strength enters the vertical table only, so it is applied once and not squared.
  const auto th = table(1.0), tv = table(strength / 255.0);
  const int cw = w + n - 1, ch = h + n - 1;
  std::vector<int> hz(static_cast<size_t>(cw * h)), out(static_cast<size_t>(cw * ch));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < cw; ++x) {
      int64_t s = 0;
      for (int q = 0; q < n; ++q)
        if (x - q >= 0 && x - q < w) s += th[src[y * w + x - q]][std::min(q, n - 1 - q)];
      hz[y * cw + x] = static_cast<int>((s >> 8) & 255);
    }
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      int64_t s = 0;
      for (int q = 0; q < n; ++q)
        if (y - q >= 0 && y - q < h) s += tv[hz[(y - q) * cw + x]][std::min(q, n - 1 - q)];
      out[y * cw + x] = static_cast<int>((s >> 8) & 255);
    }
  return out;
}

TEST_F(ChannelFilters, ConvolutionFollowsItsFixedPointPasses) {
  const std::vector<int32_t> gauss = {3, 6, 11, 14, 16, 14, 11, 6, 3};
  const int w = 23, h = 17;
  const std::vector<uint8_t> src = Noise(w * h, 5);
  struct Case { std::vector<int32_t> taps; int strength; };
  for (const Case& c : {Case{gauss, 255}, Case{gauss, 100}, Case{{1, 2, 1}, 255}, Case{{0, 10, 0}, 255},
                        Case{{5}, 255}}) {
    const int32_t in = Make(w, h, src);
    int32_t out = -1;
    const int n = static_cast<int>(c.taps.size());
    ASSERT_EQ(Filter_ConvolveChannel(in, &out, c.taps.data(), n, c.strength), 1);
    const WorkChannel* r = Chan_Get(out);
    ASSERT_EQ(r->width, w + 2 * n - 2);
    ASSERT_EQ(r->height, h + 2 * n - 2);
    const std::vector<int> ref = Reference(src, w, h, c.taps, c.strength);
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x) {
        // The channel is larger than the area the passes can reach. For nine taps it is 39 x 33,
        // while only 31 x 25 can hold values; the rest must be zero.
        const bool inside = x < w + n - 1 && y < h + n - 1;
        ASSERT_EQ(A(out, x, y), inside ? ref[y * (w + n - 1) + x] : 0) << x << "," << y << " n " << n;
        // The source had 11 in this byte, so a zero shows that colour is not carried over.
        ASSERT_EQ(r->pixels[(y * r->width + x) * 4], 0);
      }
    // A single-tap kernel (one weight above half the sum) passes the alpha through, near enough.
    if (n == 1) {
      for (int y = 0; y < h; ++y) EXPECT_NEAR(A(out, 3, y), src[y * w + 3], 1);
    }
    Chan_Free(out);
    Chan_Free(in);
  }
  // Opaque everywhere: 255 in the middle, falling over the margins.
  const int32_t in = Make(30, 30, std::vector<uint8_t>(900, 255));
  int32_t out = -1;
  ASSERT_EQ(Filter_ConvolveChannel(in, &out, gauss.data(), 9, 255), 1);
  // Column 19 adds source columns 11 to 19, all of them opaque, so the full kernel weight is
  // reached.
  EXPECT_EQ(A(out, 19, 19), 255);
  // Column x has only x + 1 taps over the source, so the left margin rises steadily up to column
  // 8.
  for (int x = 1; x < 8; ++x) EXPECT_LE(A(out, x - 1, 19), A(out, x, 19));
  EXPECT_LT(A(out, 0, 19), 255);
  int32_t copy = -1;
  ASSERT_EQ(Filter_ConvolveChannel(in, &copy, gauss.data(), 0, 255), 1);
  // The size rule also holds for zero taps: 30 + 2 * 0 - 2 = 28.
  EXPECT_EQ(Chan_Get(copy)->width, 28);
  // Starting from 7 shows that the refusal itself writes the -1.
  int32_t none = 7;
  EXPECT_EQ(Filter_ConvolveChannel(in, &none, gauss.data(), 32, 255), 0);
  EXPECT_EQ(none, -1);
  EXPECT_EQ(Filter_ConvolveChannel(999, &none, gauss.data(), 9, 255), 0);
}

// The window is a square of 2r + 1 pixels. Because outside pixels count as 0, erosion clears a
// border r pixels wide, while dilation is not affected by them; radius 0 changes nothing.
TEST_F(ChannelFilters, DilateAndErodeTakeTheWindowWithZeroPadding) {
  const int w = 19, h = 13;
  const std::vector<uint8_t> src = Noise(w * h, 9);
  for (int r : {0, 1, 3}) {
    for (bool dilate : {true, false}) {
      const int32_t c = Make(w, h, src);
      (dilate ? Filter_DilateAlpha : Filter_ErodeAlpha)(c, r);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The start values 0 and 255 are neutral for maximum and minimum, so the first pixel in
          // the window replaces them.
          int v = r == 0 ? src[y * w + x] : (dilate ? 0 : 255);
          for (int dy = -r; dy <= r && r > 0; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
              const int sx = x + dx, sy = y + dy;
              const int p = sx < 0 || sy < 0 || sx >= w || sy >= h ? 0 : src[sy * w + sx];
              v = dilate ? std::max(v, p) : std::min(v, p);
            }
          ASSERT_EQ(A(c, x, y), v) << r << dilate;
        }
      Chan_Free(c);
    }
  }
}

TEST_F(ChannelFilters, LevelsInvertAndScale) {
  std::vector<uint8_t> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
  int32_t c = Make(16, 16, ramp);
  // The input range comes first, then the output range; giving the output reversed inverts the
  // alpha.
  Filter_LevelsAlpha(c, 0, 255, 255, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(A(c, i % 16, i / 16), 255 - i);
  Filter_InvertAlpha(c);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(A(c, i % 16, i / 16), i);
  Filter_LevelsAlpha(c, 100, 100, 10, 200);  // a hard step
  // With equal input limits there is no slope to divide by. The limit itself still belongs to the
  // low side.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(A(c, i % 16, i / 16), i <= 100 ? 10 : 200);
  Chan_Free(c);

  c = Make(16, 16, ramp);
  Filter_LevelsAlpha(c, 50, 150, 0, 255);
  float v = 0;
  // One input level is worth 2.55, rounded to nearest: 51 gives 3 and 52 gives 5. The sum is kept
  // in float because repeated addition rounds differently from a multiplication.
  for (int i = 50; i < 150; ++i, v += 2.55f) ASSERT_EQ(A(c, i % 16, i / 16), static_cast<int>(std::floor(v + 0.5f)));
  EXPECT_EQ(A(c, 0, 0), 0);
  EXPECT_EQ(A(c, 15, 15), 255);
  Chan_Free(c);

  std::vector<uint8_t> narrow(64);
  for (int i = 0; i < 64; ++i) narrow[i] = static_cast<uint8_t>(60 + i);
  c = Make(8, 8, narrow);
  // The values span 60 to 123 and must be stretched to the full range.
  Filter_AutoLevelsAlpha(c);
  int32_t lo = 0, hi = 0;
  Filter_AlphaRange(c, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  Chan_Free(c);

  c = Make(4, 4, std::vector<uint8_t>(16, 255));
  // The second argument picks the rows: 0 changes row 0 and not row 1, 1 does the opposite, and 7
  // changes both. A factor of 1 still costs one level, so row 0 goes from 255 to 254 and then 253.
  // A negative factor acts as 0.
  Filter_ScaleAlpha(c, 0, 1.0);
  EXPECT_EQ(A(c, 0, 0), 254);
  EXPECT_EQ(A(c, 0, 1), 255);
  Filter_ScaleAlpha(c, 7, 3.5);  // clamped to 1
  EXPECT_EQ(A(c, 0, 1), 254);
  Filter_ScaleAlpha(c, 1, -2);
  EXPECT_EQ(A(c, 0, 1), 0);
  EXPECT_EQ(A(c, 0, 0), 253);
  Chan_Free(c);
}

// The first pixel has alpha 128: red becomes 255 * 128 >> 8 = 127, blue 128 - 64 = 64, and the
// alphas 128 and 200 end at 255. Alpha 0 leaves the destination alone. Alpha 255 replaces it,
// since the shifted product alone would turn 255 over 0 into 254.
TEST(ChannelRows, AlphaOverRow) {
  const uint32_t source[3] = {0x80FF0000u, 0x00123456u, 0xFF010203u};
  uint32_t destination[3] = {0xC8000080u, 0x11111111u, 0x22222222u};
  Filter_AlphaOverRow(source, destination, 3);
  EXPECT_EQ(destination[0] >> 24, 255u);
  EXPECT_EQ((destination[0] >> 16) & 0xFF, static_cast<uint32_t>(0 + ((255 * 128) >> 8)));
  EXPECT_EQ(destination[0] & 0xFF, static_cast<uint32_t>(128 + (((0 - 128) * 128) >> 8)));
  EXPECT_EQ(destination[1], 0x11111111u);
  EXPECT_EQ(destination[2], 0xFF010203u);
}

}  // namespace
