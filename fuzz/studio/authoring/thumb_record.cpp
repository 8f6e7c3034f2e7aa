// A stored record's FILETIME and ICONDATA decoded: the first byte splits the
// input into the two values.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/authoring/ThumbFuzz.h"
#include "studio/authoring/thumbnails/IconDatabase.h"

// Cuts the input after its first byte into a time value and an icon value, decodes them as one
// record and reads a corner pixel of the bitmap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ThumbFuzzStart();
  // Gives 0 to 16, so lengths around a FILETIME's 8 bytes occur: 0x8A is 138, which leaves 2.
  const size_t timeLength = data[0] % 17;
  if (size - 1 < timeLength) return 0;
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (timeLength >= 8) {
    attributes.ftLastWriteTime.dwLowDateTime = data[1] | (data[2] << 8);
  }
  Gdiplus::Bitmap* bitmap = nullptr;
  if (SUCCEEDED(DecodeIconRecord(data + 1, timeLength, data + 1 + timeLength, size - 1 - timeLength,
                                 (data[0] & 0x80) ? &attributes : nullptr, &bitmap)) &&
      bitmap) {
    volatile uint32_t pixel = bitmap->GetPixel(bitmap->GetWidth() - 1, bitmap->GetHeight() - 1);
    (void)pixel;
  }
  delete bitmap;
  return 0;
}
