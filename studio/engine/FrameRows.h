// Row conversion of delivered frames and still pictures into texture rows:
// the source's pixel format to the texture's (A8R8G8B8, X8R8G8B8, R5G6B5 or
// A4R4G4B4), at full or half width. It stands behind the video source so
// that the colour-space converters can take its place; this form goes
// through the imaging row converters and leaves the colours as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "studio/imaging/RowConverters.h"

class FrameRowConverter {
 public:
  // False when no conversion from `sourceFormat` exists; Convert then does
  // nothing.
  bool Prepare(uint32_t sourceFormat, uint32_t textureFormat, bool halfWidth);
  bool Ready() const { return ready_; }
  // `count` source pixels into count (count / 2 at half width) texture pixels.
  void Convert(uint8_t* destination, const uint8_t* source, uint32_t count);

 private:
  bool ready_ = false;
  bool half_ = false;
  bool direct_ = false;
  RowConverter toArgb_ = nullptr;     // source -> A8R8G8B8
  RowConverter fromArgb_ = nullptr;   // A8R8G8B8 -> texture (null: the row is already the texture's)
  RowConverter toTexture_ = nullptr;  // source -> texture in one step
  std::vector<uint8_t> row_;
};
