// Band-parallel execution of a batch. Every band of rows runs the batch's
// items in order over its own rows only, so each pixel sees the same
// operations in the same order whatever the number of threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9/PixelFormat.h"
#include "platform/d3d9/RasterTypes.h"
#include "platform/d3d9/ThreadPool.h"

namespace d3d9 {
namespace {

inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void RunClear(const Batch& batch, const ClearOp& c, int32_t y0, int32_t y1) {
  const TargetView& t = batch.target;
  int32_t ya = std::max(c.y0, y0), yb = std::min(c.y1, y1);
  if (ya >= yb || c.x0 >= c.x1) return;
  if (c.color) {
    uint32_t bpp = BytesPerPixel(t.format);
    uint8_t pixel[4];
    uint32_t v = c.colorValue;
    EncodeRow(t.format, &v, pixel, 1);
    for (int32_t y = ya; y < yb; ++y) {
      uint8_t* row = t.bits + static_cast<ptrdiff_t>(y) * t.pitch + static_cast<ptrdiff_t>(c.x0) * bpp;
      int32_t n = c.x1 - c.x0;
      if (bpp == 4) {
        uint32_t w;
        std::memcpy(&w, pixel, 4);
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        std::fill(p, p + n, w);
      } else {
        for (int32_t i = 0; i < n; ++i) std::memcpy(row + static_cast<ptrdiff_t>(i) * bpp, pixel, bpp);
      }
    }
  }
  if (c.depth && t.depth) {
    int32_t xb = std::min<int32_t>(c.x1, static_cast<int32_t>(t.depthWidth));
    int32_t yd = std::min<int32_t>(yb, static_cast<int32_t>(t.depthHeight));
    for (int32_t y = ya; y < yd; ++y) {
      uint16_t* row = t.depth + static_cast<ptrdiff_t>(y) * t.depthPitch;
      std::fill(row + c.x0, row + std::max(xb, c.x0), c.depthValue);
    }
  }
}

// floor(c / d) and its remainder for d > 0. Below 2^52 the quotient comes
// from a division of doubles (the operands exact, the rounded quotient off
// by at most one, mended by the remainder), which the processor overlaps
// where integer divisions wait for each other.
inline void FloorDivRem(int64_t c, int64_t d, int64_t* q, int64_t* r) {
  constexpr int64_t kExact = int64_t{1} << 52;
  if (c > -kExact && c < kExact && d < kExact) {
    int64_t k = static_cast<int64_t>(std::floor(static_cast<double>(c) / static_cast<double>(d)));
    int64_t m = c - k * d;
    if (m < 0) {
      --k, m += d;
    } else if (m >= d) {
      ++k, m -= d;
    }
    *q = k, *r = m;
    return;
  }
  *q = FloorDiv(c, d);
  *r = c - *q * d;
}

// The columns of a triangle's rows, row after row from a first one: each
// edge's bound floor(c / |a|) (c = eb * y + ec) stepped with its remainder,
// so a row takes no division. The bounds are those of dividing on every row.
class TriangleRows {
 public:
  TriangleRows(const Triangle& t, int32_t y) : t_(t) {
    for (int e = 0; e < 3; ++e) {
      Edge& g = edges_[e];
      const int64_t a = t.ea[e], b = t.eb[e];
      g.c = b * y + t.ec[e];
      g.d = a > 0 ? a : -a;
      if (g.d == 0) continue;
      FloorDivRem(g.c, g.d, &g.q, &g.r);
      FloorDivRem(b, g.d, &g.stepQ, &g.stepR);
    }
  }

  // The span [*x0, *x1) of the current row; false when it is empty.
  bool Span(int32_t* x0, int32_t* x1) const {
    int64_t xl = t_.minX, xr = t_.maxX;
    for (int e = 0; e < 3; ++e) {
      const Edge& g = edges_[e];
      const int64_t a = t_.ea[e];
      if (a > 0) {
        xl = std::max(xl, -g.q);  // smallest x with a*x + c >= 0
      } else if (a < 0) {
        xr = std::min(xr, g.q);  // largest x with a*x + c >= 0
      } else if (g.c < 0) {
        return false;
      }
    }
    if (xl > xr) return false;
    *x0 = static_cast<int32_t>(xl);
    *x1 = static_cast<int32_t>(xr + 1);
    return true;
  }

