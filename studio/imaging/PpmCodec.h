// Netpbm pictures: all six "P1" to "P6" types are read; binary grey and
// colour maps are written, 8 or 16 bits a sample.
#pragma once

#include <cstddef>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

struct PpmHeader {
  uint32_t type = 0, width = 0, height = 0, maximum = 0;
  size_t length = 0;  // bytes up to the first pixel byte
};

// Parses a header from the bytes: false when they hold none that is complete,
// or its type, size or maximum is out of range.
bool PpmParseHeader(const uint8_t* bytes, size_t count, PpmHeader* header);
// Data starting with "P", the type digit and a newline: colour into "BGR8"
// (maximum below 256) or A16B16G16R16, grey and bitmaps into L8 or L16,
// samples scaled to the full range.
HRESULT PpmRead(IStream* stream, ImageBuffer* buffer);
// A8 and L8 as 8-bit grey, L16 as 16-bit grey, A16B16G16R16 as 16-bit colour,
// every other format as 8-bit colour.
HRESULT PpmWrite(IStream* stream, const ImageBuffer& buffer);
HRESULT PpmCanWrite(uint32_t format);
