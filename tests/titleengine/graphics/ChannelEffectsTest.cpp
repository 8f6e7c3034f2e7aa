// Alpha effects of work channels against their arithmetic: masked blends and
// colourising through the product a x b / 255, smoothing by truncated
// quarters and halves, bump lighting, the row cross-fade and the sub-pixel
// shift built on it, and the bevel's size, place and bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ui/DialogService.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelFilters.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// The product is truncated, not rounded: M(155, 200) is 31000 / 255 = 121.57, which gives 121.
int M(int a, int b) { return a * b / 255; }

// The low eight bits are dropped because they repeat after short periods in a generator of this
// kind. Fixed seeds give the same pixels on every run.
uint32_t Lcg(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 8;
}

// Tests hold channels by number and look up the record through Chan_Get. A pixel is four bytes
// with alpha in the last one, and rows follow each other without padding.
class ChannelEffects : public ::testing::Test {
 protected:
  void SetUp() override { Chan_Init(); }
  void TearDown() override { Chan_Shutdown(); }
  // A channel of random pixels (every plane).
  int32_t Noise(int32_t w, int32_t h, uint32_t seed) {
    int32_t n = -1;
    EXPECT_EQ(Chan_Alloc(w, h, 0, &n, 0, "test"), 1);
    const WorkChannel* c = Chan_Get(n);
    // The size counts bytes, not pixels, so this loop fills the colour planes as well as alpha.
    for (int64_t i = 0; i < c->size; ++i) c->pixels[i] = static_cast<uint8_t>(Lcg(&seed));
    return n;
  }
  // Writes only the fourth byte of each pixel; the vector must hold at least w * h values in row
  // order.
  int32_t Alpha(int32_t w, int32_t h, const std::vector<uint8_t>& alpha) {
    int32_t n = -1;
    EXPECT_EQ(Chan_Alloc(w, h, 0, &n, 0, "test"), 1);
    const WorkChannel* c = Chan_Get(n);
    for (int32_t i = 0; i < w * h; ++i) c->pixels[i * 4 + 3] = alpha[static_cast<size_t>(i)];
    return n;
  }
  static std::vector<uint8_t> Bytes(int32_t n) {
    const WorkChannel* c = Chan_Get(n);
    return std::vector<uint8_t>(c->pixels, c->pixels + c->size);
  }
  // Copying the four bytes into an integer avoids alignment and aliasing trouble. On a
  // little-endian machine the alpha byte lands in the top eight bits, which is where A takes it
  // from.
  static uint32_t Pixel(int32_t n, int32_t x, int32_t y) {
    const WorkChannel* c = Chan_Get(n);
    uint32_t v;
    std::memcpy(&v, c->pixels + (static_cast<int64_t>(y) * c->width + x) * 4, 4);
    return v;
  }
  static int A(int32_t n, int32_t x, int32_t y) { return Pixel(n, x, y) >> 24; }
};

// Mode 1 weights the table value by the mask's alpha, mode 0 by 255 minus it, and mode 2 leaves
// the channel as it was. Both products are truncated separately, so blending 200 with 200 at
// weight 100 gives 78 + 121 = 199.
TEST_F(ChannelEffects, BlendsFollowTheMaskThroughTheProduct) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
  for (int mode : {0, 1, 2}) {
    const int32_t c = Noise(9, 7, 1), mask = Noise(9, 7, 2);
    // Masks of exactly 0 and 255 in some places.
    const WorkChannel* m = Chan_Get(mask);
    // Bytes 3 and 7 are the alphas of the first two pixels, so both ends of the weight range are
    // met whatever the noise holds.
    m->pixels[3] = 0;
    m->pixels[7] = 255;
    const std::vector<uint8_t> before = Bytes(c), g = Bytes(mask);
    Filter_BlendLut(c, mask, mode, table);
    const std::vector<uint8_t> after = Bytes(c);
    for (size_t i = 0; i < before.size(); ++i) {
      int expected = before[i];
      // Only alpha may change; the three colour bytes of each pixel are expected back untouched.
      if (i % 4 == 3) {
        const int w = mode == 1 ? g[i] : mode == 0 ? 255 - g[i] : 0;
        if (w) expected = M(w, table[before[i]]) + M(255 - w, before[i]);
      }
      ASSERT_EQ(after[i], expected) << "mode " << mode << " byte " << i;
    }
    Chan_FreeAll();
    Chan_Init();
  }
  // The constant form: value 0 in mode 1 scales by (255 - mask) / 255.
  const int32_t c = Alpha(2, 1, {200, 200}), mask = Alpha(2, 1, {0, 100});
  // With a mask of 0 the alpha stays 200. With 100 the new value adds nothing and the old one
  // keeps M(155, 200) = 121.
  Filter_BlendConstant(c, mask, 1, 0);
  EXPECT_EQ(A(c, 0, 0), 200);
  EXPECT_EQ(A(c, 1, 0), M(155, 200));
}

