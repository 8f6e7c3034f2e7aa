// What the image content does to a picture before it is shown: GDI+-style
// rotate/flip codes, 4:3 framing with crop edges (pillar- or letterboxed
// with an opaque fill, or stretched), the fit into a working-copy box, and
// decoding and encoding through the image module manager.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

namespace picture {

struct Framing {
  bool crop = false;
  float left = 0, top = 0, right = 0, bottom = 0;  // crop edges in original pixels
  uint32_t originalWidth = 0, originalHeight = 0;
  int32_t rotation = 0;  // a rotation other than 0 and 2 swaps the original size
  bool stretch = false;
  uint32_t fill = 0;  // ARGB; shown opaque
};

// Decodes a whole picture into A8R8G8B8 top-down.
HRESULT Decode(IStream* stream, ImageBuffer* out);
// Header facts without decoding when the module can give them; false otherwise.
bool ReadHeader(IStream* stream, uint32_t* width, uint32_t* height, uint32_t* format);
// The MIME name of the module that reads the stream ("" when none).
std::string ProbeMime(IStream* stream);
// Encodes into a new memory stream at position 0; PNG keeps alpha, JPEG drops it.
HRESULT Encode(const ImageBuffer& picture, const char* mime, IStream** out);
bool HasAlpha(const ImageBuffer& picture);

// Codes 0-7: none, 90, 180, 270 clockwise, then the same after a horizontal flip.
HRESULT RotateFlip(ImageBuffer* picture, int32_t code);
// False when the picture is kept as it is (under 5 pixels visible, or 4:3 uncropped).
bool FrameToFourThree(const ImageBuffer& picture, const Framing& framing, ImageBuffer* out);
// Reads the picture of `in`, fits it into box x box keeping its aspect and
// writes it to `out` in the format the probe found.
HRESULT WriteFittedCopy(IStream* in, IStream* out, uint32_t boxWidth, uint32_t boxHeight);
// The largest size of the picture's aspect inside box x box, at least 1 x 1.
void FitInto(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
             uint32_t* outHeight);

}  // namespace picture
