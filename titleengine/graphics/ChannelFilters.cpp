/*
 * Filters the alpha plane of work channels: separable convolution, widening and narrowing of
 * shapes, table lookups, levels and scaling, plus compositing of pixel rows by their alpha. A
 * convolution first turns its taps into one global product table, which both of its passes then
 * read, so two convolutions must not run at the same time and a kernel has to be set before each
 * use. The level functions reduce to a 256-entry table handed to the lookup filter. Convolution
 * delivers a new channel or bitmap, while the other channel filters change alpha in place.
 */
#include "titleengine/graphics/ChannelFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// Kernel state. Entries are 64-bit: a weight above half the sum would
// overflow 32 bits.
struct KernelState {
  int32_t n = 0, half = 0;
  // table[v][i] is byte v times weight i. Only weights 0 .. n / 2 are stored, and 16 columns are
  // enough for at most 31 taps.
  int64_t table[256][16]{};
} g_kernel;

WorkChannel* Channel(int32_t number) { return const_cast<WorkChannel*>(Chan_Get(number)); }

inline uint8_t& Alpha(WorkChannel* c, int32_t x, int32_t y) {
  return c->pixels[(static_cast<int64_t>(y) * c->width + x) * 4 + 3];
}

// All values enter the sum but only the first half is stored, so the taps must be symmetric. A
// rejected kernel leaves the previous one in force.
int BuildTable(const int32_t* values, int32_t n, double scale) {
  if (!values || n < 1 || n > kFilterMaxTaps) return 0;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  if (!(sum > 0)) return 0;
  g_kernel.n = n;
  g_kernel.half = n / 2;
  for (int32_t i = 0; i <= g_kernel.half; ++i) {
    // The weights add up to 65408 = 255.5 × 256, so a full white area survives the truncations:
    // taps 1, 2, 1 give 16351 + 32703 + 16351 = 65405 for 255, and 65405 >> 8 is 255.
    const double w = values[i] * 65408.0 / sum * scale;
    const int64_t step = static_cast<int64_t>(w * 65536.0 / 255.0);
    int64_t acc = 0;
    // The product is built by repeated addition in 16.16, so byte 0 always contributes 0.
    for (int j = 0; j < 256; ++j, acc += step) g_kernel.table[j][i] = acc >> 16;
  }
  return 1;
}

// Rows of `width` bytes: each output row x sums table[in[x - q]][min(q, n - 1 - q)].
void Pass(const uint8_t* in, int64_t inStep, int32_t inCount, uint8_t* out, int64_t outStep, int32_t outCount) {
  const int32_t n = g_kernel.n;
  for (int32_t x = 0; x < outCount; ++x) {
    int64_t sum = 0;
    for (int32_t q = 0; q < n; ++q) {
      // Each input byte spreads forwards over outputs s .. s + n - 1. The result is therefore n -
      // 1 longer than the input, with its centre moved by (n - 1) / 2; positions outside the input
      // add nothing.
      const int32_t s = x - q;
      if (s < 0 || s >= inCount) continue;
      sum += g_kernel.table[in[s * inStep]][std::min(q, n - 1 - q)];
    }
    out[x * outStep] = static_cast<uint8_t>((sum >> 8) & 0xFF);
  }
}

// Largest or smallest alpha in a square of 2r + 1 pixels. As the outside counts as 0, the smallest
// form clears everything within r pixels of the edge.
void WindowExtreme(int32_t channel, int32_t r, bool largest) {
  WorkChannel* c = Channel(channel);
  if (!c || r <= 0) return;
  const int32_t w = c->width, h = c->height;
  std::vector<uint8_t> copy(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) copy[static_cast<size_t>(y) * w + x] = Alpha(c, x, y);
  // Separable: rows then columns, the outside counting as 0.
  auto extreme = [r, largest](const uint8_t* line, int64_t step, int32_t count, int32_t at) {
    int v = largest ? 0 : 255;
    for (int32_t s = at - r; s <= at + r; ++s) {
      const int p = s < 0 || s >= count ? 0 : line[s * step];
      v = largest ? std::max(v, p) : std::min(v, p);
    }
    return static_cast<uint8_t>(v);
  };
  std::vector<uint8_t> rows(copy.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) rows[static_cast<size_t>(y) * w + x] = extreme(&copy[static_cast<size_t>(y) * w], 1, w, x);
  // The columns read the finished row results, never the channel, so writing into it here cannot
  // disturb a later window.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Alpha(c, x, y) = extreme(&rows[x], w, h, y);
}

}  // namespace

