#include "studio/engine/AudioSampleConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kFullRate = 44100;

// A filtered value as a 16-bit sample: truncated, saturated at the ends.
inline int16_t Saturate(double y) {
  if (y >= 32767.0) return 32767;
  if (y <= -32768.0) return -32768;
  return static_cast<int16_t>(y);
}

}  // namespace

QBAudioSampleConverter::QBAudioSampleConverter(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t monoMode)
    : rate_(rate), channels_(static_cast<uint8_t>(channels)), bits_(static_cast<uint8_t>(bits)), monoMode_(monoMode) {
  if (rate_ >= kFullRate) {
    factor_ = 1;
    passThrough_ = channels_ == 2 && bits_ == 16;
  } else {
    factor_ = (kFullRate + rate_ - 1) / std::max<uint32_t>(rate_, 1);
    passThrough_ = false;
  }
}

void QBAudioSampleConverter::DesignFilter() {
  inFill_ = outFill_ = 0;
  w1_[0] = w1_[1] = w2_[0] = w2_[1] = 0;
  // N = 1 runs no filter (its cutoff would sit at the input's Nyquist).
  if (factor_ < 2) {
    norm_ = 1;
    a1_ = a2_ = b1_ = b2_ = 0;
    b0_ = 1;
    return;
  }
  const double pi = 3.14159265358979323846;
  const double q = 0.75;
  const double k = std::tan(pi / (2.0 * factor_));
  norm_ = 1 + k / q + k * k;
  a1_ = 2 * (k * k - 1) / norm_;
  a2_ = (1 - k / q + k * k) / norm_;
  b0_ = k * k / norm_;
  b1_ = 2 * k * k / norm_;
  b2_ = k * k / norm_;
}

uint32_t QBAudioSampleConverter::Push(const uint8_t* bytes, uint32_t count) {
  if (!bytes || count == 0) return 0;
  if (passThrough_) {
    const uint32_t take = std::min(count, kOutputBytes - outFill_) & ~3u;
    std::memcpy(out_ + outFill_, bytes, take);
    outFill_ += take;
    return take;
  }
  const uint32_t take = std::min(count, kInputBytes - inFill_) & ~3u;
  std::memcpy(in_ + inFill_, bytes, take);
  inFill_ += take;
  Process();
  return take;
}

// Direct form II over `count` frames of one channel of 16-bit stereo; the
// output is written only at the frames that are kept (0, N, 2N, ...), the
// others only move the filter's state.
void QBAudioSampleConverter::Filter(int16_t* frames, uint32_t count, uint32_t channel) {
  double w1 = w1_[channel], w2 = w2_[channel];
  const double a1 = a1_, a2 = a2_, b0 = b0_, b1 = b1_, b2 = b2_;
  const uint32_t n = factor_;
  int16_t* s = frames + channel;
  for (uint32_t i = 0; i < count; i += n) {
    double w = s[0] - a1 * w1 - a2 * w2;
    s[0] = Saturate(b0 * w + b1 * w1 + b2 * w2);
    w2 = w1;
    w1 = w;
    for (uint32_t j = 1; j < n; ++j) {
      w = s[2 * j] - a1 * w1 - a2 * w2;
      w2 = w1;
      w1 = w;
    }
    s += 2 * n;
  }
  w1_[channel] = w1;
  w2_[channel] = w2;
}

// Both channels in one pass: the two recurrences overlap in the pipeline.
void QBAudioSampleConverter::FilterBoth(int16_t* frames, uint32_t count) {
  double l1 = w1_[0], l2 = w2_[0], r1 = w1_[1], r2 = w2_[1];
  const double a1 = a1_, a2 = a2_, b0 = b0_, b1 = b1_, b2 = b2_;
  const uint32_t n = factor_;
  int16_t* s = frames;
  for (uint32_t i = 0; i < count; i += n) {
    double l = s[0] - a1 * l1 - a2 * l2;
    double r = s[1] - a1 * r1 - a2 * r2;
    s[0] = Saturate(b0 * l + b1 * l1 + b2 * l2);
    s[1] = Saturate(b0 * r + b1 * r1 + b2 * r2);
    l2 = l1;
    l1 = l;
    r2 = r1;
    r1 = r;
    for (uint32_t j = 1; j < n; ++j) {
      l = s[2 * j] - a1 * l1 - a2 * l2;
      r = s[2 * j + 1] - a1 * r1 - a2 * r2;
      l2 = l1;
      l1 = l;
      r2 = r1;
      r1 = r;
    }
    s += 2 * n;
  }
  w1_[0] = l1;
  w2_[0] = l2;
  w1_[1] = r1;
  w2_[1] = r2;
}

void QBAudioSampleConverter::Process() {
  const uint32_t n = factor_;
  const uint32_t frameBytes = OutputFrameBytes();
  if (frameBytes == 0) return;
  uint32_t groups = (inFill_ / 4) / n;
  groups = std::min(groups, (kOutputBytes - outFill_) / frameBytes);
  if (groups == 0) return;
  auto* frames = reinterpret_cast<int16_t*>(in_);
  const uint32_t used = groups * n;
  const bool mono = channels_ == 1;
  if (rate_ < kFullRate) {
    if (!mono || monoMode_ == 2) FilterBoth(frames, used);
    else Filter(frames, used, monoMode_);
  }
  uint8_t* o = out_ + outFill_;
  const int16_t* s = frames;
  const uint32_t step = 2 * n;
  if (bits_ == 16) {
    auto* d = reinterpret_cast<int16_t*>(o);
    if (!mono) {
      for (uint32_t g = 0; g < groups; ++g, s += step) {
        d[2 * g] = s[0];
        d[2 * g + 1] = s[1];
      }
    } else {
      for (uint32_t g = 0; g < groups; ++g, s += step)
        d[g] = monoMode_ == 0 ? s[0] : monoMode_ == 1 ? s[1] : static_cast<int16_t>((s[0] + s[1]) >> 1);
    }
  } else {
    auto high = [](int32_t v) { return static_cast<uint8_t>((v >> 8) + 128); };
    if (!mono) {
      for (uint32_t g = 0; g < groups; ++g, s += step) {
        o[2 * g] = high(s[0]);
        o[2 * g + 1] = high(s[1]);
      }
    } else {
      for (uint32_t g = 0; g < groups; ++g, s += step)
        o[g] = high(monoMode_ == 0 ? s[0] : monoMode_ == 1 ? s[1] : (s[0] + s[1]) >> 1);
    }
  }
  outFill_ += groups * frameBytes;
  const uint32_t consumed = used * 4;
  std::memmove(in_, in_ + consumed, inFill_ - consumed);
  inFill_ -= consumed;
}

uint32_t QBAudioSampleConverter::Pull(uint8_t* buffer, uint32_t count) {
  if (!buffer) return 0;
  const uint32_t take = std::min(count, outFill_);
  std::memcpy(buffer, out_, take);
  std::memmove(out_, out_ + take, outFill_ - take);
  outFill_ -= take;
  return take;
}

uint32_t QBAudioSampleConverter::Estimate(int64_t frames) const {
  if (frames < 0) frames = 0;
  const int64_t a = std::min<int64_t>(static_cast<int64_t>(inFill_) + 4 * frames, kInputBytes);
  int64_t c = a / factor_;
  if (bits_ == 8) c /= 2;
  if (channels_ == 1) c /= 2;
  c = std::min<int64_t>(c + outFill_, kOutputBytes);
  if (bits_ == 16) c /= 2;
  if (channels_ == 2) c /= 2;
  return static_cast<uint32_t>(c);
}
