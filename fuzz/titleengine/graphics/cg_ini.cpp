// The engine configuration reader on arbitrary text, then the text the
// writer makes of what it kept, read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "titleengine/graphics/EngineConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ini_ClearConfig();
  Ini_ParseConfig(reinterpret_cast<const char*>(data), size);
  const std::string text = Ini_FormatConfig();
  Ini_ParseConfig(text.data(), text.size());
  return 0;
}
