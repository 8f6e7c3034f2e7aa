// .x files through LoadMesh, then one frame with the mesh drawn.
#include "fuzz/common/ScratchPath.h"
#include "fuzz/studio/engine/EngineFuzz.h"

#include <unistd.h>

#include <cstdio>
#include <string>

// The mesh library loses a few blocks on some malformed files (its parser
// unwinds without freeing them); those are its own, not the engine's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = plvfuzz::ScratchPath("mesh.x");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  static FuzzScene& scene = *new FuzzScene;  // one scene for the whole run
  if (scene.object->LoadMesh(path.c_str()) == 0) scene.Frame();
  scene.object->LoadMesh(nullptr);
  return 0;
}
