// Scaled copies of 32-bit bitmaps through the band warp.
#include <cmath>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGWarp.h"

// The caller owns the result and releases it with Delete. The negated comparisons also refuse NaN
// factors.
CGBitmap* CGBitmap::CreateScaledCopy(float factorX, float factorY) const {
  if (!pixels || bytesPerPixel != 4 || !(factorX > 0) || !(factorY > 0) || !std::isfinite(factorX) ||
      !std::isfinite(factorY))
    return nullptr;
  int32_t n = 0;
  float m = std::max(factorX, factorY);
  // Halving averages whole blocks, leaving the warp a factor of at least 0.5 on the larger axis. A
  // factor of 0.2 becomes 0.8 after two rounds, so 100 pixels go to 25 and then 20.
  while (m < 0.5f && n < 30) {
    factorX *= 2;
    factorY *= 2;
    m = std::max(factorX, factorY);
    ++n;
  }
  CGBitmap* halved = n > 0 ? HalveRepeatedly(n) : nullptr;
  const CGBitmap* work = n > 0 ? halved : this;
  CGBitmap* out = nullptr;
  if (work && work->pixels && work->width > 0 && work->height > 0) {
    // The small addition keeps a product such as 19.9999 from being rounded down to 19.
    const double w = std::floor(work->width * static_cast<double>(factorX) + 0.01);
    const double h = std::floor(work->height * static_cast<double>(factorY) + 0.01);
    if (w >= 1 && h >= 1 && w * h <= static_cast<double>(kBitmapMaxPixels)) {
      out = Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "Mk S Clo");
      const double unitX[4] = {0, 1, 1, 0}, unitY[4] = {0, 0, 1, 1};
      CGWarp warp;
      if (!out->pixels ||
          !warp.QuadToBitmap(work, work->width, work->height, unitX, unitY, out->width, out->height, 256.0, 0, 0,
                             out, 3, 1)) {
        out->Delete();
        out = nullptr;
      }
    }
  }
  if (halved) halved->Delete();
  return out;
}

// An equal size is a plain Clone and works at either depth; other sizes need 32 bits and may
// return nullptr.
CGBitmap* CGBitmap::CloneToSize(int32_t newWidth, int32_t newHeight) const {
  if (newWidth == width && newHeight == height) return Clone();
  if (width <= 0 || height <= 0) return nullptr;
  return CreateScaledCopy(static_cast<float>((newWidth + 0.0001) / width),
                          static_cast<float>((newHeight + 0.0001) / height));
}
