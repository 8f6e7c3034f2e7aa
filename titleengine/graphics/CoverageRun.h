// CoverageRun: the cover and area terms that span ends add to a row of
// pixel cells. An end at sub-column p enters (sign 1) or leaves (−1) the
// covered sub-columns; pixel windows are the pixel's own 10 sub-columns or
// the 18 from 10 before them. Coverage_AddTerms adds one end; Coverage_AddRun
// adds the ends one chain makes over a run of sub-rows, their cells and
// offsets worked out four at a time (SSE2 kernel with a scalar twin).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Sub-rows a run of chains takes at once (a pixel row's ten at most).
constexpr int32_t kCoverageRunRows = 16;

// Sub-column p (held to the row, 0 .. right, or −10 .. right for the wide
// window) enters or leaves; returns the cell written (the pixel for the own
// window, the pixel + 1 for the wide one, whose cells start one pixel early).
template <bool kWide>
[[gnu::always_inline]] inline int32_t Coverage_AddTerms(int32_t p, int32_t sign, int32_t* cover, int32_t* area,
                                                        int32_t right) {
  if constexpr (!kWide) {
    // Pixel q: 10 × the covers so far, less the sub-columns before p.
    p = p < 0 ? 0 : p;
    p = p > right ? right : p;
    const int32_t q = static_cast<int32_t>(static_cast<uint32_t>(p) / 10u);
    const int32_t o = p - q * 10;
    cover[q] += sign;
    area[q] -= sign * o;
    return q;
  } else {
    // Pixel q takes the first 8 sub-columns of cell q, pixel q + 1 the
    // whole of cell q: 18 × the covers entered before cell q + 1.
    p = p < -10 ? -10 : p;
    p = (p > right ? right : p) + 10;
    const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(p) / 10u);  // q + 1
    const int32_t o = p - c * 10;
    cover[c] += sign;
    area[c - 1] += sign * (o < 8 ? 8 - o : 0);
    area[c] -= sign * o;
    return c;
  }
}

// Where a chain's run meets the spans: it opens them on its sub-column, or
// opens them one further where the chain before it closed on the same one,
// or closes them on the sub-column after its own.
enum class CoverageRole { kOpens, kOpensAfter, kCloses };

// The ends of one chain on `rows` sub-rows (1 .. kCoverageRunRows), its
// sub-columns in col and the chain before's in end (read for kOpensAfter);
// both readable up to the next multiple of 4. Returns the lowest cell
// written when opening, the highest when closing.
template <bool kWide, CoverageRole kRole>
int32_t Coverage_AddRunScalar(const int32_t* col, const int32_t* end, int32_t rows, int32_t* cover, int32_t* area,
                              int32_t right) {
  constexpr int32_t kSign = kRole == CoverageRole::kCloses ? -1 : 1;
  int32_t bound = kSign > 0 ? INT32_MAX : INT32_MIN;
  for (int32_t k = 0; k < rows; ++k) {
    int32_t p = col[k];
    if constexpr (kRole == CoverageRole::kOpensAfter) p += p == end[k];
    if constexpr (kRole == CoverageRole::kCloses) p += 1;
    const int32_t c = Coverage_AddTerms<kWide>(p, kSign, cover, area, right);
    bound = kSign > 0 ? std::min(bound, c) : std::max(bound, c);
  }
  return bound;
}

template <bool kWide, CoverageRole kRole>
[[gnu::always_inline]] inline int32_t Coverage_AddRun(const int32_t* col, const int32_t* end, int32_t rows,
                                                      int32_t* cover, int32_t* area, int32_t right) {
#if defined(__SSE2__)
  constexpr int32_t kSign = kRole == CoverageRole::kCloses ? -1 : 1;
  const __m128i low = _mm_set1_epi32(kWide ? -10 : 0), high = _mm_set1_epi32(right);
  const __m128i shift = _mm_set1_epi32(kWide ? 10 : 0), eight = _mm_set1_epi32(8);
  // floor(p / 10) for 0 <= p < 2^20 as the truncated single-precision
  // product: 0.1f lies above 0.1, and the product stays short of the next
  // whole number by far more than its rounding.
  const __m128 tenth = _mm_set1_ps(0.1f);
  alignas(16) int32_t cells[kCoverageRunRows], missed[kCoverageRunRows];
  [[maybe_unused]] alignas(16) int32_t before[kCoverageRunRows];
  for (int32_t k = 0; k < rows; k += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col + k));
    if constexpr (kRole == CoverageRole::kOpensAfter)
      p = _mm_sub_epi32(p, _mm_cmpeq_epi32(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(end + k))));
    if constexpr (kRole == CoverageRole::kCloses) p = _mm_sub_epi32(p, _mm_set1_epi32(-1));
    __m128i m = _mm_cmpgt_epi32(low, p);
    p = _mm_or_si128(_mm_and_si128(m, low), _mm_andnot_si128(m, p));
    m = _mm_cmpgt_epi32(p, high);
    p = _mm_add_epi32(_mm_or_si128(_mm_and_si128(m, high), _mm_andnot_si128(m, p)), shift);
    const __m128i c = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(p), tenth));
    const __m128i o = _mm_sub_epi32(p, _mm_add_epi32(_mm_slli_epi32(c, 3), _mm_slli_epi32(c, 1)));
    _mm_store_si128(reinterpret_cast<__m128i*>(cells + k), c);
    // −sign × o, and sign × max(8 − o, 0) for the cell before.
    _mm_store_si128(reinterpret_cast<__m128i*>(missed + k), kSign > 0 ? _mm_sub_epi32(_mm_setzero_si128(), o) : o);
    if constexpr (kWide) {
      __m128i b = _mm_sub_epi32(eight, o);
      b = _mm_andnot_si128(_mm_srai_epi32(b, 31), b);
      _mm_store_si128(reinterpret_cast<__m128i*>(before + k), kSign > 0 ? b : _mm_sub_epi32(_mm_setzero_si128(), b));
    }
  }
  int32_t bound = kSign > 0 ? INT32_MAX : INT32_MIN;
  for (int32_t k = 0; k < rows; ++k) {
    const int32_t c = cells[k];
    cover[c] += kSign;
    if constexpr (kWide) area[c - 1] += before[k];
    area[c] += missed[k];
    bound = kSign > 0 ? std::min(bound, c) : std::max(bound, c);
  }
  return bound;
#else
  return Coverage_AddRunScalar<kWide, kRole>(col, end, rows, cover, area, right);
#endif
}
