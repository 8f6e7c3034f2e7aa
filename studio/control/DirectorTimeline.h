// The script timeline: the scroll step and the conversions between script
// offsets (teleprompter pixels) and show time (100 ns).
#pragma once

#include <cmath>
#include <cstdint>

// Milliseconds per script unit: floor((21 - speed) x 1.5 + 14); speed 10 gives
// 30, 20 gives 15, 21 gives 14, 1 gives 44. Any speed is kept; speeds of 30
// and more would give 0 or less, so the step is at least 1.
inline int32_t QBScrollStep(int32_t speed) {
  const double step = std::floor((21.0 - static_cast<double>(speed)) * 1.5 + 14.0);
  if (!(step >= 1.0)) return 1;
  if (step > 1.0e6) return 1000000;
  return static_cast<int32_t>(step);
}

// (int64)(step x x x 10000), truncated toward zero; non-finite offsets give 0,
// results beyond +-9e18 are clamped.
inline int64_t QBScriptOffsetToTime(int32_t step, float x) {
  const double t = static_cast<double>(step) * static_cast<double>(x) * 10000.0;
  if (!std::isfinite(t)) return 0;
  if (t > 9.0e18) return static_cast<int64_t>(9.0e18);
  if (t < -9.0e18) return static_cast<int64_t>(-9.0e18);
  return static_cast<int64_t>(t);
}

inline float QBTimeToScriptOffset(int32_t step, int64_t t) {
  if (step <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(t) / (static_cast<double>(step) * 10000.0));
}
