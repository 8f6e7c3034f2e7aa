/*
 * Brings path text to one form, UTF-8 with forward slashes and empty for a null pointer, and reads
 * whole files of limited size.
 */
#include "platform/d3d9/PathText.h"

#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"

namespace d3d9 {

std::string NormalisePath(const char* path) {
  std::string s = path ? path : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string Utf16ToUtf8Path(const WCHAR* path) {
  if (!path) return {};
  return NormalisePath(Utf16ToUtf8(std::u16string_view(path)).c_str());
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  return plv::win32::ReadInputFile(path, size_t{256} << 20, out);
}

}  // namespace d3d9
