// Arbitrary bytes as a Photoshop document.
#include "fuzz/studio/imaging/ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_PSD, data, size, 1);
}
