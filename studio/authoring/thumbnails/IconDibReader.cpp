/*
 * Turns a packed DIB held in memory into an opaque 32-bit bitmap, or null when the bytes do not
 * add up. A running offset steps over the header, the masks and the palette, and each step is
 * checked against the length before it is taken. Pixels are read only once the row data is known
 * to fit. Palette, 24-bit and masked pixels all end in one top-down ARGB buffer, from which the
 * bitmap is made.
 */
#include "studio/authoring/thumbnails/IconDibReader.h"

#include <cstring>
#include <vector>

namespace {

// The last byte is widened before its shift, since a promoted int cannot hold 0x80 or more shifted
// left by 24.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The shift and width of a channel mask.
void MaskShape(uint32_t mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  if (!mask) return;
  // The zero mask has already returned, so this loop ends. For 0x07E0 the shift becomes 5 and the
  // width 6.
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*bits;
  }
}

uint8_t Channel(uint32_t value, uint32_t mask, int shift, int bits) {
  if (!mask || bits == 0) return 0;
  const uint32_t v = (value & mask) >> shift;
  // A shift by 32 is undefined, so a full-width mask gets its maximum directly.
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  // Adding half of max rounds to nearest: a 5-bit 16 gives (4080 + 15) / 31 = 132. Wide masks need
  // the 64-bit product.
  return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
}

}  // namespace

Gdiplus::Bitmap* BitmapFromPackedDib(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 40) return nullptr;
  const uint32_t headerSize = U32(bytes);
  if (headerSize < 40 || headerSize > length) return nullptr;
  const int32_t width = static_cast<int32_t>(U32(bytes + 4));
  const int32_t rawHeight = static_cast<int32_t>(U32(bytes + 8));
  const uint16_t planes = U16(bytes + 12), bitCount = U16(bytes + 14);
  const uint32_t compression = U32(bytes + 16), colorsUsed = U32(bytes + 32);
  if (planes != 1 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return nullptr;
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if (width > 65535 || height > 65535 || static_cast<int64_t>(width) * height > (int64_t{1} << 26)) return nullptr;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    return nullptr;
  const bool bitfields = compression == 3;
  if (compression != 0 && !(bitfields && (bitCount == 16 || bitCount == 32))) return nullptr;
  size_t offset = headerSize;
  uint32_t masks[3] = {0, 0, 0};
  if (bitCount == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bitCount == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  if (bitfields) {
    // The masks follow a plain header, or sit inside a larger one.
    if (headerSize == 40) {
      // offset is at most length here, so the subtraction cannot wrap.
      if (length - offset < 12) return nullptr;
      for (int i = 0; i < 3; ++i) masks[i] = U32(bytes + offset + 4 * i);
      offset += 12;
    } else {
      if (headerSize < 52) return nullptr;
      for (int i = 0; i < 3; ++i) masks[i] = U32(bytes + 40 + 4 * i);
    }
  }
  uint32_t paletteCount = 0;
  if (bitCount <= 8) {
    const uint32_t most = 1u << bitCount;
    paletteCount = colorsUsed == 0 ? most : colorsUsed;
    if (paletteCount > most) return nullptr;
  } else if (colorsUsed > 0) {
    if (colorsUsed > 256) return nullptr;
    paletteCount = colorsUsed;  // an optional table that is skipped
  }
  if ((length - offset) / 4 < paletteCount) return nullptr;
  const uint8_t* palette = bytes + offset;
  offset += static_cast<size_t>(paletteCount) * 4;
  // Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, so 8 words or 32
  // bytes.
  const size_t stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
  // Dividing instead of multiplying keeps the check free of overflow.
  if ((length - offset) / stride < static_cast<size_t>(height)) return nullptr;
  const uint8_t* bits = bytes + offset;

  int shift[3], widthBits[3];
  for (int i = 0; i < 3; ++i) MaskShape(masks[i], &shift[i], &widthBits[i]);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) {
    // For bottom-up data, output row 0 comes from the last stored row.
    const uint8_t* row = bits + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
    uint32_t* dst = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t r = 0, g = 0, b = 0;
      if (bitCount <= 8) {
        const uint32_t perByte = 8 / bitCount;
        const uint8_t byte = row[x / perByte];
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const uint32_t shiftBits = (perByte - 1 - x % perByte) * bitCount;
        const uint32_t index = (byte >> shiftBits) & ((1u << bitCount) - 1);
        // A short palette can leave indexes without an entry; one such pixel refuses the whole
        // picture.
        if (index >= paletteCount) return nullptr;
        b = palette[4 * index];
        g = palette[4 * index + 1];
        r = palette[4 * index + 2];
      } else if (bitCount == 24) {
        b = row[3 * x];
        g = row[3 * x + 1];
        r = row[3 * x + 2];
      } else {
        const uint32_t v = bitCount == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
        r = Channel(v, masks[0], shift[0], widthBits[0]);
        g = Channel(v, masks[1], shift[1], widthBits[1]);
        b = Channel(v, masks[2], shift[2], widthBits[2]);
      }
      dst[x] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    }
  }
  auto* bitmap = new Gdiplus::Bitmap(width, static_cast<int>(height), width * 4, Gdiplus::PixelFormat32bppARGB,
                                     pixels.data());
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}
