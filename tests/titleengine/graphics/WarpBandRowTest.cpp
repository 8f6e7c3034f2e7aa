// The band warp's 32-bit rows: positions against an independent 64-bit
// walk, the AVX2 forms against their scalar twins, and whole warps with and
// without the AVX2 rows in every field mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGWarp.h"
#include "titleengine/graphics/WarpBandRow.h"

namespace {

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

CGBitmap* Noise(int w, int h, uint32_t seed) {
  CGBitmap* b = CGBitmap::Create(w, h, 32, "src");
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = rng();
      if ((x / 7 + y / 5) % 4 == 0) v = 0x80FF4020u;  // flat patches: equal neighbours
      b->SetPixel(x, y, v);
    }
  return b;
}

// The walk in 64 bits: exact every 4th column, halved between; linear when w stays 1.
void ReferencePositions(const warprow::Walk& k, int32_t width, std::vector<int64_t>* xs, std::vector<int64_t>* ys) {
  xs->assign(static_cast<size_t>(width) + 8, 0);
  ys->assign(xs->size(), 0);
  double xp = k.xp, yp = k.yp, w = k.w;
  if (k.w == 1.0 && k.iw == 0.0) {
    for (int32_t i = 0; i < width; ++i, xp += k.ix, yp += k.iy)
      (*xs)[i] = Warp_FloorPosition(xp), (*ys)[i] = Warp_FloorPosition(yp);
    return;
  }
  (*xs)[0] = Warp_FloorPosition(xp / w), (*ys)[0] = Warp_FloorPosition(yp / w);
  for (int32_t i = 0; i < width; i += 4) {
    xp += 4 * k.ix, yp += 4 * k.iy, w += 4 * k.iw;
    (*xs)[i + 4] = Warp_FloorPosition(xp / w), (*ys)[i + 4] = Warp_FloorPosition(yp / w);
    for (std::vector<int64_t>* e : {xs, ys}) {
      std::vector<int64_t>& a = *e;
      a[i + 2] = (a[i] + a[i + 4]) >> 1, a[i + 1] = (a[i] + a[i + 2]) >> 1, a[i + 3] = (a[i + 2] + a[i + 4]) >> 1;
    }
  }
}

TEST(WarpBandRow, PositionsMatchTheSixtyFourBitWalkOrRefuseTheRow) {
  // Random walks: foreshortened (w shrinking towards 0 and crossing it),
  // linear (w 1, no step), and ones that run past ±2^30.
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> pos(-300000.0, 300000.0), step(-2000.0, 2000.0), wstep(-0.004, 0.004);
  int refused = 0, taken = 0;
  for (int i = 0; i < 6000; ++i) {
    warprow::Walk k{pos(rng), pos(rng), 0.5 + std::fabs(wstep(rng)) * 300, step(rng), step(rng), wstep(rng)};
    if (i % 5 == 0) k.w = 1.0, k.iw = 0.0;
    if (i % 7 == 0) k.ix *= 1e5;  // runs far out: refused somewhere along the row
    if (i % 11 == 0) k.iw = -k.w / 301;  // w reaches 0 inside the row
    const int32_t width = 1 + static_cast<int32_t>(rng() % 700);
    std::vector<int64_t> ex, ey;
    ReferencePositions(k, width, &ex, &ey);
    // Refused exactly when an exact position (every 4th column up to the
    // one past the row, or every column of a linear walk) leaves ±2^30.
    const bool linear = k.w == 1.0 && k.iw == 0.0;
    bool within = true;
    for (int32_t c = 0; linear ? c < width : c <= (width + 3) / 4 * 4; c += linear ? 1 : 4)
      within &= ex[c] > -(1 << 30) && ex[c] < (1 << 30) && ey[c] > -(1 << 30) && ey[c] < (1 << 30);
    warprow::Buffers scalar(width), wide(width);
    const bool s = warprow::PositionsScalar(k, width, &scalar);
    ASSERT_EQ(s, within) << i;
    refused += !s;
    taken += s;
    for (int32_t c = 0; s && c < width; ++c) {
      ASSERT_EQ(scalar.xs[c], ex[c]) << i << " column " << c;
      ASSERT_EQ(scalar.ys[c], ey[c]) << i << " column " << c;
    }
    if (!HasAvx2()) continue;
    ASSERT_EQ(warprow::PositionsAvx2(k, width, &wide), s) << i;
    if (s) {
      ASSERT_EQ(0, std::memcmp(wide.xs.data(), scalar.xs.data(), sizeof(int32_t) * width)) << i;
      ASSERT_EQ(0, std::memcmp(wide.ys.data(), scalar.ys.data(), sizeof(int32_t) * width)) << i;
    }
  }
  EXPECT_GT(taken, 1000);
  EXPECT_GT(refused, 100);
}