TEST_F(ChannelEffects, ColouriseDifferenceAndOffset) {
  const int32_t c = Noise(10, 8, 3), mask = Noise(6, 5, 4);
  const std::vector<uint8_t> before = Bytes(c), g = Bytes(mask);
  Filter_Colourise(c, 1, -2, 5, mask, 3, 200, 250);  // clipped on the left and at the bottom
  const std::vector<uint8_t> after = Bytes(c);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 10; ++x)
      for (int p = 0; p < 4; ++p) {
        const size_t i = static_cast<size_t>((y * 10 + x) * 4 + p);
        int expected = before[i];
        // The mask lies at (-2, 5), so columns 0 to 3 of the channel meet mask columns 2 to 5, and
        // rows 5 to 7 meet mask rows 0 to 2. No lower bound is needed for mx, which is at least 2.
        const int mx = x + 2, my = y - 5;
        if (p == 1 && mx < 6 && my >= 0 && my < 5) {
          const int gv = g[static_cast<size_t>((my * 6 + mx) * 4 + 3)];
          if (gv) {
            // The mask first scales the strength, then the result weights the colour. A mask of
            // 255 gives h = 200, and an old value of 100 becomes M(200, 250) + M(55, 100) = 196 +
            // 21 = 217.
            const int h = M(200, gv);
            expected = M(h, 250) + M(255 - h, before[i]);
          }
        }
        ASSERT_EQ(after[i], expected) << x << "," << y << " plane " << p;
      }

  const int32_t a = Alpha(3, 2, {0, 10, 200, 255, 7, 9}), b = Alpha(3, 2, {5, 250, 100, 0, 7, 20});
  // The result replaces the second channel. It is a true distance: 10 against 250 gives 240 and
  // does not wrap.
  Filter_AbsDifference(a, b);
  const int diff[6] = {5, 240, 100, 255, 0, 11};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(A(b, i % 3, i / 3), diff[i]);

  const int32_t o = Noise(7, 6, 5);
  const std::vector<uint8_t> original = Bytes(o);
  const int32_t open = Chan_OpenCount();
  Filter_OffsetChannel(o, 2, -1);
  // The channel is shifted under its own number, and any working channel must be gone again.
  EXPECT_EQ(Chan_OpenCount(), open);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      uint32_t expected = 0;
      // The shift is (2, -1), so pixel (x, y) comes from (x - 2, y + 1). The two left columns and
      // the bottom row have no source and become zero in all planes.
      if (x >= 2 && y + 1 < 6) std::memcpy(&expected, &original[static_cast<size_t>(((y + 1) * 7 + x - 2) * 4)], 4);
      EXPECT_EQ(Pixel(o, x, y), expected) << x << "," << y;
    }
}

// Each term is truncated before the sum, so a run of 255 smooths to 63 + 127 + 63 = 253. The
// result is 28 columns wider than the source.
TEST_F(ChannelEffects, SmoothingAddsTruncatedQuartersAndHalves) {
  const int32_t c = Noise(9, 3, 6);
  int32_t r = -1;
  ASSERT_EQ(Filter_SmoothChannel(c, &r), 1);
  const WorkChannel* out = Chan_Get(r);
  ASSERT_EQ(out->width, 9 + 28);
  ASSERT_EQ(out->height, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < out->width; ++x) {
      const uint32_t got = Pixel(r, x, y);
      // Columns 0 and 1 stay empty even though source pixels exist there. Output and source
      // columns otherwise share their index.
      if (x < 2 || x > 10) {
        EXPECT_EQ(got, 0u) << x;
        continue;
      }
      for (int lane = 0; lane < 4; ++lane) {
        // Columns past the ninth read as zero. The left side needs no check because x - 1 is at
        // least 1 here.
        auto at = [&](int32_t sx) { return sx < 9 ? static_cast<int>(Pixel(c, sx, y) >> (8 * lane) & 0xFF) : 0; };
        const int expected = at(x - 1) / 4 + at(x) / 2 + at(x + 1) / 4;
        EXPECT_EQ(static_cast<int>(got >> (8 * lane) & 0xFF), expected) << x << "," << y << " lane " << lane;
      }
    }
  // An unknown channel number fails and also overwrites the result with -1, so an old number
  // cannot be used by mistake.
  EXPECT_EQ(Filter_SmoothChannel(777, &r), 0);
  EXPECT_EQ(r, -1);
}

