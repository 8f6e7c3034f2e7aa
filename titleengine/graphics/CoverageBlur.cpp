// The separable coverage blur: a scatter over tabled products in 8.8 fixed
// point, rows first, then columns in place.
#include <cmath>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"

namespace {

constexpr int32_t kBlurMaxTaps = 31;

// T[i][v] for i = 0 .. n / 2 and v = 0 .. 255.
void BuildTable(const int32_t* kernel, int32_t n, double factor, std::vector<uint32_t>* table) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += kernel[i];
  // Only the first half of the kernel and its middle are tabled, as Scatter mirrors them; the
  // other half counts in the sum alone, so the kernel has to be symmetric.
  const int32_t h = n / 2;
  table->assign(static_cast<size_t>(h + 1) * 256, 0);
  for (int32_t i = 0; i <= h; ++i) {
    // The weights share 65408, which is 255.5 in 8.8, so the fractions lost in the table do not
    // pull full coverage below 255. A zero sum gives an empty table.
    const double w = sum != 0 ? kernel[i] * 65408.0 / sum * factor : 0;
    const double step = std::floor(w * 65536 / 255);
    double acc = 0;
    for (int32_t v = 0; v < 256; ++v) {
      (*table)[static_cast<size_t>(i) * 256 + v] = static_cast<uint32_t>(static_cast<int64_t>(acc) >> 16);
      acc += step;
    }
  }
}

// Adds value v's taps to out[0 .. n − 1] (`step` apart).
inline void Scatter(const std::vector<uint32_t>& table, int32_t n, uint32_t v, uint32_t* out, size_t step) {
  // With n = 5 the pairs are taps 0 and 4, then 1 and 3, and tap 2 is added once at the end.
  const int32_t h = n / 2;
  for (int32_t i = 0; i < h; ++i) {
    const uint32_t t = table[static_cast<size_t>(i) * 256 + v];
    out[i * step] += t;
    out[(n - 1 - i) * step] += t;
  }
  out[h * step] += table[static_cast<size_t>(h) * 256 + v];
}

}  // namespace

// On success the caller receives a new bitmap, larger than the source by n − 1 on each side, with
// the blur in the top byte and the rest 0. On failure *out stays null; an unusable kernel yields a
// plain copy.
void CGBitmap::BlurCoverage(const CGBitmap* source, CGBitmap** out, const int32_t* kernel, int32_t n,
                            int32_t strength) {
  if (!out) return;
  *out = nullptr;
  if (!source || !source->pixels) return;
  if (n <= 0 || n > kBlurMaxTaps || !kernel) {
    *out = source->Clone();
    return;
  }
  const int32_t w = source->width, hgt = source->height, pw = w + 2 * n - 2, ph = hgt + 2 * n - 2;
  if (static_cast<int64_t>(pw) * ph > kBitmapMaxPixels) return;
  // Coverage of the source at padded position (n − 1, n − 1).
  std::vector<uint8_t> pad(static_cast<size_t>(pw) * ph, 0);
  // Coverage is the fourth byte of a 4-byte pixel, otherwise the first byte.
  const int32_t step = source->bytesPerPixel, channel = step == 4 ? 3 : 0;
  for (int32_t y = 0; y < hgt; ++y) {
    const uint8_t* s = source->pixels + static_cast<int64_t>(y) * source->pitch + channel;
    uint8_t* d = pad.data() + static_cast<size_t>(y + n - 1) * pw + (n - 1);
    for (int32_t x = 0; x < w; ++x) d[x] = s[static_cast<int64_t>(x) * step];
  }
  CGBitmap* result = Create(pw, ph, 32, "blur");
  if (!result->pixels) {
    result->Delete();
    return;
  }
  std::vector<uint32_t> acc(static_cast<size_t>(pw) * ph, 0);
  std::vector<uint32_t> table;
  BuildTable(kernel, n, 1.0, &table);
  for (int32_t y = n - 1; y < ph; ++y) {
    // Reading starts n − 1 columns in while writing starts at column 0, so the taps of the last
    // pixel still end inside the row.
    const uint8_t* in = pad.data() + static_cast<size_t>(y) * pw + (n - 1);
    uint32_t* o = acc.data() + static_cast<size_t>(y) * pw;
    for (int32_t j = 0; j < w + n - 1; ++j) {
      if (in[j]) Scatter(table, n, in[j], o + j, 1);
    }
  }
  // Strength is applied to the column pass only; scaling both tables would count it twice.
  if (strength != 255) BuildTable(kernel, n, strength / 255.0, &table);
  // Column sums need their own buffer: the taps of one cell reach rows whose input is still to be
  // read.
  std::vector<uint32_t> column(static_cast<size_t>(ph), 0);
  for (int32_t x = 0; x < w + n - 1; ++x) {
    for (int32_t y = 0; y < ph; ++y) column[y] = 0;
    for (int32_t k = 0; k + n - 1 < ph; ++k) {
      uint32_t& cell = acc[static_cast<size_t>(k + n - 1) * pw + x];
      const uint32_t v = (cell >> 8) & 255;
      cell = 0;
      if (v) Scatter(table, n, v, column.data() + k, 1);
    }
    for (int32_t y = 0; y < ph; ++y) {
      uint32_t* p = reinterpret_cast<uint32_t*>(result->pixels + static_cast<int64_t>(y) * result->pitch) + x;
      *p = ((column[y] >> 8) & 255) << 24;
    }
  }
  *out = result;
}
