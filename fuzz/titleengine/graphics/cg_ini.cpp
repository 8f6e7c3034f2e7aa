// The engine configuration reader on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "titleengine/graphics/EngineConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ini_ParseConfig(reinterpret_cast<const char*>(data), size);
  return 0;
}
