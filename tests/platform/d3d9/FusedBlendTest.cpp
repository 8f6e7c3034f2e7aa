// The fused source-alpha blend at every SIMD level against its scalar twin:
// sources opaque in runs of eight and more (stored as they are), runs broken
// by a translucent pixel, translucent throughout; masked pixels kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/d3d9/FusedSpan.h"

namespace {

// The multiplier is odd, so the products cut to 32 bits differ for different i, and the XOR with
// seed keeps them distinct; the same n and seed give the same values on every run.
std::vector<uint32_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>((i + 1) * 2654435761u) ^ seed;
  return v;
}

TEST(FusedBlend, VectorEqualsScalar) {
  // The target has one entry more than the longest run, so scalar[n] can still be read below when
  // n is 64.
  const std::vector<uint32_t> noise = Noise(64, 0x2468ACEu), target = Noise(65, 0x13579BDu);
  std::vector<uint32_t> opaque = noise, broken = noise;
  for (uint32_t& p : opaque) p |= 0xFF000000u;
  // Clearing the top bit leaves an alpha of at most 127 at pixels 5, 16, 27, 38, 49 and 60. Of the
  // groups of eight, 8 to 15 and 40 to 47 therefore stay opaque while the others are broken.
  for (size_t i = 0; i < broken.size(); ++i) broken[i] = i % 11 == 5 ? noise[i] & 0x7FFFFFFFu : noise[i] | 0xFF000000u;
  const std::vector<uint32_t>* sources[] = {&opaque, &broken, &noise};
  std::vector<uint8_t> mask(64);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i % 7 != 3);
  for (int k = 0; k < 3; ++k)
    for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(mask.data())})
      for (uint32_t storeOr : {0u, 0xFF000000u})
        for (int n : {1, 7, 8, 9, 16, 23, 64}) {
          const uint32_t* src = sources[k]->data();
          std::vector<uint32_t> scalar = target;
          d3d9::FusedBlend(src, m, n, scalar.data(), storeOr, d3d9::SimdLevel::Scalar);
          EXPECT_EQ(scalar[n], target[n]) << "written past the end, n " << n;
          // Opaque pixels without a mask have a known result, which checks the scalar kernel
          // itself.
          if (k == 0 && !m) {
            for (int i = 0; i < n; ++i) EXPECT_EQ(src[i] | storeOr, scalar[i]) << "opaque pixel " << i;
          }
          for (d3d9::SimdLevel level : {d3d9::SimdLevel::Sse2, d3d9::SimdLevel::Avx2}) {
            if (level > d3d9::ActiveSimdLevel()) continue;
            std::vector<uint32_t> vector = target;
            d3d9::FusedBlend(src, m, n, vector.data(), storeOr, level);
            EXPECT_EQ(vector, scalar) << "level " << static_cast<int>(level) << ", source " << k << ", mask "
                                      << (m != nullptr) << ", store or " << storeOr << ", n " << n;
          }
        }
}

}  // namespace
