#include "platform/win32/ProcessHeap.h"

#include <malloc.h>

namespace plv::win32 {

void KeepLargeBlocksMapped() {
  // A fixed threshold also fixes the trim threshold glibc would otherwise move with it.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kMappedBlockBytes));
}

}  // namespace plv::win32
