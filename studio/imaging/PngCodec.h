// PNG coding over a stream with libpng (1.6 interface). Library errors end
// the call with 0xC6710006.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Stream.h"
#include "studio/imaging/ImageBuffer.h"

struct PngText {
  std::string keyword;  // as in the file ("Creation Time")
  std::string text;
};

// Decodes into an A8R8G8B8 buffer (B, G, R, A; top-down, stride aligned to
// 4): palettes and grey expanded, 16-bit channels cut to their high byte,
// the file's gamma corrected toward 2.2, opaque alpha added where the file
// has none. `texts` (may be null) receives the text chunks before the image data.
HRESULT PngRead(IStream* stream, ImageBuffer* buffer, std::vector<PngText>* texts);

struct PngWriteOptions {
  uint32_t targetFormat;  // the buffer's format unless the caller names another
  bool interlace;         // Adam7
  std::vector<PngText> texts;
};
// 8 bits per channel: RGB with alpha (21, 32), RGB (20, 22, "BGR8"), grey
// (28, 50), grey with alpha (51), any other format as RGB when it is the
// target itself. A pHYs chunk carries the buffer's aspect.
HRESULT PngWrite(IStream* stream, const ImageBuffer& buffer, const PngWriteOptions& options);
// 0 when a converter to A8R8G8B8 or R8G8B8 exists (the PNG, BMP and Targa rule).
HRESULT ImageCanWriteRgb(uint32_t format);
