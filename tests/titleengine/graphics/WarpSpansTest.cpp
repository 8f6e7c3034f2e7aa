// The span warp against an independent nearest-neighbour inverse mapping,
// its rows and whole spans; the rotation warps through the frame projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/FrameProjection.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// Alpha is forced to 255, so no source pixel is 0 and a 0 in a warp's output can be read as "not
// written". The caller deletes the bitmap.
CGBitmap* Noise(int w, int h, uint32_t seed) {
  CGBitmap* b = CGBitmap::Create(w, h, 32, "src");
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, rng() | 0xFF000000u);
  return b;
}

// The warp's inverse for the target normalised to the destination's size.
WarpInverse InverseOf(const double* qx, const double* qy, const CGBitmap* out) {
  WarpInverse inv{};
  double nx[4], ny[4];
  // Corners are divided by the output's size, so callers must form u as (left + column) / width
  // and v as (top + row) / height.
  for (int k = 0; k < 4; ++k) nx[k] = qx[k] / out->width, ny[k] = qy[k] / out->height;
  // A fatal ASSERT needs a function returning void, so a failed inverse is only recorded here and
  // the caller carries on.
  EXPECT_TRUE(Warp_BuildInverse(nx, ny, &inv));
  return inv;
}

TEST(WarpSpans, AxisAlignedCopyAndWholeSpansOnly) {
  CGBitmap* src = Noise(70, 20, 3);
  CGWarp warp;
  // The 0 before the field mode picks the nearest-pixel span warp; the bilinear tests further down
  // pass 1 there.
  CGBitmap* out = warp.Perspective(src, 70, 20, 0, 0, 70, 0, 70, 20, 0, 20, 0, 3);
  ASSERT_TRUE(out);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 70; ++x)
      EXPECT_EQ(out->GetPixel(x, y), x < 64 ? src->GetPixel(x, y) : 0u) << x << "," << y;  // 70 mod 32 left
  out->Delete();

  // Field modes: even rows, odd rows, every row.
  for (int mode : {0, 1}) {
    CGBitmap* f = warp.Perspective(src, 70, 20, 0, 0, 64, 0, 64, 7, 0, 7, 0, mode);
    ASSERT_TRUE(f);
    // The noise is never 0, so a nonzero pixel in column 5 marks its row as written: rows 0, 2, 4,
    // 6 for mode 0 and 1, 3, 5 for mode 1.
    for (int y = 0; y < 7; ++y) EXPECT_EQ(f->GetPixel(5, y) != 0, (y & 1) == mode) << mode << " " << y;
    f->Delete();
  }
  src->Delete();
}

TEST(WarpSpans, TurnedTargetSamplesTheNearestSourcePixel) {
  CGBitmap* src = Noise(64, 48, 4);
  const double qx[4] = {40, 130, 100, 8}, qy[4] = {4, 30, 120, 90};
  CGWarp warp;
  CGBitmap* out = warp.Perspective(src, 64, 48, qx[0], qy[0], qx[1], qy[1], qx[2], qy[2], qx[3], qy[3], 0, 3);
  ASSERT_TRUE(out);
  // Compared with the exact inverse: the spans step linearly between exact points.
  const WarpInverse inv = InverseOf(qx, qy, out);
  int checked = 0, wrong = 0;
  // Columns after the last whole span of 32 stay empty and are left out: a width of 122 is
  // compared up to column 95.
  for (int r = 0; r < out->height; ++r)
    for (int c = 0; c < out->width / 32 * 32; ++c) {
      // 8 and 4 are the smallest corner coordinates, which fall on column 0 and row 0 of the
      // output. They must follow qx and qy if the target changes.
      const double u = (8.0 + c) / out->width, v = (4.0 + r) / out->height, *m = inv.m;
      const double w = m[6] * u + m[7] * v + m[8];
      // Scaling by the source size and dividing by w gives 256ths of a pixel; the further 256
      // turns them into source pixels.
      const double sx = (m[0] * u + m[1] * v + m[2]) * 64 / w / 256, sy = (m[3] * u + m[4] * v + m[5]) * 48 / w / 256;
      // The search below looks one pixel to each side, so these limits keep its reads inside the
      // 64 by 48 source.
      if (sx < 1 || sy < 1 || sx > 62 || sy > 46) continue;
      ++checked;
      // Within a pixel of the exact position: the spans interpolate linearly between exact points.
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx)
          near = out->GetPixel(c, r) == src->GetPixel(static_cast<int>(sx) + dx, static_cast<int>(sy) + dy);
      wrong += !near;
    }
  // Without a minimum count, a mapping that skipped nearly all pixels would pass with no mismatch.
  EXPECT_GT(checked, 3000);
  EXPECT_LT(wrong, checked / 100);
  out->Delete();
  src->Delete();
}

