// TitlePictureIO: the title documents' picture reader over DevIL. Pictures
// are read from their files (at most 256 MiB) and handed
// over as 8-bit BGRA; the last decoded picture stays bound for the next call
// on the same path. Only PNG (its chunks checked whole first), JPEG, BMP,
// GIF, TIFF and, by name, TGA are decoded. Names ending in "tga" get their
// size from the TGA header.
// One process-wide instance, installed into the graphics core by Install.
#pragma once

#include <string>

#include "titleengine/graphics/CGPictureIO.h"

class TitlePictureIO : public CGPictureIO {
 public:
  // Makes the process-wide reader (starting DevIL once) and installs it.
  static TitlePictureIO* Install();

  int GetInfo(const char* path, int32_t* width, int32_t* height, int32_t* bits) override;
  CGBitmap* LoadPicture(const char* path, int32_t* width, int32_t* height, int32_t* bits) override;
  // Decodes a picture file into the bound image; false when it is refused.
  bool DecodeFile(const std::string& path);
  // The bound picture as a new bitmap; null when nothing is bound or it is too large.
  CGBitmap* BoundBitmap() const;
  void Unbind();
  // Pictures whose header states more pixels are refused (2^28 unless lowered).
  static void SetPixelLimit(int64_t pixels);

 private:
  TitlePictureIO();
  bool Bind(const char* path);

  unsigned image_ = 0;
  bool bound_ = false;
  std::string boundName_;
};
