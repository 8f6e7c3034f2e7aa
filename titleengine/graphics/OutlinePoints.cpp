/*
 * Turns glyph outline records into a flat list of points and keeps their bounds up to date.
 * AddNative walks the buffer, sends line points to AddPoint and spline pieces to Flatten, and both
 * flip y and apply the slant while storing. The slant factor must therefore be set before points
 * are added. The free functions work on points already stored; their SSE2 forms must choose the
 * same bounds as the scalar ones.
 */
#include "titleengine/graphics/OutlinePoints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/fonts/GlyphOutline.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The start values count as part of the bounds, since points only widen them: starting at 0 and 0
// keeps 0 inside. The slant factor and the references survive.
void OutlinePoints::Clear(double minStart, double maxStart) {
  points.clear();
  overflow = false;
  minX = minY = minStart;
  maxX = maxY = maxStart;
}

// Samples the curve from a to c with control point b as a + t(2b - 2a) + t²(a + c - 2b). The first
// sample repeats a, which the caller has already stored.
void OutlinePoints::Flatten(double ax, double ay, double bx, double by, double cx, double cy, bool summedT) {
  const double dx = cx - ax, dy = cy - ay;
  const double length = std::sqrt(dx * dx + dy * dy) / 4;
  // A chord of 40 gives 10 points with t in steps of 1/9. The minimum of 2 keeps n - 1 from being
  // zero.
  const double k = length > 2 ? std::floor(length) : 2;
  // Catches an infinite or huge length before the cast to an integer.
  if (!(k < 1e9)) {
    overflow = true;
    return;
  }
  const int64_t n = static_cast<int64_t>(k);
  const double step = 1.0 / static_cast<double>(n - 1);
  const double bx2 = 2 * bx - 2 * ax, cx2 = cx + ax - 2 * bx, by2 = 2 * by - 2 * ay, cy2 = cy + ay - 2 * by;
  // The fast path below writes without checking the limit, so a curve that would cross it goes
  // through AddPoint, which stores what fits and sets overflow.
  if (points.size() + static_cast<size_t>(n) > kOutlineMaxPoints) {
    // Up to the limit point by point.
    double t = 0;
    for (int64_t j = 0; j < n && !overflow; ++j) {
      // Adding step repeatedly rounds differently from multiplying, so the last summed t may miss
      // 1 slightly.
      if (!summedT) t = static_cast<double>(j) * step;
      AddPoint(ax + t * bx2 + t * t * cx2, ay + t * by2 + t * t * cy2, false);
      if (summedT) t += step;
    }
    return;
  }
  const size_t first = points.size();
  // The new elements hold no values yet, so each of the n has to be written below.
  points.resize(first + static_cast<size_t>(n));
  OutlinePoint* out = points.data() + first;
  const double slant = slant_;
  double t = 0;
#if defined(__SSE2__)
  // With a slant, x depends on y and the two lanes could no longer be computed independently.
  if (slant == 0) {
    // x and y side by side: the same sums in the same order, and minpd /
    // maxpd pick as the bound tests below do.
    const __m128d a = _mm_set_pd(ay, ax), b = _mm_set_pd(by2, bx2), c = _mm_set_pd(cy2, cx2);
    // XOR with -0.0 flips the sign bit, here in the y lane only.
    const __m128d flipY = _mm_set_pd(-0.0, 0.0);
    __m128d lo = _mm_set_pd(minY, minX), hi = _mm_set_pd(maxY, maxX);
    auto point = [&](int64_t j, double t) {
      const __m128d vt = _mm_set1_pd(t);
      const __m128d v = _mm_add_pd(_mm_add_pd(a, _mm_mul_pd(vt, b)), _mm_mul_pd(_mm_mul_pd(vt, vt), c));
      const __m128d p = _mm_xor_pd(v, flipY);
      _mm_storeu_pd(&out[j].x, p);
      out[j].start = 0;
      // The bound is the second operand because minpd returns that one for equal or NaN values.
      lo = _mm_min_pd(p, lo);
      hi = _mm_max_pd(p, hi);
    };
    // One loop for each way of stepping t.
    if (summedT) {
      for (int64_t j = 0; j < n; ++j, t += step) point(j, t);
    } else {
      for (int64_t j = 0; j < n; ++j) point(j, static_cast<double>(j) * step);
    }
    minX = _mm_cvtsd_f64(lo);
    minY = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
    maxX = _mm_cvtsd_f64(hi);
    maxY = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
    return;
  }
#endif
  double x0 = minX, x1 = maxX, y0 = minY, y1 = maxY;
  for (int64_t j = 0; j < n; ++j) {
    if (!summedT) t = static_cast<double>(j) * step;
    const double py = -(ay + t * by2 + t * t * cy2);
    const double x = ax + t * bx2 + t * t * cx2;
    // Uses the flipped y, as AddPoint does: a slant of 0.2 moves a point 10 above the baseline by
    // -2.
    const double px = slant != 0 ? x + py * slant : x;
    out[j] = {px, py, 0};
    x0 = px < x0 ? px : x0;
    x1 = px > x1 ? px : x1;
    y0 = py < y0 ? py : y0;
    y1 = py > y1 ? py : y1;
    if (summedT) t += step;
  }
  minX = x0, maxX = x1, minY = y0, maxY = y1;
}

