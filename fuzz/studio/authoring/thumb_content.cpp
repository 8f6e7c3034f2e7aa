// A content file (".qbp") resolved to its media path and in-point.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/authoring/ThumbFuzz.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconContentFile.h"

// Resolves the input as a ".qbp" file and, on success, checks the media path and in-point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ThumbFuzzStart();
  const std::string path = ThumbFuzzFile(".qbp", data, size);
  std::u16string media;
  double inPoint = 0;
  if (SUCCEEDED(ResolveContentFile(Utf8ToUtf16(path), u"/opt/plovora/Content", &media, &inPoint))) {
    if (media.empty() || media.size() >= 260) __builtin_trap();
    // Written as a negated test so that NaN, which fails both comparisons, traps as well.
    if (!(inPoint == -1.0 || inPoint >= 0)) __builtin_trap();
  }
  return 0;
}
