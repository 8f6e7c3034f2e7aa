/*
 * Converts pixel rows to a texture format, straight when the width is kept and such a converter
 * exists, otherwise through an A8R8G8B8 scratch row that can be halved in width. Prepare picks the
 * converters, and Convert does nothing until it has succeeded.
 */
#include "studio/engine/FrameRows.h"

#include <cstddef>

#include "studio/imaging/PixelFormats.h"

bool FrameRowConverter::Prepare(uint32_t sourceFormat, uint32_t textureFormat, bool halfWidth) {
  ready_ = false;
  half_ = halfWidth;
  toTexture_ = GetRowConverter(textureFormat, sourceFormat);
  toArgb_ = GetRowConverter(PixelFormat::A8R8G8B8, sourceFormat);
  fromArgb_ = textureFormat == PixelFormat::A8R8G8B8 ? nullptr : GetRowConverter(textureFormat, PixelFormat::A8R8G8B8);
  direct_ = !half_ && toTexture_;
  if (direct_) return ready_ = true;
  if (!toArgb_) return false;
  if (textureFormat != PixelFormat::A8R8G8B8 && !fromArgb_) return false;
  return ready_ = true;
}

void FrameRowConverter::Convert(uint8_t* destination, const uint8_t* source, uint32_t count) {
  if (!ready_ || count == 0) return;
  if (direct_) {
    toTexture_(destination, source, count);
    return;
  }
  if (row_.size() < static_cast<std::size_t>(count) * 4) row_.resize(static_cast<std::size_t>(count) * 4);
  uint8_t* row = row_.data();
  toArgb_(row, source, count);
  uint32_t n = count;
  if (half_) {
    // Each horizontal pair becomes one pixel (rounded mean); an odd last
    // pixel is not converted.
    n = count / 2;
    // Halving in place works because pixel i is written at or before the pair it is read from;
    // channel values 10 and 13 give 12.
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c)
        row[i * 4 + c] = static_cast<uint8_t>((row[i * 8 + c] + row[i * 8 + 4 + c] + 1) >> 1);
  }
  if (fromArgb_)
    fromArgb_(destination, row, n);
  else
    for (uint32_t i = 0; i < n * 4; ++i) destination[i] = row[i];
}
