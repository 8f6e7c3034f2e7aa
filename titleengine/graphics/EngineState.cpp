/*
 * Keeps the engine-wide state in one static object; while utilFolder is empty, each call looks the
 * folder up anew.
 */
#include "titleengine/graphics/EngineState.h"

#include "titleengine/graphics/FileSystem.h"

EngineState& Engine_State() {
  static EngineState state;
  return state;
}

std::string Engine_UtilFolder() {
  const EngineState& s = Engine_State();
  if (!s.utilFolder.empty()) return s.utilFolder;
  char folder[kCGPathMax] = {};
  CGFileSys::FindEngineFolder(folder);
  return std::string(folder) + "/Util";
}
