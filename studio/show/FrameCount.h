// The number of whole frames a show of a given length fills at a frame rate:
// floor(frameRate x length / 10^7), length in 100 ns. Publishing counts its
// frames with it, so a 60-second show at 29.97 frames per second gives 1,798
// frames (whole rates give frameRate x seconds exactly).
#pragma once

#include <cmath>
#include <cstdint>

// 0 for a rate or a length that is not positive and finite; at most INT64_MAX / 2.
inline int64_t QBFrameCount(double frameRate, int64_t length) {
  if (!(frameRate > 0) || !std::isfinite(frameRate) || length <= 0) return 0;
  const long double frames = std::floor(static_cast<long double>(frameRate) * static_cast<long double>(length) / 1e7L);
  if (!(frames < 4.6e18L)) return INT64_MAX / 2;
  return static_cast<int64_t>(frames);
}
