// JPEG coding over a stream with libjpeg (interface 62). Each call builds and
// destroys its own library object; library errors end the call with
// 0xC6710006.
#pragma once

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

// Size, aspect and the output format (grey L8, RGB R8G8B8, YCbCr "Y444",
// CMYK "CMYK") without pixels; the stream is left where it was.
HRESULT JpegReadInfo(IStream* stream, ImageBuffer* buffer);
// Decodes into the buffer: grey L8, RGB "BGR8" (R, G, B as the library
// delivers them), YCbCr "Y444", CMYK "CMYB" when the file has the Adobe
// marker (inverted inks), else "CMYK". Top-down, stride aligned to 4.
HRESULT JpegRead(IStream* stream, ImageBuffer* buffer);
// Baseline coding at quality 0..1. `expectedFormat` admits a format outside
// the module's own list (written as RGB) when it equals the buffer's format.
HRESULT JpegWrite(IStream* stream, const ImageBuffer& buffer, float quality, uint32_t expectedFormat);
// 0 when a buffer of the format can be written.
HRESULT JpegCanWrite(uint32_t format);
