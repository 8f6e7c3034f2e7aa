// Writes a fuzz input to a file of the process's own, for readers that take a path.
#pragma once

#include "fuzz/common/ScratchPath.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/WideChar.h"

// An input that is one of these words stands for a file no corpus can hold,
// made here: "PLVFUZZ:fifo" a FIFO no one writes, "PLVFUZZ:zero" and
// "PLVFUZZ:random" links to endless devices, "PLVFUZZ:huge" a 2.5 GB sparse
// file. Readers must refuse them at once.
inline bool MakeShapedFile(const uint8_t* data, size_t size, const std::string& path) {
  const std::string word(reinterpret_cast<const char*>(data), size);
  if (word.rfind("PLVFUZZ:", 0) != 0) return false;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (word == "PLVFUZZ:fifo") return ::mkfifo(path.c_str(), 0600) == 0;
  if (word == "PLVFUZZ:zero") return ::symlink("/dev/zero", path.c_str()) == 0;
  if (word == "PLVFUZZ:random") return ::symlink("/dev/urandom", path.c_str()) == 0;
  if (word == "PLVFUZZ:huge") {
    if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
    std::filesystem::resize_file(path, uintmax_t{2500} << 20, ec);
    return !ec;
  }
  return false;
}

inline std::u16string WriteFuzzFile(const uint8_t* data, size_t size, const char* extension) {
  const std::string path = plvfuzz::ScratchPath(std::string("input") + extension);
  if (MakeShapedFile(data, size, path)) return Utf8ToUtf16(path);
  {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return Utf8ToUtf16(path);
}

inline void RemoveFuzzFile(const std::u16string& path) {
  std::error_code ec;
  std::filesystem::remove(Utf16ToUtf8(path), ec);
}
