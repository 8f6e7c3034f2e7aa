// The fused span kernels at every SIMD level against their scalar twins and
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/FusedSpan.h"

namespace {

std::vector<uint32_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>((i + 1) * 2654435761u) ^ seed;
  return v;
}

}  // namespace

TEST(FusedSpan, MaskStagesMatchTheirFormulas) {
  // picture, mask, factor alpha, add signed -> result
  struct Case {
    uint32_t picture, mask, factorAlpha;
    bool addSigned;
    uint32_t expected;
  } cases[] = {
      {0xFF804020u, 0x80FF0080u, 255, true, 0x80FF0020u},   // channels clamp at 255 and 0
      {0xFF804020u, 0x80FF0080u, 255, false, 0x80804020u},  // colour passed on
      {0x80808080u, 0x80808080u, 128, true, 0x20808080u},   // 128 + 128 - 128; 128 * 128 / 255 twice
      {0x00FFFFFFu, 0xFFFFFFFFu, 255, true, 0x00FFFFFFu},   // transparent picture
      {0xFF000000u, 0x00000000u, 255, true, 0x00000000u},   // hidden by the mask
  };
  for (const Case& c : cases)
    for (d3d9::SimdLevel level : {d3d9::SimdLevel::Scalar, d3d9::ActiveSimdLevel()}) {
      // The pixel alone and as the last of a run of nine (a vector tail).
      for (int n : {1, 9}) {
        std::vector<uint32_t> picture(n, c.picture), mask(n, c.mask), out(n + 1, 0xDEADBEEFu);
        d3d9::FusedMaskStages(picture.data(), mask.data(), c.factorAlpha, c.addSigned, n, out.data(), level);
        EXPECT_EQ(out[n - 1], c.expected) << std::hex << c.picture << " " << c.mask << " n " << n;
        EXPECT_EQ(out[n], 0xDEADBEEFu) << "written past the end";
      }
    }
}

TEST(FusedSpan, MaskStagesVectorEqualsScalar) {
  const std::vector<uint32_t> picture = Noise(64, 0x3C5A7E91u), mask = Noise(64, 0x9E3779B9u);
  for (bool addSigned : {true, false})
    for (uint32_t factorAlpha : {0u, 1u, 127u, 200u, 255u})
      for (int n : {0, 1, 3, 7, 8, 13, 31, 64}) {
        std::vector<uint32_t> scalar(64, 0), vector(64, 0);
        d3d9::FusedMaskStages(picture.data(), mask.data(), factorAlpha, addSigned, n, scalar.data(),
                              d3d9::SimdLevel::Scalar);
        d3d9::FusedMaskStages(picture.data(), mask.data(), factorAlpha, addSigned, n, vector.data(),
                              d3d9::ActiveSimdLevel());
        EXPECT_EQ(vector, scalar) << "add signed " << addSigned << ", factor " << factorAlpha << ", n " << n;
      }
}
