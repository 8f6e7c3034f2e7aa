// Sub-pixel shifting of work channels through the row cross-fade.
#include <algorithm>
#include <cmath>

#include "titleengine/graphics/ChannelEffects.h"
#include "titleengine/graphics/ChannelPixels.h"

namespace {

// Shifts below one 255th of a pixel, negative ones included, count as no shift.
constexpr float kNoShift = 0.003921569f;  // 1 / 255

// Cross-fades the rectangle's rows with their right neighbours (horizontal)
// or the rows below into the result from its origin; rows outside the
// source, or of a parity the mask leaves out, are not written.
void ShiftPass(const WorkChannel* s, int32_t x, int32_t y, int32_t w, int32_t h, float t, const WorkChannel* d,
               int32_t fieldMask, bool horizontal) {
  // Columns left of the source are skipped on both sides: x = -4 starts reading at column 0 and
  // writing at column 4 of the result.
  const int32_t sx = std::max(x, 0), dx = sx - x;
  int32_t count = w - dx, rows = h;
  if (horizontal) {
    // The last column has no right neighbour to blend with, so one is given up in the rectangle
    // and in the source; the vertical pass gives up a row in the same way.
    count = std::min(count - 1, s->width - 1 - sx);
  } else {
    count = std::min(count, s->width - sx);
    rows = h - 1;
  }
  count = std::min(count, d->width - dx);
  rows = std::min(rows, d->height);
  if (count <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t sy = y + r, next = horizontal ? sy : sy + 1;
    // Bit 1 of the mask admits even rows and bit 0 odd ones, counted from the top of the
    // rectangle; 3 admits both.
    if (sy < 0 || next >= s->height || !(fieldMask & ((r & 1) ? 1 : 2))) continue;
    const uint32_t* first = ChanRow(s, sy) + sx;
    const uint32_t* second = horizontal ? first + 1 : ChanRow(s, next) + sx;
    Filter_CrossFadeRow(first, second, ChanRow(d, r) + dx, t, count, 1, 1);
  }
}

}  // namespace

void Filter_CrossFadeRow(const uint32_t* first, const uint32_t* second, uint32_t* destination, float t, int32_t count,
                         int32_t sourceStep, int32_t destinationStep) {
  if (!first || !second || !destination) return;
  // The weights sum to 255: t = 0.25 gives k = 191 and l = 64, so bytes 200 and 100 become 149 +
  // 25 = 174.
  const int32_t k = std::clamp(static_cast<int32_t>(std::floor((1.0f - t) * 255.0f)), 0, 255), l = 255 - k;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t f = first[static_cast<int64_t>(i) * sourceStep];
    const uint32_t s = second[static_cast<int64_t>(i) * sourceStep];
    uint32_t& out = destination[static_cast<int64_t>(i) * destinationStep];
    // Equal pixels are copied because the weighting divides by 256 and would darken them: 255
    // against 255 at t = 0.25 would give 190 + 63 = 253.
    if (f == s) {
      out = f;
      continue;
    }
    // A fully transparent first pixel borrows the second's colour and keeps alpha 0, so its hidden
    // colour does not tint the blend.
    if ((f >> 24) == 0) f = s & 0x00FFFFFFu;
    uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8)
      v |= ((((f >> shift) & 0xFF) * k >> 8) + (((s >> shift) & 0xFF) * l >> 8)) << shift;
    out = v;
  }
}

int Filter_SubpixelShift(int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height, float fx, float fy,
                         int32_t* result, int32_t fieldMask) {
  if (!result) return 0;
  *result = -1;
  const WorkChannel* c = Chan_Get(channel);
  int32_t out = -1;
  if (!c || !Chan_Alloc(width, height, 0, &out, 0, "gsh")) return 0;
  const WorkChannel* d = Chan_Get(out);
  const bool horizontal = fx >= kNoShift, vertical = fy >= kNoShift;
  if (!horizontal && !vertical) {
    Chan_CopyRect(channel, x, y, width, height, out, 0, 0);
  } else if (!vertical) {
    ShiftPass(c, x, y, width, height, fx, d, fieldMask, true);
  } else if (!horizontal) {
    ShiftPass(c, x, y, width, height, fy, d, fieldMask, false);
  } else {
    int32_t across = -1;
    if (!Chan_Alloc(width, height, 0, &across, 0, "gsh")) {
      Chan_Free(out);
      return 0;
    }
    const WorkChannel* a = Chan_Get(across);
    // The horizontal pass fills both fields whatever the mask says, because each row of the
    // vertical pass blends two neighbouring rows, one from each field. The caller's mask is
    // applied in the second pass.
    ShiftPass(c, x, y, width, height, fx, a, 3, true);
    ShiftPass(a, 0, 0, width, height, fy, d, fieldMask, false);
    Chan_Free(across);
  }
  *result = out;
  return 1;
}
