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

inline void CoverageRaster::AddCrossing(double x, int32_t row, int32_t dir) {
  if (row < 0 || row >= subRows_) return;
  if (crossings_.size() >= kRasterMaxCrossings) {
    overflow_ = true;
    return;
  }
  crossings_.push_back({x, row, dir});
  lowest_ = std::min(lowest_, row);
  highest_ = std::max(highest_, row);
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
    for (; h <= last && !overflow_; h += 1, x += slope) AddCrossing(x, static_cast<int32_t>(h), 1);
  } else {
    double h = std::floor(y0);
    if (whole && !contourStart_ && !(previousStart_ < y0)) h -= 1;
    const double last = std::max(std::ceil(y1), top);
    if (h > bottom) h = bottom;
    const double slope = dx / -dy;
    double x = x0 + dx * (h - y0) / dy;
    for (; h >= last && !overflow_; h -= 1, x += slope) AddCrossing(x, static_cast<int32_t>(h), -1);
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
  {
    std::vector<int32_t> next(rowStart_.begin(), rowStart_.end() - 1);
    for (const Crossing& c : crossings_) sorted_[next[c.row]++] = c;
  }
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

void CoverageRaster::Render(uint8_t* out, int32_t pixelStep, int64_t stride, int32_t width, int32_t rows,
                            int32_t windowOffset, int32_t windowSize, const uint8_t* value) {
  if (width <= 0 || rows <= 0 || spanStart_.size() != static_cast<size_t>(subRows_) + 1) return;
  full_.assign(static_cast<size_t>(width) + 1, 0);
  partial_.assign(static_cast<size_t>(width), 0);
  const int32_t n = windowSize, off = windowOffset;
  for (int32_t y = 0; y < rows; ++y) {
    const int64_t r0 = std::max<int64_t>(int64_t{10} * y + off, 0);
    const int64_t r1 = std::min<int64_t>(int64_t{10} * y + off + n, subRows_);
    bool any = false;
    for (int64_t r = r0; r < r1; ++r) {
      for (int32_t s = spanStart_[r]; s < spanStart_[r + 1]; ++s) {
        const int64_t a = spans_[s].a, e = spans_[s].e;
        int32_t lo = std::max(CeilDiv10(a - off - n + 1), 0), hi = std::min(FloorDiv10(e - off), width - 1);
        if (lo > hi) continue;
        any = true;
        int32_t f0 = std::max(CeilDiv10(a - off), lo), f1 = std::min(FloorDiv10(e - off - n + 1), hi);
        auto part = [&](int32_t c0, int32_t c1) {
          for (int32_t c = c0; c <= c1; ++c) {
            const int64_t w0 = int64_t{10} * c + off;
            partial_[c] += static_cast<int32_t>(std::min(e, w0 + n - 1) - std::max(a, w0) + 1);
          }
        };
        if (f0 <= f1) {
          full_[f0] += n;
          full_[f1 + 1] -= n;
          part(lo, f0 - 1);
          part(f1 + 1, hi);
        } else {
          part(lo, hi);
        }
      }
    }
    uint8_t* row = out + stride * y;
    if (!any) {
      for (int32_t c = 0; c < width; ++c) row[int64_t{c} * pixelStep] = value[0];
      continue;
    }
    int32_t run = 0;
    for (int32_t c = 0; c < width; ++c) {
      run += full_[c];
      row[int64_t{c} * pixelStep] = value[run + partial_[c]];
      full_[c] = 0;
      partial_[c] = 0;
    }
    full_[width] = 0;
  }
}
