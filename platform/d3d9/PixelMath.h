// Channel and coordinate arithmetic shared by the rasteriser, D3DX and their
// tests.
#pragma once

#include <cstdint>

namespace d3d9 {

// round(a * b / 255) for 8-bit channels, exact.
inline uint32_t Mul8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

inline int32_t FloorToInt(float v) {
  int32_t i = static_cast<int32_t>(v);
  return i - (v < static_cast<float>(i));
}

inline float ClampCoord(float t) {
  // Keeps fixed-point conversion inside 32 bits; far outside coordinates
  // address the same texels after wrapping, mirroring or clamping. NaN
  // goes to the low end, as the vector path's max does.
  if (!(t > -4194304.0f)) return -4194304.0f;
  return t < 4194304.0f ? t : 4194304.0f;
}

// Texel position in 1/128 texel units for linear filtering: t * size - 0.5
// rounded to the nearest 1/128. Rounding rather than truncating keeps a
// texture drawn at its own size texel-exact: 1 / size is not exact in float
// for sizes other than powers of two, so a pixel centre can land a hair
// below its texel.
inline int32_t TexelFixed(float t, float size) {
  return FloorToInt(ClampCoord(t * size - 0.5f) * 128.0f + 0.5f);
}

}  // namespace d3d9
