// The SSE2 block kernels: the integer forward DCT on eight lines at a time
// (the twin of ForwardDctPlain), quantisation in 16-bit lanes and the nonzero
// mask by comparison.
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"
#include "platform/ipp/JpegSse2Lanes.h"
#include "platform/ipp/JpegZigZag.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace ippjpeg {

namespace {

using namespace intdct;
using lanes::Constants;
using lanes::Transpose;

// The forward transform of eight lines held across the lanes: v[k] holds
// sample k of every line and receives coefficient k, (sum + bias) >> shift
// packed with saturation.
inline void ForwardLines(__m128i* v, int32_t biasValue, int shift) {
  const __m128i bias = _mm_set1_epi32(biasValue);
  const __m128i s07 = _mm_add_epi16(v[0], v[7]), s16 = _mm_add_epi16(v[1], v[6]), s25 = _mm_add_epi16(v[2], v[5]),
                s34 = _mm_add_epi16(v[3], v[4]);
  const __m128i d07 = _mm_sub_epi16(v[0], v[7]), d16 = _mm_sub_epi16(v[1], v[6]), d25 = _mm_sub_epi16(v[2], v[5]),
                d34 = _mm_sub_epi16(v[3], v[4]);
  const __m128i a0 = _mm_add_epi16(s07, s34), a1 = _mm_add_epi16(s16, s25), b0 = _mm_sub_epi16(s07, s34),
                b1 = _mm_sub_epi16(s16, s25);
  __m128i out[2][8];
  for (int half = 0; half < 2; ++half) {
    const auto unpack = [half](__m128i a, __m128i b) {
      return half ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    };
    const __m128i pa = unpack(a0, a1), pb = unpack(b0, b1), pd0 = unpack(d07, d16), pd1 = unpack(d25, d34);
    __m128i g[8];
    g[0] = _mm_madd_epi16(pa, Constants(kOne, kOne));
    g[4] = _mm_madd_epi16(pa, Constants(kOne, -kOne));
    g[2] = _mm_madd_epi16(pb, Constants(kC2, kC6));
    g[6] = _mm_madd_epi16(pb, Constants(kC6, -kC2));
    for (int i = 0; i < 4; ++i) {
      const OddPairs& c = kInverseOdd[i];
      g[2 * i + 1] = _mm_add_epi32(_mm_madd_epi16(pd0, Constants(c.a, c.b)), _mm_madd_epi16(pd1, Constants(c.c, c.d)));
    }
    for (int k = 0; k < 8; ++k) out[half][k] = _mm_srai_epi32(_mm_add_epi32(g[k], bias), shift);
  }
  for (int k = 0; k < 8; ++k) v[k] = _mm_packs_epi32(out[0][k], out[1][k]);
}

}  // namespace

namespace {

// The eight rows of the forward transform of the block.
inline void ForwardRows(const int16_t* block, __m128i* v) {
  for (int y = 0; y < 8; ++y) v[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * 8));
  ForwardLines(v, kForwardBias1, kForwardShift1);  // columns: v[y] is row y
  Transpose(v);
  ForwardLines(v, kForwardBias2, kForwardShift2);  // rows: v[x] is column x
  Transpose(v);
}

// Eight terms quantised: (|c| r + 16384) >> 15 from the product's halves,
// 2 hi + ((lo >> 14) + 1) >> 1, within the limits.
inline __m128i QuantizeRow(__m128i c, const uint16_t* reciprocals, bool first) {
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals));
  const __m128i sign = _mm_srai_epi16(c, 15);
  const __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  const __m128i lo = _mm_mullo_epi16(a, r), hi = _mm_mulhi_epu16(a, r);
  // Saturating: |c| = 32768 with r = 32768 reaches 2^15, which the limit then takes.
  __m128i v = _mm_adds_epi16(_mm_adds_epi16(hi, hi),
                             _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), _mm_set1_epi16(1)), 1));
  const __m128i limit = first ? _mm_setr_epi16(kMaxDc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc)
                              : _mm_set1_epi16(kMaxAc);
  v = _mm_min_epi16(v, limit);
  return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
}

}  // namespace

void ForwardDctSse2(int16_t* block) {
  __m128i v[8];
  ForwardRows(block, v);
  for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + y * 8), v[y]);
}

void QuantizeSse2(int16_t* block, const uint16_t* reciprocals) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), QuantizeRow(c, reciprocals + i, i == 0));
  }
}

void ForwardDctQuantizeSse2(int16_t* block, const uint16_t* reciprocals) {
  __m128i v[8];
  ForwardRows(block, v);
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + y * 8), QuantizeRow(v[y], reciprocals + y * 8, y == 0));
}

uint64_t NonzeroMaskSse2(const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8)), zero);
    const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << i;
  }
  return zigzag::FromNatural(mask);
}

}  // namespace ippjpeg

#endif