// The lit value of one inner pixel from the light vector and the 3 x 3 gradients.
int Lit(const std::vector<uint8_t>& a, int w, int x, int y, int lx, int ly, int lz, int nz) {
  auto v = [&](int px, int py) { return static_cast<int>(a[static_cast<size_t>(py * w + px)]); };
  const int gx = v(x - 1, y - 1) + v(x - 1, y) + v(x - 1, y + 1) - v(x + 1, y - 1) - v(x + 1, y) - v(x + 1, y + 1);
  const int gy = v(x - 1, y + 1) + v(x, y + 1) + v(x + 1, y + 1) - v(x - 1, y - 1) - v(x, y - 1) - v(x + 1, y - 1);
  // Without a slope the quotient would reduce to lz anyway; returning it directly keeps
  // floating-point rounding out of flat areas.
  if (gx == 0 && gy == 0) return lz;
  const long long o = 1LL * gy * ly + 1LL * gx * lx + 1LL * nz * lz;
  // A negative product means the surface faces away from the light and gives 0. Other values are
  // truncated after the division by the normal's length.
  return o < 0 ? 0 : static_cast<int>(o / std::sqrt(double(gx) * gx + double(gy) * gy + double(nz) * nz));
}

TEST_F(ChannelEffects, LightingOfTheAlphaPlane) {
  // Elevation 31 at azimuth 315: L = (155, -155, 131), and nz = 1530 / 7.
  const int w = 12, h = 9;
  std::vector<uint8_t> alpha(static_cast<size_t>(w * h));
  uint32_t seed = 9;
  for (auto& b : alpha) b = static_cast<uint8_t>(Lcg(&seed));
  for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(4 * w + x)] = alpha[static_cast<size_t>(5 * w + x)] = 77;
  const int32_t c = Noise(w, h, 8);
  // The colour planes keep their noise, so the comparison of whole pixels below also shows that
  // the filter clears them.
  for (int i = 0; i < w * h; ++i) Chan_Get(c)->pixels[i * 4 + 3] = alpha[static_cast<size_t>(i)];
  int32_t flat = 0;
  Filter_LightAlpha(c, 7, 315.0f, 31.0f, &flat);
  EXPECT_EQ(flat, 131);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Border pixels lack a full 3 x 3 neighbourhood and take the flat value.
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const int expected = edge ? 131 : Lit(alpha, w, x, y, 155, -155, 131, 1530 / 7);
      EXPECT_EQ(Pixel(c, x, y), static_cast<uint32_t>(expected) << 24) << x << "," << y;
    }
  // A vertical step: the pixel with 255 on its left and 0 on its right.
  const int32_t step = Alpha(3, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0});
  // Here gx is 3 * 255 = 765, gy is 0 and nz is 218. The sum 765 * 155 + 218 * 131 = 147133 over a
  // length of about 795.46 is 184.97, truncated to 184.
  Filter_LightAlpha(step, 7, 315.0f, 31.0f, &flat);
  EXPECT_EQ(A(step, 1, 1), 184);
  // A depth below 1 counts as 1.
  const int32_t zero = Alpha(3, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0}), one = Alpha(3, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0});
  Filter_LightAlpha(zero, 0, 315.0f, 31.0f, &flat);
  Filter_LightAlpha(one, 1, 315.0f, 31.0f, &flat);
  EXPECT_EQ(Bytes(zero), Bytes(one));
}

TEST_F(ChannelEffects, CrossFadeOfRows) {
  const uint32_t first[4] = {0x80402010u, 0x00FFFFFFu, 0xFF000000u, 0x11223344u};
  const uint32_t second[4] = {0x80402010u, 0x40204060u, 0x00FFFFFFu, 0x55667788u};
  uint32_t out[8] = {};
  Filter_CrossFadeRow(first, second, out, 0.25f, 4, 1, 2);
  // At 0.25 the first row gets k = 191 and the second 64, out of 255.
  const int k = static_cast<int>(std::floor(0.75f * 255.0f));
  // Both products are shifted down separately, so two values of 255 would mix to 190 + 63 = 253.
  // This is why an equal pair has to be copied rather than mixed.
  auto mix = [k](uint32_t f, uint32_t s) {
    uint32_t v = 0;
    for (int sh = 0; sh < 32; sh += 8)
      v |= static_cast<uint32_t>(((f >> sh & 0xFF) * k >> 8) + ((s >> sh & 0xFF) * (255 - k) >> 8)) << sh;
    return v;
  };
  EXPECT_EQ(out[0], 0x80402010u);                          // an equal pair is copied
  EXPECT_EQ(out[2], mix(0x00204060u, 0x40204060u));        // alpha 0 takes the second's colour
  // The colour is not swapped when the second pixel is the transparent one: its white does enter
  // the mix, and the result is 0xBE3F3F3F.
  EXPECT_EQ(out[4], mix(0xFF000000u, 0x00FFFFFFu));
  EXPECT_EQ(out[6], mix(0x11223344u, 0x55667788u));
  EXPECT_EQ(out[1] | out[3] | out[5] | out[7], 0u);        // the destination step
}