TEST(WarpRotate, ProjectsTheCardAndItsHandle) {
  CGBitmap* src = Noise(80, 40, 5);
  CGWarp warp;
  double hx = 0, hy = 0;
  // hx and hy are results and the next Rotate overwrites them, so they are checked before the
  // turned card is made.
  CGBitmap* flat = warp.Rotate(src, 40, 20, 0, 0, 0, 0, 0, 0, 1, 1000, 0, 0, &hx, &hy, 1, 3);
  ASSERT_TRUE(flat);
  // Unturned, the handle (the card's centre) sits in the middle of the projected card.
  EXPECT_NEAR(hx, flat->width / 2.0, 1.5);
  EXPECT_NEAR(hy, flat->height / 2.0, 1.5);
  CGBitmap* turned = warp.Rotate(src, 40, 20, 0, 0, 90, 0, 0, 0, 1, 1000, 0, 0, &hx, &hy, 1, 3);
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->width, flat->height, 2);  // a quarter turn swaps the sides
  EXPECT_NEAR(turned->height, flat->width, 2);
  turned->Delete();

  // The channel form gives the same pixels as the bitmap form.
  ASSERT_EQ(Chan_Init(), 1);
  int32_t number = -1;
  ASSERT_EQ(Chan_Alloc(80, 40, 0, &number), 1);
  const WorkChannel* c = Chan_Get(number);
  // One copy of byteSize bytes replaces a row loop, which holds only while channel and bitmap lay
  // out their 80 by 40 pixels with the same pitch.
  std::memcpy(c->pixels, src->pixels, static_cast<size_t>(src->byteSize));
  const int32_t result = Warp_RotateChannel(number, 40, 20, 0, 0, 0, 0, 0, 0, 1, 1000, &hx, &hy, 1);
  ASSERT_GE(result, 0);
  const WorkChannel* r = Chan_Get(result);
  // Packs both sides into one number, 80 by 40 giving 800040. They must agree before the memcmp,
  // whose length comes from flat alone.
  ASSERT_EQ(r->width * 10000 + r->height, flat->width * 10000 + flat->height);
  EXPECT_EQ(std::memcmp(r->pixels, flat->pixels, static_cast<size_t>(flat->byteSize)), 0);
  // The same call with a last argument of 0: only a result that is not negative is asked for, and
  // its pixels are not compared.
  const int32_t logged = Warp_RotateChannel(number, 40, 20, 0, 0, 0, 0, 0, 0, 1, 1000, &hx, &hy, 0);
  EXPECT_GE(logged, 0);
  Chan_Shutdown();
  flat->Delete();
  src->Delete();
}

}  // namespace

namespace {

TEST(WarpSamples, Sse2BilinearMatchesItsScalarTwin) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    uint32_t c[4];
    for (uint32_t& v : c) v = rng();
    // Flips the lowest alpha bit, so the pair differs by exactly 1 in one channel, in either
    // direction: 0x40 becomes 0x41 and 0x41 becomes 0x40.
    if (i % 7 == 0) c[1] = c[0] ^ 0x01000000u;  // nearly equal neighbours
    const int32_t fx = static_cast<int32_t>(rng() & 255), fy = static_cast<int32_t>(rng() & 255);
    ASSERT_EQ(Warp_BilinearSampleSse2(c[0], c[1], c[2], c[3], fx, fy), Warp_BilinearSample(c[0], c[1], c[2], c[3], fx, fy))
        << i;
  }
}