  void Next() {
    for (int e = 0; e < 3; ++e) {
      Edge& g = edges_[e];
      g.c += t_.eb[e];
      if (g.d == 0) continue;
      g.q += g.stepQ;
      g.r += g.stepR;
      // The carry without a branch: it goes either way from row to row.
      const int64_t carry = g.r >= g.d;
      g.q += carry;
      g.r -= g.d & -carry;
    }
  }

 private:
  struct Edge {
    int64_t c = 0, d = 0, q = 0, r = 0, stepQ = 0, stepR = 0;
  };
  const Triangle& t_;
  Edge edges_[3];
};

// Rows [ya, yb) of a triangle.
void RunTriangleRows(const Batch& batch, const Triangle& t, int32_t ya, int32_t yb) {
  // The spans go to the pixel pipeline in groups, which sets a triangle up once a group.
  constexpr int kGroup = 32;
  SpanRow spans[kGroup];
  int count = 0;
  TriangleRows rows(t, ya);
  for (int32_t y = ya; y < yb; ++y, rows.Next()) {
    SpanRow& s = spans[count];
    if (!rows.Span(&s.x0, &s.x1)) continue;
    s.y = y;
    if (++count == kGroup) {
      ShadeSpans(batch, t, spans, count);
      count = 0;
    }
  }
  if (count) ShadeSpans(batch, t, spans, count);
}

void RunTriangleRow(const Batch& batch, const Triangle& t, int32_t y) {
  int64_t xl = t.minX, xr = t.maxX;
  for (int e = 0; e < 3 && xl <= xr; ++e) {
    int64_t c = t.eb[e] * y + t.ec[e];
    int64_t a = t.ea[e];
    if (a > 0) {
      xl = std::max(xl, -FloorDiv(c, a));  // smallest x with a*x + c >= 0
    } else if (a < 0) {
      xr = std::min(xr, FloorDiv(c, -a));  // largest x with a*x + c >= 0
    } else if (c < 0) {
      xr = xl - 1;
    }
  }
  if (xl <= xr) ShadeSpan(batch, t, y, static_cast<int32_t>(xl), static_cast<int32_t>(xr + 1));
}

// Few items (a frame of layers): row by row, every item on the row, so the
// row of the target stays in the cache while the layers are drawn over it.
// Many items (meshes, particles, text): item by item over the band's rows.
// Either way each pixel sees the items in their order.
// list[0 .. n): the indices of the items that reach the band (many items).
void RunBand(const Batch& batch, int32_t y0, int32_t y1, const uint32_t* list, size_t n) {
  if (batch.items.size() <= 64) {
    for (int32_t y = y0; y < y1; ++y)
      for (const BatchItem& item : batch.items) {
        if (item.clear) {
          RunClear(batch, batch.clears[item.index], y, y + 1);
        } else {
          const Triangle& t = batch.triangles[item.index];
          if (y >= t.minY && y <= t.maxY) RunTriangleRow(batch, t, y);
        }
      }
    return;
  }
  // The planes of the triangle after next of the band (written by the thread
  // that set the batch up) and the texels of the next one's first row are
  // fetched while this one is drawn.
  for (size_t k = 0; k < n; ++k) {
    const BatchItem& item = batch.items[list[k]];
    if (item.clear) {
      RunClear(batch, batch.clears[item.index], y0, y1);
      continue;
    }
    const Triangle& t = batch.triangles[item.index];
    int32_t ya = std::max(t.minY, y0), yb = std::min(t.maxY + 1, y1);
    if (ya >= yb) continue;
    if (k + 3 < n && !batch.items[list[k + 3]].clear)
      __builtin_prefetch(&batch.triangles[batch.items[list[k + 3]].index]);
    if (k + 2 < n && !batch.items[list[k + 2]].clear) {
      const char* planes = reinterpret_cast<const char*>(&batch.planes[batch.triangles[batch.items[list[k + 2]].index].planes]);
      for (size_t b = 0; b < kPlaneCount * sizeof(Plane); b += 64) __builtin_prefetch(planes + b);
    }
    if (k + 1 < n && !batch.items[list[k + 1]].clear) {
      const Triangle& next = batch.triangles[batch.items[list[k + 1]].index];
      if (next.maxY >= y0) PrefetchTriangleRow(batch, next, std::max(next.minY, y0));
    }
    RunTriangleRows(batch, t, ya, yb);
  }
}

// The items reaching each band, in their order: band b's are
// items[start[b] .. start[b + 1]). Clears reach every band. `order`: the
// bands by the rows of triangles they hold, most first (the spans a band
// draws), so the heaviest are not left for the end of the loop.
struct BandBins {
  std::vector<uint32_t> start, items, order;
  std::vector<uint64_t> rows;

