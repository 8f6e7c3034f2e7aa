/*
 * Cuts a number of items or picture rows into blocks and hands them to the thread pool, either
 * finishing them before the return or leaving a task to join later.
 */
#include "studio/engine/ParallelBlocks.h"

#include <algorithm>

namespace {

// Small enough for a picture to make several blocks per thread.
constexpr uint32_t kBlockPixels = 16 << 10;

uint32_t RowsPerBlock(uint32_t width, uint32_t height) {
  // A picture 1920 wide gets 16384 / 1920 = 8 rows per block; one without width is a single block
  // of all its rows.
  return width ? std::max<uint32_t>(1, kBlockPixels / width) : std::max<uint32_t>(1, height);
}

uint32_t BlockCount(uint32_t count, uint32_t perBlock) { return count / perBlock + (count % perBlock ? 1 : 0); }

}  // namespace

void ForBlocks(uint32_t count, uint32_t perBlock, const std::function<void(uint32_t begin, uint32_t end)>& fn) {
  perBlock = std::max<uint32_t>(1, perBlock);
  const uint32_t blocks = BlockCount(count, perBlock);
  const uint32_t threads = d3d9::ResolveThreadCount(0);
  if (threads <= 1 || blocks <= 1) {
    // Also reached for a count of 0, when fn gets the empty range (0, 0).
    fn(0, count);
    return;
  }
  d3d9::ParallelFor(blocks, threads, [&](uint32_t b) { fn(b * perBlock, std::min(count, (b + 1) * perBlock)); });
}

void ForRowBlocks(uint32_t width, uint32_t height, const std::function<void(uint32_t y0, uint32_t y1)>& fn) {
  ForBlocks(height, RowsPerBlock(width, height), fn);
}

void StartRowBlocks(d3d9::ParallelTask& task, uint32_t width, uint32_t height,
                    std::function<void(uint32_t y0, uint32_t y1)> fn) {
  const uint32_t perBlock = RowsPerBlock(width, height);
  const uint32_t blocks = BlockCount(height, perBlock);
  // fn is moved into the task because this function can return before the blocks have run.
  task.Start(blocks, d3d9::ResolveThreadCount(0), [perBlock, height, fn = std::move(fn)](uint32_t b) {
    fn(b * perBlock, std::min(height, (b + 1) * perBlock));
  });
}
