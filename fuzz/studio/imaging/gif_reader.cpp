// Arbitrary bytes as a GIF file.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_GIF, data, size, 3);
}
