/*
 * Reads the input index out of a camera placeholder's file name, from the digits before its first
 * dot.
 */
#include "studio/show/CameraFileName.h"

#include "studio/show/ShowPaths.h"

namespace showpaths {

int32_t CameraIndexOfFileName(const std::u16string& path) {
  constexpr size_t kPrefix = 6;
  constexpr size_t kMaxDigits = 3;
  const std::u16string name = FileNameOf(path);
  // A longer name is refused rather than cut.
  if (name.empty() || name.size() > 259) return -1;
  const size_t dot = name.find(u'.');
  if (dot == std::u16string::npos || dot < kPrefix) return -1;
  if (dot == kPrefix) return 0;
  if (dot - kPrefix > kMaxDigits) return -1;
  int32_t number = 0;
  for (size_t i = kPrefix; i < dot; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return -1;
    number = number * 10 + (name[i] - u'0');
  }
  // "Camera2.bmp" gives 1. "Camera1.bmp" gives 0, the same as no digit, and a number of zero gives
  // -1 like a refused name.
  return number - 1;
}

}  // namespace showpaths
