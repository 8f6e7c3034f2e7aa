// The extractor chain on random bytes; the first byte picks the extension.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/authoring/ThumbFuzz.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconExtract.h"

// Writes the input after its first byte to a file with a chosen extension, asks the extractor
// chain for a 64 by 48 thumbnail and reads back what it yields. The extractors are made once and
// serve later inputs too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".jpg", ".png", ".bmp", ".gif", ".tga", ".psd", ".tif", ".qbv",
                                            ".pgx", ".tfx", ".m2t", ".avi", ".mpg", ".mov", ".pg",  ".qbft"};
  if (size < 1) return 0;
  IQBImageIOManager* manager = ThumbFuzzStart();
  static auto extractors = MakeIconExtractors(manager, nullptr);
  // The remainder keeps the index inside the 16 entries: a first byte of 18 gives 2, ".bmp".
  const char* extension = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
  const std::string path = ThumbFuzzFile(extension, data + 1, size - 1);
  std::u16string filter = Utf8ToUtf16(extension);
  filter.push_back(u';');
  Gdiplus::Bitmap* bitmap = nullptr;
  if (SUCCEEDED(ExtractThumbnail(extractors, Utf8ToUtf16(path), filter, ThumbSize{64, 48}, -1.0, &bitmap)) &&
      bitmap) {
    // Only the width is checked, and ".tfx" results are exempt.
    if (bitmap->GetWidth() != 64 && std::string(extension) != ".tfx") __builtin_trap();
    volatile uint32_t sum = 0;
    for (int y = 0; y < bitmap->GetHeight(); ++y) sum = sum + bitmap->GetPixel(0, y);
  }
  delete bitmap;
  return 0;
}
