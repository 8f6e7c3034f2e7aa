/*
 * Scans a block for the first line end, sixteen bytes at a time where SSE2 is available, with the
 * scalar loop taking the remainder.
 */
#include "studio/core/LineEnd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lineend {

namespace {

bool IsEnd(char c) { return c == '\n' || c == '\r' || c == 0; }

}  // namespace

int32_t FindScalar(const char* data, int32_t n) {
  int32_t i = 0;
  while (i < n && !IsEnd(data[i])) ++i;
  return i;
}

int32_t Find(const char* data, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  // Whole blocks inside n are loaded, so nothing past data + n is read.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, zero));
    const int mask = _mm_movemask_epi8(hit);
    // Bit k stands for byte i + k, so mask 0x24 gives i + 2.
    if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  return i + FindScalar(data + i, n - i);
}

}  // namespace lineend
