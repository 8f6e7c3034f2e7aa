// The fused span kernels: pixels of one row of a bilinear-filtered texture
// (both texel rows fixed, the texel column per pixel), times a constant
// colour, stored or blended by source alpha over a 32-bit row. One kernel
// per SIMD level; every level gives the same bytes as the scalar twin, and
// those are the bytes of the staged pixel pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/SimdLevel.h"

namespace d3d9 {

struct FusedRow {
  const uint32_t* row0;  // texel rows above and below the sample points
  const uint32_t* row1;
  uint32_t fy;          // vertical weight of row1, 0..127
  uint32_t multiplier;  // per channel; 0xFFFFFFFF multiplies by one
  uint32_t texelOr;     // ORed into every filtered texel (alpha of X8 formats)
  uint32_t storeOr;     // ORed into every pixel stored (targets without alpha)
  bool blend;           // source alpha over inverse source alpha
};

// Texel coordinates of n pixels in 1/128 texel units from the texture
// coordinate ramp u[i] = base + step * i: floor(clamp(u[i] * size - 0.5) * 128).
// The ramp is monotonic, so the first and last values bound the rest.
void FusedCoords(float base, float step, int n, float size, int32_t* out, SimdLevel level);

// Shades n pixels into dst; tx holds their texel coordinates (every texel
// pair inside the rows).
void FusedPixels(const FusedRow& row, const int32_t* tx, int n, uint32_t* dst, SimdLevel level);

// A bilinear-filtered texture level sampled at any texel coordinates, times
// a constant colour (the arithmetic of FusedRow).
struct FusedTexture {
  const uint32_t* texels;
  ptrdiff_t pitch;      // in texels
  uint32_t multiplier;  // per channel; 0xFFFFFFFF multiplies by one
  uint32_t texelOr;     // ORed into every filtered texel
};

// The n source colours at texel coordinates tx, ty (1/128 texel units; every
// pixel's four texels inside the level) into out.
void FusedTexels2D(const FusedTexture& tex, const int32_t* tx, const int32_t* ty, int n, uint32_t* out,
                   SimdLevel level);

// Blends n source colours by source alpha over dst (saturated), ORs storeOr
// into every pixel written; with a mask, pixels whose byte is 0 are left.
// src and mask are read to n rounded up to a multiple of 8.
void FusedBlend(const uint32_t* src, const uint8_t* mask, int n, uint32_t* dst, uint32_t storeOr, SimdLevel level);

// Two stages of a picture under a mask texture: the picture's colour with
// its alpha times factorAlpha, then the mask added signed to that colour
// (addSigned; else the colour passed on) and the mask's alpha multiplied in.
// The n results go to out.
void FusedMaskStages(const uint32_t* picture, const uint32_t* mask, uint32_t factorAlpha, bool addSigned, int n,
                     uint32_t* out, SimdLevel level);

// Both textures at the same texel coordinates (each pixel's four texels
// inside both levels), the two stages of FusedMaskStages and the blend of
// FusedBlend, into dst: the bytes of the three kernels one after the other.
// The texture multipliers are not used. tx and ty are read to n rounded up to
// a multiple of 8.
void FusedMaskPixels(const FusedTexture& picture, const FusedTexture& mask, const int32_t* tx, const int32_t* ty,
                     int n, uint32_t factorAlpha, bool addSigned, uint32_t* dst, uint32_t storeOr, SimdLevel level);

// The tests and the store that follow the texels of FusedTexels2D on the
// two-dimensional path, in that order: the alpha test of the texel's alpha,
// the depth test of z = zBase + zStep * i (clamped to 0..1, to 16 bits
// rounded) and its write for the pixels that passed the alpha test, then
// the pixels that passed both blended by source alpha (FusedBlend) or
// stored, storeOr ORed in.
struct FusedTests {
  bool alphaTest = false;
  uint32_t alphaFunc = 0, alphaRef = 0;  // a comparison function; alphaRef below 2^31
  uint16_t* depth = nullptr;             // the row's depth from the first pixel; null without depth
  bool zTest = false, zWrite = false;
  uint32_t zFunc = 0;
  float zBase = 0, zStep = 0;
  bool blend = false;
  uint32_t storeOr = 0;
  // Pixels of dst past n that the kernel may rewrite with the values they
  // hold (the target row goes on), so a last group needs no masked store.
  int spare = 0;
};

// FusedTexels2D, then the tests and the store of `tests` into dst: the
// bytes of the staged kernels one after the other, each pixel's values kept
// in registers. tx and ty are read to n rounded up to a multiple of 8.
void FusedTestedPixels(const FusedTexture& tex, const int32_t* tx, const int32_t* ty, int n, const FusedTests& tests,
                       uint32_t* dst, SimdLevel level);

// The kernel FusedTestedPixels runs for a texture's multiplier and the
// tests' alpha reference at a level, for callers that run it many times.
using FusedTestedKernel = void (*)(const FusedTexture& tex, const int32_t* tx, const int32_t* ty, int n,
                                   const FusedTests& tests, uint32_t* dst);
FusedTestedKernel FusedTestedPixelsKernel(const FusedTexture& tex, const FusedTests& tests, SimdLevel level);

}  // namespace d3d9
