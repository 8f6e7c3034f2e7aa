#include "platform/d3d9/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d9 {
namespace {

struct Job {
  const std::function<void(uint32_t)>* fn;
  uint32_t count;
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> done{0};
  uint32_t helpersWanted;  // workers that may join
  std::atomic<uint32_t> helpers{0};
};

class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool();  // lives for the process; workers never join at exit
    return *pool;
  }

  void SetCount(uint32_t n) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    wanted_ = n ? n : DefaultCount();
    while (workers_.size() + 1 < wanted_) {
      uint32_t index = static_cast<uint32_t>(workers_.size()) + 1;
      workers_.emplace_back([this, index] { Work(index); });
    }
    wake_.notify_all();
  }

  uint32_t Count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return wanted_;
  }

  void Run(uint32_t count, const std::function<void(uint32_t)>& fn) {
    uint32_t threads;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      threads = wanted_;
    }
    if (threads <= 1 || count <= 1) {
      for (uint32_t i = 0; i < count; ++i) fn(i);
      return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->count = count;
    job->helpersWanted = std::min(threads - 1, count - 1);
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
    Drain(*job);
    // Wait for the indices other threads took.
    while (job->done.load(std::memory_order_acquire) < count) std::this_thread::yield();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = std::find(jobs_.begin(), jobs_.end(), job);
    if (it != jobs_.end()) jobs_.erase(it);
  }

 private:
  Pool() {
    wanted_ = DefaultCount();
    for (uint32_t i = 1; i < wanted_; ++i) workers_.emplace_back([this, i] { Work(i); });
  }

  static uint32_t DefaultCount() {
    uint32_t n = std::thread::hardware_concurrency();
    return std::clamp<uint32_t>(n, 1, 64);
  }

  static void Drain(Job& job) {
    for (;;) {
      uint32_t i = job.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job.count) return;
      (*job.fn)(i);
      job.done.fetch_add(1, std::memory_order_release);
    }
  }

  // index: 1-based position among the workers.
  void Work(uint32_t index) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        wake_.wait(lock, [&] {
          if (index >= wanted_) return false;  // parked: more workers than asked for
          for (auto& j : jobs_)
            if (j->next.load(std::memory_order_relaxed) < j->count &&
                j->helpers.load(std::memory_order_relaxed) < j->helpersWanted)
              return true;
          return false;
        });
        for (auto& j : jobs_)
          if (j->next.load(std::memory_order_relaxed) < j->count &&
              j->helpers.load(std::memory_order_relaxed) < j->helpersWanted) {
            job = j;
            break;
          }
        if (job) job->helpers.fetch_add(1, std::memory_order_relaxed);
      }
      if (job) Drain(*job);
    }
  }

  std::recursive_mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> workers_;
  uint32_t wanted_ = 1;
};

}  // namespace

void ParallelFor(uint32_t count, const std::function<void(uint32_t)>& fn) { Pool::Get().Run(count, fn); }

void SetThreadCount(uint32_t count) { Pool::Get().SetCount(count); }

uint32_t GetThreadCount() { return Pool::Get().Count(); }

}  // namespace d3d9
