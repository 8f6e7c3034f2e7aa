// A dropped or pasted text/uri-list as arbitrary bytes, turned into the
// CF_HDROP block the file list receives: every name read is an absolute path
// without zero units, and the block reads back to the same names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/DropFilesBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::u16string> paths = plvui::ReadUriList(text);
  for (const std::u16string& path : paths)
    if (path.empty() || path[0] != u'/' || path.find(u'\0') != std::u16string::npos) __builtin_trap();
  for (const bool wide : {true, false}) {
    const std::string block = plvui::MakeDropFilesBlock(paths, wide);
    std::vector<std::u16string> back;
    if (!plvui::ReadDropFilesBlock(block.data(), block.size(), &back) || back != paths) __builtin_trap();
  }
  if (plvui::ReadUriList(plvui::MakeUriList(paths)) != paths) __builtin_trap();
  return 0;
}
