#include "platform/d3d9/ThreadPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d9 {
namespace {

constexpr uint32_t kMaxThreads = 64;

struct Job {
  std::function<void(uint32_t)> owned;  // the loop's function when the job outlives the call
  const std::function<void(uint32_t)>* fn;
  uint32_t count;
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> done{0};
  uint32_t helpersWanted;  // workers that may join
  uint32_t helpers = 0;    // workers that joined (under the pool's mutex)
  // Started to run beside its caller: workers take the loops whose callers
  // wait first, and leave it between indices for them.
  bool background = false;
};

uint32_t DefaultCount() {
  if (const char* env = std::getenv("PLOVORA_RASTER_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n > 0) return static_cast<uint32_t>(std::min<long>(n, kMaxThreads));
  }
  return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool();  // lives for the process; workers never join at exit
    return *pool;
  }

  void SetCount(uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = n ? std::min(n, kMaxThreads) : DefaultCount();
  }

  uint32_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wanted_;
  }

  void Run(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& fn) {
    threads = std::min(threads, kMaxThreads);
    if (threads <= 1 || count <= 1) {
      for (uint32_t i = 0; i < count; ++i) fn(i);
      return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    Post(job, count, std::min(threads - 1, count - 1));
    Finish(job);
  }

  // Workers only: the caller takes part at Finish.
  std::shared_ptr<Job> Start(uint32_t count, uint32_t threads, std::function<void(uint32_t)> fn) {
    auto job = std::make_shared<Job>();
    job->owned = std::move(fn);
    job->fn = &job->owned;
    job->background = true;
    Post(job, count, std::min(std::min(threads, kMaxThreads) - 1, count));
    return job;
  }

  void Finish(const std::shared_ptr<Job>& job) {
    Drain(*job, false);
    // Wait for the indices other threads took.
    while (job->done.load(std::memory_order_acquire) < job->count) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(jobs_.begin(), jobs_.end(), job);
    if (it != jobs_.end()) jobs_.erase(it);
  }

 private:
  Pool() : wanted_(DefaultCount()) {}

  void Post(const std::shared_ptr<Job>& job, uint32_t count, uint32_t helpers) {
    job->count = count;
    job->helpersWanted = helpers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (workers_.size() < job->helpersWanted) {
        uint32_t index = static_cast<uint32_t>(workers_.size()) + 1;
        workers_.emplace_back([this, index] { Work(index); });
      }
      jobs_.push_back(job);
      if (!job->background) waited_.fetch_add(1, std::memory_order_relaxed);
    }
    posted_.fetch_add(1, std::memory_order_release);
    for (uint32_t i = 0; i < job->helpersWanted; ++i) wake_.notify_one();
  }

  // Runs the job's indices until none is left; `yield`: also returns when a
  // loop whose caller waits has been posted.
  void Drain(Job& job, bool yield) {
    for (;;) {
      if (yield && waited_.load(std::memory_order_relaxed) > 0) return;
      uint32_t i = job.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job.count) {
        // The one that finds the indices out first.
        if (i == job.count && !job.background) waited_.fetch_sub(1, std::memory_order_relaxed);
        return;
      }
      (*job.fn)(i);
      job.done.fetch_add(1, std::memory_order_release);
    }
  }

  // The first open loop whose caller waits, else the first open one.
  std::shared_ptr<Job> Open() {
    std::shared_ptr<Job> later;
    for (auto& j : jobs_)
      if (j->helpers < j->helpersWanted && j->next.load(std::memory_order_relaxed) < j->count) {
        if (!j->background) return j;
        if (!later) later = j;
      }
    return later;
  }

  // index: 1-based position among the workers.
  void Work(uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "d3d raster %u", index);
    pthread_setname_np(pthread_self(), name);
    for (;;) {
      std::shared_ptr<Job> job;
      while (!job) {
        const uint64_t seen = posted_.load(std::memory_order_acquire);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if ((job = Open())) ++job->helpers;
        }
        if (job) break;
        // A frame runs its loops a little apart: watch for the next one a
        // short while before sleeping, so it starts without a wake-up.
        // Busy at first, then giving the processor up between looks. A loop
        // posted meanwhile that the others took whole restarts the watch.
        if (Watch(seen)) continue;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return (job = Open()) != nullptr; });
        ++job->helpers;
      }
      Drain(*job, job->background);
      if (job->background && job->next.load(std::memory_order_relaxed) < job->count) {
        // Left for a waited loop: it may join again.
        std::lock_guard<std::mutex> lock(mutex_);
        --job->helpers;
      }
    }
  }

  // True when a loop is posted after `seen` within the watch.
  bool Watch(uint64_t seen) const {
    const auto start = std::chrono::steady_clock::now();
    for (auto now = start; now - start < kWatch; now = std::chrono::steady_clock::now()) {
      if (posted_.load(std::memory_order_acquire) != seen) return true;
      if (now - start < kBusyWatch) {
        for (int k = 0; k < 64; ++k) Pause();
      } else {
        std::this_thread::yield();
      }
    }
    return posted_.load(std::memory_order_acquire) != seen;
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  static constexpr std::chrono::microseconds kWatch{300}, kBusyWatch{50};
  std::atomic<uint64_t> posted_{0};  // jobs posted so far
  std::atomic<uint32_t> waited_{0};  // loops whose callers wait, with indices left

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::vector<std::thread> workers_;
  uint32_t wanted_;
};

}  // namespace

void ParallelFor(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& fn) {
  Pool::Get().Run(count, threads, fn);
}

void ParallelTask::Start(uint32_t count, uint32_t threads, std::function<void(uint32_t)> fn) {
  Wait();
  if (threads <= 1 || count <= 1) {
    for (uint32_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job_ = Pool::Get().Start(count, threads, std::move(fn));
}

void ParallelTask::Wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!job_) return;
  Pool::Get().Finish(std::static_pointer_cast<Job>(job_));
  job_.reset();
}

void SetThreadCount(uint32_t count) { Pool::Get().SetCount(count); }

uint32_t GetThreadCount() { return Pool::Get().Count(); }

uint32_t ResolveThreadCount(uint32_t requested) {
  return requested ? std::min(requested, kMaxThreads) : GetThreadCount();
}

}  // namespace d3d9
