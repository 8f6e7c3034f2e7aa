#include "titleengine/graphics/CoverageRaster.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t FloorDiv10(int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 10 : -((-v + 9) / 10)); }
int32_t CeilDiv10(int64_t v) { return static_cast<int32_t>(v >= 0 ? (v + 9) / 10 : -((-v) / 10)); }

}  // namespace

bool CoverageRaster::Begin(int32_t subRows) {
  crossings_.clear();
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

// Crossings of `count` consecutive sub-rows from `row` (upward when dir is 1,
// downward when −1), x stepping by `slope`; rows lie inside the table.
void CoverageRaster::AddRun(double x, double slope, int32_t row, int32_t count, int32_t dir) {
  const size_t used = crossings_.size();
  const size_t room = kRasterMaxCrossings - used;
  size_t take = static_cast<size_t>(count);
  if (take > room) {
    take = room;
    overflow_ = true;
  }
  if (take == 0) return;
  crossings_.resize(used + take);
  Crossing* c = crossings_.data() + used;
  int32_t r = row;
  for (size_t i = 0; i < take; ++i, r += dir, x += slope) c[i] = {x, r, dir};
  const int32_t end = r - dir;
  lowest_ = std::min(lowest_, std::min(row, end));
  highest_ = std::max(highest_, std::max(row, end));
}

void CoverageRaster::AddEdge(double x0, double y0, double x1, double y1) {
  const double dy = y1 - y0, dx = x1 - x0;
  if (dy == 0 || overflow_) return;
  if (!std::isfinite(dy) || !std::isfinite(dx)) {
    overflow_ = true;
    return;
  }
  const bool whole = std::floor(y0) == y0;
  // Rows are clipped to the table: no crossing outside it is ever kept.
  const double top = 0, bottom = static_cast<double>(subRows_) - 1;
  if (dy > 0) {
    double h = whole ? y0 : std::floor(y0) + 1;
    if (whole && !contourStart_ && !(previousStart_ > y0)) h += 1;
    const double last = std::min(std::floor(y1), bottom);
    if (h < top) h = top;
    const double slope = dx / dy;
    double x = x0 + dx * (h - y0) / dy;
    if (h <= last) AddRun(x, slope, static_cast<int32_t>(h), static_cast<int32_t>(last) - static_cast<int32_t>(h) + 1, 1);
  } else {
    double h = std::floor(y0);
    if (whole && !contourStart_ && !(previousStart_ < y0)) h -= 1;
    const double last = std::max(std::ceil(y1), top);
    if (h > bottom) h = bottom;
    const double slope = dx / -dy;
    double x = x0 + dx * (h - y0) / dy;
    if (h >= last) AddRun(x, slope, static_cast<int32_t>(h), static_cast<int32_t>(h) - static_cast<int32_t>(last) + 1, -1);
  }
  previousStart_ = y0;
  contourStart_ = false;
}

int32_t CoverageRaster::CrossingCount(int32_t subRow) const {
  if (subRow < 0 || subRow >= subRows_ || rowStart_.size() < static_cast<size_t>(subRows_) + 1) return 0;
  return rowStart_[subRow + 1] - rowStart_[subRow];
}

void CoverageRaster::Finish() {
  rowStart_.assign(static_cast<size_t>(subRows_) + 1, 0);
  for (const Crossing& c : crossings_) ++rowStart_[c.row + 1];
  for (int32_t r = 0; r < subRows_; ++r) rowStart_[r + 1] += rowStart_[r];
  sorted_.resize(crossings_.size());
  next_.assign(rowStart_.begin(), rowStart_.end() - 1);
  for (const Crossing& c : crossings_) sorted_[next_[c.row]++] = c;
  spanStart_.assign(static_cast<size_t>(subRows_) + 1, 0);
  spans_.clear();
  for (int32_t r = 0; r < subRows_; ++r) {
    spanStart_[r] = static_cast<int32_t>(spans_.size());
    Crossing* first = sorted_.data() + rowStart_[r];
    Crossing* last = sorted_.data() + rowStart_[r + 1];
    if (first == last) continue;
    if (last - first <= 16) {
      for (Crossing* i = first + 1; i < last; ++i)
        for (Crossing* j = i; j > first && j[-1].x > j[0].x; --j) std::swap(j[-1], j[0]);
    } else {
      std::stable_sort(first, last, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    }
    const size_t rowFirstSpan = spans_.size();
    int32_t winding = 0, start = 0;
    for (Crossing* c = first; c < last; ++c) {
      const int32_t before = winding;
      winding += c->dir;
      const double cx = c->x < -1e9 ? -1e9 : c->x > 1e9 ? 1e9 : c->x;
      int32_t at = static_cast<int32_t>(cx);
      at -= at > cx;
      if (before == 0 && winding != 0) {
        start = at;
      } else if (before != 0 && winding == 0) {
        if (spans_.size() > rowFirstSpan && spans_.back().e == start) spans_.back().e = at;
        else spans_.push_back({start, at});
      }
    }
  }
  spanStart_[subRows_] = static_cast<int32_t>(spans_.size());
}

namespace {

// Writes one pixel row from the full-window difference counts and partial
// counts of columns lo .. hi (value[0] elsewhere) and clears what it read.
template <int32_t kStep>
void EmitRow(uint8_t* __restrict row, int32_t step, int32_t width, int32_t lo, int32_t hi, int32_t* __restrict full,
             int32_t* __restrict partial, const uint8_t* __restrict value) {
  const int32_t st = kStep > 0 ? kStep : step;
  const uint8_t empty = value[0];
  if (st == 1) {
    std::fill(row, row + lo, empty);
    std::fill(row + hi + 1, row + width, empty);
  } else {
    for (int32_t c = 0; c < lo; ++c) row[int64_t{c} * st] = empty;
    for (int32_t c = hi + 1; c < width; ++c) row[int64_t{c} * st] = empty;
  }
  int32_t run = 0;
  for (int32_t c = lo; c <= hi; ++c) {
    run += full[c];
    row[int64_t{c} * st] = value[run + partial[c]];
    full[c] = 0;
    partial[c] = 0;
  }
  full[hi + 1] = 0;
}

// Floor and ceiling of v / 10 for spans already clamped well inside int32.
inline int32_t FloorDiv10s(int32_t v) {
  const int32_t q = v / 10;
  return q - ((q * 10 > v) ? 1 : 0);
}
inline int32_t CeilDiv10s(int32_t v) {
  const int32_t q = v / 10;
  return q + ((q * 10 < v) ? 1 : 0);
}

}  // namespace

void CoverageRaster::Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows,
                            int32_t windowOffset, int32_t windowSize, const uint8_t* value) {
  if (width <= 0 || rows <= 0 || spanStart_.size() != static_cast<size_t>(subRows_) + 1) return;
  full_.assign(static_cast<size_t>(width) + 1, 0);
  partial_.assign(static_cast<size_t>(width), 0);
  int32_t* __restrict full = full_.data();
  int32_t* __restrict partial = partial_.data();
  const int32_t* spanStart = spanStart_.data();
  const Span* spans = spans_.data();
  const int32_t n = windowSize, off = windowOffset;
  // Spans are clamped to ±1e9; windows this wide cannot overflow int32 arithmetic.
  const bool narrow = n >= 0 && n <= 1000000 && off >= -1000000 && off <= 1000000;
  for (int32_t y = 0; y < rows; ++y) {
    const int64_t r0 = std::max<int64_t>(int64_t{10} * y + off, 0);
    const int64_t r1 = std::min<int64_t>(int64_t{10} * y + off + n, subRows_);
    int32_t minC = width, maxC = -1;
    for (int64_t r = r0; r < r1; ++r) {
      for (int32_t s = spanStart[r]; s < spanStart[r + 1]; ++s) {
        const int32_t a32 = spans[s].a, e32 = spans[s].e;
        int32_t lo, hi, f0, f1;
        if (narrow) {
          lo = std::max(CeilDiv10s(a32 - off - n + 1), 0);
          hi = std::min(FloorDiv10s(e32 - off), width - 1);
          if (lo > hi) continue;
          f0 = std::max(CeilDiv10s(a32 - off), lo);
          f1 = std::min(FloorDiv10s(e32 - off - n + 1), hi);
        } else {
          const int64_t a = a32, e = e32;
          lo = std::max(CeilDiv10(a - off - n + 1), 0);
          hi = std::min(FloorDiv10(e - off), width - 1);
          if (lo > hi) continue;
          f0 = std::max(CeilDiv10(a - off), lo);
          f1 = std::min(FloorDiv10(e - off - n + 1), hi);
        }
        minC = std::min(minC, lo);
        maxC = std::max(maxC, hi);
        const int64_t a = a32, e = e32;
        auto part = [&](int32_t c0, int32_t c1) {
          for (int32_t c = c0; c <= c1; ++c) {
            const int64_t w0 = int64_t{10} * c + off;
            partial[c] += static_cast<int32_t>(std::min(e, w0 + n - 1) - std::max(a, w0) + 1);
          }
        };
        if (f0 <= f1) {
          full[f0] += n;
          full[f1 + 1] -= n;
          part(lo, f0 - 1);
          part(f1 + 1, hi);
        } else {
          part(lo, hi);
        }
      }
    }
    uint8_t* row = out + stride * y;
    if (maxC < minC) {
      minC = 0;
      maxC = -1;
    }
    if (pixelStep == 1) EmitRow<1>(row, 1, width, minC, maxC, full, partial, value);
    else if (pixelStep == 4) EmitRow<4>(row, 4, width, minC, maxC, full, partial, value);
    else EmitRow<0>(row, pixelStep, width, minC, maxC, full, partial, value);
  }
}