TEST_F(ChannelEffects, SubpixelShiftOfARectangle) {
  const int32_t c = Noise(16, 12, 10);
  const std::vector<uint8_t> before = Bytes(c);
  // Expected pixels come from the row filter itself, which has its own test. What is checked here
  // is which two pixels are paired and with which fraction.
  auto crossFade = [](uint32_t f, uint32_t s, float t) {
    uint32_t out = 0;
    Filter_CrossFadeRow(&f, &s, &out, t, 1, 1, 1);
    return out;
  };
  int32_t r = -1;
  // No shift: a copy of the rectangle, the source untouched.
  ASSERT_EQ(Filter_SubpixelShift(c, 3, 2, 8, 6, 0.0f, 0.003f, &r), 1);
  EXPECT_EQ(Chan_Get(r)->width, 8);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(r, x, y), Pixel(c, x + 3, y + 2));
  EXPECT_EQ(Bytes(c), before);
  Chan_Free(r);

  // Horizontal only, even result rows (mask 2), the rectangle starting left of the source.
  ASSERT_EQ(Filter_SubpixelShift(c, -2, 1, 8, 5, 0.4f, 0.0f, &r, 2), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      const int sx = x - 2;
      // Result columns 0 and 1 lie left of the source. Column 7 is empty too, although the source
      // has a pixel to its right, because the partner must lie inside the rectangle.
      const uint32_t expected = (y % 2 == 0 && sx >= 0 && x < 7) ? crossFade(Pixel(c, sx, y + 1), Pixel(c, sx + 1, y + 1), 0.4f) : 0;
      EXPECT_EQ(Pixel(r, x, y), expected) << x << "," << y;
    }
  Chan_Free(r);

  // Vertical only at the bottom edge: rows without a row below stay empty.
  ASSERT_EQ(Filter_SubpixelShift(c, 10, 8, 6, 4, 0.0f, 0.7f, &r), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint32_t expected = y + 8 < 11 ? crossFade(Pixel(c, x + 10, y + 8), Pixel(c, x + 10, y + 9), 0.7f) : 0;
      EXPECT_EQ(Pixel(r, x, y), expected) << x << "," << y;
    }
  Chan_Free(r);

  // Both: across first, then down through the intermediate result, which is freed.
  const int32_t open = Chan_OpenCount();
  ASSERT_EQ(Filter_SubpixelShift(c, 2, 2, 6, 5, 0.5f, 0.25f, &r), 1);
  // Exactly one more channel may be open than before, namely the result.
  EXPECT_EQ(Chan_OpenCount(), open + 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint32_t upper = crossFade(Pixel(c, x + 2, y + 2), Pixel(c, x + 3, y + 2), 0.5f);
      const uint32_t lower = crossFade(Pixel(c, x + 2, y + 3), Pixel(c, x + 3, y + 3), 0.5f);
      EXPECT_EQ(Pixel(r, x, y), crossFade(upper, lower, 0.25f)) << x << "," << y;
    }
  // Row 4 is the last of the rectangle and has no intermediate row below to fade into.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(r, x, 4), 0u);
  EXPECT_EQ(Bytes(c), before);
  EXPECT_EQ(Filter_SubpixelShift(999, 0, 0, 4, 4, 0.5f, 0.5f, &r), 0);
  EXPECT_EQ(r, -1);
}

