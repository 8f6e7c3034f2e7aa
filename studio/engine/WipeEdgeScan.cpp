/*
 * Tests the levels of a pixel row against one range and answers with a count or a position.
 * EdgeLevelRange turns 256 flags into the lo and hi that the scans take. Each vector scan works in
 * blocks of 16 levels while a whole block can be loaded, then leaves the rest of the row, or a row
 * of another step, to its scalar twin.
 */
#include "studio/engine/WipeEdgeScan.h"

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PLV_EDGE_SSE2 1
#endif

namespace {

// One unsigned comparison covers both ends, because a level below lo wraps to a large difference.
// With lo 100 and hi 110, level 99 gives 255, above the span of 10. It needs lo <= hi.
inline bool InRange(uint8_t v, uint8_t lo, uint8_t hi) {
  return static_cast<uint8_t>(v - lo) <= static_cast<uint8_t>(hi - lo);
}

#if PLV_EDGE_SSE2
// 0xFF in every byte of 16 levels that lies in the range.
inline __m128i InRange16(__m128i v, __m128i lo, __m128i span) {
  const __m128i d = _mm_sub_epi8(v, lo);
  // SSE2 has no unsigned less-or-equal for bytes; the minimum equals d exactly where d <= span.
  return _mm_cmpeq_epi8(_mm_min_epu8(d, span), d);
}

// 16 levels from x on: packed bytes (step 1), or the first byte of each
// 4-byte pixel (step 4; the loads reach 3 bytes past pixel x + 15's level).
inline __m128i Levels16(const uint8_t* row, uint32_t x, uint32_t step) {
  if (step == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
  const uint8_t* p = row + static_cast<size_t>(x) * 4;
  const __m128i low = _mm_set1_epi32(0xFF);
  auto four = [&](int k) { return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), low); };
  return _mm_packus_epi16(_mm_packs_epi32(four(0), four(1)), _mm_packs_epi32(four(2), four(3)));
}

// Whether 16 levels from x on can be loaded: every byte read lies within
// the levels of the row's pixels.
inline bool Fits16(uint32_t x, uint32_t width, uint32_t step) { return x + (step == 1 ? 16 : 17) <= width; }
#endif

}  // namespace

bool EdgeLevelRange(const uint8_t flags[256], uint8_t* lo, uint8_t* hi) {
  int first = -1, last = -1;
  for (int g = 0; g < 256; ++g) {
    if (!flags[g]) continue;
    if (first < 0) first = g;
    // A set flag after a gap means more than one range; lo and hi then stay unwritten.
    if (last >= 0 && last != g - 1) return false;
    last = g;
  }
  if (first < 0) return false;
  *lo = static_cast<uint8_t>(first);
  *hi = static_cast<uint8_t>(last);
  return true;
}

uint32_t CountLevelsInRangeScalar(const uint8_t* row, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi) {
  uint32_t n = 0;
  for (uint32_t x = 0; x < width; ++x) n += InRange(row[static_cast<size_t>(x) * step], lo, hi);
  return n;
}

uint32_t CountLevelsInRange(const uint8_t* row, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi) {
  uint32_t x = 0, n = 0;
#if PLV_EDGE_SSE2
  if (step == 1 || step == 4) {
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo)), span = _mm_set1_epi8(static_cast<char>(hi - lo));
    const __m128i zero = _mm_setzero_si128();
    while (Fits16(x, width, step)) {
      // Up to 255 blocks counted in bytes, then summed.
      __m128i counts = zero;
      // Each hit is 0xFF, so subtracting it adds one to its byte; a 256th block could wrap a byte
      // to 0.
      for (uint32_t k = 0; k < 255 && Fits16(x, width, step); ++k, x += 16)
        counts = _mm_sub_epi8(counts, InRange16(Levels16(row, x, step), vlo, span));
      const __m128i sums = _mm_sad_epu8(counts, zero);
      n += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
  }
#endif
  return n + CountLevelsInRangeScalar(row + static_cast<size_t>(x) * step, width - x, step, lo, hi);
}

uint32_t NextLevelInRangeScalar(const uint8_t* row, uint32_t from, uint32_t width, uint32_t step, uint8_t lo,
                                uint8_t hi) {
  for (uint32_t x = from; x < width; ++x)
    if (InRange(row[static_cast<size_t>(x) * step], lo, hi)) return x;
  return width;
}

uint32_t NextLevelInRange(const uint8_t* row, uint32_t from, uint32_t width, uint32_t step, uint8_t lo, uint8_t hi) {
  uint32_t x = from;
#if PLV_EDGE_SSE2
  if (step == 1 || step == 4) {
    const __m128i vlo = _mm_set1_epi8(static_cast<char>(lo)), span = _mm_set1_epi8(static_cast<char>(hi - lo));
    for (; Fits16(x, width, step); x += 16) {
      const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(InRange16(Levels16(row, x, step), vlo, span)));
      // Bit i stands for pixel x + i, so the lowest set bit is the first hit.
      if (bits) return x + static_cast<uint32_t>(std::countr_zero(bits));
    }
  }
#endif
  return NextLevelInRangeScalar(row, x, width, step, lo, hi);
}
