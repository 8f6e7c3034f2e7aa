/*
 * Turns 32-bit pictures into frames of separately compressed blocks. Fill packs the blocks one
 * after another in the order in which Encode walks them, so one running offset finds a block, and
 * the same offset in the other buffer is the same block of the previous picture. Encode swaps the
 * two buffers after a successful frame, so each Encode needs a Fill before it.
 */
#include "flvlib/core/ScreenVideoBlocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace FLVCore {

// Both divisions round up, so a partial block gets its own column or row: width 100 with blocks of
// 64 gives 163 / 64 = 2 columns, the second 36 pixels wide.
ScreenVideoBlocks::ScreenVideoBlocks(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight)
    : width_(width),
      height_(height),
      blockWidth_(blockWidth),
      blockHeight_(blockHeight),
      columns_((width + blockWidth - 1) / blockWidth),
      rows_((height + blockHeight - 1) / blockHeight) {}

bool ScreenVideoBlocks::Allocate(bool withSecondBuffer) {
  const size_t bytes = size_t(width_) * size_t(height_) * 3;
  try {
    buffers_[0].assign(bytes, 0);
    if (withSecondBuffer)
      buffers_[1].assign(bytes, 0);
    else
      buffers_[1].clear();
  } catch (const std::bad_alloc&) {
    return false;
  }
  current_ = 0;
  return true;
}

uint32_t ScreenVideoBlocks::MaxFrameBytes() const {
  const uint32_t b = uint32_t(blockWidth_) * uint32_t(blockHeight_) * 3;
  // Counts full blocks even at the edges. A 64 x 64 block has b = 12288, so it takes 2 length
  // bytes plus 12288 + 123 + 12.
  return 4 + uint32_t(rows_) * uint32_t(columns_) * (2 + b + (b + 99) / 100 + 12);
}

void ScreenVideoBlocks::Fill(const uint8_t* pixels, int32_t rowBytes) {
  uint8_t* out = buffers_[current_].data();
  for (int32_t r = 0; r < rows_; ++r) {
    const int32_t bh = std::min(blockHeight_, height_ - r * blockHeight_);
    const int32_t bottom = height_ - 1 - r * blockHeight_;
    for (int32_t c = 0; c < columns_; ++c) {
      const int32_t bw = std::min(blockWidth_, width_ - c * blockWidth_);
      for (int32_t y = 0; y < bh; ++y) {
        const uint8_t* p = pixels + ptrdiff_t(bottom - y) * rowBytes + ptrdiff_t(c) * blockWidth_ * 4;
        for (int32_t x = 0; x < bw; ++x, p += 4, out += 3) {
          out[0] = p[0];
          out[1] = p[1];
          out[2] = p[2];
        }
      }
    }
  }
}

bool ScreenVideoBlocks::Encode(uint8_t* out, uint32_t* size, bool* keyFrame, bool allowUnchanged) {
  uint8_t* o = out;
  // The block size goes into the top 4 bits as size / 16 - 1 and the width into the low 12, so the
  // width must stay below 4096: 64 and 320 give 0x3140.
  const uint32_t w = uint32_t((blockWidth_ / 16 - 1) << 12 | width_);
  const uint32_t h = uint32_t((blockHeight_ / 16 - 1) << 12 | height_);
  *o++ = uint8_t(w >> 8);
  *o++ = uint8_t(w);
  *o++ = uint8_t(h >> 8);
  *o++ = uint8_t(h);
  const std::vector<uint8_t>& cur = buffers_[current_];
  const std::vector<uint8_t>& other = buffers_[current_ ^ 1];
  const bool compare = allowUnchanged && !other.empty();
  bool skipped = false;
  size_t at = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    const int32_t bh = std::min(blockHeight_, height_ - r * blockHeight_);
    for (int32_t c = 0; c < columns_; ++c) {
      const int32_t bw = std::min(blockWidth_, width_ - c * blockWidth_);
      const size_t n = size_t(bw) * size_t(bh) * 3;
      if (compare && std::memcmp(cur.data() + at, other.data() + at, n) == 0) {
        *o++ = 0;
        *o++ = 0;
        skipped = true;
      } else {
        uLongf room = uLongf(n + (n + 99) / 100 + 12);
        // The length field has 16 bits, so a larger block fails the frame.
        if (compress2(o + 2, &room, cur.data() + at, uLong(n), 9) != Z_OK || room > 0xFFFF) return false;
        o[0] = uint8_t(room >> 8);
        o[1] = uint8_t(room);
        o += 2 + room;
      }
      at += n;
    }
  }
  *size = uint32_t(o - out);
  *keyFrame = !skipped;
  // A failed frame returns before this swap, so the last good picture stays the reference.
  if (!other.empty()) current_ ^= 1;
  return true;
}

}  // namespace FLVCore
