#include "titleengine/graphics/CoverageRaster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "titleengine/graphics/CoverageAccumulate.h"
#include "titleengine/graphics/CoverageColumns.h"
#include "titleengine/graphics/CoverageRun.h"

namespace {

// floor and ceil without the library's general sequence: exact below 2^52,
// where a double already is whole (or not finite) and stays as it is.
inline double Floor(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const double t = static_cast<double>(static_cast<int64_t>(v));
  return t > v ? t - 1 : t;
}
inline double Ceil(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  const double t = static_cast<double>(static_cast<int64_t>(v));
  return t < v ? t + 1 : t;
}

}  // namespace

bool CoverageRaster::Begin(int32_t subRows) {
  chains_.clear();
  finished_ = false;
  crossingTotal_ = 0;
  overflow_ = false;
  contourStart_ = false;
  previousStart_ = 0;
  lowest_ = 320000;
  highest_ = -320000;
  subRows_ = std::max(subRows, 0);
  if (subRows > kRasterMaxSubRows) {
    subRows_ = 0;
    overflow_ = true;
  }
  return !overflow_;
}

constexpr int32_t kUnrolled = 4;

inline double* CoverageRaster::Room(size_t count) {
  if (crossingTotal_ + count > xsCapacity_) Grow(crossingTotal_ + count);
  return Xs() + crossingTotal_;
}

void CoverageRaster::Grow(size_t need) {
  // Room for the unrolled steps past the last crossing too.
  const size_t capacity = std::min(std::max({need, 2 * xsCapacity_, size_t{4096}}), kRasterMaxCrossings + kUnrolled);
  // One slot before the first crossing: a chain read upwards steps onto it
  // after its last one.
  auto grown = std::make_unique_for_overwrite<double[]>(capacity + 1);
  if (crossingTotal_ > 0) std::memcpy(grown.get() + 1, Xs(), crossingTotal_ * sizeof(double));
  xs_ = std::move(grown);
  xsCapacity_ = capacity;
}

inline void CoverageRaster::EdgeToCrossings(double x0, double y0, double x1, double y1) {
  const double dy = y1 - y0, dx = x1 - x0;
  if (dy == 0 || overflow_) return;
  if (!std::isfinite(dy) || !std::isfinite(dx)) {
    overflow_ = true;
    return;
  }
  const bool whole = Floor(y0) == y0;
  // Rows are clipped to the table: no crossing outside it is ever kept.
  const double top = 0, bottom = static_cast<double>(subRows_) - 1;
  double h, x, slope;
  int32_t count, dir;
  if (dy > 0) {
    h = whole ? y0 : Floor(y0) + 1;
    if (whole && !contourStart_ && !(previousStart_ > y0)) h += 1;
    const double last = std::min(Floor(y1), bottom);
    if (h < top) h = top;
    slope = dx / dy;
    x = x0 + dx * (h - y0) / dy;
    count = h <= last ? static_cast<int32_t>(last) - static_cast<int32_t>(h) + 1 : 0;
    dir = 1;
  } else {
    h = Floor(y0);
    if (whole && !contourStart_ && !(previousStart_ < y0)) h -= 1;
    const double last = std::max(Ceil(y1), top);
    if (h > bottom) h = bottom;
    slope = dx / -dy;
    x = x0 + dx * (h - y0) / dy;
    count = h >= last ? static_cast<int32_t>(h) - static_cast<int32_t>(last) + 1 : 0;
    dir = -1;
  }
  previousStart_ = y0;
  contourStart_ = false;
  if (count <= 0) return;
  const size_t room = kRasterMaxCrossings - crossingTotal_;
  if (static_cast<size_t>(count) > room) {
    count = static_cast<int32_t>(room);
    overflow_ = true;
    if (count == 0) return;
  }
  const int32_t row = static_cast<int32_t>(h), end = row + (count - 1) * dir;
  // The first steps without a test: most edges cross fewer sub-rows, and
  // what lies past `count` is written over by the next edge.
  double* out = Room(static_cast<size_t>(std::max(count, kUnrolled)));
#pragma GCC unroll 8
  for (int32_t k = 0; k < kUnrolled; ++k, x += slope) out[k] = x;
  for (int32_t k = kUnrolled; k < count; ++k, x += slope) out[k] = x;
  if (!chains_.empty() && chains_.back().dir == dir && chains_.back().last + dir == row) {
    chains_.back().last = end;
    chains_.back().count += count;
  } else {
    chains_.push_back({row, end, dir, count, crossingTotal_});
  }
  crossingTotal_ += static_cast<size_t>(count);
}

