// The engine configuration reader on arbitrary text (the file's sectioned
// form and the tools' line form), then the text the writer makes of what it
// kept, read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/ResolutionMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ini_ClearConfig();
  Engine_Resolution().Clear();
  Ini_ReadConfigText(reinterpret_cast<const char*>(data), size);
  int32_t w = 0, h = 0;
  Engine_Resolution().ChooseStartupSize(&w, &h);
  Ini_FormatConfig();
  Ini_ClearConfig();
  Ini_ParseConfig(reinterpret_cast<const char*>(data), size);
  const std::string text = Ini_FormatConfig();
  Ini_ParseConfig(text.data(), text.size());
  return 0;
}
