// The show's thumbnail: a picture (at first the program's default show
// picture), its JPEG file image stored as "ICONDATA", and the 64 x 48 bitmap
// the views draw, made from the picture with its aspect kept.
//
// Lifecycle: owned by the show; Reset gives the default picture again;
// Decode and SetPicture replace the picture and rebuild the bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "studio/imaging/ImageBuffer.h"

class QBShowThumbnail {
 public:
  static constexpr uint32_t kWidth = 64;
  static constexpr uint32_t kHeight = 48;

  QBShowThumbnail();
  // The program's picture "Images/DEFAULTSHOWTHUMBNAIL" (empty when the
  // program has no resources).
  void Reset();
  // Reads a picture file image (JPEG, PNG, BMP...); the picture is unchanged on failure.
  HRESULT Decode(const uint8_t* bytes, size_t size);
  HRESULT SetPicture(const ImageBuffer& picture);
  // The picture as a JPEG file image; E_FAIL without a picture.
  HRESULT EncodeJpeg(std::vector<uint8_t>* bytes) const;
  void FlipVertical();

  const ImageBuffer& Picture() const { return picture_; }
  // 24-bit (R8G8B8), fitted into 64 x 48; empty without a picture.
  const ImageBuffer& Bitmap() const { return bitmap_; }

 private:
  void RebuildBitmap();

  ImageBuffer picture_;
  ImageBuffer bitmap_;
};

// The size `width` x `height` takes fitted into `boxWidth` x `boxHeight`: the
// limiting side fills the box, the other is rounded to the nearest pixel (at least 1).
void FitIntoBox(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
                uint32_t* outHeight);
