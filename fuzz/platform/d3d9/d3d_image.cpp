// Picture decoding for D3DX and scene scripts: PNG, JPEG and BMP from
// untrusted bytes.
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/ImageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3d9::Image image;
  if (d3d9::DecodeImage(data, size, &image)) {
    volatile uint32_t sink = 0;
    for (uint32_t p : image.pixels) sink = sink + p;
  }
  return 0;
}