void CoverageRaster::AddEdge(double x0, double y0, double x1, double y1) { EdgeToCrossings(x0, y0, x1, y1); }

// Edges from point i on that carry on the last chain, each from a start
// between two sub-rows, both ends strictly inside the table and x bounded:
// the crossings EdgeToCrossings would make, without its checks and with the
// chain's state held in locals. Stops at the first point that is not such
// an edge's end and returns its index; (x0, y0) is the point before it.
size_t CoverageRaster::ContinueChain(const OutlinePoint* points, size_t i, size_t count, double offsetX,
                                     double offsetY, double& lastX, double& lastY) {
  double x0 = lastX, y0 = lastY;  // in registers, not through the references
  const double bottom = static_cast<double>(subRows_) - 1;
  Chain& chain = chains_.back();
  const int32_t dir = chain.dir;
  int32_t last = chain.last, added = 0;
  size_t total = crossingTotal_;
  const size_t capacity = xsCapacity_;
  double* const xs = Xs();
  double previous = previousStart_;
  const size_t from = i;
  for (; i < count; ++i) {
    const OutlinePoint& p = points[i];
    const double x1 = p.x - offsetX, y1 = p.y - offsetY;
    // One branch for the four tests.
    if (!((p.start == 0) & (y1 > 0) & (y1 < bottom) & (std::fabs(x1) < 1e300))) break;
    const double dy = y1 - y0, dx = x1 - x0;
    const int32_t below = static_cast<int32_t>(y0);  // floor: y0 > 0
    if (static_cast<double>(below) == y0) break;
    int32_t row, n;
    double slope;
    if (dir > 0) {
      if (!(dy > 0) || last != below) break;
      row = below + 1;
      n = static_cast<int32_t>(y1) - row + 1;
      slope = dx / dy;
    } else {
      if (!(dy < 0) || last != below + 1) break;
      row = below;
      const int32_t t = static_cast<int32_t>(y1);
      n = row - (t + (static_cast<double>(t) < y1)) + 1;
      slope = dx / -dy;
    }
    // The table never grows past the limit and room for the unrolled steps:
    // what fits it keeps within the limit.
    if (total + static_cast<size_t>(std::max(n, 0)) + kUnrolled > capacity) break;
    const double xStart = x0;
    previous = y0;
    x0 = x1;
    y0 = y1;
    if (n <= 0) continue;
    double x = xStart + dx * (static_cast<double>(row) - previous) / dy;
    double* out = xs + total;
#pragma GCC unroll 8
    for (int32_t k = 0; k < kUnrolled; ++k, x += slope) out[k] = x;
    for (int32_t k = kUnrolled; k < n; ++k, x += slope) out[k] = x;
    last = row + (n - 1) * dir;
    added += n;
    total += static_cast<size_t>(n);
  }
  if (i == from) return i;
  lastX = x0;
  lastY = y0;
  chain.last = last;
  chain.count += added;
  crossingTotal_ = total;
  previousStart_ = previous;
  contourStart_ = false;
  return i;
}

void CoverageRaster::AddOutline(const OutlinePoint* points, size_t count, double offsetX, double offsetY) {
  const double bottom = static_cast<double>(subRows_) - 1;
  double x0 = 0, y0 = 0;
  for (size_t i = 0; i < count;) {
    const double x1 = points[i].x - offsetX, y1 = points[i].y - offsetY;
    if (points[i].start) {
      contourStart_ = true;
    } else if (i > 0) {
      EdgeToCrossings(x0, y0, x1, y1);
    }
    x0 = x1, y0 = y1;
    ++i;
    if (y0 > 0 && y0 < bottom && std::fabs(x0) < 1e300 && !overflow_ && !chains_.empty())
      i = ContinueChain(points, i, count, offsetX, offsetY, x0, y0);
  }
}

