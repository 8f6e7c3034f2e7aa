/*
 * Resizes 4-channel byte pictures and runs disc minimum and square mean filters over float planes
 * in scalar code. The public calls at the end jump through g_kernels, which starts out with the
 * kernels below and is rewritten through the dispatch table when a level is selected. The resize
 * checks its sizes inside the kernel, while the two plane filters leave that to their public
 * calls. The resize turns each axis into a list of taps, blends source rows horizontally, then
 * blends two such rows vertically.
 */
#include "platform/ipp/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ippimage {

// The order must follow the members of Kernels: the last two share one function type, so swapping
// them would still compile.
Kernels g_kernels = {ResizeLinearPlain, ErodeDiscPlain, BoxMeanPlain};

// Counts up in integers, so no square root rounding can move the disc's edge, and the plain and
// SSE erosions share the same shape. Radius 3 gives 3, 2, 2, 0 for dy 0 to 3.
int32_t DiscHalfWidth(int32_t radius, int32_t dy) {
  int32_t r2 = radius * radius - dy * dy;
  int32_t dx = 0;
  while ((dx + 1) * (dx + 1) <= r2) ++dx;
  return dx;
}

namespace {

// Source position and 8-bit weight of every destination column or row.
struct Taps {
  std::vector<int32_t> first;
  std::vector<int32_t> weight;  // of the second tap, 0..256
};

// With 2 source and 4 destination pixels the scale is 0.5 and s runs -0.25, 0.25, 0.75, 1.25,
// which gives first 0, 0, 0, 1 and weight 0, 64, 192, 0.
Taps MakeTaps(int32_t srcSize, int32_t dstSize) {
  Taps t;
  t.first.resize(static_cast<size_t>(dstSize));
  t.weight.resize(static_cast<size_t>(dstSize));
  const double scale = static_cast<double>(srcSize) / dstSize;
  for (int32_t i = 0; i < dstSize; ++i) {
    double s = (i + 0.5) * scale - 0.5;
    if (s < 0) s = 0;
    int32_t a = static_cast<int32_t>(s);
    // The last source pixel has no neighbour after it. Weight 0 makes the resize reuse the first
    // tap as the second, so nothing past the edge is read.
    if (a >= srcSize - 1) {
      t.first[i] = srcSize - 1;
      t.weight[i] = 0;
      continue;
    }
    t.first[i] = a;
    t.weight[i] = static_cast<int32_t>(std::lround((s - a) * 256));
  }
  return t;
}

}  // namespace

void ResizeLinearPlain(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight, int32_t dstStride) {
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
  Taps cx = MakeTaps(srcWidth, dstWidth), cy = MakeTaps(srcHeight, dstHeight);
  // One horizontally resized row per source row in use, 8 fractional bits.
  std::vector<int32_t> rowA(static_cast<size_t>(dstWidth) * 4), rowB(rowA.size());
  auto horizontal = [&](int32_t y, std::vector<int32_t>& out) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    for (int32_t x = 0; x < dstWidth; ++x) {
      const uint8_t* p = s + static_cast<ptrdiff_t>(cx.first[x]) * 4;
      const uint8_t* q = cx.weight[x] ? p + 4 : p;
      int32_t w = cx.weight[x];
      for (int c = 0; c < 4; ++c) out[static_cast<size_t>(x) * 4 + c] = p[c] * (256 - w) + q[c] * w;
    }
  };
  int32_t haveA = -1, haveB = -1;
  for (int32_t y = 0; y < dstHeight; ++y) {
    int32_t a = cy.first[y], b = cy.weight[y] ? a + 1 : a;
    if (haveA != a) {
      // Source rows never go backwards from one y to the next, so the old lower row often becomes
      // the upper one and is swapped in instead of computed again. rowB then holds an outdated
      // row, hence haveB = -1.
      if (haveB == a) {
        std::swap(rowA, rowB);
        haveA = a;
        haveB = -1;
      } else {
        horizontal(a, rowA);
        haveA = a;
      }
    }
    if (b != a && haveB != b) {
      horizontal(b, rowB);
      haveB = b;
    }
    const std::vector<int32_t>& lower = b == a ? rowA : rowB;
    int32_t w = cy.weight[y];
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    // Each pass scales by 256, so the sum has 16 fractional bits and 32768 is one half. The
    // largest sum, 255 x 65536 + 32768, fits in int32_t.
    for (int32_t i = 0; i < dstWidth * 4; ++i)
      d[i] = static_cast<uint8_t>((rowA[i] * (256 - w) + lower[i] * w + 32768) >> 16);
  }
}

// dst must not overlap src, because later neighbourhoods would read minima already written.
void ErodeDiscPlain(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                    int32_t radius) {
  for (int32_t y = 0; y < height; ++y) {
    float* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t x = 0; x < width; ++x) {
      float m = src[static_cast<ptrdiff_t>(y) * srcStride + x];
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        int32_t hw = DiscHalfWidth(radius, dy);
        const float* row = src + static_cast<ptrdiff_t>(y + dy) * srcStride + x;
        for (int32_t dx = -hw; dx <= hw; ++dx) m = std::min(m, row[dx]);
      }
      d[x] = m;
    }
  }
}

void BoxMeanPlain(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                  int32_t radius) {
  const int32_t span = 2 * radius + 1;
  const float scale = 1.0f / static_cast<float>(span * span);
  // Column sums over the window's rows, then a sum along the row.
  std::vector<float> columns(static_cast<size_t>(width + 2 * radius));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = -radius; x < width + radius; ++x) {
      float s = 0;
      for (int32_t dy = -radius; dy <= radius; ++dy) s += src[static_cast<ptrdiff_t>(y + dy) * srcStride + x];
      columns[static_cast<size_t>(x + radius)] = s;
    }
    float* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t x = 0; x < width; ++x) {
      float s = 0;
      // Entry x + k holds source column x + k - radius, so the span covers x - radius to x +
      // radius.
      for (int32_t k = 0; k < span; ++k) s += columns[static_cast<size_t>(x + k)];
      d[x] = s * scale;
    }
  }
}

}  // namespace ippimage

void IppResizeLinear8u_C4(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStride, uint8_t* dst,
                          int32_t dstWidth, int32_t dstHeight, int32_t dstStride) {
  ippimage::g_kernels.resizeLinear(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride);
}

void IppErodeDisc32f(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width,
                     int32_t height, int32_t radius) {
  // The kernels do not check these themselves; a radius above 8 would overrun the 17 half-widths
  // of the SSE erosion.
  if (width < 1 || height < 1 || radius < 0 || radius > 8) return;
  ippimage::g_kernels.erodeDisc(src, srcStride, dst, dstStride, width, height, radius);
}

void IppBoxMean32f(const float* src, int32_t srcStride, float* dst, int32_t dstStride, int32_t width, int32_t height,
                   int32_t radius) {
  if (width < 1 || height < 1 || radius < 0 || radius > 8) return;
  ippimage::g_kernels.boxMean(src, srcStride, dst, dstStride, width, height, radius);
}
