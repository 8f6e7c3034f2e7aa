// Perspective warps and scaled copies against an independent inverse
// mapping with bilinear sampling, and their row and border rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGWarp.h"

namespace {

// The smooth picture ignores the random values: red follows x, green follows y, and blue climbs by
// 2 along x + y and wraps at 256. Its alpha is 255, so no smooth pixel is 0; the random picture
// has random alpha too.
CGBitmap* Noise(int w, int h, uint32_t seed, bool smooth) {
  CGBitmap* b = CGBitmap::Create(w, h, 32, "src");
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = rng();
      if (smooth)  // gentle slopes keep the two bilinear forms within a level or two
        v = (static_cast<uint32_t>(x * 255 / w) << 16) | (static_cast<uint32_t>(y * 255 / h) << 8) |
            static_cast<uint32_t>((x + y) * 2 % 256) | 0xFF000000u;
      b->SetPixel(x, y, v);
    }
  return b;
}

// The unit square onto the quad as a 3 × 3 homography, solved directly
// (8 × 8 linear system) and inverted numerically.
struct Homography {
  // Stored row by row with h[8] fixed at 1, which leaves eight unknowns for the eight corner
  // coordinates.
  double h[9];
  void Solve(const double* x, const double* y) {
    // The quad's corners must come in this order: (0,0), (1,0), (1,1), (0,1).
    const double u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    double a[8][9] = {};
    for (int k = 0; k < 4; ++k) {
      double* r0 = a[2 * k];
      double* r1 = a[2 * k + 1];
      // x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1), multiplied out, is linear in h. The next row
      // does the same for y, and column 8 holds the right-hand side.
      r0[0] = u[k], r0[1] = v[k], r0[2] = 1, r0[6] = -u[k] * x[k], r0[7] = -v[k] * x[k], r0[8] = x[k];
      r1[3] = u[k], r1[4] = v[k], r1[5] = 1, r1[6] = -u[k] * y[k], r1[7] = -v[k] * y[k], r1[8] = y[k];
    }
    for (int c = 0; c < 8; ++c) {
      int p = c;
      // The row swap is needed even for plain quads: corner 0 has u = 0, so a[0][0] starts at 0
      // and could not be divided by.
      for (int r = c + 1; r < 8; ++r)
        if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
      std::swap(a[c], a[p]);
      // Clears the column above the pivot as well as below it, so the matrix ends diagonal and one
      // division per unknown finishes the solution.
      for (int r = 0; r < 8; ++r) {
        if (r == c) continue;
        const double f = a[r][c] / a[c][c];
        for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
      }
    }
    for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
    h[8] = 1;
  }
  // Target point to (u, v) by Newton's method on the forward mapping.
  void Invert(double px, double py, double* u, double* v) const {
    *u = 0.5, *v = 0.5;
    // Runs a fixed 50 steps from the centre of the square, without a test for convergence.
    for (int i = 0; i < 50; ++i) {
      auto fwd = [&](double uu, double vv, double* fx, double* fy) {
        const double w = h[6] * uu + h[7] * vv + 1;
        *fx = (h[0] * uu + h[1] * vv + h[2]) / w;
        *fy = (h[3] * uu + h[4] * vv + h[5]) / w;
      };
      double fx, fy, ax, ay, bx, by;
      fwd(*u, *v, &fx, &fy);
      fwd(*u + 1e-6, *v, &ax, &ay);
      fwd(*u, *v + 1e-6, &bx, &by);
      const double j00 = (ax - fx) / 1e-6, j10 = (ay - fy) / 1e-6, j01 = (bx - fx) / 1e-6, j11 = (by - fy) / 1e-6;
      // The error is taken before u or v changes, so both updates solve the same 2 × 2 system. A
      // det of 0 would make them non-finite.
      const double det = j00 * j11 - j01 * j10, ex = px - fx, ey = py - fy;
      *u += (j11 * ex - j01 * ey) / det;
      *v += (-j10 * ex + j00 * ey) / det;
    }
  }
};

// k counts bytes from the lowest: 0x12345678 gives 0x78 for k = 0 and 0x12, the alpha, for k = 3.
int Channel(uint32_t p, int k) { return static_cast<int>((p >> (8 * k)) & 255); }

