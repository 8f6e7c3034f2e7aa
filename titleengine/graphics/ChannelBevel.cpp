/*
 * Lights one byte channel of a rectangle in place as a raised block: the left and top borders get
 * brighter, the right and bottom ones darker, and the middle keeps its value. The raw pixel
 * routine does the work on 4 × 4 subsamples per pixel, which smooths the slanted corner joints.
 * The two other entry points only resolve a bitmap or a channel number into pixels and dimensions
 * for it.
 */
#include "titleengine/graphics/ChannelBevel.h"

#include <algorithm>
#include <cmath>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/TrackedAllocator.h"
#include "titleengine/graphics/WorkChannels.h"

void Bevel_ApplyToPixels(uint8_t* pixels, int32_t imageWidth, int32_t imageHeight, int32_t channel, int32_t x,
                         int32_t y, int32_t width, int32_t height, int32_t size) {
  if (!pixels || channel < 0 || channel > 3 || imageWidth <= 0 || imageHeight <= 0) return;
  // The block, clipped to the image.
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(int64_t{x} + width, imageWidth), y1 = std::min<int64_t>(int64_t{y} + height, imageHeight);
  if (x1 <= x0 || y1 <= y0) return;
  const int32_t w = static_cast<int32_t>(x1 - x0), h = static_cast<int32_t>(y1 - y0);
  // Keeps 4 * w and the 8 * w bytes of the sum buffer within 32 bits.
  if (w > (1 << 24) || h > (1 << 24)) return;
  // A border of 2 or more leaves at least 8 pixels of middle: a 20 × 20 block with size 10 gets
  // (20 - 8) / 2 = 6. Anything below 2 becomes 1, so B is at least 4 and the division by B - 1
  // cannot hit 0.
  int32_t b = std::min(size, (std::min(w, h) - 8) / 2);
  if (b < 2) b = 1;
  const int32_t W = 4 * w, H = 4 * h, B = 4 * b;
  float pixelAspect = Engine_Resolution().pixelAspect;
  if (!(pixelAspect > 0)) pixelAspect = 1.0f;
  const int32_t E = static_cast<int32_t>(std::floor(static_cast<float>(B) * (1.0f / pixelAspect)));
  const float s = static_cast<float>(E) / static_cast<float>(B - 1);
  auto* sums = static_cast<uint16_t*>(Mem_AllocZeroed(0x42, 4 * w * 2));
  if (!sums) return;
  uint8_t* base = pixels + (y0 * imageWidth + x0) * 4 + channel;
  // The corner joints in subpixels: m1 and m2 run inwards from the top corners, m3 and m4 outwards
  // to the bottom ones, by s per sub-row.
  float m1 = 0, m2 = static_cast<float>(W - 1), m3 = static_cast<float>(H - 1) * s;
  float m4 = static_cast<float>(W - 1) - static_cast<float>(H - 1) * s;
  for (int32_t i = 0; i < H; ++i) {
    const int32_t l1 = static_cast<int32_t>(std::floor(m1)), r1 = static_cast<int32_t>(std::floor(m2));
    const int32_t l2 = static_cast<int32_t>(std::floor(m3)), r2 = static_cast<int32_t>(std::floor(m4));
    m1 += s;
    m2 -= s;
    m3 -= s;
    m4 += s;
    const uint8_t* row = base + static_cast<int64_t>(i / 4) * imageWidth * 4;
    const bool centreRow = i >= B && i <= H - B - 1;
    for (int32_t j = 0; j < W; ++j) {
      const int v = row[(j / 4) * 4];
      uint16_t& sum = sums[j / 4];
      // Each subsample is clamped before it is summed: 200 becomes 251 at the left, 162 at the
      // right, 255 at the top and 137 at the bottom.
      if (j < E && j < l1 && j < l2) sum = static_cast<uint16_t>(sum + std::min(v + 51, 255));
      if (j > W - E - 1 && j > r1 && j > r2) sum = static_cast<uint16_t>(sum + std::clamp(v - 38, 0, 255));
      if (i < H - B - 1 && l1 <= j && j <= r1) sum = static_cast<uint16_t>(sum + std::min(v + 84, 255));
      if (i > H - B - 1 && l2 <= j && j <= r2) sum = static_cast<uint16_t>(sum + std::max(v - 63, 0));
      if (centreRow && j >= E && j <= W - E - 1) {
        // Adds the rest of the flat middle in one run; j then jumps to its end, so the outer loop
        // resumes at the right border.
        for (int32_t k = j; k <= W - E - 1; ++k) sums[k / 4] = static_cast<uint16_t>(sums[k / 4] + row[(k / 4) * 4]);
        j = W - E - 1;
      }
    }
    // The row is overwritten only after its four sub-rows were read from it, which is what allows
    // working in place. The sums must return to 0 for the next row.
    if (i % 4 == 3) {
      uint8_t* out = base + static_cast<int64_t>(i / 4) * imageWidth * 4;
      for (int32_t px = 0; px < w; ++px) {
        out[px * 4] = static_cast<uint8_t>(std::min(sums[px] >> 4, 255));
        sums[px] = 0;
      }
    }
  }
  Mem_Free(sums);
}

void Bevel_ApplyToChannel(CGBitmap* bitmap, int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t size) {
  if (!bitmap || bitmap->bytesPerPixel != 4) return;
  Bevel_ApplyToPixels(bitmap->pixels, bitmap->width, bitmap->height, channel, x, y, width, height, size);
}

void Bevel_ApplyToWorkChannel(int32_t number, int32_t channel, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t size) {
  const WorkChannel* c = Chan_Get(number);
  if (!c) return;
  Bevel_ApplyToPixels(c->pixels, c->width, c->height, channel, x, y, width, height, size);
}
