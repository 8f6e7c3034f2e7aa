// The engine's command-line reader ("prj:" and "bg:" tokens) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "titleengine/editor/EngineStartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  Engine_Startup() = EngineStartup{};
  Init_ParseCommandLine(line.c_str());
  return 0;
}
