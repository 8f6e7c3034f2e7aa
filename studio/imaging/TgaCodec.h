// Targa files, parsed and built here: colour-mapped, true-colour and grey
// images, plain or run-length coded.
#pragma once

#include <string>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

struct TgaHeader {
  uint8_t idLength;
  uint8_t mapType;
  uint8_t type;  // image type with the run-length bit cleared: 1 mapped, 2 true colour, 3 grey
  bool runLength;
  uint16_t mapLength;
  uint8_t mapEntryBits;  // 15 read as 16
  uint16_t width;
  uint16_t height;
  uint8_t depth;  // 15 read as 16
  uint8_t descriptor;
};
TgaHeader ParseTgaHeader(const uint8_t* bytes);
// The probe's rule; `checkDescriptor` false leaves out the descriptor test.
bool TgaHeaderValid(const TgaHeader& h, bool checkDescriptor);

// Size and the file's own pixel format from the header; the stream is moved
// back to where it was.
HRESULT TgaReadInfo(IStream* stream, ImageBuffer* buffer);
// Decodes into A8R8G8B8 in the file's row order (bottom-up unless the
// descriptor says top-down). `description` receives the identification text
// unless it is "3D Targa"; `hasDescription` tells whether there is one.
HRESULT TgaRead(IStream* stream, ImageBuffer* buffer, std::string* description, bool* hasDescription);
// Uncompressed 32 bits (A8R8G8B8 target) or 24 bits (20, 22, or the buffer's own format).
HRESULT TgaWrite(IStream* stream, const ImageBuffer& buffer, uint32_t targetFormat);
