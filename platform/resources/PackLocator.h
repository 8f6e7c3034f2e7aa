// Where the pack of a module name lives on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plv::resources {

// The pack file name for a module name: the last path component with ".dll"
// (any case) replaced by ".pack", ".pack" kept, or ".pack" added when there
// is no extension. False for any other extension or an empty name.
bool PackFileNameForModule(std::u16string_view moduleName, std::string* fileName);

// Folders searched for packs: PLOVORA_PACK_PATH's entries, then the folder
// of the running program.
std::vector<std::string> PackSearchFolders();

// The first file in the search folders whose name equals fileName, compared
// without regard to ASCII case. False when there is none.
bool LocatePackFile(const std::string& fileName, std::string* path);

// True when the two file names are equal without regard to ASCII case.
bool SameFileName(std::string_view a, std::string_view b);

}  // namespace plv::resources
