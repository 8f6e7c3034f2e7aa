// Picture cache files: the input after two size bytes is the file, read at
// a requested size of 1..64 a side (its own size, scaled, or refused).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "titleengine/editor/PictureCache.h"
#include "titleengine/graphics/StartupTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    Tables_Init();
    return "/tmp/fuzz_picture_cache_" + std::to_string(getpid()) + ".pic";
  }();
  if (size < 2) return 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);
  CGBitmap* b = PictureCache::Read(data[0] % 64 + 1, data[1] % 64 + 1, path.c_str(), 1033);
  if (b) b->Delete();
  return 0;
}
