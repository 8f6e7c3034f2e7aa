// CGPictureIO: the picture reader the graphics core borrows from the title
// documents: the size of a picture file and its pixels as a new 32-bit
// bitmap. The documents install their reader at start-up; until then the
// core sees no reader and every picture counts as unreadable.
#pragma once

#include <cstdint>

class CGBitmap;

class CGPictureIO {
 public:
  virtual ~CGPictureIO() = default;
  // Non-zero with the picture's width, height and bit depth when its header
  // could be read; zero (64 × 64) otherwise.
  virtual int GetInfo(const char* path, int32_t* width, int32_t* height, int32_t* bits) = 0;
  // A new 32-bit bitmap (blue, green, red, alpha) owned by the caller, or
  // null when the picture cannot be decoded.
  virtual CGBitmap* LoadPicture(const char* path, int32_t* width, int32_t* height, int32_t* bits) = 0;

  // The installed reader, or null.
  static CGPictureIO* Instance();
  static void Install(CGPictureIO* reader);
};
