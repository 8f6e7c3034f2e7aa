#include "titleengine/graphics/CoverageRaster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/CoverageAccumulate.h"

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
  edges_.clear();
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
  edges_.push_back({x, slope, row, count, dir});
  crossingTotal_ += static_cast<size_t>(count);
  lowest_ = std::min(lowest_, std::min(row, end));
  highest_ = std::max(highest_, std::max(row, end));
}

void CoverageRaster::AddEdge(double x0, double y0, double x1, double y1) { EdgeToCrossings(x0, y0, x1, y1); }

void CoverageRaster::AddOutline(const OutlinePoint* points, size_t count, double offsetX, double offsetY) {
  for (size_t i = 0; i < count; ++i) {
    if (points[i].start) {
      contourStart_ = true;
      continue;
    }
    if (i > 0)
      EdgeToCrossings(points[i - 1].x - offsetX, points[i - 1].y - offsetY, points[i].x - offsetX,
                      points[i].y - offsetY);
  }
}

int32_t CoverageRaster::CrossingCount(int32_t subRow) const {
  if (subRow < 0 || subRow >= subRows_ || rowStart_.size() < static_cast<size_t>(subRows_) + 1) return 0;
  return rowStart_[subRow + 1] - rowStart_[subRow];
}

void CoverageRaster::Finish() {
  // Crossings per sub-row from each edge's run of rows, then their starts.
  rowStart_.assign(static_cast<size_t>(subRows_) + 1, 0);
  int32_t* start = rowStart_.data();
  for (const Edge& e : edges_) {
    const int32_t first = e.dir > 0 ? e.row : e.row - e.count + 1;
    start[first] += 1;
    start[first + e.count] -= 1;
  }
  int32_t run = 0, at = 0;
  for (int32_t r = 0; r < subRows_; ++r) {
    run += start[r];
    start[r] = at;
    at += run;
  }
  start[subRows_] = at;
  crossings_.resize(static_cast<size_t>(at));
  next_.assign(rowStart_.begin(), rowStart_.end() - 1);
  int32_t* next = next_.data();
  Crossing* crossings = crossings_.data();
  for (const Edge& e : edges_) {
    int32_t r = e.row;
    double x = e.x;
    for (int32_t k = 0; k < e.count; ++k, r += e.dir, x += e.slope) crossings[next[r]++] = {x, e.dir};
  }
}

void CoverageRaster::ResetCells(Cells& cells, int32_t width) {
  // Pixel c at index c + 1; one cell before the row and two beyond it.
  cells.cover.assign(static_cast<size_t>(width) + 4, 0);
  cells.area.assign(static_cast<size_t>(width) + 4, 0);
  cells.lo = INT32_MAX;
  cells.hi = INT32_MIN;
}

