#include "platform/media/vp6/Vp6RateControl.h"

#include <algorithm>
#include <cmath>

#include "platform/media/vp6/Vp6Tables.h"

namespace plv::vp6 {

void RateControl::Init(int32_t kbps, int32_t fps, int32_t keyDistance, int32_t worstQ, int32_t width,
                       int32_t height) {
  fps_ = std::max(1, fps);
  frameBits_ = double(kbps) * 1000.0 / fps_;
  const double n = std::max(1, keyDistance);
  keyBoost_ = std::clamp(n / 4.0, 1.0, 6.0);
  interShare_ = n > 1 ? (n - keyBoost_) / (n - 1) : 1.0;
  worstQ_ = std::clamp(worstQ, 0, 63);
  buffer_ = 0;
  payback_ = std::max(double(fps_), n);
  interval_ = n;
  lastInterQ_ = -1;
  // Starting guesses in bits x step: about 1.5 bits a pixel for a key frame
  // at step 20, a tenth of that for an inter frame.
  const double pixels = double(width) * double(height);
  complexity_[1] = pixels * 1.5 * 20.0;
  complexity_[0] = complexity_[1] * 0.1;
}

double RateControl::Step(int32_t quantiser) { return kAcDequant[63 - std::clamp(quantiser, 0, 63)]; }

double RateControl::Target(bool key) const {
  double t = frameBits_ * (key ? keyBoost_ : interShare_);
  // Overspending is paid back over the key-frame interval (a second at least).
  t -= buffer_ / payback_;
  return std::max(t, frameBits_ * 0.15);
}

int32_t RateControl::ForBits(double complexity, double bits) const {
  const double want = complexity / std::max(bits, 1.0);
  int32_t best = 0;
  double bestErr = 1e30;
  for (int32_t q = 0; q <= worstQ_; ++q) {
    const double err = std::fabs(std::log(Step(q) / want));
    if (err < bestErr) {
      bestErr = err;
      best = q;
    }
  }
  return best;
}

int32_t RateControl::Choose(bool key) const {
  // A key frame after inter frames takes a slightly finer quantiser than
  // they had, so that the pictures after it do not mend its losses.
  // It takes at most half the bits of the interval it starts.
  if (key && lastInterQ_ >= 0)
    return std::clamp(std::max(lastInterQ_ - 2, ForBits(complexity_[1], frameBits_ * interval_ * 0.5)), 0, worstQ_);
  return ForBits(complexity_[key ? 1 : 0], Target(key));
}

void RateControl::Update(bool key, int32_t quantiser, uint32_t bytes) {
  const double bits = double(bytes) * 8.0;
  const double c = bits * Step(quantiser);
  double& k = complexity_[key ? 1 : 0];
  k = key ? c : 0.5 * k + 0.5 * c;
  if (key && complexity_[0] <= 0) complexity_[0] = c * 0.1;
  buffer_ += bits - frameBits_;
  if (!key) lastInterQ_ = quantiser;
}

}  // namespace plv::vp6
