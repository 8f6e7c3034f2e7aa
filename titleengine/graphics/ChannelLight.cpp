// Bump lighting of the alpha plane and the 1-2-1 smoothing of whole pixels.
#include <algorithm>
#include <cmath>

#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelPixels.h"

namespace {
constexpr float kDegrees = 0.017453292222222222f;
constexpr int32_t kSmoothMargin = 28;
}  // namespace

int Filter_SmoothChannel(int32_t channel, int32_t* result) {
  if (!result) return 0;
  *result = -1;
  const WorkChannel* c = Chan_Get(channel);
  int32_t out = -1;
  if (!c || !Chan_Alloc(c->width + kSmoothMargin, c->height, 0, &out, 0, "fl")) return 0;
  const WorkChannel* d = Chan_Get(out);
  const int32_t w = c->width;
  for (int32_t y = 0; y < c->height; ++y) {
    const uint32_t* s = ChanRow(c, y);
    uint32_t* o = ChanRow(d, y);
    auto at = [s, w](int32_t x) { return x >= 0 && x < w ? s[x] : 0u; };
    // The low two bits of every byte are masked off before the shift by 2, and the top bit after
    // the shift by 1, so nothing slips into the neighbouring byte. The three parts add up to at
    // most 63 + 127 + 63 = 253, so four bytes are summed at once without a carry; a flat 255
    // therefore comes out as 253.
    for (int32_t x = 2; x <= w + 1; ++x)
      o[x] = ((at(x - 1) & 0xFCFCFCFCu) >> 2) + ((at(x) >> 1) & 0x7F7F7F7Fu) + ((at(x + 1) & 0xFCFCFCFCu) >> 2);
  }
  *result = out;
  return 1;
}

void Filter_LightAlpha(int32_t channel, int32_t depth, float azimuth, float elevation, int32_t* flat) {
  const float a = azimuth * kDegrees, e = elevation * kDegrees;
  // The factor 255.9 lets truncation reach 255 for a full component, where 255.0 could fall to 254
  // through rounding.
  const int32_t lx = static_cast<int32_t>(std::cos(static_cast<double>(e)) * std::cos(static_cast<double>(a)) * 255.9);
  const int32_t ly = static_cast<int32_t>(std::cos(static_cast<double>(e)) * std::sin(static_cast<double>(a)) * 255.9);
  const int32_t lz = static_cast<int32_t>(std::sin(static_cast<double>(e)) * 255.9);
  // The z part of the surface normal shrinks as depth grows, so the same slope tilts further from
  // the light. Depths below 1 count as 1.
  const int32_t nz = 1530 / std::max(depth, 1);
  // Stored before the channel is looked up, so the caller gets the level of flat ground even when
  // nothing is lit.
  if (flat) *flat = lz;
  const WorkChannel* c = Chan_Get(channel);
  // The result is built in a scratch channel because each pixel reads its eight neighbours;
  // lighting in place would feed lit values into the next row.
  int32_t lit = -1;
  if (!c || !Chan_Alloc(c->width, c->height, 0, &lit, 0, "fl")) return;
  const WorkChannel* d = Chan_Get(lit);
  const int32_t w = c->width, h = c->height;
  const uint8_t edge = static_cast<uint8_t>(std::clamp(lz, 0, 255));
  // Border pixels lack a full 3 x 3 neighbourhood and take the flat level instead.
  for (int32_t x = 0; x < w; ++x) *ChanByte(d, x, 0, 3) = *ChanByte(d, x, h - 1, 3) = edge;
  for (int32_t y = 0; y < h; ++y) *ChanByte(d, 0, y, 3) = *ChanByte(d, w - 1, y, 3) = edge;
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* up = ChanByte(c, 0, y - 1, 3);
    const uint8_t* mid = ChanByte(c, 0, y, 3);
    const uint8_t* down = ChanByte(c, 0, y + 1, 3);
    uint8_t* o = ChanByte(d, 0, y, 3);
    for (int32_t x = 1; x + 1 < w; ++x) {
      const int32_t l = x - 1, r = x + 1;
      const int32_t gx = (up[l * 4] + mid[l * 4] + down[l * 4]) - (up[r * 4] + mid[r * 4] + down[r * 4]);
      const int32_t gy = (down[l * 4] + down[x * 4] + down[r * 4]) - (up[l * 4] + up[x * 4] + up[r * 4]);
      int32_t v = lz;
      // The test also keeps the length above zero when a depth over 1530 makes nz 0. With the
      // light overhead (lx = ly = 0, lz = 255), depth 10 (nz = 153), gx = 204 and gy = 0, the
      // length is 255 and v = 153 x 255 / 255 = 153. Slopes facing away have a negative dot and go
      // black.
      if (gx != 0 || gy != 0) {
        const int64_t dot = int64_t{gy} * ly + int64_t{gx} * lx + int64_t{nz} * lz;
        const double length = std::sqrt(double(gx) * gx + double(gy) * gy + double(nz) * nz);
        v = dot < 0 ? 0 : static_cast<int32_t>(static_cast<double>(dot) / length);
      }
      o[x * 4] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  Chan_CopyAllPixels(lit, channel);
  Chan_Free(lit);
}
