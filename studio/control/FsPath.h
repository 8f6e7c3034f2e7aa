// System paths (UTF-16, either separator) as std::filesystem paths and back.
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32/WideChar.h"

inline std::filesystem::path ToFsPath(const std::u16string& path) {
  std::u16string slashed = path;
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  return std::filesystem::path(Utf16ToUtf8(slashed));
}

inline std::u16string FromFsPath(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }
