// The number of frames a show of a given length fills at a frame rate:
// floor(rate x length / 10^7). A rate of 29.97 counts as 30000/1001 exactly,
// worked in integers so that no rounding of the rate adds or loses a frame.
#pragma once

#include <cmath>
#include <cstdint>

inline int64_t PublishFrameCount(double frameRate, int64_t length100ns) {
  if (!(frameRate > 0) || !std::isfinite(frameRate) || length100ns <= 0) return 0;
  if (std::fabs(frameRate - 29.97) < 1e-9) {
    // 30000 / (1001 x 10^7) = 3 / 1,001,000, split so the product cannot overflow.
    const int64_t q = length100ns / 1001000, r = length100ns % 1001000;
    return q * 3 + r * 3 / 1001000;
  }
  const double frames = std::floor(frameRate * static_cast<double>(length100ns) / 1e7);
  return frames >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(frames);
}
