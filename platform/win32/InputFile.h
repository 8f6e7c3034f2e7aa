// The open rule for every file that comes from outside (documents, pictures,
// packs, media, hive files): the path is opened without blocking and kept
// only when it is a regular file (or a folder, where the caller takes one).
// A FIFO, device or socket is refused at once instead of waiting for a peer
// or reading without end. Descriptors come back blocking and close-on-exec.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plv::win32 {

// open(2) with `oflags` under the rule; `st` (may be null) receives what was
// opened. -1 with errno set: EISDIR for a folder the caller does not take,
// ENXIO for anything else that is not a regular file.
int OpenByRule(const char* path, int oflags, mode_t mode, bool allowFolder, struct stat* st = nullptr);
inline int OpenInputFile(const std::string& path, struct stat* st = nullptr) {
  return OpenByRule(path.c_str(), 0 /* O_RDONLY */, 0, false, st);
}

// The reason a path breaks the rule or cannot be read, as a short phrase
// ("is a folder", "is not a regular file", strerror otherwise).
std::string InputFileError(int error);

// True when the path may be handed to a library that opens it by name
// (regular file, checked without blocking); *error gets the reason otherwise.
bool IsInputFile(const std::string& path, std::string* error = nullptr);

// Reads a whole regular file of at most maxBytes. False with *error (may be
// null) as "<path>: <reason>" when it breaks the rule, is larger or fails.
bool ReadInputFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out, std::string* error = nullptr);
bool ReadInputFile(const std::string& path, size_t maxBytes, std::string* out, std::string* error = nullptr);

}  // namespace plv::win32