TEST(WarpSamples, FloorPositionIsTheClampedFloor) {
  // The clamp limit. It lies below 2^52, where doubles are still 0.5 apart, so 3.9e15 + 0.5 and
  // far - 1 are exact.
  const double far = 4.0e15;
  const double cases[] = {0.0, -0.0, 0.25, -0.25, 1.0, -1.0, 255.999, -255.999, 1e-300, -1e-300, 12345.5, -12345.5,
                          std::nextafter(-3.0, 0.0), std::nextafter(-3.0, -10.0), 3.9e15 + 0.5, -3.9e15 - 0.5,
                          -far + 1, far - 1};
  // Rounding towards zero would fail on the negative fractions: -0.25 and -1e-300 must give -1,
  // and the value just below -3 must give -4.
  for (double v : cases) EXPECT_EQ(Warp_FloorPosition(v), static_cast<int64_t>(std::floor(v))) << v;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-1e9, 1e9);
  for (int i = 0; i < 100000; ++i) {
    const double v = wide(rng);
    ASSERT_EQ(Warp_FloorPosition(v), static_cast<int64_t>(std::floor(v))) << v;
  }
  // Expected values are written out from here on, because converting 1e300, an infinity or a NaN
  // to int64_t is undefined in C++. NaN belongs to the lower limit.
  const int64_t limit = static_cast<int64_t>(far);
  EXPECT_EQ(Warp_FloorPosition(far), limit);
  EXPECT_EQ(Warp_FloorPosition(1e300), limit);
  EXPECT_EQ(Warp_FloorPosition(INFINITY), limit);
  EXPECT_EQ(Warp_FloorPosition(-far), -limit);
  EXPECT_EQ(Warp_FloorPosition(-INFINITY), -limit);
  EXPECT_EQ(Warp_FloorPosition(NAN), -limit);
}

TEST(WarpSamples, FourPixelKernelMatchesTheScalarSamplerForEveryFraction) {
  // Every (fx, fy) pair, each lane with its own colours: random, extremes
  // (0 / 255 steps give the largest differences) and equal neighbours.
  std::mt19937 rng(11);
  const uint32_t extremes[4] = {0u, 0xFFFFFFFFu, 0xFF00FF00u, 0x00FF00FFu};
  for (int fx = 0; fx < 256; ++fx)
    for (int fy = 0; fy < 256; ++fy) {
      uint32_t runs[8][2];  // top and bottom run of each lane
      for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 2; ++r)
          for (int j = 0; j < 2; ++j) {
            uint32_t& v = runs[2 * k + r][j];
            v = rng();
            if ((fx + fy + k) % 5 == 0) v = extremes[rng() & 3];
            // Comes last, so it overrides an extreme. The condition is the same for a lane's four
            // pixels, which then share the first colour of lane 0, already settled because lane 0
            // is filled first.
            if ((fx * 3 + fy + k) % 11 == 0) v = runs[0][0];
          }
      const uint32_t* top[4];
      const uint32_t* bottom[4];
      int32_t fxs[4], fys[4];
      for (int k = 0; k < 4; ++k) {
        top[k] = runs[2 * k], bottom[k] = runs[2 * k + 1];
        // Gives the lanes different fractions in one call: fx 200 becomes 297 & 255 = 41 in lane
        // 1. The wrap keeps the mapping one to one, so over both loops each lane still meets all
        // 65536 pairs.
        fxs[k] = (fx + 97 * k) & 255, fys[k] = (fy + 53 * k) & 255;
      }
      uint32_t out[4];
      Warp_BilinearFourSse2(top, bottom, fxs, fys, out);
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(out[k], Warp_BilinearSample(top[k][0], top[k][1], bottom[k][0], bottom[k][1], fxs[k], fys[k]))
            << fx << " " << fy << " lane " << k;
    }
}