int32_t CoverageRaster::CrossingCount(int32_t subRow) const {
  if (!finished_ || subRow < 0 || subRow >= subRows_) return 0;
  int32_t n = 0;
  for (const Chain& c : chains_) n += std::min(c.first, c.last) <= subRow && subRow <= std::max(c.first, c.last);
  return n;
}

void CoverageRaster::Finish() {
  for (const Chain& c : chains_) {
    lowest_ = std::min(lowest_, std::min(c.first, c.last));
    highest_ = std::max(highest_, std::max(c.first, c.last));
  }
  byTop_.resize(chains_.size());
  for (size_t i = 0; i < chains_.size(); ++i) byTop_[i] = static_cast<int32_t>(i);
  auto top = [&](int32_t i) { return chains_[i].dir > 0 ? chains_[i].first : chains_[i].last; };
  std::sort(byTop_.begin(), byTop_.end(), [&](int32_t a, int32_t b) {
    const int32_t ta = top(a), tb = top(b);
    return ta < tb || (ta == tb && a < b);
  });
  finished_ = true;
}

int32_t CoverageRaster::TopOf(size_t byTop) const {
  if (byTop >= byTop_.size()) return INT32_MAX;
  const Chain& c = chains_[static_cast<size_t>(byTop_[byTop])];
  return c.dir > 0 ? c.first : c.last;
}

// Insertion into x order (then the order made when byIndex), or a full sort
// when far out of order. Ties of a row whose directions sum to 0 may stand
// either way: its spans cover the same sub-cells.
void CoverageRaster::SortActive(bool byIndex) {
  double* x = activeX_.data();
  const double** next = activeNext_.data();
  int32_t* left = activeLeft_.data();
  int32_t* dir = activeDir_.data();
  int32_t* index = activeIndex_.data();
  const int32_t n = activeCount_;
  auto before = [&](double xa, int32_t ia, double xb, int32_t ib) { return xa < xb || (byIndex && xa == xb && ia < ib); };
  int64_t budget = 4 * int64_t{n} + 64;
  for (int32_t i = 1; i < n; ++i) {
    if (!before(x[i], index[i], x[i - 1], index[i - 1])) continue;
    const double kx = x[i];
    const double* kn = next[i];
    const int32_t kl = left[i], kd = dir[i], ki = index[i];
    int32_t j = i;
    do {
      x[j] = x[j - 1], next[j] = next[j - 1], left[j] = left[j - 1], dir[j] = dir[j - 1], index[j] = index[j - 1];
      --j;
      --budget;
    } while (j > 0 && before(kx, ki, x[j - 1], index[j - 1]));
    x[j] = kx, next[j] = kn, left[j] = kl, dir[j] = kd, index[j] = ki;
    if (budget < 0) {
      std::vector<int32_t> order(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) order[k] = k;
      std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return x[a] < x[b] || (x[a] == x[b] && index[a] < index[b]);
      });
      const std::vector<double> ox(x, x + n);
      const std::vector<const double*> on(next, next + n);
      const std::vector<int32_t> ol(left, left + n), od(dir, dir + n), oi(index, index + n);
      for (int32_t k = 0; k < n; ++k) {
        const int32_t f = order[k];
        x[k] = ox[f], next[k] = on[f], left[k] = ol[f], dir[k] = od[f], index[k] = oi[f];
      }
      return;
    }
  }
}

