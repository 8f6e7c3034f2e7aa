/*
 * Provides the scalar column conversion and the check that neighbouring runs never cross. The
 * check compares each run with the one before it and collects violations without leaving early;
 * the SSE2 form falls back to the scalar one when its whole-vector reads would not fit.
 */
#include "titleengine/graphics/CoverageColumns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void Coverage_ColumnsScalar(const double* at, int32_t step, int32_t count, int32_t* out) {
  for (int32_t k = 0; k < count; ++k) out[k] = Coverage_Column(at[int64_t{k} * step]);
}

bool Coverage_ColumnsOrderedScalar(const int32_t* columns, int32_t stride, int32_t n, int32_t rows) {
  int32_t passes = 0;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t* a = columns + int64_t{i - 1} * stride;
    const int32_t* b = a + stride;
    // Equal columns count as ordered.
    for (int32_t k = 0; k < rows; ++k) passes |= b[k] < a[k];
  }
  return passes == 0;
}

bool Coverage_ColumnsOrdered(const int32_t* columns, int32_t stride, int32_t n, int32_t rows) {
#if defined(__SSE2__)
  // Vectors read past rows up to a multiple of 4, so the stride must cover that: 6 rows need a
  // stride of at least 8.
  if (rows > 16 || stride < ((rows + 3) & ~3)) return Coverage_ColumnsOrderedScalar(columns, stride, n, rows);
  // Four columns a compare; the lanes past `rows` are masked off.
  const int32_t vectors = (rows + 3) / 4;
  const int32_t tail = rows - 4 * (vectors - 1);  // 1 .. 4 lanes in the last
  // Each lane gives four mask bits, so 6 rows keep two lanes of the second vector, mask 0xFF.
  const int tailMask = (1 << (4 * tail)) - 1;
  int passes = 0;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t* a = columns + int64_t{i - 1} * stride;
    const int32_t* b = a + stride;
    for (int32_t v = 0; v < vectors; ++v) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * v));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * v));
      const int m = _mm_movemask_epi8(_mm_cmplt_epi32(vb, va));
      passes |= v + 1 < vectors ? m : m & tailMask;
    }
  }
  return passes == 0;
#else
  return Coverage_ColumnsOrderedScalar(columns, stride, n, rows);
#endif
}
