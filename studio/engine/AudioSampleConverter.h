// The writer's decimating audio converter: 16-bit stereo input at N x R
// samples per second, low-pass filtered at R / 2 (second-order, Q 0.75),
// every N-th frame kept, then mixed to mono and/or reduced to unsigned
// 8-bit as the output asks. N = 1 at 44,100 Hz and above (pass-through
// for 16-bit stereo), else ceil(44,100 / R). Fixed stores: 64 KB in, 32 KB
// out; no allocation per block. Owned by one writer, used under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

class QBAudioSampleConverter {
 public:
  static constexpr uint32_t kInputBytes = 65536;
  static constexpr uint32_t kOutputBytes = 32768;
  static constexpr uint32_t kMinRate = 4000;

  // mono mode: 0 left, 1 right, 2 average. Rates below kMinRate are the
  // caller's to refuse.
  QBAudioSampleConverter(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t monoMode);

  uint32_t Factor() const { return factor_; }
  bool PassThrough() const { return passThrough_; }
  uint32_t InputRate() const { return factor_ * rate_; }
  uint32_t OutputFrameBytes() const { return bits_ * channels_ / 8; }

  // The low-pass filter's coefficients; delays and stores cleared.
  void DesignFilter();
  // Bytes (16-bit stereo frames) taken into the converter.
  uint32_t Push(const uint8_t* bytes, uint32_t count);
  // Converted bytes copied out (at most `count`).
  uint32_t Pull(uint8_t* buffer, uint32_t count);
  // Output frames that `frames` more input frames can give at most.
  uint32_t Estimate(int64_t frames) const;

  uint32_t InputHeld() const { return inFill_; }
  uint32_t OutputHeld() const { return outFill_; }
  double A1() const { return a1_; }
  double A2() const { return a2_; }
  double B0() const { return b0_; }

 private:
  void Process();
  void Filter(int16_t* frames, uint32_t count, uint32_t mask);

  uint32_t rate_;
  uint8_t channels_;
  uint8_t bits_;
  uint32_t monoMode_;
  uint32_t factor_ = 1;
  bool passThrough_ = false;
  alignas(16) uint8_t in_[kInputBytes];
  uint32_t inFill_ = 0;
  alignas(16) uint8_t out_[kOutputBytes];
  uint32_t outFill_ = 0;
  double norm_ = 1, a1_ = 0, a2_ = 0, b0_ = 1, b1_ = 0, b2_ = 0;
  double w1_[2] = {0, 0}, w2_[2] = {0, 0};
};
