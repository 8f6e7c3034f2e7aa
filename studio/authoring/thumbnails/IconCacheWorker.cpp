// The worker side of a front-worker pair: its queue, its threads and the
// sink calls. A thread pops a request under the pair's lock, extracts and
// stores it without the lock, and takes the lock again only to deliver.
#include <algorithm>

#include "platform/win32/Threads.h"
#include "studio/authoring/thumbnails/IconCache.h"

namespace {

thread_local bool t_onWorker = false;

// A positive wanted count is used up to 64. Otherwise the pool follows the processor count between
// 1 and 8, so 16 cores give 8 threads and an unknown count, reported as 0, gives 1.
int32_t PoolSize(int32_t wanted) {
  if (wanted > 0) return std::min(wanted, 64);
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(cores == 0 ? 1u : cores, 1u, 8u));
}

}  // namespace

bool OnThumbnailWorkerThread() { return t_onWorker; }

// Joins this cache, as worker, to a front, or undoes that when front is null. While joined, lock_
// points at the front's ownLock_, and the AddRef taken here is held until the matching Release on
// detaching. The front must really be a CQBIconCache, since the cast is unchecked.
HRESULT CQBIconCache::AttachFront(IQBIconCache* front) {
  if (front) {
    auto* other = static_cast<CQBIconCache*>(front);
    if (other == this || front_) return E_FAIL;
    StopThread(true);
    std::lock_guard<std::recursive_mutex> hold(other->ownLock_);
    other->worker_ = this;
    front_ = other;
    lock_ = &other->ownLock_;
    AddRef();
    return S_OK;
  }
  if (!front_) return S_OK;
  // Stop and join first: the threads use the front's lock.
  StopThread(true);
  {
    std::lock_guard<std::recursive_mutex> hold(front_->ownLock_);
    front_->worker_ = nullptr;
    front_ = nullptr;
    lock_ = &ownLock_;
  }
  Release();
  return S_OK;
}

bool CQBIconCache::StartThread(IQBIconCacheSink* sink, bool clearQueue) {
  bool wasQueued = false;
  {
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    wasQueued = !queue_.empty();
  }
  // The lock is released by now because StopThread joins workers that need it to finish their
  // request.
  StopThread(clearQueue);
  std::lock_guard<std::mutex> threads(threadsMutex_);
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  if (queue_.empty()) {
    if (sink) sink->OnWorkerActive(wasQueued);
    return false;
  }
  sink_ = sink;
  if (sink) sink->OnWorkerActive(true);
  stop_ = false;
  try {
    const int32_t count = PoolSize(threadCount_);
    for (int32_t i = 0; i < count; ++i) threads_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // If some threads did start, they carry on as a smaller pool; only a pool of none is undone.
    if (threads_.empty()) {
      stop_ = true;
      sink_ = nullptr;
      return false;
    }
  }
  return true;
}

void CQBIconCache::JoinThreads() {
  std::vector<std::thread> joining;
  {
    std::lock_guard<std::mutex> threads(threadsMutex_);
    // The list is emptied under threadsMutex_ but joined outside it, so two callers never join the
    // same thread.
    joining.swap(threads_);
  }
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& t : joining) {
    if (t.get_id() == self) {
      t.detach();  // a sink that stops its own worker; the loop ends at its next check
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void CQBIconCache::StopThread(bool clearQueue) {
  stop_ = true;
  JoinThreads();
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  if (sink_ && queue_.empty()) sink_->OnWorkerActive(false);
  sink_ = nullptr;
  if (clearQueue) queue_.clear();
}

void CQBIconCache::WorkerLoop() {
  SetCurrentThreadName("thumbnail worker");
  CoInitialize(nullptr);
  t_onWorker = true;
  for (;;) {
    std::unique_ptr<IconRequest> request;
    {
      std::lock_guard<std::recursive_mutex> hold(*lock_);
      if (queue_.empty() || stop_) break;
      request = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the pop, so another thread cannot find the queue empty and
      // overlook this request.
      ++inFlight_;
    }
    bool made = false;
    try {
      Gdiplus::Bitmap* bitmap = nullptr;
      if (!stop_ && IsRegularFile(request->path) &&
          SUCCEEDED(Extract(request->path, request->filter, ThumbSize{request->width, request->height},
                            request->inPoint, &bitmap)) &&
          bitmap) {
        // The request owns the bitmap before the store is called, so an exception there cannot
        // leak it.
        request->bitmap.reset(bitmap);
        made = true;
        if (store_) {
          bool tooLarge = false;
          const HRESULT hr = store_->PutRecord(request->folderKey, request->nameKey, &request->attributes,
                                               request->exactName, bitmap, &tooLarge);
          // A picture too large to store is still delivered; another storing failure drops the
          // request.
          made = SUCCEEDED(hr) || tooLarge;
        }
      }
    } catch (...) {
      made = false;
    }
    std::lock_guard<std::recursive_mutex> hold(*lock_);
    --inFlight_;
    // The sink is read before the request may be destroyed.
    IQBIconCacheSink* sink = request->sink;
    if (made && !stop_ && sink) {
      sink->OnThumbnailReady(request.release());
    } else {
      request.reset();
    }
    // The last thread to finish reports the drain: with the queue empty and two requests in work,
    // the first to end sees inFlight_ at 1 and stays silent.
    if (queue_.empty() && inFlight_ == 0 && !stop_ && sink) sink->OnQueueDrained();
  }
  t_onWorker = false;
  CoUninitialize();
}
