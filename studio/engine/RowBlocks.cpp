/*
 * Splits a picture into blocks of about 64K pixels that run in parallel, or makes one call when it
 * is small.
 */
#include "studio/engine/RowBlocks.h"

#include <algorithm>

#include "platform/d3d9/ThreadPool.h"

void ForRowBlocks(uint32_t width, uint32_t height, const std::function<void(uint32_t y0, uint32_t y1)>& fn) {
  constexpr uint64_t kBlockPixels = 64 << 10;
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  const uint32_t threads = d3d9::ResolveThreadCount(0);
  if (threads <= 1 || width == 0 || pixels < 2 * kBlockPixels) {
    fn(0, height);
    return;
  }
  const uint32_t rowsPerBlock = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockPixels / width));
  // Rounded up: 1920x1080 gives 34 rows per block and 32 blocks, the last cut to 26 rows.
  const uint32_t blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
  d3d9::ParallelFor(blocks, threads,
                    [&](uint32_t b) { fn(b * rowsPerBlock, std::min<uint32_t>(height, (b + 1) * rowsPerBlock)); });
}
