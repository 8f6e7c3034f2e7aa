// The 4:2:2 row kernels: every vector level gives the scalar kernel's bytes
// for every length and offset, and the scalar kernel follows the BT.601
// studio-range formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "titleengine/graphics/YuvRowKernels.h"

namespace {

// A linear congruential generator: the same seed gives the same bytes, so a failure can be
// repeated. The top byte is taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

TEST(YuvRowKernels, VectorLevelsMatchTheScalarKernel) {
  const std::vector<uint8_t> row = Noise(4 * 800 + 64, 7);
  using Kernel = void (*)(const uint8_t*, uint32_t*, int32_t);
  std::vector<Kernel> kernels = {yuvrow::ConvertSse2};
  // The AVX2 kernel would stop on an illegal instruction on a processor without it, so it joins
  // the list only after the check.
  if (__builtin_cpu_supports("avx2")) kernels.push_back(yuvrow::ConvertAvx2);
  // Lengths sit on and around 8, 16 and 32 to reach the tails after whole vectors; odd ones end
  // halfway through a two-pixel group.
  for (const int32_t count : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 720, 721, 799}) {
    for (const int offset : {0, 4, 6}) {  // unaligned starts too
      // The extra last element is a guard. Comparing whole vectors below also shows that no vector
      // kernel wrote past count.
      std::vector<uint32_t> expected(static_cast<size_t>(count) + 1, 0xDEADBEEFu);
      yuvrow::ConvertScalar(row.data() + offset, expected.data(), 0, count);
      EXPECT_EQ(expected[static_cast<size_t>(count)], 0xDEADBEEFu);
      for (size_t k = 0; k < kernels.size(); ++k) {
        std::vector<uint32_t> got(static_cast<size_t>(count) + 1, 0xDEADBEEFu);
        kernels[k](row.data() + offset, got.data(), count);
        EXPECT_EQ(got, expected) << "kernel " << k << " count " << count << " offset " << offset;
      }
    }
  }
  // Every value of each byte position in one long row.
  std::vector<uint8_t> sweep(4 * 256);
  // 37 is odd, so v * 37 modulo 256 also passes through every byte value once, in a different
  // order from the other positions.
  for (int v = 0; v < 256; ++v) {
    sweep[4 * v] = static_cast<uint8_t>(v);
    sweep[4 * v + 1] = static_cast<uint8_t>(255 - v);
    sweep[4 * v + 2] = static_cast<uint8_t>((v * 37) & 0xFF);
    sweep[4 * v + 3] = static_cast<uint8_t>(v);
  }
  std::vector<uint32_t> expected(512), got(512);
  yuvrow::ConvertScalar(sweep.data(), expected.data(), 0, 512);
  for (Kernel k : kernels) {
    k(sweep.data(), got.data(), 512);
    EXPECT_EQ(got, expected);
  }
}

TEST(YuvRowKernels, ScalarKernelFollowsBt601) {
  const std::vector<uint8_t> row = Noise(4 * 4096, 11);
  std::vector<uint32_t> out(2 * 4096);
  yuvrow::ConvertScalar(row.data(), out.data(), 0, 2 * 4096);
  for (int i = 0; i < 2 * 4096; ++i) {
    // Two pixels share four bytes: Cb, even luma, Cr, odd luma. For i = 5 the group starts at byte
    // 8 and the luma is p[3].
    const uint8_t* p = &row[static_cast<size_t>(i / 2) * 4];
    // Luma below 16 counts as black. With neutral chroma, 235 gives 1.164 * 219 = 254.9, which
    // rounds to 255.
    const double y = 1.164 * std::max(0, p[1 + 2 * (i & 1)] - 16), cb = p[0] - 128.0, cr = p[2] - 128.0;
    const double rgb[3] = {y + 2.017 * cb, y - 0.813 * cr - 0.392 * cb, y + 1.596 * cr};  // blue, green, red
    for (int c = 0; c < 3; ++c) {
      const double e = std::clamp(std::floor(rgb[c] + 0.5), 0.0, 255.0);
      // A difference of 1 is allowed for the kernel's own rounding.
      EXPECT_NEAR(static_cast<double>(out[static_cast<size_t>(i)] >> (8 * c) & 0xFF), e, 1.0) << i << " " << c;
    }
    EXPECT_EQ(out[static_cast<size_t>(i)] >> 24, 0xFFu);
  }
}

TEST(YuvRowKernels, DispatchHonoursTheLimit) {
  const std::vector<uint8_t> row = Noise(4 * 100, 3);
  std::vector<uint32_t> a(200), b(200);
  // The limit outlasts the call, so it is set before each conversion and raised again afterwards.
  yuvrow::LimitLevel(yuvrow::Level::kScalar);
  EXPECT_EQ(yuvrow::ActiveLevel(), yuvrow::Level::kScalar);
  yuvrow::ConvertRow(row.data(), a.data(), 200);
  yuvrow::LimitLevel(yuvrow::Level::kAvx2);
  // Not compared with kAvx2, since the processor may support only a lower vector level.
  EXPECT_NE(yuvrow::ActiveLevel(), yuvrow::Level::kScalar);
  yuvrow::ConvertRow(row.data(), b.data(), 200);
  EXPECT_EQ(a, b);
}

}  // namespace
