// Work split in blocks spread over the rasteriser's threads (the calling
// thread included); work of one block stays on the calling thread. fn(begin,
// end) must not depend on which thread runs it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/d3d9/ThreadPool.h"

// Items [0, count) in blocks of perBlock items.
void ForBlocks(uint32_t count, uint32_t perBlock, const std::function<void(uint32_t begin, uint32_t end)>& fn);

// The rows of a width x height picture in blocks of about 16K pixels.
void ForRowBlocks(uint32_t width, uint32_t height, const std::function<void(uint32_t y0, uint32_t y1)>& fn);

// The same blocks started on the workers while the caller goes on; the
// caller joins at task.Wait(). Whatever fn reads or writes must stay valid
// and untouched until then.
void StartRowBlocks(d3d9::ParallelTask& task, uint32_t width, uint32_t height,
                    std::function<void(uint32_t y0, uint32_t y1)> fn);
