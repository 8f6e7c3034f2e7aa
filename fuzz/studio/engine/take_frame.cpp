// Arbitrary bytes as a take's compressed frame: bytes 0-3 give the frame's
// width and height (16 bits each, at most 256 x 128), the rest is the scan.
// Decoding must stay inside the source and the frame.
#include <cstring>
#include <vector>

#include "studio/engine/TakeFrameCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TakeFrameCodec* codec = [] {
    auto* c = new TakeFrameCodec;
    if (FAILED(c->Initialize())) __builtin_trap();
    return c;
  }();
  if (size < 4) return 0;
  uint16_t w = 0, h = 0;
  std::memcpy(&w, data, 2);
  std::memcpy(&h, data + 2, 2);
  w = static_cast<uint16_t>(1 + w % 256);
  h = static_cast<uint16_t>(1 + h % 128);
  // The frame exactly as large as its rows, so any write past it is caught.
  const int32_t stride = ((2 * w + 3) / 4) * 4;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
  std::vector<uint8_t> scan(data + 4, data + size);  // its own block: reads past it are caught
  ImageBuffer frame;
  frame.width = w;
  frame.height = h;
  frame.format = PixelFormat::YUY2;
  frame.bytesPerPixel = 2;
  frame.stride[0] = stride;
  frame.plane[0] = pixels.data();
  frame.flags = ImageBuffer::kNotOwned;
  codec->DecodeFrame(scan.empty() ? nullptr : scan.data(), static_cast<uint32_t>(scan.size()), frame);
  frame.plane[0] = nullptr;
  return 0;
}
