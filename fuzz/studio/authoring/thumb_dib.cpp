// The effect file's packed DIB: header, colour table and rows checked against
// the value's length.
#include <cstddef>
#include <cstdint>

#include "studio/authoring/thumbnails/IconDibReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gdiplus::Bitmap* bitmap = BitmapFromPackedDib(data, size);
  if (bitmap) {
    volatile uint32_t sum = 0;
    for (int y = 0; y < bitmap->GetHeight(); ++y)
      for (int x = 0; x < bitmap->GetWidth(); ++x) sum = sum + bitmap->GetPixel(x, y);
  }
  delete bitmap;
  return 0;
}
