// The rasteriser's worker threads: one process-wide pool that runs parallel
// loops for any number of devices at once. The calling thread takes part,
// so a loop always progresses even when every worker is busy elsewhere.
// Workers start on first need and live for the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace d3d9 {

// Runs fn(i) for i in [0, count) on up to `threads` threads (the caller
// included); returns when all ran. Only the workers the loop can use are
// woken. Which thread runs which index is not fixed, so fn must not depend
// on it.
void ParallelFor(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& fn);

// A parallel loop that runs on the pool's workers while the caller goes on
// with other work. Start posts it; Wait runs the indices no worker took yet
// on the calling thread and returns when all ran; any thread may wait.
// Destruction waits. One loop at a time; fn is kept until the wait.
class ParallelTask {
 public:
  ParallelTask() = default;
  ~ParallelTask() { Wait(); }
  ParallelTask(const ParallelTask&) = delete;
  ParallelTask& operator=(const ParallelTask&) = delete;

  // With one thread or one index the loop runs here before returning.
  void Start(uint32_t count, uint32_t threads, std::function<void(uint32_t)> fn);
  void Wait();
  bool Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return job_ != nullptr;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<void> job_;
};

// The count a device takes when nothing else sets one. 0 restores the
// default: PLOVORA_RASTER_THREADS when set to a number, else one per processor.
void SetThreadCount(uint32_t count);
uint32_t GetThreadCount();

// The thread count a device made with `requested` (0: the default) uses,
// within 1..64.
uint32_t ResolveThreadCount(uint32_t requested);

}  // namespace d3d9
