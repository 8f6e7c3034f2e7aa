// ScreenVideoBlocks: FLV's screen-video codec (codec id 3). The picture is
// cut into blocks (64 x 64), block rows bottom-up and left to right, each
// block's rows bottom-up, 3 bytes (blue, green, red) a pixel; each block is
// compressed with zlib on its own, and in inter frames a block equal to the
// previous frame's is sent empty. Lifecycle: construct for a size -> Allocate
// the buffers -> per frame Fill then Encode. One thread.
#pragma once

#include <cstdint>
#include <vector>

namespace FLVCore {

class ScreenVideoBlocks {
 public:
  ScreenVideoBlocks() = default;
  ScreenVideoBlocks(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight);

  bool setUp() const { return blockWidth_ != 0; }
  // The block buffers; the second one only when frames may be inter frames
  // (key-frame interval above 1). False when memory runs out.
  bool Allocate(bool withSecondBuffer);
  // Largest encoded frame in bytes.
  uint32_t MaxFrameBytes() const;
  // Copies a top-down 32-bit B,G,R,A picture into the current buffer.
  void Fill(const uint8_t* pixels, int32_t rowBytes);
  // Encodes the current buffer into `out` (MaxFrameBytes() of room); false
  // when zlib fails.
  bool Encode(uint8_t* out, uint32_t* size, bool* keyFrame, bool allowUnchanged);

  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }

 private:
  int32_t width_ = 0, height_ = 0, blockWidth_ = 0, blockHeight_ = 0, columns_ = 0, rows_ = 0;
  std::vector<uint8_t> buffers_[2];
  int current_ = 0;
};

}  // namespace FLVCore