// The band warp pixel by pixel: the same row walk (exact every 4th
// position, halved between) with only the scalar samplers.
std::vector<uint32_t> ScalarBandWarp(const CGBitmap* src, const double* qx, const double* qy, const CGBitmap* out,
                                     int32_t left, int32_t top) {
  WarpInverse inv = InverseOf(qx, qy, out);
  double* m = inv.m;
  // With the source size multiplied in, xp / w and yp / w come out directly in 256ths of a source
  // pixel.
  for (int i = 0; i < 3; ++i) m[i] *= src->width;
  for (int i = 3; i < 6; ++i) m[i] *= src->height;
  const int64_t sw = src->width, sh = src->height;
  auto at = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < sw && y < sh ? src->GetPixel(int(x), int(y)) : 0u; };
  std::vector<uint32_t> pixels(static_cast<size_t>(out->width) * out->height, 0);
  // The walk writes one exact position past the row: for a width of 57 the last group starts at 56
  // and fills index 60.
  std::vector<int64_t> ex(out->width + 8), ey(out->width + 8);
  for (int r = 0; r < out->height; ++r) {
    const double v = static_cast<double>(r + top) / out->height, u0 = static_cast<double>(left) / out->width,
                 du = 1.0 / out->width;
    double xp = m[0] * u0 + m[1] * v + m[2], yp = m[3] * u0 + m[4] * v + m[5], w = m[6] * u0 + m[7] * v + m[8];
    const double ix = m[0] * du, iy = m[3] * du, iw = m[6] * du;
    ex[0] = Warp_FloorPosition(xp / w), ey[0] = Warp_FloorPosition(yp / w);
    for (int i = 0; i < out->width; i += 4) {
      // Stepped by addition, not recomputed from the column: the test accepts no differing pixel,
      // and other rounding could put a position on the other side of a floor.
      xp += 4 * ix, yp += 4 * iy, w += 4 * iw;
      ex[i + 4] = Warp_FloorPosition(xp / w), ey[i + 4] = Warp_FloorPosition(yp / w);
      for (std::vector<int64_t>* e : {&ex, &ey}) {
        std::vector<int64_t>& a = *e;
        // The middle comes first because both quarter points read it: 0 and 1030 give 515, then
        // 257 and 772. The shift also rounds down below zero, (-3 + 0) >> 1 being -2.
        a[i + 2] = (a[i] + a[i + 4]) >> 1, a[i + 1] = (a[i] + a[i + 2]) >> 1, a[i + 3] = (a[i + 2] + a[i + 4]) >> 1;
      }
    }
    for (int c = 0; c < out->width; ++c) {
      // Shift and mask agree below zero: x = -1 gives X = -1 with fraction 255, just left of
      // column 0.
      const int64_t x = ex[c], y = ey[c], X = x >> 8, Y = y >> 8;
      const int fx = static_cast<int>(x & 255), fy = static_cast<int>(y & 255);
      uint32_t& p = pixels[static_cast<size_t>(r) * out->width + c];
      // With sw 50 the interior ends below 12288, so X + 1 is at most 48. The border range runs
      // from X = -1 to X = 49, where neighbours outside the source read as 0. Beyond it the pixel
      // keeps its 0.
      if (x >= 0 && y >= 0 && x < (sw - 2) * 256 && y < (sh - 2) * 256)
        p = Warp_BilinearSample(at(X, Y), at(X + 1, Y), at(X, Y + 1), at(X + 1, Y + 1), fx, fy);
      else if (x >= -256 && y >= -256 && x < sw * 256 && y < sh * 256)
        p = Warp_BorderSample(at(X, Y), at(X + 1, Y), at(X, Y + 1), at(X + 1, Y + 1), fx, fy);
    }
  }
  return pixels;
}

