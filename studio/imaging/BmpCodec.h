// Windows bitmap files, parsed and built here: 1, 4, 8, 16, 24 and 32 bits,
// 4- and 8-bit run lengths, 16-bit bit fields (and 32-bit ones with alpha in
// the larger headers) and packed "YUY2".
#pragma once

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

// Decodes into an A8R8G8B8 buffer ("YUY2" bitmaps keep their format) in the
// file's row order: a positive height gives a bottom-up buffer.
HRESULT BmpRead(IStream* stream, ImageBuffer* buffer);
// 24 bits from R8G8B8 rows for targets 20 and 22, 32 bits for 21, "YUY2" for
// "YUY2"; any other target only when it is the buffer's own format (24 bits).
HRESULT BmpWrite(IStream* stream, const ImageBuffer& buffer, uint32_t targetFormat);
