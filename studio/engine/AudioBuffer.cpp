/*
 * Keeps a sound ring in memory with its format, rate, position and lead, and plays nothing itself:
 * the position moves when a caller sets it. Writers call Lock, fill the one or two stretches they
 * are given and call Unlock; the critical section stays held in between, which also holds up
 * Allocate, Reset and the position calls of other threads.
 */
#include "studio/engine/AudioBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "studio/engine/EngineObject.h"

void SplitRingRegion(uint8_t* ring, uint32_t size, int64_t position, uint32_t bytes, QBAudioRegion* region) {
  *region = QBAudioRegion{};
  if (!ring || size == 0) return;
  // Capped at one full turn, so the two parts cannot overlap. With size 100, position -10 and 30
  // bytes, the offset is 90: 10 bytes go to the end and 20 to the start.
  bytes = std::min(bytes, size);
  const uint32_t at = RingOffset(position, size);
  uint32_t first = std::min(bytes, size - at);
  region->first = ring + at;
  region->firstBytes = first;
  region->second = ring;
  region->secondBytes = bytes - first;
}

namespace {

class QBAudioBuffer final : public IQBAudioBuffer, public EngineRefCounted<QBAudioBuffer> {
 public:
  QBAudioBuffer() { InitializeCriticalSection(&lock_); }
  ~QBAudioBuffer() { DeleteCriticalSection(&lock_); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object,
                           {{&IID_IUnknown, this}, {&IID_IQBAVS1_AudioSource, this}, {&IID_IQBAudioBuffer, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Reset() override {
    Guard g(this);
    position_ = 0;
    lead_ = 0;
    return 0;
  }
  HRESULT Allocate(const QBAudioFormat* format, uint32_t bytes) override {
    if (!format) return E_POINTER;
    Guard g(this);
    try {
      ring_.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Set after the ring has its memory, so a failed allocation leaves the old format and rate
    // standing.
    format_ = *format;
    rate_ = std::min(format->samplesPerSec, kAudioMaxRate);
    return 0;
  }
  HRESULT GetFormat(QBAudioFormat* format, uint32_t* bytes) override {
    Guard g(this);
    if (format) *format = format_;
    if (bytes) *bytes = static_cast<uint32_t>(ring_.size());
    return 0;
  }
  HRESULT SetRate(uint32_t rate) override {
    rate_ = std::min(rate, kAudioMaxRate);
    return 0;
  }
  HRESULT GetRate(uint32_t* rate) override {
    if (!rate) return E_POINTER;
    *rate = rate_;
    return 0;
  }
  HRESULT SetPosition(int64_t frame) override {
    Guard g(this);
    position_ = frame;
    return 0;
  }
  HRESULT GetPosition(int64_t* frame) override {
    if (!frame) return E_POINTER;
    Guard g(this);
    *frame = position_;
    return 0;
  }
  HRESULT SetLead(uint32_t leadTime) override {
    // Converted at the rate of this moment; a later SetRate does not rescale it. 1000000 units
    // (100 ms) at 48000 give 4800 frames.
    lead_ = LeadTimeToFrames(leadTime, rate_);
    return 0;
  }
  HRESULT GetLead(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    *frames = lead_;
    return 0;
  }
  HRESULT Lock(int64_t bytePosition, uint32_t bytes, QBAudioRegion* region) override {
    if (!region) return E_POINTER;
    // Still held on return, even for an empty region, so each successful Lock needs an Unlock on
    // the same thread. A null region fails before this and needs none.
    EnterCriticalSection(&lock_);
    SplitRingRegion(ring_.data(), static_cast<uint32_t>(ring_.size()), bytePosition, bytes, region);
    return 0;
  }
  HRESULT Unlock(QBAudioRegion*) override {
    LeaveCriticalSection(&lock_);
    return 0;
  }

 private:
  struct Guard {
    explicit Guard(QBAudioBuffer* b) : b_(b) { EnterCriticalSection(&b_->lock_); }
    ~Guard() { LeaveCriticalSection(&b_->lock_); }
    QBAudioBuffer* b_;
  };

  CRITICAL_SECTION lock_;
  std::vector<uint8_t> ring_;
  QBAudioFormat format_{0, 48000, 2, 16};
  // Atomic because the rate and lead calls read and write these without the lock.
  std::atomic<uint32_t> rate_{48000};
  int64_t position_ = 0;
  std::atomic<uint32_t> lead_{0};
};

}  // namespace

IQBAudioBuffer* NewAudioBuffer() { return new QBAudioBuffer(); }
