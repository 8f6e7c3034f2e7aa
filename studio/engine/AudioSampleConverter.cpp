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

// Direct form II (w := x - a1 w1 - a2 w2; y := b0 w + b1 w1 + b2 w2) over
// `count` frames of 16-bit stereo, the channels of `mask` (bit 0 left, bit
// 1 right) side by side. Two steps are taken at a time, the second written
// out from the state before the first (w' = x' - a1 x + (a1^2 - a2) w1 +
// a1 a2 w2), which halves the chain of dependent operations. The output is
// written only at the frames that are kept (0, N, 2N, ...).
void QBAudioSampleConverter::Filter(int16_t* frames, uint32_t count, uint32_t mask) {
  const double a1 = a1_, a2 = a2_, b0 = b0_, b1 = b1_, b2 = b2_;
  const double c1 = a1 * a1 - a2, c2 = a1 * a2;
  const uint32_t n = factor_;
  const bool left = (mask & 1) != 0, right = (mask & 2) != 0;
  double l1 = w1_[0], l2 = w2_[0], r1 = w1_[1], r2 = w2_[1];
  uint32_t kept = 0;  // the next frame that is kept
  uint32_t i = 0;
  for (; i + 1 < count; i += 2) {
    int16_t* s = frames + 2 * i;
    const double lx0 = s[0], lx1 = s[2], rx0 = s[1], rx1 = s[3];
    const double l0 = lx0 - a1 * l1 - a2 * l2;
    const double lNext = (lx1 - a1 * lx0) + c2 * l2 + c1 * l1;
    const double r0 = rx0 - a1 * r1 - a2 * r2;
    const double rNext = (rx1 - a1 * rx0) + c2 * r2 + c1 * r1;
    if (kept == i) {
      if (left) s[0] = Saturate(b0 * l0 + b1 * l1 + b2 * l2);
      if (right) s[1] = Saturate(b0 * r0 + b1 * r1 + b2 * r2);
      kept += n;
    }
    if (kept == i + 1) {
      if (left) s[2] = Saturate(b0 * lNext + b1 * l0 + b2 * l1);
      if (right) s[3] = Saturate(b0 * rNext + b1 * r0 + b2 * r1);
      kept += n;
    }
    l2 = l0;
    l1 = lNext;
    r2 = r0;
    r1 = rNext;
  }
  if (i < count) {
    int16_t* s = frames + 2 * i;
    const double l0 = s[0] - a1 * l1 - a2 * l2;
    const double r0 = s[1] - a1 * r1 - a2 * r2;
    if (kept == i) {
      if (left) s[0] = Saturate(b0 * l0 + b1 * l1 + b2 * l2);
      if (right) s[1] = Saturate(b0 * r0 + b1 * r1 + b2 * r2);
    }
    l2 = l1;
    l1 = l0;
    r2 = r1;
    r1 = r0;
  }
  // A channel left out keeps its state untouched.
  if (left) {
    w1_[0] = l1;
    w2_[0] = l2;
  }
  if (right) {
    w1_[1] = r1;
    w2_[1] = r2;
  }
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
    Filter(frames, used, !mono || monoMode_ == 2 ? 3u : monoMode_ == 0 ? 1u : 2u);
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
