// The vector maths: counts of 0 or less leave destinations untouched, the
// unrolled loops equal plain ones, strides, and the real FFT against a
// direct transform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/VectorMath.h"

namespace {

TEST(VectorMathTest, NonPositiveCountsDoNothing) {
  float a[4] = {1, -2, 3, -4}, b[4] = {5, 6, 7, 8}, d[4] = {9, 9, 9, 9};
  int32_t ia[4] = {1, -2, 3, -4}, id[4] = {9, 9, 9, 9};
  for (int32_t n : {0, -3}) {
    mp3vec::Add(a, b, d, n);
    mp3vec::DivS(a, 1, b, 1, d, 1, n);
    mp3vec::Scale(a, 2.0f, d, n);
    mp3vec::Copy(a, d, n);
    mp3vec::Fill(d, 1.0f, n);
    mp3vec::Clip(a, 0, 1, d, n);
    mp3vec::Sign(a, d, n);
    mp3vec::Sqrt(b, d, n);
    mp3vec::PowerSpectrum(a, d, n);
    mp3vec::Abs(ia, id, n);
    mp3vec::Fill(id, 3, n);
    EXPECT_EQ(mp3vec::Energy(a, n), 0.0f);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d[i], 9.0f);
    EXPECT_EQ(id[i], 9);
  }
}

TEST(VectorMathTest, UnrolledLoopsEqualPlainOnes) {
  for (int32_t n = 1; n <= 9; ++n) {
    std::vector<float> a(2 * static_cast<size_t>(n)), b(2 * static_cast<size_t>(n)), d(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < 2 * n; ++i) {
      a[static_cast<size_t>(i)] = std::sin(1.7f * i) * 3;
      b[static_cast<size_t>(i)] = 1.5f + std::cos(0.3f * i);
    }
    mp3vec::Mul(a.data(), b.data(), d.data(), n);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(d[static_cast<size_t>(i)], a[static_cast<size_t>(i)] * b[static_cast<size_t>(i)]);
    mp3vec::Round(a.data(), d.data(), n);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(d[static_cast<size_t>(i)], std::floor(a[static_cast<size_t>(i)] + 0.5f));
    mp3vec::PowerSpectrum(a.data(), d.data(), n);
    for (int32_t i = 0; i < n; ++i)
      EXPECT_EQ(d[static_cast<size_t>(i)], a[2 * static_cast<size_t>(i)] * a[2 * static_cast<size_t>(i)] +
                                                   a[2 * static_cast<size_t>(i) + 1] * a[2 * static_cast<size_t>(i) + 1]);
    std::vector<float> s(2 * static_cast<size_t>(n), -1.0f);
    mp3vec::ScaleS(a.data(), 2, 0.5f, s.data(), 2, n);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(s[2 * static_cast<size_t>(i)], 0.5f * a[2 * static_cast<size_t>(i)]);
      EXPECT_EQ(s[2 * static_cast<size_t>(i) + 1], -1.0f);
    }
  }
  EXPECT_EQ(mp3vec::RoundToInteger(2.5), 2.0);
  EXPECT_EQ(mp3vec::RoundToInteger(-1.6), -2.0);
}

TEST(VectorMathTest, RealFftMatchesTheDirectTransform) {
  // Every bin, and the lengths whose first stages take the short paths.
  for (int32_t n : {4, 8, 16, 256, 1024}) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = std::sin(0.37f * i) + 0.25f * std::cos(2.1f * i);
    std::vector<float> f = x;
    ASSERT_TRUE(mp3vec::RealFft(f.data(), n));
    for (int32_t k = 0; k < n / 2; ++k) {
      double re = 0, im = 0;
      for (int32_t i = 0; i < n; ++i) {
        re += x[static_cast<size_t>(i)] * std::cos(2 * M_PI * k * i / n);
        im -= x[static_cast<size_t>(i)] * std::sin(2 * M_PI * k * i / n);
      }
      EXPECT_NEAR(k == 0 ? f[0] : f[2 * static_cast<size_t>(k)], re, 1e-2) << k;
      if (k) {
        EXPECT_NEAR(f[2 * static_cast<size_t>(k) + 1], im, 1e-2) << k;
      }
    }
    double nyquist = 0;
    for (int32_t i = 0; i < n; ++i) nyquist += (i % 2 ? -1 : 1) * x[static_cast<size_t>(i)];
    EXPECT_NEAR(f[1], nyquist, 1e-2) << n;
  }
  float odd[12] = {};
  EXPECT_FALSE(mp3vec::RealFft(odd, 12));
}

}  // namespace
