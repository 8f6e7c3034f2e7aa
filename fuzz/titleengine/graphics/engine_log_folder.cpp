// The folder named in the engine log, read from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "titleengine/graphics/FileSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char folder[kEngineFolderMax];
  CGFileSys::FolderFromLog(data, size, folder);
  return 0;
}
