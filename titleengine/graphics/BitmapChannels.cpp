// Per-channel operations of CGBitmap: fills, inversion, rows, coverage.
#include <algorithm>
#include <cstring>

#include "titleengine/graphics/CGBitmap.h"

int CGBitmap::FillChannelRect(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
  if (channel < 0 || channel >= bytesPerPixel) return 0;
  int32_t sx, sy, dx, dy, cw, ch;
  // Passing the bitmap as both source and destination makes ClipBlit trim the rectangle to it; 0
  // is returned when nothing is left to fill.
  if (!pixels || !ClipBlit(this, x, y, this, x, y, w, h, true, &sx, &sy, &dx, &dy, &cw, &ch)) return 0;
  for (int32_t j = 0; j < ch; ++j) {
    uint8_t* p = pixels + (static_cast<int64_t>(dy + j) * width + dx) * bytesPerPixel + channel;
    for (int32_t i = 0; i < cw; ++i) p[static_cast<int64_t>(i) * bytesPerPixel] = value;
  }
  return 1;
}

void CGBitmap::InvertChannel(int32_t channel) {
  if (!pixels || channel < 0 || channel >= bytesPerPixel) return;
  const int64_t count = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t& v = pixels[i * bytesPerPixel + channel];
    v = static_cast<uint8_t>(255 - v);
  }
}

void CGBitmap::SetChannelRow(const uint8_t* data, int32_t step, int32_t channel, int32_t row, int32_t count) {
  if (!pixels || !data || channel < 0 || channel >= bytesPerPixel || row < 0 || row >= height) return;
  // A count beyond the width is cut, and a negative one writes nothing. The step is in bytes: 1
  // reads a packed plane, 4 takes one byte from each 32-bit pixel.
  count = std::min(count, width);
  uint8_t* p = pixels + static_cast<int64_t>(row) * pitch + channel;
  for (int32_t i = 0; i < count; ++i) p[static_cast<int64_t>(i) * bytesPerPixel] = data[static_cast<int64_t>(i) * step];
}

void CGBitmap::ScaleCoverage(int32_t level) {
  if (!pixels) return;
  // The clip bounds are inclusive, hence width - 1 here and the <= in the loops.
  const int32_t x0 = std::max(clipX0, 0), x1 = std::min(clipX1, width - 1);
  const int32_t y0 = std::max(clipY0, 0), y1 = std::min(clipY1, height - 1);
  const int channel = bytesPerPixel == 4 ? 3 : 0;
  // Adding 1 makes level 255 an exact identity (256 * v >> 8) while level 0 still clears. At level
  // 128 a value of 200 becomes 129 * 200 >> 8 = 100.
  const uint32_t k = static_cast<uint32_t>(std::clamp(level, 0, 255)) + 1;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      uint8_t& v = pixels[(static_cast<int64_t>(y) * width + x) * bytesPerPixel + channel];
      if (v) v = static_cast<uint8_t>((k * v) >> 8);
    }
}

void CGBitmap::MultiplyCoverage(const CGBitmap* mask, int32_t x, int32_t y) {
  if (!mask || !mask->pixels || !pixels) return;
  int32_t sx, sy, dx, dy, cw, ch;
  if (!ClipBlit(mask, 0, 0, this, x, y, mask->width, mask->height, false, &sx, &sy, &dx, &dy, &cw, &ch)) return;
  const int mc = mask->bytesPerPixel == 4 ? 3 : 0, tc = bytesPerPixel == 4 ? 3 : 0;
  for (int32_t j = 0; j < ch; ++j)
    for (int32_t i = 0; i < cw; ++i) {
      const uint32_t k = mask->pixels[(static_cast<int64_t>(sy + j) * mask->width + sx + i) * mask->bytesPerPixel + mc];
      uint8_t& d = pixels[(static_cast<int64_t>(dy + j) * width + dx + i) * bytesPerPixel + tc];
      // With d + 1 a mask value of 255 leaves every d as it was (255 * 129 >> 8 = 128) and 0
      // clears it. Pixels outside the overlap are not touched.
      d = static_cast<uint8_t>((k * (d + 1u)) >> 8);
    }
}

void CGBitmap::GreyFromGreen() {
  if (!pixels || bytesPerPixel != 4) return;
  auto* p = reinterpret_cast<uint32_t*>(pixels);
  const int64_t count = static_cast<int64_t>(width) * height;
  // Green is copied to all three colour bytes and alpha becomes 0: 0xFF804020 turns into
  // 0x00404040.
  for (int64_t i = 0; i < count; ++i) p[i] = ((p[i] >> 8) & 0xFF) * 0x010101u;
}

CGBitmap* CGBitmap::CreateGrey8() const {
  if (bytesPerPixel == 1) return Clone();
  CGBitmap* b = Create(width, height, 8, "MGSC");
  if (!b->pixels || !pixels) return b;
  const int64_t count = static_cast<int64_t>(width) * height;
  // Byte 1 of a 32-bit pixel is green, the same grey that GreyFromGreen takes.
  for (int64_t i = 0; i < count; ++i) b->pixels[i] = pixels[i * 4 + 1];
  return b;
}
