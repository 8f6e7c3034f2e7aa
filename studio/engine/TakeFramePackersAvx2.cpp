// AVX2 forms of the 4:2:2 row packers (plain twins in TakeFramePackers.cpp):
// one load a row of 16 pixels, Y of pixels 0-7 and 8-15 in the two halves.
#include "studio/engine/TakeFramePackers.h"

#include <immintrin.h>

#define PLV_AVX2 __attribute__((target("avx2")))

namespace takecodec {

namespace {

// One row of 16 pixels: Y of pixels 0-7 | 8-15, and Cb | Cr.
template <bool kLumaHigh>
PLV_AVX2 inline void PackRow(const uint8_t* p, __m256i* y, __m256i* uv) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  *y = _mm256_sub_epi16(kLumaHigh ? _mm256_srli_epi16(a, 8) : _mm256_and_si256(a, low), bias);
  const __m256i c = kLumaHigh ? _mm256_and_si256(a, low) : _mm256_srli_epi16(a, 8);
  // Chroma lanes alternate U, V: split the 32-bit pairs, then put U 0-7 and V 0-7 in the halves.
  const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
  const __m256i v = _mm256_srai_epi32(c, 16);
  *uv = _mm256_sub_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), 0xD8), bias);
}

PLV_AVX2 inline void Store(int16_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }

// Two rows at a time, stored as whole pairs of block rows (so that the
// transform's loads of row pairs take their data straight from the stores).
template <bool kLumaHigh>
PLV_AVX2 inline void Pack422(const uint8_t* src, ptrdiff_t step, int16_t* blocks) {
  for (int row = 0; row < 8; row += 2) {
    __m256i y0, uv0, y1, uv1;
    PackRow<kLumaHigh>(src + row * step, &y0, &uv0);
    PackRow<kLumaHigh>(src + (row + 1) * step, &y1, &uv1);
    Store(blocks + row * 8, _mm256_permute2x128_si256(y0, y1, 0x20));
    Store(blocks + 64 + row * 8, _mm256_permute2x128_si256(y0, y1, 0x31));
    Store(blocks + 128 + row * 8, _mm256_permute2x128_si256(uv0, uv1, 0x20));
    Store(blocks + 192 + row * 8, _mm256_permute2x128_si256(uv0, uv1, 0x31));
  }
}

}  // namespace

PLV_AVX2 void PackYuy2Avx2(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<false>(src, step, blocks); }
PLV_AVX2 void PackUyvyAvx2(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<true>(src, step, blocks); }

}  // namespace takecodec
