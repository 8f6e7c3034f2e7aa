// The SSE2 integer inverse DCT: eight lines at a time in 16-bit lanes, pairs
// of products through pmaddwd; the twin of InverseDctPlain (JpegIdct.cpp).
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"
#include "platform/ipp/JpegSse2Lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ippjpeg {

namespace {

using namespace intdct;
using lanes::Constants;
using lanes::Transpose;

// The transform of eight lines held across the lanes: v[k] holds term k of
// every line; v[k] receives output k, (sum + bias) >> shift packed with
// saturation. With kLowTerms terms 4-7 are zero, with kLowLines lines 4-7
// (their outputs are then zero too): the zero products are left out.
template <bool kLowTerms, bool kLowLines>
inline void Lines(__m128i* v, int32_t biasValue, int shift) {
  const __m128i bias = _mm_set1_epi32(biasValue);
  const __m128i zero = _mm_setzero_si128();
  __m128i out[2][8];
  for (int half = 0; half < (kLowLines ? 1 : 2); ++half) {
    const auto unpack = [half](__m128i a, __m128i b) {
      return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    __m128i e0, e1, e2, e3, p13, p57 = zero;
    if (kLowTerms) {
      e0 = e1 = _mm_srai_epi32(unpack(zero, v[0]), 16 - kConstBits);  // in0 x kOne
      const __m128i p2 = unpack(v[2], zero);
      e3 = _mm_madd_epi16(p2, Constants(kC2, 0));
      e2 = _mm_madd_epi16(p2, Constants(kC6, 0));
      p13 = unpack(v[1], v[3]);
    } else {
      const __m128i p04 = unpack(v[0], v[4]), p26 = unpack(v[2], v[6]);
      e0 = _mm_madd_epi16(p04, Constants(kOne, kOne));
      e1 = _mm_madd_epi16(p04, Constants(kOne, -kOne));
      e3 = _mm_madd_epi16(p26, Constants(kC2, kC6));
      e2 = _mm_madd_epi16(p26, Constants(kC6, -kC2));
      p13 = unpack(v[1], v[3]);
      p57 = unpack(v[5], v[7]);
    }
    const __m128i even[4] = {_mm_add_epi32(e0, e3), _mm_add_epi32(e1, e2), _mm_sub_epi32(e1, e2),
                             _mm_sub_epi32(e0, e3)};
    for (int i = 0; i < 4; ++i) {
      const OddPairs& c = kInverseOdd[i];
      __m128i odd = _mm_madd_epi16(p13, Constants(c.a, c.b));
      if (!kLowTerms) odd = _mm_add_epi32(odd, _mm_madd_epi16(p57, Constants(c.c, c.d)));
      out[half][i] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even[i], odd), bias), shift);
      out[half][7 - i] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(even[i], odd), bias), shift);
    }
  }
  for (int k = 0; k < 8; ++k) v[k] = _mm_packs_epi32(out[0][k], kLowLines ? zero : out[1][k]);
}

}  // namespace

void InverseDctSse2(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant) {
  __m128i v[8];
  __m128i any = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    v[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * 8));
    any = _mm_or_si128(any, y == 0 ? _mm_and_si128(v[0], _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1)) : v[y]);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
    // A lone DC term: the same value everywhere.
    const __m128i b = _mm_set1_epi8(static_cast<char>(InverseDcOnlyPixel(block[0], quant[0])));
    for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), b);
    return;
  }
  for (int y = 0; y < 8; ++y)
    v[y] = _mm_mullo_epi16(v[y], _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + y * 8)));
  // Terms only in the top left 4 x 4 (the usual case) take half the products.
  __m128i outside = _mm_and_si128(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3])),
                                  _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1));
  outside = _mm_or_si128(outside, _mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7])));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) == 0xFFFF) {
    Lines<true, true>(v, kInverseBias1, kInverseShift1);  // columns: v[y] is row y
    Transpose(v);
    Lines<true, false>(v, kInverseBias2, kInverseShift2);  // rows: v[x] is column x
  } else {
    Lines<false, false>(v, kInverseBias1, kInverseShift1);
    Transpose(v);
    Lines<false, false>(v, kInverseBias2, kInverseShift2);
  }
  Transpose(v);
  for (int y = 0; y < 8; y += 2) {
    const __m128i p = _mm_packus_epi16(v[y], v[y + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * dstStep), _mm_srli_si128(p, 8));
  }
}

}  // namespace ippjpeg

#endif