// Writes 2n - 1 symmetric taps with a peak of 16; the caller's array must have room for them.
// Radius 2 with sigma 1 gives n = 2 and a step of 0.8, hence the taps 12, 16, 12.
int Filter_GaussianKernel(float radius, float sigma, int32_t* taps, int32_t* count) {
  if (!taps || !count) return 0;
  int32_t n = static_cast<int32_t>(std::floor(radius + 0.999f));
  n = std::max(n, 2);
  // Must come before the division by the radius and before anything is written to taps.
  if (2 * n - 1 > kFilterMaxTaps || !(radius > 0)) return 0;
  Engine_Log("\n\nfilrad=%f\n", static_cast<double>(radius));
  const float step = 1.6f / radius;
  float x = 0;
  for (int32_t i = 0; i < n; ++i, x += step) {
    const double w = std::exp(-(static_cast<double>(x) * x) / (2.0 * sigma * sigma));
    int32_t t = static_cast<int32_t>(std::floor(w * 16 + 0.5));
    if (t < 0) t = 0;
    taps[n - 1 - i] = taps[n - 1 + i] = t;
  }
  *count = 2 * n - 1;
  Engine_Log("FILTER FALS:\n");
  for (int32_t i = 0; i < *count; ++i) Engine_Log("%d\n", taps[i]);
  return 1;
}

// Fills from both ends towards the middle: n = 5 has a step of 16 and gives 16, 32, 48, 32, 16.
int Filter_TriangleKernel(int32_t* taps, int32_t n) {
  if (!taps || n < 2 || n > kFilterMaxTaps) return 0;
  const float step = 32.0f / static_cast<float>(n / 2);
  float acc = 0;
  for (int32_t i = 0; i <= n / 2; ++i) {
    acc += step;
    const int32_t v = static_cast<int32_t>(acc);
    if (i < n) taps[i] = v;
    taps[n - 1 - i] = v;
  }
  return 1;
}

int Filter_SetKernel(const int32_t* values, int32_t n) { return BuildTable(values, n, 1.0); }

// Strength 255 equals the plain kernel; lower values darken the result in proportion.
int Filter_SetKernelScaled(const int32_t* values, int32_t n, int32_t strength) {
  return BuildTable(values, n, strength / 255.0);
}

int Filter_ConvolveChannel(int32_t channel, int32_t* result, const int32_t* values, int32_t n, int32_t strength) {
  if (!result) return 0;
  *result = -1;
  WorkChannel* src = Channel(channel);
  if (!src) return 0;
  const int32_t w = src->width, h = src->height;
  // No taps means no filtering: the top left part is copied with all four bytes into a channel 2
  // pixels narrower and lower.
  if (n == 0) {
    int32_t out = -1;
    if (!Chan_Alloc(w - 2, h - 2, 0, &out, 0, "fl")) return 0;
    const WorkChannel* d = Chan_Get(out);
    for (int32_t y = 0; y < d->height && y < h; ++y)
      std::memcpy(d->pixels + static_cast<int64_t>(y) * d->width * 4, src->pixels + static_cast<int64_t>(y) * w * 4,
                  static_cast<size_t>(std::min(d->width, w)) * 4);
    *result = out;
    return 1;
  }
  if (!Filter_SetKernel(values, n)) return 0;
  // The filtered content fills cw x ch from the top left, and the last n - 1 columns and rows stay
  // 0: width 100 with 5 taps gives cw = 104 and ow = 108.
  const int32_t ow = w + 2 * n - 2, oh = h + 2 * n - 2, cw = w + n - 1, ch = h + n - 1;
  int32_t out = -1;
  if (!Chan_Alloc(ow, oh, 0, &out, 0, "fl")) return 0;
  WorkChannel* d = Channel(out);
  std::memset(d->pixels, 0, static_cast<size_t>(d->size));
  // Horizontal pass per source row into bytes, then the vertical pass per column.
  std::vector<uint8_t> horizontal(static_cast<size_t>(cw) * h);
  for (int32_t y = 0; y < h; ++y)
    Pass(src->pixels + static_cast<int64_t>(y) * w * 4 + 3, 4, w, horizontal.data() + static_cast<size_t>(y) * cw, 1,
         cw);
  // The strength goes into the vertical pass alone; in both passes it would be applied twice. The
  // scaled kernel remains set afterwards.
  if (strength != 255) Filter_SetKernelScaled(values, n, strength);
  for (int32_t x = 0; x < cw; ++x)
    Pass(horizontal.data() + x, cw, h, d->pixels + static_cast<int64_t>(x) * 4 + 3, static_cast<int64_t>(ow) * 4, ch);
  *result = out;
  return 1;
}

