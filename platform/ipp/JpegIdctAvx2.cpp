// The AVX2 integer inverse DCT with dequantisation and level shift: the SSE2
// kernel's arithmetic (the same pmaddwd pairs, wrapping 32-bit sums and
// saturating packs, so the same results as InverseDctPlain) with all eight
// lines of a pass in each product. Registers hold [X_a | X_a+4] (JpegAvx2Lanes.h).
#include "platform/ipp/JpegAvx2Lanes.h"
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace ippjpeg {

namespace {

using namespace intdct;
using namespace avx2lanes;

// One pass over eight lines: r[i] = [X_i | X_i+4] (terms) on entry, the
// outputs in the same form with lines and outputs swapped on return. With
// kLowTerms terms 4-7 are zero and their products are left out.
template <bool kLowTerms>
PLV_AVX2 inline void InversePass(__m256i* r, int32_t biasValue, int shift) {
  // (in1, in3) and (in5, in7) pairs of lines 0-7.
  const __m256i lo = _mm256_unpacklo_epi16(r[1], r[3]), hi = _mm256_unpackhi_epi16(r[1], r[3]);
  const __m256i p13 = _mm256_permute2x128_si256(lo, hi, 0x20);
  const __m256i pe26 = Interleave(r[2]);
  __m256i e0, e1;
  if constexpr (kLowTerms) {
    e0 = e1 = _mm256_slli_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(r[0])), kConstBits);
  } else {
    const __m256i pe04 = Interleave(r[0]);
    e0 = _mm256_madd_epi16(pe04, Load(kDctPairs.sum));
    e1 = _mm256_madd_epi16(pe04, Load(kDctPairs.difference));
  }
  const __m256i e3 = _mm256_madd_epi16(pe26, Load(kDctPairs.even2));
  const __m256i e2 = _mm256_madd_epi16(pe26, Load(kDctPairs.even6));
  const __m256i even[4] = {_mm256_add_epi32(e0, e3), _mm256_add_epi32(e1, e2), _mm256_sub_epi32(e1, e2),
                           _mm256_sub_epi32(e0, e3)};
  const __m256i bias = _mm256_set1_epi32(biasValue);
  __m256i g[8];
  for (int i = 0; i < 4; ++i) {
    __m256i odd = _mm256_madd_epi16(p13, Load(kDctPairs.odd[i][0]));
    if constexpr (!kLowTerms) {
      const __m256i p57 = _mm256_permute2x128_si256(lo, hi, 0x31);
      odd = _mm256_add_epi32(odd, _mm256_madd_epi16(p57, Load(kDctPairs.odd[i][1])));
    }
    const __m256i e = _mm256_add_epi32(even[i], bias);
    g[i] = _mm256_srai_epi32(_mm256_add_epi32(e, odd), shift);
    g[7 - i] = _mm256_srai_epi32(_mm256_sub_epi32(e, odd), shift);
  }
  PackTranspose(g, r);
}

}  // namespace

PLV_AVX2 void InverseDctAvx2(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant) {
  __m256i r[4];
  for (int i = 0; i < 4; ++i) r[i] = LoadRows(block + i * 8, block + (i + 4) * 8);  // rows i | i + 4
  const __m256i notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(r[0], notDc), r[1]), _mm256_or_si256(r[2], r[3]));
  if (_mm256_testz_si256(any, any)) {
    // A lone DC term: the same value everywhere.
    const uint64_t b = 0x0101010101010101ull * InverseDcOnlyPixel(block[0], quant[0]);
    for (int y = 0; y < 8; ++y) __builtin_memcpy(dst + y * dstStep, &b, 8);
    return;
  }
  for (int i = 0; i < 4; ++i) r[i] = _mm256_mullo_epi16(r[i], LoadRows(quant + i * 8, quant + (i + 4) * 8));
  // Terms only in the top left 4 x 4 (the usual case) take fewer products:
  // rows 4-7 are the high halves, columns 4-7 the high words of each row.
  const __m256i right = _mm256_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i outside =
      _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(r[0], r[1]), _mm256_or_si256(r[2], r[3])), right);
  if (_mm256_testz_si256(outside, outside)) {
    InversePass<true>(r, kInverseBias1, kInverseShift1);  // columns
    InversePass<true>(r, kInverseBias2, kInverseShift2);  // rows
  } else {
    InversePass<false>(r, kInverseBias1, kInverseShift1);
    InversePass<false>(r, kInverseBias2, kInverseShift2);
  }
  // r[i] = [row i | row i + 4] of samples.
  const __m256i p01 = _mm256_packus_epi16(r[0], r[1]), p23 = _mm256_packus_epi16(r[2], r[3]);
  const __m128i rows[4] = {_mm256_castsi256_si128(p01), _mm256_castsi256_si128(p23), _mm256_extracti128_si256(p01, 1),
                           _mm256_extracti128_si256(p23, 1)};
  for (int i = 0; i < 4; ++i) {
    const int y = 2 * i;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), rows[i]);
    _mm_storeh_pd(reinterpret_cast<double*>(dst + (y + 1) * dstStep), _mm_castsi128_pd(rows[i]));
  }
}

}  // namespace ippjpeg

#endif
