// Scene scripts: parsing and drawing whatever the text asks, without files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/SceneScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;  // bounded work per input: a few large quads at most
  static bool once = (D3dSetRasterThreads(1), true);
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);
  d3d9::RunSceneScript(text, "", false);
  return 0;
}