// Runs the channel version on a temporary copy. The result is a clone, independent of the channels
// freed below, and belongs to the caller; it stays null on failure.
int Filter_ConvolveBitmap(const CGBitmap* bitmap, CGBitmap** result, const int32_t* values, int32_t n,
                          int32_t strength) {
  if (!result) return 0;
  *result = nullptr;
  if (!bitmap || !bitmap->pixels || bitmap->bytesPerPixel != 4) return 0;
  int32_t in = -1, out = -1;
  if (!Chan_Alloc(bitmap->width, bitmap->height, 0, &in, 0, "fl")) return 0;
  CGBitmap::Blit(bitmap, 0, 0, bitmap->width, bitmap->height, Chan_Get(in)->bitmap, 0, 0);
  if (Filter_ConvolveChannel(in, &out, values, n, strength)) {
    CGBitmap* copy = Chan_Get(out)->bitmap->Clone();
    if (copy->pixels) *result = copy;
    else copy->Delete();
  }
  Chan_Free(in);
  Chan_Free(out);
  return *result ? 1 : 0;
}

void Filter_DilateAlpha(int32_t channel, int32_t r) { WindowExtreme(channel, r, true); }
void Filter_ErodeAlpha(int32_t channel, int32_t r) { WindowExtreme(channel, r, false); }

void Filter_ApplyLut(int32_t channel, const uint8_t table[256]) {
  WorkChannel* c = Channel(channel);
  if (!c || !table) return;
  const int64_t count = static_cast<int64_t>(c->width) * c->height;
  for (int64_t i = 0; i < count; ++i) c->pixels[i * 4 + 3] = table[c->pixels[i * 4 + 3]];
}

void Filter_InvertAlpha(int32_t channel) {
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  Filter_ApplyLut(channel, table);
}

void Filter_LevelsAlpha(int32_t channel, int32_t low, int32_t high, int32_t outLow, int32_t outHigh) {
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  const uint8_t lo = static_cast<uint8_t>(std::clamp(outLow, 0, 255)), hi = static_cast<uint8_t>(std::clamp(outHigh, 0, 255));
  uint8_t table[256];
  // An empty or reversed range becomes a threshold: alpha up to low gets the low output, anything
  // above it the high one.
  if (high <= low) {
    for (int i = 0; i < 256; ++i) table[i] = i <= low ? lo : hi;
  } else {
    // The slope uses the unclamped outputs, so a range beyond 0 .. 255 saturates part of the way.
    // Mapping 50 .. 150 to 0 .. 200 has step 2, and alpha 75 becomes 50.
    const float step = static_cast<float>(outHigh - outLow) / static_cast<float>(high - low);
    float v = static_cast<float>(outLow);
    for (int i = low; i < high; ++i, v += step) table[i] = static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
    // Runs after the ramp so that the entry at low is exactly the clamped low output.
    for (int i = 0; i <= low; ++i) table[i] = lo;
    for (int i = high; i < 256; ++i) table[i] = hi;
  }
  Filter_ApplyLut(channel, table);
}

