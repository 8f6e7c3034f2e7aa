// The folder of the running program: the application folder of plvtool's
// hosts (the packs and the default effects live beside the program).
#pragma once

#include <string>

#include "platform/win32/KnownFolders.h"

namespace plvtool {

inline std::u16string ProgramFolder() {
  WCHAR path[1024] = {};
  GetModuleFileNameW(nullptr, path, 1024);
  std::u16string folder(path);
  const size_t cut = folder.find_last_of(u'/');
  return cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
}

}  // namespace plvtool
