// The fused span kernels at every SIMD level against their scalar twins and
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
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

// Texel rows sampled at a ramp of coordinates: magnified (the separable
// path) and minified three to one (a texel pair a pixel), any run length,
// row weight, multiplier and blend; nothing written past the run.
TEST(FusedSpan, PixelsVectorEqualsScalar) {
  const std::vector<uint32_t> row0 = Noise(200, 0x1234567u), row1 = Noise(200, 0x7654321u);
  const std::vector<uint32_t> target = Noise(65, 0x5A5A5A5Au);
  for (int32_t step : {37, 384})
    for (uint32_t fy : {0u, 77u})
      for (uint32_t multiplier : {0xFFFFFFFFu, 0x80FF40C0u})
        for (bool blend : {false, true})
          for (int n : {1, 2, 3, 4, 5, 7, 13, 30, 63, 64}) {
            std::vector<int32_t> tx(n);
            for (int i = 0; i < n; ++i) tx[i] = 200 + step * i;
            const d3d9::FusedRow row{row0.data(), row1.data(), fy, multiplier, 0, 0xFF000000u, blend};
            std::vector<uint32_t> scalar = target;
            d3d9::FusedPixels(row, tx.data(), n, scalar.data(), d3d9::SimdLevel::Scalar);
            EXPECT_EQ(scalar[n], target[n]) << "written past the end, n " << n;
            for (d3d9::SimdLevel level : {d3d9::SimdLevel::Sse2, d3d9::SimdLevel::Ssse3, d3d9::SimdLevel::Avx2}) {
              if (level > d3d9::ActiveSimdLevel()) continue;
              std::vector<uint32_t> vector = target;
              d3d9::FusedPixels(row, tx.data(), n, vector.data(), level);
              EXPECT_EQ(vector, scalar) << "level " << static_cast<int>(level) << ", step " << step << ", fy " << fy
                                        << ", blend " << blend << ", n " << n;
            }
          }
}

// Both textures of a wiped picture at scattered coordinates and along a
// row (texture pitches apart or the same), the two stages and the blend in
// one kernel against the three kernels at the scalar level, over a mask of
// noise and one whose left half is fully transparent (runs of pixels whose
// every mask alpha is 0); the target past the run untouched.
TEST(FusedSpan, MaskPixelsEqualTheirThreeKernels) {
  const uint32_t w = 24, h = 12;
  const std::vector<uint32_t> picture = Noise(static_cast<size_t>(w + 5) * h, 0x3C5A7E91u);
  std::vector<uint32_t> noiseMask = Noise(static_cast<size_t>(w) * h, 0x9E3779B9u), halfMask = noiseMask;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w / 2; ++x) halfMask[y * w + x] &= 0x00FFFFFFu;
  std::vector<int32_t> scatteredX(64), scatteredY(64), rowX(64), rowY(64, 5 * 128 + 40);
  for (int i = 0; i < 64; ++i) {
    scatteredX[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % ((w - 1) * 128));
    scatteredY[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u + 77) % ((h - 1) * 128));
    rowX[i] = 20 + 44 * i;  // the transparent half, then the noise
  }
  for (const std::vector<uint32_t>* maskTexels : {&noiseMask, &halfMask})
    for (bool row : {false, true}) {
      const std::vector<uint32_t>& mask = *maskTexels;
      const std::vector<int32_t>& tx = row ? rowX : scatteredX;
      const std::vector<int32_t>& ty = row ? rowY : scatteredY;
      struct Case {
        uint32_t picturePitch, pictureOr, factorAlpha, storeOr;
        bool addSigned;
      } cases[] = {{w + 5, 0, 255, 0, true}, {w + 5, 0xFF000000u, 160, 0xFF000000u, true}, {w, 0, 90, 0, false}};
      for (const Case& c : cases)
        for (int n : {1, 3, 4, 5, 7, 8, 9, 12, 13, 15, 40, 64}) {
          const d3d9::FusedTexture p{picture.data(), static_cast<ptrdiff_t>(c.picturePitch), 0xFFFFFFFFu, c.pictureOr};
          const d3d9::FusedTexture m{mask.data(), static_cast<ptrdiff_t>(w), 0xFFFFFFFFu, 0};
          // The three kernels one after the other at the scalar level.
          std::vector<uint32_t> a(64), b(64), mixed(64), expected = Noise(72, 0x51ED270Bu);
          std::vector<uint32_t> got = expected;
          d3d9::FusedTexels2D(p, tx.data(), ty.data(), n, a.data(), d3d9::SimdLevel::Scalar);
          d3d9::FusedTexels2D(m, tx.data(), ty.data(), n, b.data(), d3d9::SimdLevel::Scalar);
          d3d9::FusedMaskStages(a.data(), b.data(), c.factorAlpha, c.addSigned, n, mixed.data(), d3d9::SimdLevel::Scalar);
          d3d9::FusedBlend(mixed.data(), nullptr, n, expected.data(), c.storeOr, d3d9::SimdLevel::Scalar);
          for (d3d9::SimdLevel level : {d3d9::SimdLevel::Scalar, d3d9::ActiveSimdLevel()}) {
            std::vector<uint32_t> out = got;
            d3d9::FusedMaskPixels(p, m, tx.data(), ty.data(), n, c.factorAlpha, c.addSigned, out.data(), c.storeOr, level);
            EXPECT_EQ(out, expected) << "n " << n << ", level " << static_cast<int>(level) << ", pitch " << c.picturePitch
                                     << ", row " << row << ", half mask " << (maskTexels == &halfMask);
          }
        }
    }
}

