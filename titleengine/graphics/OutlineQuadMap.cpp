/*
 * Maps outline points in place through a square-to-quad record and tells whether the results
 * stayed finite. Records with perspective terms take the scalar loop. The others can run through
 * an SSE2 loop that computes x and y of one point together and hands a point with a non-finite u
 * or v back to MapPoint. Both paths narrow to float at the same two stages, after the division and
 * after the mapping.
 */
#include "titleengine/graphics/OutlineQuadMap.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// With no perspective terms the divisor is exactly 1 for finite points.
bool Affine(const SquareToQuadRecord& record) { return record.m[2] == 0 && record.m[5] == 0; }

bool MapPoint(OutlinePoint* p, double fx, double fy, double sw, double sh, const SquareToQuadRecord& record,
              bool affine) {
  const double* m = record.m;
  const float u = static_cast<float>((p->x - fx) * 0.1 / sw), v = static_cast<float>((p->y - fy) * 0.1 / sh);
  float x = 0, y = 0;
  // The shortcut needs finite inputs: a zero perspective term times infinity is NaN, so the
  // divisor would no longer be 1.
  if (affine && std::isfinite(u) && std::isfinite(v)) {
    x = static_cast<float>(m[0] * u + m[3] * v + m[6]);
    y = static_cast<float>(m[1] * u + m[4] * v + m[7]);
  } else {
    Warp_MapSquarePointF(u, v, &record, &x, &y);
  }
  p->x = static_cast<double>(x) * 10;
  p->y = static_cast<double>(y) * 10;
  return std::isfinite(p->x) && std::isfinite(p->y);
}

}  // namespace

bool Outline_MapToQuadScalar(OutlinePoint* points, size_t n, double fx, double fy, double sw, double sh,
                             const SquareToQuadRecord& record) {
  const bool affine = Affine(record);
  bool finite = true;
  // MapPoint stands left of the && so that later points are still mapped after one has failed.
  for (size_t i = 0; i < n; ++i) finite = MapPoint(&points[i], fx, fy, sw, sh, record, affine) && finite;
  return finite;
}

bool Outline_MapToQuad(OutlinePoint* points, size_t n, double fx, double fy, double sw, double sh,
                       const SquareToQuadRecord& record) {
#if defined(__SSE2__)
  if (!Affine(record)) return Outline_MapToQuadScalar(points, n, fx, fy, sw, sh, record);
  static_assert(offsetof(OutlinePoint, y) == offsetof(OutlinePoint, x) + sizeof(double));
  const double* m = record.m;
  // _mm_set_pd takes the high lane first, so x sits in the low lane, matching the load from
  // &points[i].x.
  const __m128d f = _mm_set_pd(fy, fx), s = _mm_set_pd(sh, sw), tenth = _mm_set1_pd(0.1), ten = _mm_set1_pd(10);
  const __m128d mu = _mm_set_pd(m[1], m[0]), mv = _mm_set_pd(m[4], m[3]), mc = _mm_set_pd(m[7], m[6]);
  const __m128 zero = _mm_setzero_ps();
  __m128d bad = _mm_setzero_pd();  // NaN in a lane once a result was not finite
  bool finite = true;
  for (size_t i = 0; i < n; ++i) {
    const __m128d d = _mm_div_pd(_mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(&points[i].x), f), tenth), s);
    const __m128 uv = _mm_cvtpd_ps(d);
    // u and v in the low two lanes; x − x is 0 only where x is finite.
    if ((_mm_movemask_ps(_mm_cmpneq_ps(_mm_sub_ps(uv, uv), zero)) & 3) != 0) {
      finite = MapPoint(&points[i], fx, fy, sw, sh, record, true) && finite;
      continue;
    }
    const __m128d w = _mm_cvtps_pd(uv);
    const __m128d u = _mm_unpacklo_pd(w, w), v = _mm_unpackhi_pd(w, w);
    const __m128d xy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(mu, u), _mm_mul_pd(mv, v)), mc);
    const __m128d out = _mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(xy)), ten);
    _mm_storeu_pd(&points[i].x, out);
    // out − out is 0 for a finite value and NaN otherwise, and NaN survives further additions, so
    // one test after the loop covers the points mapped here.
    bad = _mm_add_pd(bad, _mm_sub_pd(out, out));
  }
  return finite && _mm_movemask_pd(_mm_cmpunord_pd(bad, bad)) == 0;
#else
  return Outline_MapToQuadScalar(points, n, fx, fy, sw, sh, record);
#endif
}