void Filter_AlphaRange(int32_t channel, int32_t* min, int32_t* max) {
  const WorkChannel* c = Chan_Get(channel);
  // These starting values are also the answer for a missing or empty channel: min 255, max 0.
  int32_t lo = 255, hi = 0;
  if (c) {
    const int64_t count = static_cast<int64_t>(c->width) * c->height;
    for (int64_t i = 0; i < count; ++i) {
      lo = std::min<int32_t>(lo, c->pixels[i * 4 + 3]);
      hi = std::max<int32_t>(hi, c->pixels[i * 4 + 3]);
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
}

void Filter_AutoLevelsAlpha(int32_t channel) {
  int32_t lo = 0, hi = 0;
  Filter_AlphaRange(channel, &lo, &hi);
  // A flat channel has lo equal to hi, takes the threshold case and ends with alpha 0 everywhere.
  Filter_LevelsAlpha(channel, lo, hi, 0, 255);
}

void Filter_ScaleAlpha(int32_t channel, int32_t field, double factor) {
  WorkChannel* c = Channel(channel);
  if (!c) return;
  // The factor as a 32-bit fraction. Products are truncated, so alpha 200 at factor 0.5 becomes
  // 99.
  const uint64_t fraction = static_cast<uint64_t>(std::floor(std::clamp(factor, 0.0, 1.0) * 4294967295.0));
  for (int32_t y = 0; y < c->height; ++y) {
    // Field 0 touches even rows, 1 odd rows, any other value every row.
    if ((field == 0 && y % 2 != 0) || (field == 1 && y % 2 != 1)) continue;
    for (int32_t x = 0; x < c->width; ++x) {
      uint8_t& a = Alpha(c, x, y);
      if (a) a = static_cast<uint8_t>((a * fraction) >> 32);
    }
  }
}

void Filter_AlphaOverRow(const uint32_t* source, uint32_t* destination, int32_t count) {
  if (!source || !destination) return;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = source[i], a = s >> 24;
    if (a == 0) continue;
    // Opaque pixels are copied because the shift by 8 below divides by 256 and would fall just
    // short of the source colour.
    if (a == 255) {
      destination[i] = s;
      continue;
    }
    const uint32_t d = destination[i];
    // Alphas add up and stop at 255; the destination's own alpha has no influence on the colour
    // mix.
    uint32_t out = std::min<uint32_t>((d >> 24) + a, 255) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const int32_t sv = (s >> shift) & 0xFF, dv = (d >> shift) & 0xFF;
      // Moves the colour by a / 256 of the difference: from 100 towards 200 at alpha 128 gives 100
      // + 50 = 150.
      out |= static_cast<uint32_t>((dv + (((sv - dv) * static_cast<int32_t>(a)) >> 8)) & 0xFF) << shift;
    }
    destination[i] = out;
  }
}

// The stride counts pixels, not bytes. Width and rows are cut to the channel, so the buffer needs
// room for the smaller of both only.
void Filter_AlphaOverChannel(int32_t channel, uint32_t* buffer, int32_t stride, int32_t rows) {
  const WorkChannel* c = Chan_Get(channel);
  if (!c || !buffer || stride <= 0) return;
  const int32_t count = std::min(stride, c->width);
  Filter_AlphaOverRows(reinterpret_cast<const uint32_t*>(c->pixels), c->width, buffer, stride, count,
                       std::min(rows, c->height));
}

void Filter_AlphaOverRows(const uint32_t* source, int64_t sourceStep, uint32_t* destination, int64_t destinationStep,
                          int32_t count, int32_t rows) {
  if (!source || !destination || count <= 0) return;
  // The steps are 64-bit pixel counts, so the row offsets do not overflow on large images; zero or
  // negative rows do nothing.
  for (int32_t r = 0; r < rows; ++r) Filter_AlphaOverRow(source + r * sourceStep, destination + r * destinationStep, count);
}
