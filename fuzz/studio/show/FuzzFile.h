// Writes a fuzz input to a file of the process's own, for readers that take a path.
#pragma once

#include "fuzz/common/ScratchPath.h"
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win32/WideChar.h"

inline std::u16string WriteFuzzFile(const uint8_t* data, size_t size, const char* extension) {
  const std::string path = plvfuzz::ScratchPath(std::string("input") + extension);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return Utf8ToUtf16(path);
}

inline void RemoveFuzzFile(const std::u16string& path) { std::remove(Utf16ToUtf8(path).c_str()); }
