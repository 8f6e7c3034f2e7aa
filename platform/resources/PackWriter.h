// Writing resource packs: the ZIP archive and the string-table blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace plv::resources {

struct PackFile {
  std::string entryName;  // "<TYPE>/<NAME>", UTF-8
  std::vector<uint8_t> data;
};

// The ZIP bytes of a pack holding the files in the given order (deflated,
// with a fixed time stamp so that equal input gives equal bytes). Names are
// written as given. False with *message on failure.
bool WritePackBytes(const std::vector<PackFile>& files, std::vector<uint8_t>* out, std::string* message);

// One "#6/#<block>" file per string-table block that holds any of the
// strings; ids absent from the map are empty strings.
std::vector<PackFile> StringTableFiles(const std::map<UINT, std::u16string>& strings);

}  // namespace plv::resources