inline void CoverageRaster::Prepare(int32_t s) {
  double* x = activeX_.data();
  const double** next = activeNext_.data();
  int32_t* left = activeLeft_.data();
  int32_t* dir = activeDir_.data();
  int32_t* index = activeIndex_.data();
  int32_t n = activeCount_;
  if (ending_ > 0) {
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (left[i] == 0) {
        balance_ -= dir[i];
        continue;
      }
      x[m] = x[i], next[m] = next[i], left[m] = left[i], dir[m] = dir[i], index[m] = index[i];
      ++m;
    }
    n = m;
    ending_ = 0;
  }
  while (nextTop_ <= s) {
    const int32_t k = byTop_[nextChain_];
    const Chain& c = chains_[static_cast<size_t>(k)];
    const int32_t skip = std::min(s - nextTop_, c.count - 1);  // rows before s are past
    const double* at = Xs() + c.offset + (c.dir > 0 ? skip : c.count - 1 - skip);
    // Into x order on sub-row s, after the chains at the same x.
    int32_t j = n;
    for (; j > 0 && *next[j - 1] > *at; --j) {
      x[j] = x[j - 1], next[j] = next[j - 1], left[j] = left[j - 1], dir[j] = dir[j - 1], index[j] = index[j - 1];
    }
    next[j] = at;
    left[j] = c.count - skip;
    dir[j] = c.dir;
    index[j] = k;
    balance_ += c.dir;
    ++n;
    nextTop_ = TopOf(++nextChain_);
  }
  activeCount_ = n;
}

inline void CoverageRaster::Load() {
  double* x = activeX_.data();
  const double** next = activeNext_.data();
  int32_t* left = activeLeft_.data();
  const int32_t* dir = activeDir_.data();
  const int32_t n = activeCount_;
  int32_t disordered = 0;
  double previous = -std::numeric_limits<double>::infinity();
  for (int32_t i = 0; i < n; ++i) {
    const double v = *next[i];
    x[i] = v;
    next[i] += dir[i];
    ending_ += --left[i] == 0;
    disordered |= v < previous;
    previous = v;
  }
  if (disordered || balance_ != 0) SortActive(balance_ != 0);
}

void CoverageRaster::ResetCells(Cells& cells, int32_t width) {
  // Pixel c at index c + 1; one cell before the row and two beyond it.
  cells.cover.assign(static_cast<size_t>(width) + 4, 0);
  cells.area.assign(static_cast<size_t>(width) + 4, 0);
  cells.lo = INT32_MAX;
  cells.hi = INT32_MIN;
}

namespace {

template <RasterWindow kWindow>
[[gnu::always_inline]] inline int32_t AddTerms(int32_t p, int32_t sign, int32_t* cover, int32_t* area, int32_t right) {
  return Coverage_AddTerms<kWindow == RasterWindow::kOverlap18>(p, sign, cover, area, right);
}

[[gnu::always_inline]] inline int32_t Column(double x) { return Coverage_Column(x); }

constexpr int32_t kRunRows = kCoverageRunRows;

}  // namespace

