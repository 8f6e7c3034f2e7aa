// Photoshop documents: the merged image of grey, RGB and CMYK documents of 8
// or 16 bits a channel is read; documents are written with one merged image,
// run-length coded at 8 bits and raw at 16 bits, with empty sections.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

// 0 for a header of at least 40 bytes the reader takes (5 channels at most,
// 1 to 30000 pixels each way), else 0x86710008.
HRESULT PsdProbe(const uint8_t* bytes, uint32_t count);
HRESULT PsdRead(IStream* stream, ImageBuffer* buffer);
HRESULT PsdWrite(IStream* stream, const ImageBuffer& buffer);
HRESULT PsdCanWrite(uint32_t format);

// PackBits: `row` encoded and appended to `out`; returns the encoded length.
size_t PsdPackRow(const uint8_t* row, size_t count, std::vector<uint8_t>* out);
// Decodes one run-length row into exactly `count` bytes; false on any other
// amount of output or input.
bool PsdUnpackRow(const uint8_t* in, size_t length, uint8_t* out, size_t count);