TEST(WarpSamples, BandWarpEqualsItsPixelByPixelScalarForm) {
  // Targets whose rows run in and out of the source (overhanging, folded,
  // strongly foreshortened, tiny), so grouped pixels meet every edge case.
  struct Case {
    double x[4], y[4];
  };
  const Case cases[] = {
      {{3, 57, 49, 0}, {0, 6, 45, 39}},
      {{-30.5, 90.25, 70, -10}, {-20, 5.5, 70.75, 60}},
      {{10, 40, 45, 5}, {10, 12, 30, 33}},
      {{0, 123, 70, 30}, {0, 4, 60, 57}},
      {{45, 2, 8, 50}, {3, 7, 39, 35}},
      {{20, 21.5, 21, 20}, {20, 20.2, 22, 21}},
      {{-200, 300, 250, -150}, {-100, -80, 200, 150}},
  };
  CGBitmap* src = Noise(50, 40, 13);
  CGWarp warp;
  for (const Case& q : cases) {
    // Perspective reports here where column 0 and row 0 lie in the target, below zero for
    // overhanging quads. The scalar form needs both to start its walk at the same point.
    int32_t left = 0, top = 0;
    CGBitmap* out = warp.Perspective(src, 50, 40, q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], 1, 3,
                                     &left, &top);
    ASSERT_TRUE(out) << q.x[0];
    const std::vector<uint32_t> want = ScalarBandWarp(src, q.x, q.y, out, left, top);
    int wrong = 0;
    for (int r = 0; r < out->height; ++r)
      for (int c = 0; c < out->width; ++c) wrong += out->GetPixel(c, r) != want[static_cast<size_t>(r) * out->width + c];
    EXPECT_EQ(wrong, 0) << q.x[0] << "," << q.y[0];
    out->Delete();
  }
  src->Delete();
}

TEST(WarpSamples, PairedInteriorPixelsMatchTheScalarSampler) {
  // A turned target over a noise picture: every interior pixel is recomputed
  // from the same source position with the scalar sampler.
  CGBitmap* src = Noise(50, 40, 9);
  CGWarp warp;
  // The smallest x and y are both 0, so output columns and rows are target coordinates and u and v
  // need no offset.
  const double qx[4] = {3, 57, 49, 0}, qy[4] = {0, 6, 45, 39};
  CGBitmap* out = warp.Perspective(src, 50, 40, qx[0], qy[0], qx[1], qy[1], qx[2], qy[2], qx[3], qy[3], 1, 3);
  ASSERT_TRUE(out);
  const WarpInverse inv = InverseOf(qx, qy, out);
  int compared = 0, mismatched = 0;
  for (int r = 0; r < out->height; ++r) {
    const double v = static_cast<double>(r) / out->height, *m = inv.m;
    for (int c = 0; c < out->width; c += 4) {  // exact entries, no halving between
      const double u = static_cast<double>(c) / out->width;
      const double w = m[6] * u + m[7] * v + m[8];
      const int64_t x = static_cast<int64_t>(std::floor((m[0] * u + m[1] * v + m[2]) * 50 / w));
      const int64_t y = static_cast<int64_t>(std::floor((m[3] * u + m[4] * v + m[5]) * 40 / w));
      // Keeps to the interior of the 50 by 40 source, two pixels short of its right and bottom
      // ends; nearer the edge the warp uses the border sampler.
      if (x < 0 || y < 0 || x >= 48 * 256 || y >= 38 * 256) continue;
      const int X = static_cast<int>(x >> 8), Y = static_cast<int>(y >> 8);
      const uint32_t e = Warp_BilinearSample(src->GetPixel(X, Y), src->GetPixel(X + 1, Y), src->GetPixel(X, Y + 1),
                                             src->GetPixel(X + 1, Y + 1), static_cast<int>(x & 255),
                                             static_cast<int>(y & 255));
      mismatched += out->GetPixel(c, r) != e;
      ++compared;
    }
  }
  EXPECT_GT(compared, 200);
  // The warp steps its positions incrementally: a rare floor boundary falls the other way.
  EXPECT_LE(mismatched, compared / 100);
  out->Delete();
  src->Delete();
}

}  // namespace