// Adds the spans of sub-rows s0 .. s1 − 1 as cover and area terms. A span
// [a, e] of sub-columns enters at a and leaves at e + 1; an edge at
// sub-column p lies in cell q = floor(p / 10) at offset o.
template <RasterWindow kWindow>
void CoverageRaster::AddSubRows(int32_t s0, int32_t s1, Cells& cells, int32_t width) {
  int32_t* const cover = cells.cover.data() + 1;
  int32_t* const area = cells.area.data() + 1;
  int32_t lo = cells.lo, hi = cells.hi;
  const int32_t right = 10 * width;
  const double* const x = activeX_.data();
  const double** const next = activeNext_.data();
  int32_t* const left = activeLeft_.data();
  const int32_t* const dir = activeDir_.data();
  auto touch = [&](int32_t first, int32_t last) {
    lo = std::min(lo, kWindow == RasterWindow::kOwn10 ? first : first - 1);
    hi = std::max(hi, last);
  };
  // One sub-row from the chains in x order. Enters where the winding leaves
  // 0 and leaves where it returns; a span starting on the sub-column where
  // the last one ended joins it. A crossing that neither opens nor closes
  // adds 0. A span never closed is not drawn.
  auto subRow = [&]() {
    Load();
    const int32_t n = activeCount_;
    if (n == 2) {
      // One span when the two run opposite ways, none otherwise.
      if (dir[0] == dir[1]) return;
      const int32_t first = AddTerms<kWindow>(Column(x[0]), 1, cover, area, right);
      touch(first, AddTerms<kWindow>(Column(x[1]) + 1, -1, cover, area, right));
      return;
    }
    int32_t winding = 0, opened = 0, previousEnd = INT32_MIN, first = INT32_MAX, last = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t before = winding;
      winding += dir[i];
      const int32_t opens = (before == 0) & (winding != 0), closes = (before != 0) & (winding == 0);
      const int32_t at = Column(x[i]);
      const int32_t p = at + (opens ? static_cast<int32_t>(at == previousEnd) : 1);
      const int32_t q = AddTerms<kWindow>(p, opens - closes, cover, area, right);
      opened = opens ? p : opened;
      first = opens && q < first ? q : first;
      last = (opens | closes) ? q : last;
      previousEnd = closes ? at : previousEnd;
    }
    if (winding != 0) AddTerms<kWindow>(opened, -1, cover, area, right);
    if (first != INT32_MAX) touch(first, last);
  };
  for (int32_t s = s0; s < s1;) {
    Prepare(s);
    const int32_t n = activeCount_;
    // Sub-rows s .. s + rows − 1 hold the same chains.
    int32_t rows = std::min({s1 - s, nextTop_ - s, kRunRows});
    for (int32_t i = 0; i < n; ++i) rows = std::min(rows, left[i]);
    if (n == 0) {
      s += rows;
      continue;
    }
    if (n == 2 && rows >= 2 && balance_ == 0) {
      // Two chains running opposite ways: one span between them on every
      // sub-row, whichever lies left.
      // Columns keep the order of x, so the lesser column is the left one.
      int32_t ca[kRunRows] = {}, cb[kRunRows] = {};  // read four at a time past the run
      Coverage_Columns(next[0], dir[0], rows, ca);
      Coverage_Columns(next[1], dir[1], rows, cb);
      for (int32_t k = 0; k < rows; ++k) {
        const int32_t l = std::min(ca[k], cb[k]), r = std::max(ca[k], cb[k]);
        ca[k] = l;
        cb[k] = r;
      }
      constexpr bool kWide = kWindow == RasterWindow::kOverlap18;
      const int32_t first = Coverage_AddRun<kWide, CoverageRole::kOpens>(ca, nullptr, rows, cover, area, right);
      const int32_t last = Coverage_AddRun<kWide, CoverageRole::kCloses>(cb, nullptr, rows, cover, area, right);
      for (int32_t i = 0; i < 2; ++i) {
        next[i] += int64_t{dir[i]} * rows;
        left[i] -= rows;
        ending_ += left[i] == 0;
      }
      touch(first, last);
      s += rows;
      continue;
    }
    // With directions summing to 0 a sub-row's covered sub-cells follow from
    // its crossings' sub-columns alone: the chains may stand in any order
    // that keeps their sub-columns in order.
    bool ordered = rows >= 2 && balance_ == 0;
    int32_t* const columns = columns_.data();
    if (ordered) {
      for (int32_t i = 0; i < n; ++i) Coverage_Columns(next[i], dir[i], rows, columns + i * kRunRows);
      ordered = Coverage_ColumnsOrdered(columns, kRunRows, n, rows);
    }
    if (!ordered) {
      // One sub-row sorts the chains (a chain just taken comes last); the
      // rest of the run is tried again from the next.
      subRow();
      s += 1;
      continue;
    }
    // In the same order on all of them with directions summing to 0: each
    // chain opens, closes or does neither on every one of those sub-rows,
    // and a span opens on the sub-column after the one the last closed on.
    int32_t winding = 0, first = INT32_MAX, last = INT32_MIN;
    const int32_t* end = nullptr;  // the chain before, where a span closed
    for (int32_t i = 0; i < n; ++i) {
      const int32_t before = winding, d = dir[i];
      winding += d;
      const bool opens = before == 0, closes = winding == 0;
      const int32_t* col = columns + i * kRunRows;
      constexpr bool kWide = kWindow == RasterWindow::kOverlap18;
      if (opens && i == 0) {
        first = std::min(first, Coverage_AddRun<kWide, CoverageRole::kOpens>(col, end, rows, cover, area, right));
      } else if (opens) {
        Coverage_AddRun<kWide, CoverageRole::kOpensAfter>(col, end, rows, cover, area, right);
      } else if (closes) {
        last = std::max(last, Coverage_AddRun<kWide, CoverageRole::kCloses>(col, end, rows, cover, area, right));
      }
      end = col;
      next[i] += int64_t{d} * rows;
      left[i] -= rows;
      ending_ += left[i] == 0;
    }
    touch(first, last);
    s += rows;
  }
  cells.lo = lo;
  cells.hi = hi;
}

