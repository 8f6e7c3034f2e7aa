// The hand-over file of a second start: arbitrary bytes as the file's
// content, split with Windows quoting and checked for a show path.
#include <cstddef>
#include <cstdint>

#include "studio/shell/HandOver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto show = shell::ParseHandOver(data, size);
  if (show && show->size() > shell::kHandOverMaxBytes) __builtin_trap();
  return 0;
}
