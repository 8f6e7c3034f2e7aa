/*
 * Turns wipe settings and a progress into 256 colour entries, then draws grey pixels by looking
 * them up. ComputeWipePalette calls WipeGreyMap first, so banding and reversal act on the levels
 * before the soft edge is laid over them. The refresh functions work from the finished palette
 * alone, which must be in B, G, R, A order.
 */
#include "studio/engine/WipePalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void WipeGreyMap(const QBAVS1_WipeConfig& config, uint8_t map[256]) {
  int32_t n = std::clamp(config.count, 0, 255);
  if (n == 0) {
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  } else {
    int start = 0;
    for (int k = 0; k <= n; ++k) {
      // Band k ends before b and its levels take b - 1. A count of 3 gives b = 64, 128, 192 and
      // 256, so levels 0 to 63 become 63 and the last band becomes 255.
      int b = ((k + 1) * 256) / (n + 1);
      for (int i = start; i < b && i < 256; ++i) map[i] = static_cast<uint8_t>(b - 1);
      start = std::max(start, b);
    }
  }
  if (config.reverse)
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(255 - map[i]);
}

namespace {

// d is the colour channel less 128. Full alpha (c = 0) gives mid grey 128, c = 128 gives the
// channel itself, and a larger c overshoots it up to the clamp.
int Tint(int c, int d) { return std::clamp(128 + (2 * c * d) / 256, 0, 255); }

}  // namespace

void ComputeWipePalette(const QBAVS1_WipeConfig& config, float x, bool invert, bool paletteOrder, WipePalette* out) {
  const int dR = static_cast<int>((config.color >> 16) & 0xFF) - 128;
  const int dG = static_cast<int>((config.color >> 8) & 0xFF) - 128;
  const int dB = static_cast<int>(config.color & 0xFF) - 128;
  uint8_t map[256];
  WipeGreyMap(config, map);
  if (invert) x = 1 - x;
  float s = config.softness;
  if (!(s > 0)) s = 255;
  // The ramp is 255 / s levels wide. At softness 8, x = 0 lifts even level 0 to 255 (opaque) and x
  // = 1 puts level 255 at -8 (clear). At x = 0.5 the offset is -112.0625: level 113 gets alpha 7
  // and level 144 gets 255.
  const float offset = 255 / s + (-256 - 255 / s) * x;
  for (int i = 0; i < 256; ++i) {
    float a = (static_cast<float>(map[i]) + offset) * s;
    // The limits are tested before the cast, since converting NaN or a float too large for int is
    // undefined.
    int A = !(a > 0) ? 0 : a >= 255 ? 255 : static_cast<int>(a);
    int c = 255 - A;
    int r = Tint(c, dR), g = Tint(c, dG), b = Tint(c, dB);
    uint8_t* e = out->entry[i];
    if (paletteOrder) {
      e[0] = static_cast<uint8_t>(r), e[1] = static_cast<uint8_t>(g), e[2] = static_cast<uint8_t>(b);
    } else {
      e[0] = static_cast<uint8_t>(b), e[1] = static_cast<uint8_t>(g), e[2] = static_cast<uint8_t>(r);
    }
    e[3] = static_cast<uint8_t>(A);
  }
}

void RefreshWipeArgb32(const uint8_t* grey, ptrdiff_t greyStride, uint32_t step, uint32_t width, uint32_t height,
                       const WipePalette& palette, uint8_t* out, ptrdiff_t outStride) {
  uint32_t table[256];
  // The bytes B, G, R, A read as one little-endian word are A8R8G8B8.
  std::memcpy(table, palette.entry, sizeof(table));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = grey + static_cast<ptrdiff_t>(y) * greyStride;
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * outStride);
    if (step == 1) {
      uint32_t x = 0;
      for (; x + 8 <= width; x += 8) {
        row[x] = table[in[x]], row[x + 1] = table[in[x + 1]], row[x + 2] = table[in[x + 2]];
        row[x + 3] = table[in[x + 3]], row[x + 4] = table[in[x + 4]], row[x + 5] = table[in[x + 5]];
        row[x + 6] = table[in[x + 6]], row[x + 7] = table[in[x + 7]];
      }
      for (; x < width; ++x) row[x] = table[in[x]];
    } else {
      for (uint32_t x = 0; x < width; ++x) row[x] = table[in[static_cast<size_t>(x) * step]];
    }
  }
}

void RefreshWipeArgb16(const uint8_t* grey, ptrdiff_t greyStride, uint32_t step, uint32_t width, uint32_t height,
                       const WipePalette& palette, uint8_t* out, ptrdiff_t outStride) {
  uint16_t table[256];
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = palette.entry[i];  // B, G, R, A
    table[i] = static_cast<uint16_t>((e[3] >> 4) << 12 | (e[2] >> 4) << 8 | (e[1] >> 4) << 4 | (e[0] >> 4));
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = grey + static_cast<ptrdiff_t>(y) * greyStride;
    auto* row = reinterpret_cast<uint16_t*>(out + static_cast<ptrdiff_t>(y) * outStride);
    for (uint32_t x = 0; x < width; ++x) row[x] = table[in[static_cast<size_t>(x) * step]];
  }
}
