/*
 * Turns one row of cover and area cells into table values by a running sum, zeroing the row's own
 * cells on the way so they can be filled again. The entry points choose a template instance with a
 * constant step for 1 and 4, and instance 0 for a step known only at run time. The SSE2 path
 * handles four pixels at a time, skips over stretches without cells, and hands its sum to the
 * scalar tail for the last pixels. The optional kept cells are added in but stay as they are.
 */
#include "titleengine/graphics/CoverageAccumulate.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The table must hold maxIndex + 1 entries; sums outside it take the first or last one.
inline uint8_t Lookup(const uint8_t* value, int32_t index, int32_t maxIndex) {
  return value[std::clamp(index, 0, maxIndex)];
}

// The pixels from c to hi, after `sum` covers have entered.
template <int32_t kStep>
void AccumulateTail(const CoverageCells& cells, int32_t c, int32_t hi, int32_t sum, int32_t mul, int32_t maxIndex,
                    const uint8_t* value, uint8_t* row, int32_t step) {
  const int32_t st = kStep > 0 ? kStep : step;
  for (; c <= hi; ++c) {
    // Both cells are read before they are cleared.
    int32_t cover = cells.cover[c], area = cells.area[c];
    cells.cover[c] = 0;
    cells.area[c] = 0;
    if (cells.keepCover) {
      cover += cells.keepCover[c];
      area += cells.keepArea[c];
    }
    // A cover counts from its own pixel onwards, an area for that pixel alone. With mul 10 and
    // maxIndex 100, cover 10 and area −30 read entry 70, and a following pixel with empty cells
    // reads entry 100.
    sum += cover;
    row[int64_t{c} * st] = Lookup(value, mul * sum + area, maxIndex);
  }
}

template <int32_t kStep>
void AccumulateScalar(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                      const uint8_t* value, uint8_t* row, int32_t step) {
  AccumulateTail<kStep>(cells, lo, hi, 0, mul, maxIndex, value, row, step);
}

#if defined(__SSE2__)
// True when cells c .. c + 3 of every row are 0.
inline bool Empty(const CoverageCells& cells, int32_t c) {
  // The values are joined by OR and not added, since a cover of 1 and a kept cover of −1 would add
  // up to 0 and pass for empty.
  __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.cover + c)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.area + c)));
  if (cells.keepCover) {
    any = _mm_or_si128(any, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.keepCover + c)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.keepArea + c))));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
}

template <int32_t kStep>
void AccumulateSse2(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                    const uint8_t* value, uint8_t* row, int32_t step) {
  const int32_t st = kStep > 0 ? kStep : step;
  const __m128i zero = _mm_setzero_si128();
  const __m128i vmul = _mm_set1_epi32(mul);
  // The comparison below works on signed 16-bit lanes, so the limit has to fit one.
  const __m128i vmax = _mm_set1_epi16(static_cast<int16_t>(std::min(maxIndex, 32767)));
  __m128i run = zero;  // covers entered so far, in every lane
  uint8_t level = Lookup(value, 0, maxIndex);  // the value of a pixel no edge reaches
  int32_t c = lo;
  for (; c + 3 <= hi; c += 4) {
    __m128i cover = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.cover + c));
    __m128i area = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.area + c));
    // Taken from the raw cells before the kept ones are added: cells that cancel out must still be
    // cleared.
    __m128i any = _mm_or_si128(cover, area);
    if (cells.keepCover) {
      const __m128i keepCover = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.keepCover + c));
      const __m128i keepArea = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.keepArea + c));
      any = _mm_or_si128(any, _mm_or_si128(keepCover, keepArea));
      cover = _mm_add_epi32(cover, keepCover);
      area = _mm_add_epi32(area, keepArea);
    }
    uint8_t v[4];
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xFFFF) {
      // No edge in these four pixels (and nothing to clear): one value for
      // all of them and the blocks of four after them that no edge reaches.
      int32_t e = c + 4;
      while (e + 3 <= hi && Empty(cells, e)) e += 4;
      // Long stretches of adjacent pixels go to memset, shorter or spaced ones to the loop, which
      // moves c itself.
      if (st == 1 && e - c > 16) {
        std::memset(row + c, level, static_cast<size_t>(e - c));
      } else {
        for (uint8_t* p = row + int64_t{c} * st; c < e; c += 4, p += 4 * st)
          p[0] = p[st] = p[2 * st] = p[3 * st] = level;
      }
      // Set for both branches so that the loop's own step of 4 lands on e, the first block not yet
      // written.
      c = e - 4;
      continue;
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.cover + c), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.area + c), zero);
      // Two shifted additions make a running sum inside the vector: covers 1, 2, 3, 4 become 1, 3,
      // 5, 7 and then 1, 3, 6, 10. Adding run brings in everything to the left.
      cover = _mm_add_epi32(cover, _mm_slli_si128(cover, 4));
      cover = _mm_add_epi32(cover, _mm_slli_si128(cover, 8));
      cover = _mm_add_epi32(cover, run);
      // The last lane holds the sum up to this block's end and is copied to all lanes for the next
      // block.
      run = _mm_shuffle_epi32(cover, 0xFF);
      // Covers stay within 0 .. 18 sub-rows: the 16-bit product is exact.
      const __m128i index = _mm_add_epi32(_mm_madd_epi16(cover, vmul), area);
      // Packing saturates instead of wrapping, so an index out of range still clamps to the
      // correct end.
      __m128i packed = _mm_packs_epi32(index, index);
      packed = _mm_min_epi16(_mm_max_epi16(packed, zero), vmax);
      v[0] = value[_mm_extract_epi16(packed, 0)];
      v[1] = value[_mm_extract_epi16(packed, 1)];
      v[2] = value[_mm_extract_epi16(packed, 2)];
      v[3] = value[_mm_extract_epi16(packed, 3)];
      // Must follow each block with cells, because a later empty stretch is filled with this value
      // without a new lookup.
      level = Lookup(value, mul * _mm_cvtsi128_si32(run), maxIndex);
    }
    if (st == 1) {
      std::memcpy(row + c, v, 4);
    } else {
      uint8_t* p = row + int64_t{c} * st;
      p[0] = v[0];
      p[st] = v[1];
      p[2 * st] = v[2];
      p[3 * st] = v[3];
    }
  }
  // At most three pixels remain; any lane of run would do, as all four are equal.
  AccumulateTail<kStep>(cells, c, hi, _mm_cvtsi128_si32(run), mul, maxIndex, value, row, step);
}
#endif

}  // namespace

// Gives the same pixels as the SSE2 path and is built on every target, where it also serves as the
// fallback.
void Coverage_AccumulateRowScalar(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                                  const uint8_t* value, uint8_t* row, int32_t step) {
  if (step == 1) AccumulateScalar<1>(cells, lo, hi, mul, maxIndex, value, row, step);
  else if (step == 4) AccumulateScalar<4>(cells, lo, hi, mul, maxIndex, value, row, step);
  else AccumulateScalar<0>(cells, lo, hi, mul, maxIndex, value, row, step);
}

void Coverage_AccumulateRow(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                            const uint8_t* value, uint8_t* row, int32_t step) {
#if defined(__SSE2__)
  if (step == 1) AccumulateSse2<1>(cells, lo, hi, mul, maxIndex, value, row, step);
  else if (step == 4) AccumulateSse2<4>(cells, lo, hi, mul, maxIndex, value, row, step);
  else AccumulateSse2<0>(cells, lo, hi, mul, maxIndex, value, row, step);
#else
  Coverage_AccumulateRowScalar(cells, lo, hi, mul, maxIndex, value, row, step);
#endif
}