TEST(Warp, PerspectiveMatchesAnInverseMappingWithBilinearSampling) {
  CGBitmap* src = Noise(90, 60, 1, true);
  const double qx[4] = {12.5, 150.25, 131, 3.75}, qy[4] = {7, 20.5, 118, 96.25};
  CGWarp warp;
  int32_t lf = 0, tf = 0;
  CGBitmap* out = warp.Perspective(src, 90, 60, qx[0], qy[0], qx[1], qy[1], qx[2], qy[2], qx[3], qy[3], 1, 3, &lf, &tf);
  ASSERT_TRUE(out && out->pixels);
  // Bounds are the corner extremes rounded outwards: 3.75 goes to 3 and 150.25 to 151, giving 148
  // columns.
  EXPECT_EQ(lf, 3);
  EXPECT_EQ(tf, 7);
  EXPECT_EQ(out->width, 151 - 3);
  EXPECT_EQ(out->height, 118 - 7);
  Homography hm;
  hm.Solve(qx, qy);
  int inside = 0, worst = 0, outsideSet = 0;
  for (int r = 0; r < out->height; ++r)
    for (int c = 0; c < out->width; ++c) {
      double u, v;
      hm.Invert(lf + c, tf + r, &u, &v);
      const double sx = u * 90, sy = v * 60;
      const uint32_t got = out->GetPixel(c, r);
      // Border blending reaches one pixel beyond the source, so emptiness is required only from
      // 1.5 pixels out.
      if (sx < -1.5 || sy < -1.5 || sx > 91.5 || sy > 61.5) {
        outsideSet += got != 0;
        continue;
      }
      // The ring along the edge is not compared, since border samples use other weights. 87.5 and
      // 57.5 stay under the interior limits of 88 and 58.
      if (sx < 0.5 || sy < 0.5 || sx > 87.5 || sy > 57.5) continue;
      ++inside;
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      const double fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < 4; ++k) {
        const double e = (1 - fy) * ((1 - fx) * Channel(src->GetPixel(x0, y0), k) + fx * Channel(src->GetPixel(x0 + 1, y0), k)) +
                         fy * ((1 - fx) * Channel(src->GetPixel(x0, y0 + 1), k) + fx * Channel(src->GetPixel(x0 + 1, y0 + 1), k));
        // Rounds to the nearest level, so the limit of 3 below admits errors under 3.5.
        worst = std::max(worst, static_cast<int>(std::fabs(Channel(got, k) - e) + 0.5));
      }
    }
  EXPECT_GT(inside, 5000);
  EXPECT_LE(worst, 3);
  EXPECT_EQ(outsideSet, 0);

  // The same target moved so that its left bound is 0 maps the same pixels.
  CGBitmap* moved = warp.Perspective(src, 90, 60, qx[0] - 3, qy[0] - 7, qx[1] - 3, qy[1] - 7, qx[2] - 3, qy[2] - 7,
                                     qx[3] - 3, qy[3] - 7, 1, 3);
  ASSERT_TRUE(moved && moved->pixels);
  int differ = 0;
  for (int r = 0; r < out->height; ++r)
    for (int c = 0; c < out->width; ++c)
      for (int k = 0; k < 4; ++k) differ += std::abs(Channel(out->GetPixel(c, r), k) - Channel(moved->GetPixel(c, r), k)) > 2;
  EXPECT_EQ(differ, 0);
  moved->Delete();
  out->Delete();
  src->Delete();
}

