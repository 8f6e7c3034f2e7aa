// Reading the strings files of a language: one string a line,
//   IDS_NAME  1234  "text with \n escapes"
// UTF-8; blank lines and lines starting with '#' or "//" are skipped.
// Escapes: \n \r \t \\ \" \0 and \uXXXX (a UTF-16 unit).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/Types.h"

namespace packbuild {

struct StringEntry {
  std::string name;
  UINT id = 0;
  std::u16string text;
  std::string where;  // "file:line"
};

// Appends the file's strings to *out. False with *message ("file:line: ...").
bool ReadStringsFile(const std::string& path, std::vector<StringEntry>* out, std::string* message);

}  // namespace packbuild
