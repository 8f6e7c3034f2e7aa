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

}  // namespace d3d9
