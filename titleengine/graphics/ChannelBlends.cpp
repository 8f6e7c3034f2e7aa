// Masked blends, colourising, offsetting and differences of work channels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelPixels.h"

void Filter_BlendLut(int32_t channel, int32_t mask, int32_t mode, const uint8_t table[256]) {
  const WorkChannel* c = Chan_Get(channel);
  const WorkChannel* m = Chan_Get(mask);
  if (!c || !m || !table || (mode != 0 && mode != 1)) return;
  const int32_t w = std::min(c->width, m->width), h = std::min(c->height, m->height);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* a = ChanByte(c, 0, y, 3);
    const uint8_t* g = ChanByte(m, 0, y, 3);
    for (int32_t x = 0; x < w; ++x, a += 4, g += 4) {
      // The mask byte is read before the alpha is written, so a channel can serve as its own mask.
      const int32_t weight = mode == 1 ? *g : 255 - *g;
      if (weight == 0) continue;
      *a = static_cast<uint8_t>(ChanProduct(weight, table[*a]) + ChanProduct(255 - weight, *a));
    }
  }
}

// A table holding the same value 256 times turns the lookup into a blend towards that constant.
void Filter_BlendConstant(int32_t channel, int32_t mask, int32_t mode, uint8_t value) {
  uint8_t table[256];
  std::memset(table, value, sizeof table);
  Filter_BlendLut(channel, mask, mode, table);
}

// Goes through a scratch channel, so that source and target of the move never overlap. When the
// scratch channel cannot be had, the content stays where it was.
void Filter_OffsetChannel(int32_t channel, int32_t dx, int32_t dy) {
  const WorkChannel* c = Chan_Get(channel);
  int32_t moved = -1;
  if (!c || !Chan_Alloc(c->width, c->height, 0, &moved, 0, "fl")) return;
  Chan_CopyRect(channel, 0, 0, c->width, c->height, moved, dx, dy);
  Chan_CopyAllPixels(moved, channel);
  Chan_Free(moved);
}

void Filter_AbsDifference(int32_t a, int32_t b) {
  const WorkChannel* ca = Chan_Get(a);
  const WorkChannel* cb = Chan_Get(b);
  if (!ca || !cb) return;
  // Pixels are paired by their index in memory, not by x and y, so rows line up only when both
  // channels have the same width.
  const int64_t count = std::min(ca->size, cb->size) / 4;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t& d = cb->pixels[i * 4 + 3];
    d = static_cast<uint8_t>(std::abs(ca->pixels[i * 4 + 3] - d));
  }
}

void Filter_Colourise(int32_t channel, int32_t plane, int32_t x, int32_t y, int32_t mask, int32_t maskPlane,
                      int32_t opacity, int32_t value) {
  const WorkChannel* c = Chan_Get(channel);
  const WorkChannel* m = Chan_Get(mask);
  if (!c || !m || plane < 0 || plane > 3 || maskPlane < 0 || maskPlane > 3) return;
  opacity = std::clamp(opacity, 0, 255);
  value = std::clamp(value, 0, 255);
  int32_t sx = 0, sy = 0, px = 0, py = 0, w = 0, h = 0;
  // From here (sx, sy) is the start in the mask and (px, py) the start in the channel, both for
  // the same w x h overlap.
  if (!Chan_ClipRect(mask, channel, x, y, &sx, &sy, &px, &py, &w, &h)) return;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* g = ChanByte(m, sx, sy + r, maskPlane);
    uint8_t* p = ChanByte(c, px, py + r, plane);
    for (int32_t i = 0; i < w; ++i, g += 4, p += 4) {
      if (*g == 0) continue;
      // The opacity scales the mask first. With opacity 128, mask 255 and value 200, a byte of 100
      // gets k = 128 and becomes 100 + 49 = 149, both products being truncated.
      const int32_t k = ChanProduct(opacity, *g);
      *p = static_cast<uint8_t>(ChanProduct(k, value) + ChanProduct(255 - k, *p));
    }
  }
}