void OutlinePoints::AddNative(const uint8_t* data, size_t size, double scaleX, double scaleY, bool summedT) {
  auto point = [&](size_t at, double* x, double* y) {
    POINTFX p;
    std::memcpy(&p, data + at, sizeof p);
    *x = FixedToDouble(p.x) * scaleX;
    *y = FixedToDouble(p.y) * scaleY;
  };
  size_t at = 0;
  while (!overflow && size - at >= sizeof(TTPOLYGONHEADER)) {
    DWORD cb = 0;
    std::memcpy(&cb, data + at, sizeof cb);
    // A length shorter than the header could leave the walk standing still, and a longer one than
    // the rest would run past the buffer.
    if (cb < sizeof(TTPOLYGONHEADER) || cb > size - at) break;
    double sx = 0, sy = 0;
    // The start point follows two 4-byte fields, the length and the type.
    point(at + 8, &sx, &sy);
    AddPoint(sx, sy, true);
    double cx = sx, cy = sy;
    size_t p = at + sizeof(TTPOLYGONHEADER);
    const size_t end = at + cb;
    while (!overflow && end - p >= 4) {
      WORD head[2];
      std::memcpy(head, data + p, sizeof head);
      const size_t n = head[1];
      // Ends this contour only; it is still closed, and the walk goes on at the next header.
      if (8 * n > end - p - 4) break;
      const size_t first = p + 4;
      if (head[0] == TT_PRIM_LINE) {
        for (size_t i = 0; i < n; ++i) {
          point(first + 8 * i, &cx, &cy);
          AddPoint(cx, cy, false);
        }
      } else if (head[0] == TT_PRIM_QSPLINE) {
        for (size_t i = 0; n >= 2 && i + 1 < n; ++i) {
          double bx, by, ex, ey;
          point(first + 8 * i, &bx, &by);
          point(first + 8 * (i + 1), &ex, &ey);
          // Between two control points the curve passes through their midpoint. Three points p0,
          // p1, p2 make two pieces: one ending at (p0 + p1) / 2, the other at p2.
          if (i + 2 < n) {
            ex = (bx + ex) / 2;
            ey = (by + ey) / 2;
          }
          Flatten(cx, cy, bx, by, ex, ey, summedT);
          cx = ex;
          cy = ey;
        }
      }
      p = first + 8 * n;
    }
    // Exact comparison works because equal fixed-point coordinates convert to equal doubles.
    if (cx != sx || cy != sy) AddPoint(sx, sy, false);
    at += cb;
  }
}