// The shape is a disc of radius 10 around (20, 15). The result has a margin of 32 pixels on each
// side, and dx and dy give its top left corner in source coordinates.
TEST_F(ChannelEffects, BevelLiesAroundTheShapeAndFreesItsChannels) {
  const int w = 40, h = 30;
  std::vector<uint8_t> disc(static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) disc[static_cast<size_t>(y * w + x)] = (x - 20) * (x - 20) + (y - 15) * (y - 15) <= 100 ? 255 : 0;
  const int32_t c = Alpha(w, h, disc);
  const int32_t open = Chan_OpenCount();
  int32_t r = -1, dx = 0, dy = 0;
  ASSERT_EQ(Filter_Bevel(c, &r, &dx, &dy), 1);
  EXPECT_EQ(dx, -32);
  EXPECT_EQ(dy, -32);
  EXPECT_EQ(Chan_OpenCount(), open + 1);  // only the result is left
  const WorkChannel* out = Chan_Get(r);
  ASSERT_EQ(out->width, w + 64);
  ASSERT_EQ(out->height, h + 64);
  // Shading only near the disc's edge, none far outside it, and only red and green.
  int shaded = 0;
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      const uint32_t p = Pixel(r, x, y);
      // Adding dx and dy turns a result position into a source position: (52, 47) maps to (20,
      // 15), the centre of the disc, at distance 0.
      const double distance = std::hypot(x + dx - 20, y + dy - 15);
      EXPECT_EQ(p & 0xFF0000FFu, 0u);
      if (distance > 10 + 12) {
        EXPECT_EQ(p, 0u) << x << "," << y;
      }
      if (p) ++shaded;
    }
  EXPECT_GT(shaded, 100);
  // With too few channels left the bevel gives no result and keeps none of its own.
  plvui::ScriptedDialogService dialogs;
  // Small fillers take the slots until three are free, which is fewer than the bevel needs.
  while (Chan_OpenCount() < kChanSlots - 3) {
    int32_t n = -1;
    ASSERT_EQ(Chan_Alloc(2, 2, 0, &n, 0, "filler"), 1);
  }
  // The answers are queued before the call, so that a message box raised during it is met with OK.
  for (int i = 0; i < 8; ++i) dialogs.AnswerMessageBox(IDOK);
  const int32_t full = Chan_OpenCount();
  EXPECT_EQ(Filter_Bevel(c, &r, &dx, &dy), 0);
  EXPECT_EQ(r, -1);
  // An unchanged count shows that channels obtained before the failure were released.
  EXPECT_EQ(Chan_OpenCount(), full);
}

TEST_F(ChannelEffects, BitmapConvolutionAndAlphaOverOfChannels) {
  const int32_t c = Noise(11, 7, 12);
  CGBitmap* bitmap = CGBitmap::Create(11, 7, 32);
  // One block copy is enough because both sides store 11 pixels of four bytes per row without
  // padding.
  std::memcpy(bitmap->pixels, Chan_Get(c)->pixels, 11 * 7 * 4);
  const int32_t taps[5] = {1, 4, 6, 4, 1};
  int32_t fromChannel = -1;
  ASSERT_EQ(Filter_ConvolveChannel(c, &fromChannel, taps, 5, 200), 1);
  const int32_t open = Chan_OpenCount();
  CGBitmap* result = nullptr;
  ASSERT_EQ(Filter_ConvolveBitmap(bitmap, &result, taps, 5, 200), 1);
  // The bitmap form must leave no channel of its own open.
  EXPECT_EQ(Chan_OpenCount(), open);
  // Five taps enlarge each dimension by 2 * (5 - 1) = 8, as they do for a channel.
  ASSERT_EQ(result->width, 11 + 8);
  ASSERT_EQ(result->height, 7 + 8);
  EXPECT_EQ(std::memcmp(result->pixels, Chan_Get(fromChannel)->pixels, static_cast<size_t>(19 * 15 * 4)), 0);
  // The caller owns the result and deletes it here, since the next call overwrites the pointer.
  result->Delete();
  EXPECT_EQ(Filter_ConvolveBitmap(bitmap, &result, taps, 32, 255), 0);
  EXPECT_EQ(result, nullptr);
  bitmap->Delete();

  // Over a buffer wider and taller than the channel: only the channel's part changes.
  std::vector<uint32_t> buffer(15 * 10, 0x20406080u), expected = buffer;
  for (int y = 0; y < 7; ++y) {
    std::vector<uint32_t> row(11);
    for (int x = 0; x < 11; ++x) row[static_cast<size_t>(x)] = Pixel(c, x, y);
    // The expected buffer is built row by row with the row filter. Rows start 15 pixels apart, the
    // buffer's width, while only 11 pixels are blended.
    Filter_AlphaOverRow(row.data(), &expected[static_cast<size_t>(y * 15)], 11);
  }
  Filter_AlphaOverChannel(c, buffer.data(), 15, 10);
  EXPECT_EQ(buffer, expected);
  Filter_AlphaOverRows(expected.data(), 15, buffer.data(), 15, 0, 10);
  EXPECT_EQ(buffer, expected);
}

}  // namespace
