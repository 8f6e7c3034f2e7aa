// Arbitrary bytes as a camera raw file.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_RAW, data, size, 1);
}