// Texels, alpha test, depth test and write and the store in one kernel at
// every level against the scalar twin, over comparison functions, depth
// ramps that cross the stored depths, blending and storing, and run lengths
// with vector tails; depths and pixels past the run stay, and a pixel failing
// the alpha test keeps its depth.
TEST(FusedSpan, TestedPixelsVectorEqualsScalar) {
  const uint32_t w = 24, h = 12;
  std::vector<uint32_t> texels = Noise(static_cast<size_t>(w + 3) * h, 0x3C5A7E91u);
  for (size_t i = 0; i < texels.size(); i += 3) texels[i] &= 0x00FFFFFFu;  // transparent texels too
  std::vector<int32_t> tx(64), ty(64);
  for (int i = 0; i < 64; ++i) {
    tx[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % ((w - 1) * 128));
    ty[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u + 77) % ((h - 1) * 128));
  }
  std::vector<uint16_t> depths(72);
  for (size_t i = 0; i < depths.size(); ++i) depths[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
  enum : uint32_t { kNever = 1, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways };
  struct Case {
    bool alphaTest;
    uint32_t alphaFunc, alphaRef;
    bool depth, zTest, zWrite;
    uint32_t zFunc;
    float zBase, zStep;
    bool blend;
    uint32_t multiplier, texelOr, storeOr;
  } cases[] = {
      {true, kGreaterEqual, 1, true, true, true, kLessEqual, 0.1f, 0.02f, true, 0xFFFFFFFFu, 0, 0},
      {true, kGreater, 128, true, true, false, kLess, 0.9f, -0.03f, false, 0xFFFFFFFFu, 0, 0xFF000000u},
      {false, kAlways, 0, true, false, true, kAlways, -0.2f, 0.05f, true, 0x80FFC0FFu, 0, 0},
      {true, kLess, 200, false, false, false, kAlways, 0, 0, true, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u},
      {true, kNotEqual, 0, true, true, true, kGreaterEqual, NAN, 0, false, 0x40FFFFFFu, 0, 0},
      {false, kAlways, 0, false, false, false, kAlways, 0, 0, false, 0xFFFFFFFFu, 0, 0},
      {true, kEqual, 255, true, true, true, kNever, 0.5f, 0.001f, true, 0xFFFFFFFFu, 0, 0},
  };
  for (const Case& c : cases)
    for (int n : {1, 3, 7, 8, 9, 15, 40, 64}) {
      const d3d9::FusedTexture tex{texels.data(), static_cast<ptrdiff_t>(w + 3), c.multiplier, c.texelOr};
      std::vector<uint32_t> want = Noise(72, 0x51ED270Bu);
      std::vector<uint16_t> wantDepth = depths;
      auto tests = [&](uint16_t* depth) {
        d3d9::FusedTests t;
        t.alphaTest = c.alphaTest, t.alphaFunc = c.alphaFunc, t.alphaRef = c.alphaRef;
        if (c.depth) t.depth = depth, t.zTest = c.zTest, t.zWrite = c.zWrite, t.zFunc = c.zFunc;
        t.zBase = c.zBase, t.zStep = c.zStep, t.blend = c.blend, t.storeOr = c.storeOr;
        return t;
      };
      const std::vector<uint32_t> before = want;
      d3d9::FusedTestedPixels(tex, tx.data(), ty.data(), n, tests(wantDepth.data()), want.data(),
                              d3d9::SimdLevel::Scalar);
      for (size_t i = n; i < want.size(); ++i) ASSERT_EQ(before[i], want[i]) << "written past the run";
      for (size_t i = n; i < depths.size(); ++i) ASSERT_EQ(depths[i], wantDepth[i]) << "depth past the run";
      if (c.alphaTest && c.depth) {
        std::vector<uint32_t> texel(64);
        d3d9::FusedTexels2D(tex, tx.data(), ty.data(), n, texel.data(), d3d9::SimdLevel::Scalar);
        for (int i = 0; i < n; ++i)
          if (c.alphaFunc == kGreaterEqual && (texel[i] >> 24) < c.alphaRef) {
            EXPECT_EQ(depths[i], wantDepth[i]) << "a pixel failing the alpha test keeps its depth";
            EXPECT_EQ(before[i], want[i]);
          }
      }
      // With spare pixels after the run (the row goes on) the last group
      // stores them back as they were.
      for (d3d9::SimdLevel level : {d3d9::SimdLevel::Sse2, d3d9::ActiveSimdLevel()})
        for (int spare : {0, 8}) {
          std::vector<uint32_t> out = before;
          std::vector<uint16_t> depth = depths;
          d3d9::FusedTests t = tests(depth.data());
          t.spare = spare;
          d3d9::FusedTestedPixels(tex, tx.data(), ty.data(), n, t, out.data(), level);
          EXPECT_EQ(out, want) << "n " << n << ", level " << static_cast<int>(level) << ", spare " << spare << ", case "
                               << (&c - cases);
          EXPECT_EQ(depth, wantDepth) << "n " << n << ", level " << static_cast<int>(level) << ", case " << (&c - cases);
        }
    }
}
