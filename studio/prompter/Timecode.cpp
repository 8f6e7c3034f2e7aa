/*
 * Turns a time in seconds into text by splitting off whole minutes, then whole seconds, and
 * scaling the remainder by the frame rate.
 */
#include "studio/prompter/Timecode.h"

#include <cmath>
#include <cstdio>

namespace Quelbrook {

std::u16string FormatTimecode(float seconds, int32_t rateType) {
  const float fps = rateType == 0 || rateType == 3 ? 29.97003f : rateType == 1 ? 25.0f : rateType == 2 ? 24.0f : 30.0f;
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::fmax(-1e9f, std::fmin(1e9f, seconds));
  // Adds half of a 1/30 s frame before the truncations below: 59.99 becomes about 60.007 and reads
  // "01:00.00".
  const float t = seconds + 1.0f / 60.0f;
  const int32_t minutes = static_cast<int32_t>(t / 60.0f);
  const float rest = t - 60.0f * static_cast<float>(minutes);
  const int32_t secs = static_cast<int32_t>(rest);
  const int32_t frames = static_cast<int32_t>(fps * (rest - static_cast<float>(secs)));
  char text[64];
  if (frames >= 0) std::snprintf(text, sizeof text, "%2.2d:%2.2d.%2.2d", minutes, secs, frames);
  else std::snprintf(text, sizeof text, "-%1.1d:%2.2d.%2.2d", minutes, secs, -frames);
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

}  // namespace Quelbrook
