// QBQueueIO: the ring, its thread and the registrations.
#include "studio/engine/QueueIO.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "studio/engine/EngineObject.h"

namespace {

// done_ wakes just one waiter per signal, and perhaps for another file's request, so each waiting
// Flush also looks again after this time.
constexpr DWORD kFlushStepMs = 100;

// ringLock_ guards the slots and listLock_ the registrations. Neither is held during file I/O or
// while OnComplete runs, so callers can queue more work meanwhile. A request keeps its slot until
// the thread has performed it or passed over it.
class QBQueueIO final : public IQBAVS1_QueueIO, public EngineRefCounted<QBQueueIO> {
 public:
  // alive_ must be cleared before the wake-up, or the thread would go back to sleep and the join
  // would never end. Requests still queued are dropped without a report. The events are closed
  // only after the thread has gone.
  ~QBQueueIO() {
    if (thread_) {
      alive_ = false;
      SetEvent(work_);
      JoinThread(thread_);
      CloseHandle(thread_);
    }
    if (work_) CloseHandle(work_);
    if (done_) CloseHandle(done_);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBAVS1_QueueIO, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize() override {
    std::lock_guard<std::recursive_mutex> hold(ringLock_);
    if (thread_) return 0;
    if (!work_) work_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!done_) done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!work_ || !done_) return E_FAIL;
    // Set before the thread exists, because Loop tests it at once.
    alive_ = true;
    thread_ = CreateThread(nullptr, 0, &QBQueueIO::ThreadMain, this, 0, nullptr);
    if (!thread_) return E_FAIL;
    SetThreadPriority(thread_, THREAD_PRIORITY_ABOVE_NORMAL);  // best effort
    return 0;
  }

  // Only the request is copied, not the bytes behind its buffer pointer, so the buffer must live
  // until completion is reported. Cancelled slots still count towards the limit until the thread
  // reaches them.
  HRESULT Enqueue(const QBAVS1_QueueIO_Request& request) override {
    {
      std::lock_guard<std::recursive_mutex> hold(ringLock_);
      if (count_ >= kQueueIOSlots) return E_FAIL;
      ring_[write_] = request;
      ring_[write_].state = kQueueIOQueued;
      // After slot 255 comes slot 0.
      write_ = (write_ + 1) % kQueueIOSlots;
      ++count_;
    }
    SetEvent(work_);
    return 0;
  }

  // Cancelling leaves a request that is already under way alone; it finishes and is reported as
  // usual.
  HRESULT Flush(HANDLE file, BOOL cancel) override {
    if (cancel) {
      std::vector<QBAVS1_QueueIO_Request> cancelled;
      {
        std::lock_guard<std::recursive_mutex> hold(ringLock_);
        for (uint32_t i = 0, at = read_; i < count_; ++i, at = (at + 1) % kQueueIOSlots)
          if (ring_[at].file == file && ring_[at].state == kQueueIOQueued) {
            ring_[at].state = kQueueIOCancelled;
            // Copies are collected so that Report runs after the ring lock is released.
            cancelled.push_back(ring_[at]);
          }
      }
      for (const QBAVS1_QueueIO_Request& r : cancelled) Report(r);
      return 0;
    }
    while (Pending(file)) WaitForSingleObject(done_, kFlushStepMs);
    return 0;
  }

  HRESULT Attach(QBAVS1_QueueIO_Notification* notification, HANDLE file) override {
    if (!notification) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    registrations_.emplace_back(notification, file);
    AddRef();
    return 0;
  }

  // Removes the first entry with this notification, whatever its file, so several Attach calls
  // need as many Detach calls.
  HRESULT Detach(QBAVS1_QueueIO_Notification* notification) override {
    {
      std::lock_guard<std::recursive_mutex> hold(listLock_);
      auto it = std::find_if(registrations_.begin(), registrations_.end(),
                             [&](const auto& r) { return r.first == notification; });
      if (it == registrations_.end()) return E_FAIL;
      registrations_.erase(it);
    }
    // Must come after the lock's scope: this may be the last reference, and the lock is a member
    // of the object.
    Release();
    return 0;
  }

