// Arbitrary bytes as a PNG file.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_PNG, data, size, 1);
}
