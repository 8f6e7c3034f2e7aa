// The rasteriser's worker threads: one process-wide pool that runs parallel
// loops for any number of devices at once. The calling thread takes part,
// so a loop always progresses even when every worker is busy elsewhere.
#pragma once

#include <cstdint>
#include <functional>

namespace d3d9 {

// Runs fn(i) for i in [0, count), spread over the pool; returns when all ran.
// Which thread runs which index is not fixed, so fn must not depend on it.
void ParallelFor(uint32_t count, const std::function<void(uint32_t)>& fn);

// Threads used (the caller included). 0 restores one per processor.
void SetThreadCount(uint32_t count);
uint32_t GetThreadCount();

}  // namespace d3d9
