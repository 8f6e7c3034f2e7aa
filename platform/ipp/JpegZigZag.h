// The zig-zag order of T.81 at compile time, both ways, and the conversion of a
// 64-bit mask in natural order to zig-zag order through one table lookup a row.
#pragma once

#include <cstdint>

namespace ippjpeg::zigzag {

// Natural position of each zig-zag index (kIppZigZagToNatural as constants).
inline constexpr uint8_t kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Zig-zag index of each natural position.
struct IndexTable {
  uint8_t k[64];
  constexpr IndexTable() : k{} {
    for (int z = 0; z < 64; ++z) k[kNatural[z]] = static_cast<uint8_t>(z);
  }
};
inline constexpr IndexTable kIndex;

// bits[row][b]: bit k set for each position of row `row` in `b` at zig-zag index k.
struct RowMaskTable {
  uint64_t bits[8][256];
  constexpr RowMaskTable() : bits{} {
    for (int row = 0; row < 8; ++row)
      for (int b = 0; b < 256; ++b) {
        uint64_t m = 0;
        for (int x = 0; x < 8; ++x)
          if (b & (1 << x)) m |= uint64_t{1} << kIndex.k[row * 8 + x];
        bits[row][b] = m;
      }
  }
};
inline constexpr RowMaskTable kRowMasks;

inline uint64_t FromNatural(uint64_t natural) {
  uint64_t m = 0;
  for (int row = 0; row < 8; ++row) m |= kRowMasks.bits[row][(natural >> (8 * row)) & 0xFF];
  return m;
}

}  // namespace ippjpeg::zigzag
