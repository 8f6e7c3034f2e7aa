// The vector versions of the float-plane filters: four elements at a time,
// the same sums in the same order as the plain versions.
#include "platform/ipp/ImageFilters.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <vector>

namespace ippimage {

void ErodeDiscSse(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                  int32_t radius) {
  // Room for 2 x 8 + 1 rows, indexed by dy + radius, so the half-widths are worked out once per
  // call.
  int32_t hw[17];
  for (int32_t dy = -radius; dy <= radius; ++dy) hw[dy + radius] = DiscHalfWidth(radius, dy);
  const int32_t wide = width & ~3;
  for (int32_t y = 0; y < height; ++y) {
    float* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const float* centre = src + static_cast<ptrdiff_t>(y) * srcStride;
    int32_t x = 0;
    for (; x < wide; x += 4) {
      __m128 m = _mm_loadu_ps(centre + x);
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        const float* row = centre + static_cast<ptrdiff_t>(dy) * srcStride + x;
        const int32_t h = hw[dy + radius];
        // Shifting the unaligned load by dx gives each of the four lanes its own disc. The
        // furthest element read, x + 3 + h, is at most width - 1 + radius and so stays within the
        // caller's margin.
        for (int32_t dx = -h; dx <= h; ++dx) m = _mm_min_ps(m, _mm_loadu_ps(row + dx));
      }
      _mm_storeu_ps(d + x, m);
    }
    // For width 10, wide is 8 and the last 2 elements go to the plain kernel as a region one row
    // high. Its origin is centre + x, and srcStride still reaches the rows above and below.
    if (x < width)
      ErodeDiscPlain(centre + x, srcStride, d + x, dstStride, width - x, 1, radius);
  }
}

void BoxMeanSse(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                int32_t radius) {
  const int32_t span = 2 * radius + 1;
  const __m128 scale = _mm_set1_ps(1.0f / static_cast<float>(span * span));
  const int32_t columnCount = width + 2 * radius;
  std::vector<float> columns(static_cast<size_t>(columnCount) + 4);
  const int32_t wideColumns = columnCount & ~3;
  const int32_t wide = width & ~3;
  for (int32_t y = 0; y < height; ++y) {
    // Points at the window's upper left corner for x = 0, so k and x count from 0 where the plain
    // version starts at -radius.
    const float* top = src + static_cast<ptrdiff_t>(y - radius) * srcStride - radius;
    int32_t x = 0;
    for (; x < wideColumns; x += 4) {
      __m128 s = _mm_setzero_ps();
      // Rows are added from top to bottom, starting at zero. Float addition depends on its order,
      // so another order could change the last bits against the plain version.
      for (int32_t k = 0; k < span; ++k) s = _mm_add_ps(s, _mm_loadu_ps(top + static_cast<ptrdiff_t>(k) * srcStride + x));
      _mm_storeu_ps(&columns[static_cast<size_t>(x)], s);
    }
    for (; x < columnCount; ++x) {
      float s = 0;
      for (int32_t k = 0; k < span; ++k) s += top[static_cast<ptrdiff_t>(k) * srcStride + x];
      columns[static_cast<size_t>(x)] = s;
    }
    float* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const float* c = columns.data();
    x = 0;
    for (; x < wide; x += 4) {
      __m128 s = _mm_setzero_ps();
      // The last element loaded, x + k + 3, is at most width + 2 radius - 1, the final column sum.
      for (int32_t k = 0; k < span; ++k) s = _mm_add_ps(s, _mm_loadu_ps(c + x + k));
      _mm_storeu_ps(d + x, _mm_mul_ps(s, scale));
    }
    for (; x < width; ++x) {
      float s = 0;
      for (int32_t k = 0; k < span; ++k) s += c[x + k];
      // Multiplies by the reciprocal instead of dividing by the area, so the tail rounds as the
      // vector lanes do.
      d[x] = s * (1.0f / static_cast<float>(span * span));
    }
  }
}

}  // namespace ippimage
#endif
