// Arbitrary UTF-16 file names as frame files of a picture folder.
#include <cstdint>
#include <cstring>
#include <string>

#include "studio/imaging/FolderFrameList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string name(size / 2, u'\0');
  std::memcpy(name.data(), data, name.size() * 2);
  name = name.substr(0, name.find(u'\0'));
  int64_t first = 0;
  const int64_t last = ParseFrameNumber(name.c_str(), &first);
  if (last >= 0 && (first < 0 || first > last)) __builtin_trap();
  if (last < 0 && first != -1) __builtin_trap();
  return 0;
}
