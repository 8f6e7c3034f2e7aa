/*
 * Turns byte counts into start and stop times and corrects the byte rate from device readings once
 * enough buffers have passed; it also sizes the capture buffers.
 */
#include "studio/engine/AudioCaptureClock.h"

namespace {
constexpr uint64_t kUnits = 10000000;
}

AudioCaptureClock::AudioCaptureClock(uint32_t nominalBytesPerSecond)
    : nominal_(nominalBytesPerSecond ? nominalBytesPerSecond : 1), rate_(nominal_) {}

void AudioCaptureClock::Reset() {
  rate_ = nominal_;
  count_ = 0;
  bytes_ = 0;
  reference_ = {};
  baseBytes_ = 0;
  baseStamp_ = 0;
}

int64_t AudioCaptureClock::StampOf(uint64_t bytes) const {
  return baseStamp_ + static_cast<int64_t>((bytes - baseBytes_) * kUnits / rate_);
}

void AudioCaptureClock::Stamp(uint32_t bytes, const AudioPositionReading& reading, int64_t* start, int64_t* stop) {
  if (count_ == 100) reference_ = reading;
  if (count_ > 150) {
    // A device reset makes the position or the time go back: the measured
    // rate then is kept from before, and so is one far from nominal.
    if (reading.position > reference_.position && reading.time > reference_.time) {
      uint64_t measured = (reading.position - reference_.position) * kUnits / (reading.time - reference_.time);
      // Accepts half to double the nominal rate: for 192000, from 96000 to 384000.
      if (measured * 2 >= nominal_ && measured <= uint64_t(nominal_) * 2 && measured != rate_) {
        // The base moves before the rate changes, so time already stamped keeps the old rate and
        // the next start equals the last stop.
        baseStamp_ = StampOf(bytes_);
        baseBytes_ = bytes_;
        rate_ = static_cast<uint32_t>(measured);
      }
    }
    uint64_t back = uint64_t(bytes) * kUnits / rate_;
    reference_.position = reference_.position > bytes ? reference_.position - bytes : 0;
    reference_.time = reference_.time > back ? reference_.time - back : 0;
  }
  *start = StampOf(bytes_);
  bytes_ += bytes;
  *stop = StampOf(bytes_);
  ++count_;
}

CaptureBufferPlan PlanCaptureBuffers(uint32_t avgBytesPerSecond, uint32_t blockAlign, int32_t fileAlignment) {
  CaptureBufferPlan plan{20, 9600, 1};
  if (fileAlignment >= 0) {
    plan.alignment = fileAlignment + 1;
  } else if (blockAlign > 1) {
    // Rounds up to whole blocks: a block of 7 bytes gives 1372 blocks, 9604 bytes.
    plan.size = static_cast<int32_t>((9600 + blockAlign - 1) / blockAlign * blockAlign);
  }
  uint64_t quarter = avgBytesPerSecond / 4;
  // At 1152000 bytes per second a quarter second is 288000 bytes, more than 20 x 9600, so the
  // count becomes 30.
  if (uint64_t(plan.count) * plan.size < quarter) plan.count = static_cast<int32_t>(quarter / plan.size);
  return plan;
}
