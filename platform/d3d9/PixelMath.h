// Channel arithmetic shared by the rasteriser, D3DX and their tests.
#pragma once

#include <cstdint>

namespace d3d9 {

// round(a * b / 255) for 8-bit channels, exact.
inline uint32_t Mul8(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace d3d9
