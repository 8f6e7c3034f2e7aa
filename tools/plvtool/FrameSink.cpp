/*
 * Copies a device's back buffer into 32-bit pixels with full alpha and hands them to the PNG
 * writer; when the read fails, no file is written.
 */
#include "tools/plvtool/FrameSink.h"

#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/imaging/ImageBuffer.h"

namespace plvtool {

void WriteFrame(IQBGraphicDevice* device, const std::string& path) {
  ImageBuffer picture;
  if (FAILED(device->ReadBackBuffer(&picture))) return;
  std::vector<uint32_t> pixels(static_cast<size_t>(picture.width) * picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    // Memory rows are taken last to first to put the top row first. Bytes 10 20 30 (hex; blue,
    // green, red) become 0xFF302010.
    const uint8_t* row = picture.MemoryRow(picture.height - 1 - y);
    for (uint32_t x = 0; x < picture.width; ++x)
      pixels[static_cast<size_t>(y) * picture.width + x] = 0xFF000000u | static_cast<uint32_t>(row[x * 3 + 2]) << 16 |
                                                            static_cast<uint32_t>(row[x * 3 + 1]) << 8 | row[x * 3];
  }
  d3d9::WritePngFile(path, pixels.data(), picture.width, picture.height, false);
}

}  // namespace plvtool