// These are copies of the present bounds; moving points later does not update them.
void OutlinePoints::AppendReferences() {
  refs[0] = {minX, 0, 0};
  refs[1] = {(minX + maxX) / 2, 0, 0};
  refs[2] = {maxX, 0, 0};
}

// Needed when points have been changed in place, because the bounds otherwise never shrink.
void OutlinePoints::RecomputeBounds(double minStart, double maxStart) {
  minX = minY = minStart;
  maxX = maxY = maxStart;
  Outline_WidenBounds(points.data(), points.size(), &minX, &maxX, &minY, &maxY);
}

void Outline_WidenBoundsScalar(const OutlinePoint* points, size_t n, double* minX, double* maxX, double* minY,
                               double* maxY) {
  double x0 = *minX, x1 = *maxX, y0 = *minY, y1 = *maxY;
  for (size_t i = 0; i < n; ++i) {
    const OutlinePoint& p = points[i];
    x0 = p.x < x0 ? p.x : x0;
    x1 = p.x > x1 ? p.x : x1;
    y0 = p.y < y0 ? p.y : y0;
    y1 = p.y > y1 ? p.y : y1;
  }
  *minX = x0, *maxX = x1, *minY = y0, *maxY = y1;
}

void Outline_WidenBounds(const OutlinePoint* points, size_t n, double* minX, double* maxX, double* minY,
                         double* maxY) {
#if defined(__SSE2__)
  // minpd / maxpd pick as the tests of the scalar twin do (a NaN point
  // keeps the bound).
  __m128d lo = _mm_set_pd(*minY, *minX), hi = _mm_set_pd(*maxY, *maxX);
  for (size_t i = 0; i < n; ++i) {
    const __m128d p = _mm_loadu_pd(&points[i].x);
    lo = _mm_min_pd(p, lo);
    hi = _mm_max_pd(p, hi);
  }
  *minX = _mm_cvtsd_f64(lo);
  *minY = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
  *maxX = _mm_cvtsd_f64(hi);
  *maxY = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
#else
  Outline_WidenBoundsScalar(points, n, minX, maxX, minY, maxY);
#endif
}

// The old bounds are kept and widened: points moved from 0 to 5 leave a minX of 0 unless the
// caller resets it first.
void Outline_MovePointsScalar(OutlinePoint* points, int32_t n, double dx, double dy, double* minX, double* maxX,
                              double* minY, double* maxY) {
  for (int32_t i = 0; i < n; ++i) {
    points[i].x += dx;
    points[i].y += dy;
    *minX = std::min(*minX, points[i].x);
    *maxX = std::max(*maxX, points[i].x);
    *minY = std::min(*minY, points[i].y);
    *maxY = std::max(*maxY, points[i].y);
  }
}

void Outline_MovePoints(OutlinePoint* points, int32_t n, double dx, double dy, double* minX, double* maxX,
                        double* minY, double* maxY) {
#if defined(__SSE2__)
  // Each load and store handles x and y as one pair, so y must directly follow x; start lies
  // outside the pair and stays untouched.
  static_assert(offsetof(OutlinePoint, y) == offsetof(OutlinePoint, x) + sizeof(double));
  // minpd / maxpd pick as std::min / std::max with the bound first do.
  const __m128d d = _mm_set_pd(dy, dx);
  __m128d lo = _mm_set_pd(*minY, *minX), hi = _mm_set_pd(*maxY, *maxX);
  for (int32_t i = 0; i < n; ++i) {
    const __m128d p = _mm_add_pd(_mm_loadu_pd(&points[i].x), d);
    _mm_storeu_pd(&points[i].x, p);
    lo = _mm_min_pd(p, lo);
    hi = _mm_max_pd(p, hi);
  }
  *minX = _mm_cvtsd_f64(lo);
  *minY = _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
  *maxX = _mm_cvtsd_f64(hi);
  *maxY = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
#else
  Outline_MovePointsScalar(points, n, dx, dy, minX, maxX, minY, maxY);
#endif
}
