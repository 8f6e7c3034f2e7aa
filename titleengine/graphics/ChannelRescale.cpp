// Two-pass, four-tap rescaling of a work channel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/TrackedAllocator.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// Positions (whole source pixels) of the four taps of every output pixel.
bool BuildTaps(int32_t oldSize, int32_t newSize, double factor, int32_t* taps) {
  if (newSize < oldSize) {
    // Shrinking spreads all 4 x newSize taps evenly over the source in 16.16 fixed point. From 17
    // to 4 pixels the step is exactly 1, so output 0 averages pixels 0 to 3 and output 3 averages
    // 12 to 15.
    const int64_t step = static_cast<int64_t>(std::floor((oldSize - 1) * 65536.0 / (4.0 * newSize)));
    for (int64_t k = 0; k < 4 * int64_t{newSize}; ++k)
      taps[k] = static_cast<int32_t>(std::clamp<int64_t>((k * step) >> 16, 0, oldSize - 1));
  } else {
    // Equal sizes come here as well. Each output pixel begins (oldSize - 1) / newSize source
    // pixels after the previous one, and the clamp stops its later taps at the last source pixel.
    const int64_t start = static_cast<int64_t>(std::floor((oldSize - 1) * 65536.0 / newSize));
    const int64_t step = static_cast<int64_t>(std::floor(factor * 65536.0)) / 4;
    for (int64_t i = 0; i < newSize; ++i)
      for (int k = 0; k < 4; ++k)
        taps[i * 4 + k] = static_cast<int32_t>(std::clamp<int64_t>((i * start + k * step) >> 16, 0, oldSize - 1));
  }
  return true;
}

inline uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    // Each byte is summed on its own, at most 1020, so the shifted result fits its byte. The
    // average truncates: 255, 255, 255, 254 give 254.
    const uint32_t sum = ((a >> s) & 0xFF) + ((b >> s) & 0xFF) + ((c >> s) & 0xFF) + ((d >> s) & 0xFF);
    out |= (sum >> 2) << s;
  }
  return out;
}

}  // namespace

// Scales the width into "scale a", which keeps the old height, then the height from there into
// "scale b". The source is only read; the caller owns the returned channel, and -1 means failure
// with nothing left allocated.
int32_t Chan_Rescale(int32_t number, double xFactor, double yFactor) {
  const WorkChannel* src = Chan_Get(number);
  // Written as a negated comparison so that a NaN factor is refused too.
  if (!src || !(xFactor > 0) || !(yFactor > 0)) return -1;
  const double nwD = std::floor(src->width * xFactor + 0.5), nhD = std::floor(src->height * yFactor + 0.5);
  // Tested while still a double, since converting an oversized value to int32_t would be
  // undefined.
  if (nwD > 32767 || nhD > 32767) return -1;
  const int32_t nw = std::max(1, static_cast<int32_t>(nwD)), nh = std::max(1, static_cast<int32_t>(nhD));
  int32_t a = -1, b = -1;
  if (!Chan_Alloc(nw, src->height, 0, &a, 0, "scale a")) return -1;
  if (!Chan_Alloc(nw, nh, 0, &b, 0, "scale b")) {
    Chan_Free(a);
    return -1;
  }
  const WorkChannel* ca = Chan_Get(a);
  const WorkChannel* cb = Chan_Get(b);
  src = Chan_Get(number);
  // One buffer serves both passes, hence the larger dimension; four int32_t taps need 16 bytes per
  // output pixel, well inside the 64 allowed.
  auto* taps = static_cast<int32_t*>(Mem_Alloc(64 * std::max(nw, nh) + 640));
  if (!taps) {
    Chan_Free(a);
    Chan_Free(b);
    return -1;
  }
  BuildTaps(src->width, nw, xFactor, taps);
  const auto* sp = reinterpret_cast<const uint32_t*>(src->pixels);
  auto* ap = reinterpret_cast<uint32_t*>(ca->pixels);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint32_t* row = sp + static_cast<int64_t>(y) * src->width;
    uint32_t* out = ap + static_cast<int64_t>(y) * ca->width;
    for (int32_t i = 0; i < nw; ++i)
      out[i] = Average4(row[taps[4 * i]], row[taps[4 * i + 1]], row[taps[4 * i + 2]], row[taps[4 * i + 3]]);
  }
  // The column taps are finished with, so the buffer is refilled, now with row numbers.
  BuildTaps(src->height, nh, yFactor, taps);
  auto* bp = reinterpret_cast<uint32_t*>(cb->pixels);
  for (int32_t j = 0; j < nh; ++j) {
    uint32_t* out = bp + static_cast<int64_t>(j) * cb->width;
    const uint32_t* r[4];
    // The taps pick whole rows, so they are resolved once per output row rather than per pixel.
    for (int k = 0; k < 4; ++k) r[k] = ap + static_cast<int64_t>(taps[4 * j + k]) * ca->width;
    for (int32_t i = 0; i < nw; ++i) out[i] = Average4(r[0][i], r[1][i], r[2][i], r[3][i]);
  }
  Mem_Free(taps);
  Chan_Free(a);
  return b;
}
