// CoverageColumns: the sub-columns of a run of crossings, floor(x) with x
// held to ±1e9 (NaN as −1e9), read from consecutive sub-rows of one chain stored forwards
// (step 1) or backwards (step −1), and the order check of the runs of
// several chains. SSE2 kernels with scalar twins.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// out[k] = floor(clamp(at[k × step], −1e9, 1e9)) for k below count.
inline void Coverage_Columns(const double* at, int32_t step, int32_t count, int32_t* out);
void Coverage_ColumnsScalar(const double* at, int32_t step, int32_t count, int32_t* out);

// True when the runs of n chains, `stride` columns apart, keep their order
// on each of their first `rows` columns: run i − 1 never right of run i.
bool Coverage_ColumnsOrdered(const int32_t* columns, int32_t stride, int32_t n, int32_t rows);
bool Coverage_ColumnsOrderedScalar(const int32_t* columns, int32_t stride, int32_t n, int32_t rows);

// One sub-column, as the kernels compute it.
[[gnu::always_inline]] inline int32_t Coverage_Column(double x) {
  const double m = 1e9 < x ? 1e9 : x;  // NaN stays and becomes −1e9 below
  const double cx = -1e9 < m ? m : -1e9;
  const int32_t at = static_cast<int32_t>(cx);
  return at - (at > cx);
}

inline void Coverage_Columns(const double* at, int32_t step, int32_t count, int32_t* out) {
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(-1e9), hi = _mm_set1_pd(1e9);
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    // Lanes k and k + 1.
    __m128d x = step > 0 ? _mm_loadu_pd(at + k) : _mm_shuffle_pd(_mm_loadu_pd(at - k - 1), _mm_loadu_pd(at - k - 1), 1);
    x = _mm_min_pd(_mm_max_pd(x, lo), hi);  // NaN takes lo
    const __m128i t = _mm_cvttpd_epi32(x);
    // All ones in the lanes where truncation went up.
    const __m128i up = _mm_castpd_si128(_mm_cmplt_pd(x, _mm_cvtepi32_pd(t)));
    const __m128i f = _mm_add_epi32(t, _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), f);
  }
  for (; k < count; ++k) out[k] = Coverage_Column(at[int64_t{k} * step]);
#else
  Coverage_ColumnsScalar(at, step, count, out);
#endif
}
