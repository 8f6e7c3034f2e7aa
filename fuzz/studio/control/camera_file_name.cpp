// Fuzzes the input number of a camera file name: any UTF-16 text gives -1
// or a number of at most three digits less 1, and the digits it read are
// the ones before the first '.' of the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "studio/control/Controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string path(size / 2, u'\0');
  for (size_t i = 0; i < path.size(); ++i)
    path[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const int32_t index = CQBTavCtrl::CameraIndexFromFileName(path);
  if (index < -1 || index > 998) std::abort();
  if (index > 0) {
    const size_t cut = path.find_last_of(u"/\\");
    const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    int32_t number = 0;
    for (size_t i = 6; i < name.size() && name[i] != u'.'; ++i) number = number * 10 + (name[i] - u'0');
    if (number - 1 != index) std::abort();
  }
  return 0;
}
