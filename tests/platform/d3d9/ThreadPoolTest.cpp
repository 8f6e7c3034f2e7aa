// Loops started on the raster threads while the caller goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/d3d9/ThreadPool.h"

namespace {

TEST(ParallelTask, EveryIndexRunsOnceByTheWait) {
  struct Case {
    uint32_t count, threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{2, 4}, Case{7, 1}, Case{100, 2}, Case{1000, 4}, Case{64, 16}}) {
    std::vector<std::atomic<int>> runs(c.count);
    d3d9::ParallelTask task;
    task.Start(c.count, c.threads, [&](uint32_t i) { runs[i].fetch_add(1); });
    task.Wait();
    EXPECT_FALSE(task.Pending());
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << c.count << " on " << c.threads << ", " << i;
  }
}

TEST(ParallelTask, OtherLoopsRunWhileItIsPendingAndDestructionWaits) {
  std::vector<std::atomic<int>> first(500), second(500), inner(300);
  {
    d3d9::ParallelTask task;
    task.Start(500, 4, [&](uint32_t i) { first[i].fetch_add(1); });
    // The caller's own loops go on beside it (the workers leave the started
    // loop for them and come back).
    for (int loop = 1; loop <= 20; ++loop) {
      d3d9::ParallelFor(300, 4, [&](uint32_t i) { inner[i].fetch_add(1); });
      for (auto& r : inner) ASSERT_EQ(r.load(), loop);
    }
    // Starting again finishes the first loop.
    task.Start(500, 4, [&](uint32_t i) { second[i].fetch_add(1); });
    for (auto& r : first) ASSERT_EQ(r.load(), 1);
  }
  for (auto& r : second) ASSERT_EQ(r.load(), 1);
}

}  // namespace
