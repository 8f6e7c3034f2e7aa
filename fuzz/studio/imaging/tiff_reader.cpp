// Arbitrary bytes as a TIFF file; the second read rereads the open directory.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_TIFF, data, size, 2);
}
