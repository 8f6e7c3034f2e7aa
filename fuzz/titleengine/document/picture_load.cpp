// Picture files decoded through the title documents' picture reader.
#include "fuzz/common/ScratchPath.h"
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/CGBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TitlePictureIO* io = [] {
    TitlePictureIO::SetPixelLimit(int64_t{1} << 24);  // inside the fuzzer's memory limit
    return TitlePictureIO::Install();
  }();
  // The name ends in "tga" so that TGA, which has no signature, is tried too.
  static const std::string path = plvfuzz::ScratchPath("picture.tga");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (io->DecodeFile(path)) {
    CGBitmap* b = io->BoundBitmap();
    if (b) b->Delete();
  }
  io->Unbind();
  std::remove(path.c_str());
  return 0;
}

// DevIL keeps small blocks of some refused pictures; they are its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libIL.so\n"; }
