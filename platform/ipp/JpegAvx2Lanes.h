// AVX2 steps shared by the integer DCT kernels. A register holds [X_a | X_a+4],
// X_i being term (or sample) i of eight lines in 16-bit lanes, so a block is
// four registers. Compiled per function (target "avx2").
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#include "platform/ipp/JpegIntDct.h"

#define PLV_AVX2 __attribute__((target("avx2")))

namespace ippjpeg::avx2lanes {

// (a, b) in each of the eight 32-bit lanes of a register held in memory
// (pmaddwd of (x, y) pairs gives x a + y b): pmaddwd takes it as its memory
// operand, with no register set up.
struct PairConstant {
  alignas(32) uint32_t lanes[8];
  constexpr PairConstant() : lanes{} {}
  constexpr PairConstant(int a, int b) : lanes{} {
    for (auto& l : lanes) l = (static_cast<uint32_t>(b) << 16) | static_cast<uint16_t>(a);
  }
};

PLV_AVX2 inline __m256i Load(const PairConstant& c) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.lanes)); }

// [x | y] (eight lines each) as the pmaddwd pairs (x_j, y_j), lines in order.
PLV_AVX2 inline __m256i Interleave(__m256i xy) {
  const __m256i halves = _mm256_permute4x64_epi64(xy, 0xD8);  // x lo, y lo | x hi, y hi
  const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  return _mm256_shuffle_epi8(halves, words);
}

// The pairs of the integer DCTs (JpegIntDct.h): odd[i] = {(a, b), (c, d)}
// of kInverseOdd[i], oddSwapped[i] = (d, c).
struct DctPairs {
  PairConstant sum{intdct::kOne, intdct::kOne}, difference{intdct::kOne, -intdct::kOne};
  PairConstant even2{intdct::kC2, intdct::kC6}, even6{intdct::kC6, -intdct::kC2};
  PairConstant odd[4][2] = {};
  PairConstant oddSwapped[4] = {};
  constexpr DctPairs() {
    for (int i = 0; i < 4; ++i) {
      const intdct::OddPairs& c = intdct::kInverseOdd[i];
      odd[i][0] = PairConstant(c.a, c.b);
      odd[i][1] = PairConstant(c.c, c.d);
      oddSwapped[i] = PairConstant(c.d, c.c);
    }
  }
};
inline constexpr DctPairs kDctPairs;

PLV_AVX2 inline __m256i LoadRows(const void* lo, const void* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}

// g[k] lane j (32 bits: output k of line j) packed with saturation and
// transposed into r[i] = [X_i | X_i+4], X_i lane k = g[k] lane i.
PLV_AVX2 inline void PackTranspose(const __m256i* g, __m256i* r) {
  const __m256i p02 = _mm256_packs_epi32(g[0], g[2]), p13 = _mm256_packs_epi32(g[1], g[3]);
  const __m256i p46 = _mm256_packs_epi32(g[4], g[6]), p57 = _mm256_packs_epi32(g[5], g[7]);
  const __m256i l = _mm256_unpacklo_epi16(p02, p13), h = _mm256_unpackhi_epi16(p02, p13);
  const __m256i l2 = _mm256_unpacklo_epi16(p46, p57), h2 = _mm256_unpackhi_epi16(p46, p57);
  const __m256i m0 = _mm256_unpacklo_epi32(l, h), m1 = _mm256_unpackhi_epi32(l, h);
  const __m256i m2 = _mm256_unpacklo_epi32(l2, h2), m3 = _mm256_unpackhi_epi32(l2, h2);
  r[0] = _mm256_unpacklo_epi64(m0, m2);
  r[1] = _mm256_unpackhi_epi64(m0, m2);
  r[2] = _mm256_unpacklo_epi64(m1, m3);
  r[3] = _mm256_unpackhi_epi64(m1, m3);
}

}  // namespace ippjpeg::avx2lanes

#endif