// Adds the spans of sub-rows s0 .. s1 − 1 as cover and area terms. A span
// [a, e] of sub-columns enters at a and leaves at e + 1; an edge at
// sub-column p lies in cell q = floor(p / 10) at offset o.
template <RasterWindow kWindow>
void CoverageRaster::AddSubRows(int32_t s0, int32_t s1, Cells& cells, int32_t width) {
  int32_t* cover = cells.cover.data() + 1;
  int32_t* area = cells.area.data() + 1;
  int32_t lo = cells.lo, hi = cells.hi;
  const int32_t right = 10 * width;
  // Enters (sign 1) or leaves (−1) at sub-column p; returns the cell's pixel.
  auto edge = [&](int32_t p, int32_t sign) {
    if constexpr (kWindow == RasterWindow::kOwn10) {
      // Pixel q: 10 × the covers so far, less the sub-columns before p.
      p = std::clamp(p, 0, right);
      const uint32_t q = static_cast<uint32_t>(p) / 10u;
      const int32_t o = p - static_cast<int32_t>(q) * 10;
      cover[q] += sign;
      area[q] -= sign * o;
      return static_cast<int32_t>(q);
    } else {
      // Pixel q takes the first 8 sub-columns of cell q, pixel q + 1 the
      // whole of cell q: 18 × the covers entered before cell q + 1.
      p = std::clamp(p, -10, right) + 10;
      const uint32_t q1 = static_cast<uint32_t>(p) / 10u;  // q + 1
      const int32_t o = p - static_cast<int32_t>(q1) * 10;
      const int32_t c = static_cast<int32_t>(q1);
      cover[c] += sign;
      area[c - 1] += sign * std::max(8 - o, 0);
      area[c] -= sign * o;
      return c;
    }
  };
  // The pixels a row's edges touch, from its first and its last edge.
  auto touch = [&](int32_t first, int32_t last) {
    lo = std::min(lo, kWindow == RasterWindow::kOwn10 ? first : first - 1);
    hi = std::max(hi, last);
  };
  auto column = [](double x) {
    const double cx = std::max(-1e9, std::min(x, 1e9));
    int32_t at = static_cast<int32_t>(cx);
    return at - (at > cx);
  };
  // Enters where the winding leaves 0 and leaves where it returns; a span
  // starting on the sub-column where the last one ended joins it. A span
  // never closed is not drawn.
  auto walk = [&](auto crossing, int32_t n) {
    int32_t winding = 0, opened = 0, previousEnd = INT32_MIN, first = INT32_MAX, last = 0;
    for (int32_t i = 0; i < n; ++i) {
      const Crossing& c = crossing(i);
      const int32_t before = winding;
      winding += c.dir;
      if ((before == 0) == (winding == 0)) continue;
      const int32_t at = column(c.x);
      if (before == 0) {
        opened = at == previousEnd ? at + 1 : at;
        last = edge(opened, 1);
        first = std::min(first, last);
      } else {
        last = edge(at + 1, -1);
        previousEnd = at;
      }
    }
    if (winding != 0) edge(opened, -1);
    if (first != INT32_MAX) touch(first, last);
  };
  for (int32_t s = s0; s < s1; ++s) {
    Crossing* row = crossings_.data() + rowStart_[s];
    const int32_t n = rowStart_[s + 1] - rowStart_[s];
    if (n == 0) continue;
    if (n == 2) {
      // One span when the two run opposite ways, none otherwise: no sorting.
      if (row[0].dir == row[1].dir) continue;
      const double a = std::min(row[0].x, row[1].x), e = std::max(row[0].x, row[1].x);
      const int32_t q0 = edge(column(a), 1);
      touch(q0, edge(column(e) + 1, -1));
    } else if (n <= kPermutationMax) {
      // Neighbouring sub-rows mostly hold the same edges in the same order:
      // the last sub-row's order is tried first, else a stable insertion sort.
      uint8_t* order = permutation_;
      bool same = n == permutationSize_;
      if (same) {
        for (int32_t i = 0; i + 1 < n; ++i) {
          const double x0 = row[order[i]].x, x1 = row[order[i + 1]].x;
          same &= x0 < x1 || (x0 == x1 && order[i] < order[i + 1]);
        }
      }
      if (!same) {
        for (int32_t i = 0; i < n; ++i) order[i] = static_cast<uint8_t>(i);
        for (int32_t i = 1; i < n; ++i) {
          const uint8_t k = order[i];
          int32_t j = i;
          for (; j > 0 && row[order[j - 1]].x > row[k].x; --j) order[j] = order[j - 1];
          order[j] = k;
        }
        permutationSize_ = n;
      }
      walk([&](int32_t i) -> const Crossing& { return row[order[i]]; }, n);
    } else {
      std::stable_sort(row, row + n, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      walk([&](int32_t i) -> const Crossing& { return row[i]; }, n);
    }
  }
  cells.lo = lo;
  cells.hi = hi;
}

void CoverageRaster::Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows,
                            RasterWindow window, const uint8_t* value) {
  if (width <= 0 || rows <= 0 || rowStart_.size() != static_cast<size_t>(subRows_) + 1) return;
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
      for (int32_t c = 0; c < a; ++c) row[int64_t{c} * pixelStep] = value[0];
      for (int32_t c = b + 1; c < width; ++c) row[int64_t{c} * pixelStep] = value[0];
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
