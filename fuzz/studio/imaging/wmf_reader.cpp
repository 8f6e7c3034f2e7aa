// Arbitrary bytes as a Windows metafile (or an enhanced one through the fallback).
#include "fuzz/studio/imaging/ImageFuzz.h"

// Text in a metafile loads fontconfig's process-wide caches and cairo's font caches, never freed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageModule(CLSID_QBImageIO_WMF, data, size, 1);
}
