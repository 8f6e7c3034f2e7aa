// DragQueryFileW on an arbitrary global block taken as a CF_HDROP: it reads
// only inside the block, and every index below the count it gives has a name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ui/ShellDrop.h"
#include "platform/win32/GlobalMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return 0;
  if (size) std::memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  auto drop = reinterpret_cast<HDROP>(block);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count && i < 64; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) __builtin_trap();
    std::vector<WCHAR> name(length + 1);
    if (DragQueryFileW(drop, i, name.data(), length + 1) != length) __builtin_trap();
  }
  POINT point;
  DragQueryPoint(drop, &point);
  DragFinish(drop);
  return 0;
}
