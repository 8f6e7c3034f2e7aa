// Arbitrary bytes as a TGA file.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_TGA, data, size, 1);
}
