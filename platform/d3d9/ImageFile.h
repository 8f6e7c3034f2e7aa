// Picture files for D3DX and the present sinks: PNG, JPEG and BMP in,
// PNG out. Pixels are A8R8G8B8 words, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3d9 {

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool hasAlpha = false;
};

// Reads a picture from memory; false for data that is not a whole picture
// of a known kind (no read ever leaves the buffer; JPEG data that ends
// before the picture does is not whole). Pictures larger than 16384 pixels a
// side are refused. PNG goes through the system's one bounded PNG reader.
bool DecodeImage(const uint8_t* data, size_t size, Image* out);
bool ReadImageFile(const std::string& path, Image* out);

// Writes a PNG (RGBA when alpha, else RGB) through a temporary file that is
// renamed over the path.
bool WritePngFile(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha);
bool EncodePng(const uint32_t* pixels, uint32_t width, uint32_t height, bool alpha, std::vector<uint8_t>* out);

}  // namespace d3d9