TEST(WarpBandRow, EightPixelKernelMatchesTheScalarSamplerForEveryFraction) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  CGBitmap* src = Noise(64, 48, 5);
  // Extremes beside each other: 0 / 255 steps give the largest differences.
  for (int x = 0; x < 64; ++x) src->SetPixel(x, 3, x % 2 ? 0xFFFFFFFFu : 0u);
  std::vector<const uint32_t*> rows(48);
  for (int y = 0; y < 48; ++y) rows[y] = reinterpret_cast<const uint32_t*>(src->pixels + y * src->pitch);
  const warprow::Source s{rows.data(), src->pitch / 4, 64, 48};
  std::mt19937 rng(3);
  for (int fx = 0; fx < 256; ++fx)
    for (int fy = 0; fy < 256; fy += 3) {
      int32_t xs[8], ys[8];
      for (int k = 0; k < 8; ++k) {
        xs[k] = static_cast<int32_t>(rng() % 62) * 256 + ((fx + 37 * k) & 255);
        ys[k] = static_cast<int32_t>(k == 2 ? 2 + rng() % 2 : rng() % 46) * 256 + ((fy + 91 * k) & 255);
      }
      uint32_t got[8];
      warprow::BilinearEightAvx2(s, xs, ys, got);
      for (int k = 0; k < 8; ++k) {
        const int X = xs[k] >> 8, Y = ys[k] >> 8;
        ASSERT_EQ(got[k], Warp_BilinearSample(src->GetPixel(X, Y), src->GetPixel(X + 1, Y), src->GetPixel(X, Y + 1),
                                              src->GetPixel(X + 1, Y + 1), xs[k] & 255, ys[k] & 255))
            << fx << " " << fy << " lane " << k;
      }
    }
  src->Delete();
}

TEST(WarpBandRow, AvxRowsMatchTheScalarRowsAcrossTheEdges) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  // Rows running from outside through the border band and the interior
  // and out again, in both directions and along an edge.
  CGBitmap* src = Noise(40, 30, 8);
  std::vector<const uint32_t*> rows(30);
  for (int y = 0; y < 30; ++y) rows[y] = reinterpret_cast<const uint32_t*>(src->pixels + y * src->pitch);
  const warprow::Source s{rows.data(), src->pitch / 4, 40, 30};
  const warprow::Walk walks[] = {
      {-3000, 700, 1, 97, 13, 0},    {11000, 7000, 1, -61, -5, 0}, {-500, -500, 1, 40, 40, 0},
      {-300, 28 * 256 + 5, 1, 23, 0, 0}, {-2000, 1000, 0.9, 75, 20, 0.001}, {9000, -800, 1.1, -50, 45, -0.0009},
  };
  for (const warprow::Walk& k : walks)
    for (int32_t width : {1, 7, 8, 9, 61, 200}) {
      warprow::Buffers b(width);
      ASSERT_TRUE(warprow::PositionsScalar(k, width, &b));
      std::vector<uint32_t> want(width, 0x5A5A5A5Au), got(width, 0x5A5A5A5Au);
      warprow::SampleRowScalar(s, b, width, want.data());
      warprow::SampleRowAvx2(s, &b, width, got.data());
      ASSERT_EQ(got, want) << k.xp << " width " << width;
    }
  src->Delete();
}

TEST(WarpBandRow, WarpsAreTheSameWithAndWithoutTheAvxRows) {
  if (!HasAvx2()) GTEST_SKIP() << "no AVX2";
  struct Case {
    int sw, sh;
    double x[4], y[4];
  };
  const Case cases[] = {
      {720, 486, {60.5, 700.25, 640, 20.75}, {30, 80.5, 560, 470.25}},
      {300, 200, {-100, 900, 800, -30}, {-50, 20, 700, 600}},
      {300, 200, {0, 600, 330, 270}, {0, 0, 60, 60}},      // w near 0 at the far edge
      {97, 53, {0, 300, 300, 0}, {0, 300, 0, 300}},        // folded
      {97, 53, {300, 310, 600, 0}, {10, 10, 400, 400}},
      {64, 64, {5.5, 200, 190, 3}, {2.25, 10, 130, 120}},  // a parallelogram-like target
      {64, 64, {0, 64, 64, 0}, {0, 0, 64, 64}},            // identity: the linear walk
      {2, 2, {0, 30, 30, 0}, {0, 0, 30, 30}},              // no interior at all
  };
  CGWarp warp;
  for (const Case& q : cases) {
    CGBitmap* src = Noise(q.sw, q.sh, static_cast<uint32_t>(q.sw));
    for (int32_t field : {0, 1, 3}) {
      CGBitmap* out[2];
      for (int wide = 0; wide < 2; ++wide) {
        warprow::AllowAvx2(wide == 1);
        out[wide] = warp.Perspective(src, q.sw, q.sh, q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                                     1, field);
      }
      warprow::AllowAvx2(true);
      ASSERT_TRUE(out[0] && out[1]);
      ASSERT_EQ(out[0]->byteSize, out[1]->byteSize);
      EXPECT_EQ(0, std::memcmp(out[0]->pixels, out[1]->pixels, static_cast<size_t>(out[0]->byteSize)))
          << q.sw << "x" << q.sh << " " << q.x[1] << " field " << field;
      out[0]->Delete();
      out[1]->Delete();
    }
    src->Delete();
  }
}

}  // namespace
