// RateControl: picks each frame's quantiser so that the stream follows its
// target rate. A frame's size is modelled as complexity / step (the step of
// the quantiser's AC dequantiser), with one complexity per frame kind,
// learnt from the frames coded so far; a buffer of the bits spent above the
// target is paid back over the key-frame interval. The first key frame gets
// a larger share (its boost); later key frames follow the inter frames'
// quantiser (within half the interval's bits), and the inter frames after them pay for them.
#pragma once

#include <cstdint>

namespace plv::vp6 {

class RateControl {
 public:
  void Init(int32_t kbps, int32_t fps, int32_t keyDistance, int32_t worstQ, int32_t width, int32_t height);
  // The quantiser (0 finest .. worst) for the next frame.
  int32_t Choose(bool key) const;
  // Bits the next frame of this kind should take.
  double Target(bool key) const;
  // Learns from a coded frame.
  void Update(bool key, int32_t quantiser, uint32_t bytes);
  // A quantiser for `bits` from a complexity measured on a trial coding.
  int32_t ForBits(double complexity, double bits) const;
  static double Step(int32_t quantiser);

 private:
  double frameBits_ = 0;
  double keyBoost_ = 1;
  double interShare_ = 1;
  double fps_ = 30;
  double buffer_ = 0;
  double complexity_[2] = {0, 0};  // [inter, key]
  int32_t worstQ_ = 63;
  int32_t lastInterQ_ = -1;
  double payback_ = 30;
  double interval_ = 60;
};

}  // namespace plv::vp6