  void Build(const Batch& batch, int32_t bands, int32_t bandHeight) {
    const size_t count = batch.items.size();
    start.assign(static_cast<size_t>(bands) + 1, 0);
    auto range = [&](const BatchItem& item, int32_t* b0, int32_t* b1) {
      if (item.clear) {
        *b0 = 0, *b1 = bands - 1;
        return;
      }
      const Triangle& t = batch.triangles[item.index];
      *b0 = std::max(0, t.minY / bandHeight);
      *b1 = std::min(bands - 1, t.maxY / bandHeight);
    };
    rows.assign(static_cast<size_t>(bands), 0);
    for (size_t i = 0; i < count; ++i) {
      const BatchItem& item = batch.items[i];
      int32_t b0, b1;
      range(item, &b0, &b1);
      for (int32_t b = b0; b <= b1; ++b) {
        ++start[static_cast<size_t>(b) + 1];
        if (item.clear) continue;
        const Triangle& t = batch.triangles[item.index];
        const int32_t y0 = b * bandHeight, y1 = y0 + bandHeight - 1;
        rows[static_cast<size_t>(b)] += static_cast<uint64_t>(std::min(t.maxY, y1) - std::max(t.minY, y0) + 1);
      }
    }
    order.resize(static_cast<size_t>(bands));
    for (int32_t b = 0; b < bands; ++b) order[static_cast<size_t>(b)] = static_cast<uint32_t>(b);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rows[a] > rows[b]; });
    for (int32_t b = 0; b < bands; ++b) start[static_cast<size_t>(b) + 1] += start[static_cast<size_t>(b)];
    items.resize(start[static_cast<size_t>(bands)]);
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (size_t i = 0; i < count; ++i) {
      int32_t b0, b1;
      range(batch.items[i], &b0, &b1);
      for (int32_t b = b0; b <= b1; ++b) items[at[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
    }
  }
};

}  // namespace

uint64_t NextBatchSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void ExecuteBatch(const Batch& batch) { ExecuteBatch(batch, nullptr); }

void ExecuteBatch(const Batch& batch, const BandDone* done) {
  if (batch.items.empty()) return;
  const int32_t height = static_cast<int32_t>(batch.target.height);
  // Bands of rows small enough to stay in the second-level cache while the
  // items are drawn over them, at least five per thread to even the load.
  constexpr int64_t kBandBytes = 256 * 1024;
  const int64_t rowBytes = std::max<int64_t>(1, std::abs(static_cast<int64_t>(batch.target.pitch)));
  const int32_t cacheRows = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / rowBytes, 4, 1 << 20));
  // Small batches are not worth waking the pool for.
  const uint64_t work = batch.pixelEstimate + batch.clears.size() * static_cast<uint64_t>(batch.target.width) * 4;
  const uint32_t threads = (height < 16 || work < 20000) ? 1 : std::max<uint32_t>(1, batch.threads);
  int32_t bandHeight = cacheRows;
  if (threads > 1) bandHeight = std::min(bandHeight, std::max<int32_t>(4, height / static_cast<int32_t>(threads * 5)));
  const int32_t bands = (height + bandHeight - 1) / bandHeight;
  // Many items: each band walks only those that reach it.
  // (Kept per calling thread; the workers reach it through the reference.)
  thread_local BandBins ownBins;
  BandBins& bins = ownBins;
  const bool binned = batch.items.size() > 64;
  if (binned) bins.Build(batch, bands, bandHeight);
  auto band = [&](uint32_t i) {
    const uint32_t b = binned ? bins.order[i] : i;
    int32_t y0 = static_cast<int32_t>(b) * bandHeight;
    const uint32_t* list = binned ? bins.items.data() + bins.start[b] : nullptr;
    const int32_t y1 = std::min(height, y0 + bandHeight);
    RunBand(batch, y0, y1, list, binned ? bins.start[b + 1] - bins.start[b] : 0);
    if (done) (*done)(y0, y1);
  };
  if (threads <= 1) {
    for (int32_t b = 0; b < bands; ++b) band(static_cast<uint32_t>(b));
    return;
  }
  ParallelFor(static_cast<uint32_t>(bands), threads, band);
}

}  // namespace d3d9