namespace {

// Pixels from .. to − 1, one byte each, `step` bytes apart.
void Fill(uint8_t* row, int32_t from, int32_t to, int32_t step, uint8_t v) {
  uint8_t* p = row + int64_t{from} * step;
  int32_t c = from;
  for (; c + 4 <= to; c += 4, p += 4 * step) p[0] = p[step] = p[2 * step] = p[3 * step] = v;
  for (; c < to; ++c, p += step) *p = v;
}

}  // namespace

void CoverageRaster::Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows,
                            RasterWindow window, const uint8_t* value) {
  if (width <= 0 || rows <= 0 || !finished_) return;
  if (activeX_.size() < chains_.size()) {
    activeX_.resize(chains_.size());
    activeNext_.resize(chains_.size());
    activeLeft_.resize(chains_.size());
    activeDir_.resize(chains_.size());
    activeIndex_.resize(chains_.size());
    columns_.resize(chains_.size() * kRunRows);
  }
  nextChain_ = 0;
  nextTop_ = TopOf(0);
  activeCount_ = ending_ = balance_ = 0;
  Cells* full = &cells_[0];
  Cells* part = &cells_[1];
  ResetCells(*full, width);
  ResetCells(*part, width);
  const bool own = window == RasterWindow::kOwn10;
  const int32_t n = own ? 10 : 18;
  // Emits one row from `full` (cleared) and `part` (kept).
  auto emit = [&](uint8_t* row) {
    const int32_t lo = std::max(std::min(full->lo, part->lo), 0);
    const int32_t hi = std::min(std::max(full->hi, part->hi), width - 1);
    const int32_t a = lo <= hi ? lo : width, b = lo <= hi ? hi : width - 1;
    if (pixelStep == 1) {
      std::memset(row, value[0], static_cast<size_t>(a));
      std::memset(row + b + 1, value[0], static_cast<size_t>(width - 1 - b));
    } else {
      Fill(row, 0, a, pixelStep, value[0]);
      Fill(row, b + 1, width, pixelStep, value[0]);
    }
    if (a <= b) {
      CoverageCells cells{full->cover.data() + 1, full->area.data() + 1};
      if (!own) {
        cells.keepCover = part->cover.data() + 1;
        cells.keepArea = part->area.data() + 1;
      }
      Coverage_AccumulateRow(cells, a, b, n, n * n, value, row, pixelStep);
    }
    // The cells before and beyond the row.
    for (size_t i : {size_t{0}, static_cast<size_t>(width) + 1, static_cast<size_t>(width) + 2,
                     static_cast<size_t>(width) + 3}) {
      full->cover[i] = full->area[i] = 0;
    }
    full->lo = INT32_MAX;
    full->hi = INT32_MIN;
  };
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = out + stride * y;
    const int32_t s0 = 10 * y;
    if (own) {
      AddSubRows<RasterWindow::kOwn10>(s0, std::min(s0 + 10, subRows_), *full, width);
      emit(row);
    } else {
      // Row y reads sub-rows 10y − 10 .. 10y + 7: all of `full` (the ten
      // before) and the first eight of `part`, which then takes the last two.
      AddSubRows<RasterWindow::kOverlap18>(s0, std::min(s0 + 8, subRows_), *part, width);
      emit(row);
      AddSubRows<RasterWindow::kOverlap18>(std::min(s0 + 8, subRows_), std::min(s0 + 10, subRows_), *part, width);
      std::swap(full, part);
    }
  }
}
