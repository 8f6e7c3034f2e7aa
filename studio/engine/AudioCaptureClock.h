// Time stamps of captured sound: each buffer is stamped from the bytes
// delivered since the run started, first at the format's nominal byte rate,
// from the 152nd buffer on at the rate measured from the device's position
// against the performance counter. Reset at every run; used by one capture
// thread.
#pragma once

#include <cstdint>

// One reading of the device: captured byte position and the time (100 ns).
struct AudioPositionReading {
  uint64_t position = 0;
  uint64_t time = 0;
};

class AudioCaptureClock {
 public:
  explicit AudioCaptureClock(uint32_t nominalBytesPerSecond);

  void Reset();
  // Stamps a buffer of `bytes` delivered after `reading`.
  void Stamp(uint32_t bytes, const AudioPositionReading& reading, int64_t* start, int64_t* stop);

  uint32_t Rate() const { return rate_; }
  uint64_t Count() const { return count_; }

 private:
  int64_t StampOf(uint64_t bytes) const;

  uint32_t nominal_;
  uint32_t rate_;
  uint64_t count_ = 0;
  uint64_t bytes_ = 0;
  AudioPositionReading reference_;
  // Stamps continue from the last rate change: base stamp at base bytes.
  uint64_t baseBytes_ = 0;
  int64_t baseStamp_ = 0;
};

// Reads (counter, position, counter) until the reading took under 1 ms, at
// most 10 times; the last reading otherwise. `readCounter` gives 100-ns
// units; `readPosition` false ends with that failure.
template <typename Counter, typename Position>
bool ReadStablePosition(Counter readCounter, Position readPosition, AudioPositionReading* out) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    uint64_t t1 = readCounter();
    uint64_t position = 0;
    if (!readPosition(&position)) return false;
    uint64_t t2 = readCounter();
    *out = {position, t2};
    if (t2 - t1 < 10000) break;
  }
  return true;
}

// Buffers a capture pin asks of its allocator.
struct CaptureBufferPlan {
  int32_t count;
  int32_t size;
  int32_t alignment;
};
// 20 x 9600 bytes; without allocator framing (`fileAlignment` < 0) the size
// is rounded up to the block alignment, with it the alignment is
// fileAlignment + 1; more buffers when 20 hold under a quarter second.
CaptureBufferPlan PlanCaptureBuffers(uint32_t avgBytesPerSecond, uint32_t blockAlign, int32_t fileAlignment);
