#include "titleengine/graphics/CoverageColumns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void Coverage_ColumnsScalar(const double* at, int32_t step, int32_t count, int32_t* out) {
  for (int32_t k = 0; k < count; ++k) out[k] = Coverage_Column(at[int64_t{k} * step]);
}

void Coverage_Columns(const double* at, int32_t step, int32_t count, int32_t* out) {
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