TEST(Warp, IdentityRowsFieldsAndDegenerateTargets) {
  CGBitmap* src = Noise(40, 30, 2, false);
  CGWarp warp;
  CGBitmap* same = warp.Perspective(src, 40, 30, 0, 0, 40, 0, 40, 30, 0, 30, 1, 3);
  ASSERT_TRUE(same && same->pixels);
  int changed = 0;
  // The last two rows and columns are left out: they go through the border sampler, which darkens
  // colours slightly even at fraction 0.
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 38; ++x) changed += same->GetPixel(x, y) != src->GetPixel(x, y);
  EXPECT_EQ(changed, 0);
  same->Delete();

  struct FieldCase {
    int mode, height;
    std::vector<int> rows;
  };
  for (const FieldCase& f : {FieldCase{0, 7, {0, 2, 4, 6}}, FieldCase{1, 7, {1, 3, 5}}, FieldCase{0, 6, {0, 2, 4}},
                             FieldCase{3, 6, {0, 1, 2, 3, 4, 5}}}) {
    CGBitmap* full = CGBitmap::Create(40, 30, 32, "full");
    // A solid white source makes a nonzero pixel in the destination proof that its row was
    // written.
    full->FillAll(0xFFFFFFFFu);
    CGBitmap* dst = CGBitmap::Create(10, f.height, 32, "dst");
    const double ux[4] = {0, 1, 1, 0}, uy[4] = {0, 0, 1, 1};
    ASSERT_EQ(warp.QuadToBitmap(full, 40, 30, ux, uy, 10, f.height, 256.0, 0, 0, dst, f.mode, 1), 1);
    std::vector<int> written;
    for (int y = 0; y < f.height; ++y)
      if (dst->GetPixel(5, y) != 0) written.push_back(y);
    EXPECT_EQ(written, f.rows) << "mode " << f.mode << " height " << f.height;
    dst->Delete();
    full->Delete();
  }

  // No area, non-finite or crossing corners: no bitmap.
  EXPECT_EQ(warp.Perspective(src, 40, 30, 5, 1, 5, 9, 5, 20, 5, 3, 1, 3), nullptr);
  EXPECT_EQ(warp.Perspective(src, 40, 30, 0, 0, NAN, 0, 10, 10, 0, 10, 1, 3), nullptr);
  // 1e300 is finite, but bounds built from it fit no 32-bit size.
  EXPECT_EQ(warp.Perspective(src, 40, 30, 0, 0, 1e300, 0, 10, 10, 0, 10, 1, 3), nullptr);
  // The corners are good here; it is the source width of 0 that must be refused.
  EXPECT_EQ(warp.Perspective(src, 0, 30, 0, 0, 10, 0, 10, 10, 0, 10, 1, 3), nullptr);
  src->Delete();
}

TEST(Warp, BorderAndInteriorSamples) {
  // Weights 255 - f and f: white at fx = fy = 0 is 254 after the row pass, 253 after the column pass.
  EXPECT_EQ(Warp_BorderSample(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0), 0xFDFDFDFDu);
  // A transparent neighbour takes the colour, not black: colour stays, alpha halves.
  const uint32_t half = Warp_BorderSample(0xFF804020u, 0, 0xFF804020u, 0, 128, 0);
  // Each pass loses a little: 0x80 goes from 128 to 127 to 126, which is 0x7E. Alpha does mix with
  // the neighbour's 0: 255 * 127 / 256 is cut to 126, and the column pass leaves 125.
  EXPECT_EQ(half & 0x00FFFFFFu, 0x7E3E1Eu);
  EXPECT_EQ(half >> 24, 125u);
  // Interior: four equal neighbours come back unchanged; fx 0 reads the left column.
  EXPECT_EQ(Warp_BilinearSample(0x12345678u, 0x12345678u, 0x12345678u, 0x12345678u, 99, 7), 0x12345678u);
  EXPECT_EQ(Warp_BilinearSample(0x10u, 0x90u, 0x10u, 0x90u, 0, 0), 0x10u);
  EXPECT_EQ(Warp_BilinearSample(0x00u, 0xFFu, 0x00u, 0xFFu, 127, 0), 0x7Fu);  // wx 128, low bits cleared
}

TEST(ScaledCopy, SizesHalvingAndFill) {
  CGBitmap* b = Noise(100, 100, 3, true);
  CGBitmap* fifth = b->CreateScaledCopy(0.2f, 0.2f);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->width, 20);
  EXPECT_EQ(fifth->height, 20);
  // The sides scale separately, here by 0.4 and 0.3, so the copy need not keep the source's
  // proportions.
  CGBitmap* sized = b->CloneToSize(40, 30);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->width, 40);
  EXPECT_EQ(sized->height, 30);
  CGBitmap* same = b->CloneToSize(100, 100);
  EXPECT_EQ(same->GetPixel(57, 31), b->GetPixel(57, 31));
  // 100 pixels scaled by 0.001 make a tenth of a pixel, so there is no size to create and the
  // result is null.
  EXPECT_EQ(b->CreateScaledCopy(0.001f, 0.001f), nullptr);
  fifth->Delete();
  sized->Delete();
  same->Delete();
  b->Delete();

  CGBitmap* wide = Noise(100, 50, 4, true);
  CGBitmap* twice = wide->CreateScaledCopy(2, 2);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->width, 200);
  EXPECT_EQ(twice->height, 100);
  int empty = 0;
  // The smooth source has alpha 255 throughout, so a 0 would be a gap. The loops include the last
  // row and column, where an enlarging warp runs into the source's edge.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) empty += twice->GetPixel(x, y) == 0;
  EXPECT_EQ(empty, 0);
  twice->Delete();
  wide->Delete();
}

}  // namespace
