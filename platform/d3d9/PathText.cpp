#include "platform/d3d9/PathText.h"

#include <cstdio>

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
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    if (out->size() + n > (256u << 20)) {
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

}  // namespace d3d9