 private:
  static DWORD ThreadMain(LPVOID self) {
    SetCurrentThreadName("take file I/O");
    static_cast<QBQueueIO*>(self)->Loop();
    return 0;
  }

  void Loop() {
    std::lock_guard<std::recursive_mutex> life(threadLock_);
    while (alive_) {
      QBAVS1_QueueIO_Request request{};
      bool have = false;
      {
        std::lock_guard<std::recursive_mutex> hold(ringLock_);
        if (count_ > 0) {
          QBAVS1_QueueIO_Request& slot = ring_[read_];
          // Flush has already reported this one, so it is only stepped over.
          if (slot.state == kQueueIOCancelled) {
            Advance();
          } else {
            // The mark keeps a cancelling Flush away and lets a waiting one see the request, while
            // the copy is used outside the lock.
            slot.state = kQueueIOUnderWay;
            request = slot;
            have = true;
          }
        }
      }
      if (!have) {
        SetEvent(done_);
        // work_ stays signalled until a wait takes it, so a request queued between the test and
        // the wait still wakes the thread.
        if (Empty()) WaitForSingleObject(work_, INFINITE);
        continue;
      }
      request.state = Perform(request) ? kQueueIODone : kQueueIOFailed;
      {
        std::lock_guard<std::recursive_mutex> hold(ringLock_);
        // The slot is freed before the report, so OnComplete can queue another request even if the
        // ring was full. A waiting Flush watches the ring, not the notifications.
        Advance();
      }
      Report(request);
      SetEvent(done_);
    }
  }

  // A short transfer counts as failure: reading 4096 bytes with 1000 left in the file fails,
  // although those 1000 are in the buffer.
  static bool Perform(const QBAVS1_QueueIO_Request& r) {
    if (r.length < 0 || (!r.buffer && r.length > 0)) return false;
    DWORD moved = 0;
    if (r.operation) return WriteFile(r.file, r.buffer, static_cast<DWORD>(r.length), &moved, nullptr) &&
                             moved == static_cast<DWORD>(r.length);
    return ReadFile(r.file, r.buffer, static_cast<DWORD>(r.length), &moved, nullptr) &&
           moved == static_cast<DWORD>(r.length);
  }

  void Advance() {
    read_ = (read_ + 1) % kQueueIOSlots;
    --count_;
  }

  // Also false once the queue is ending, so the thread does not start a wait then.
  bool Empty() {
    std::lock_guard<std::recursive_mutex> hold(ringLock_);
    return count_ == 0 && alive_;
  }

  bool Pending(HANDLE file) {
    std::lock_guard<std::recursive_mutex> hold(ringLock_);
    for (uint32_t i = 0, at = read_; i < count_; ++i, at = (at + 1) % kQueueIOSlots)
      if (ring_[at].file == file && (ring_[at].state == kQueueIOQueued || ring_[at].state == kQueueIOUnderWay))
        return true;
    return false;
  }

  // The matching notifications are copied first, so OnComplete may call Attach or Detach without
  // changing the list being walked.
  void Report(const QBAVS1_QueueIO_Request& request) {
    std::vector<QBAVS1_QueueIO_Notification*> told;
    {
      std::lock_guard<std::recursive_mutex> hold(listLock_);
      for (const auto& [n, f] : registrations_)
        if (f == request.file) told.push_back(n);
    }
    for (QBAVS1_QueueIO_Notification* n : told) n->OnComplete(request);
  }

  std::recursive_mutex ringLock_, listLock_, threadLock_;
  QBAVS1_QueueIO_Request ring_[kQueueIOSlots] = {};
  uint32_t write_ = 0, read_ = 0, count_ = 0;
  std::vector<std::pair<QBAVS1_QueueIO_Notification*, HANDLE>> registrations_;
  HANDLE work_ = nullptr, done_ = nullptr, thread_ = nullptr;
  // Atomic because Loop reads it without holding the ring lock.
  std::atomic<bool> alive_{false};
};

}  // namespace

IQBAVS1_QueueIO* NewQueueIO() { return new QBQueueIO(); }
