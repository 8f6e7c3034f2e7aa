// Paths handed to D3DX: UTF-16 to UTF-8, both separators accepted, whole
// files read.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace d3d9 {

// Backslashes become slashes.
std::string NormalisePath(const char* path);
// UTF-16 to UTF-8, then normalised.
std::string Utf16ToUtf8Path(const WCHAR* path);
// Whole file into bytes under the open rule (InputFile.h); false when it
// cannot be read, is not a regular file or exceeds 256 MB.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace d3d9
