// The shatter's own random generator: the linear congruential sequence of
// the C library the effects were tuned with (seed 0 gives 38, 7719, 21238,
// ...), kept per shatter so no other code disturbs or is disturbed by it.
#pragma once

#include <cstdint>

class ShatterRandom {
 public:
  explicit ShatterRandom(uint32_t seed = 1) : state_(seed) {}
  // A value in 0 to 32767.
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_;
};
