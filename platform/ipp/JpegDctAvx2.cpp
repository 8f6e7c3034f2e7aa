// The AVX2 forward DCT and quantiser of one block: the SSE2 kernel's
// arithmetic (the same pmaddwd pairs, wrapping 16-bit sums and saturating
// packs, so the same results) with all eight lines of a pass in each
// product, the lines' samples held as the pairs pmaddwd takes.
#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/JpegAvx2Lanes.h"
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace ippjpeg {

namespace {

using namespace intdct;
using namespace avx2lanes;

// The passes work on pairs: p[0..3] hold, in each 32-bit lane (one line),
// the samples (X0, X1), (X3, X2), (X7, X6) and (X4, X5), so that the
// butterflies are plain 16-bit sums and differences and give pmaddwd's pairs
// directly. The lines of the first pass (columns) lie in the lanes in the
// order 0 1 3 2 7 6 4 5: its outputs, packed, are then the second pass's
// pairs without a swap.

// Rows a and a + 1 (one load) as the first pass's pairs of the columns in
// that order; `swapped` puts row a + 1 first.
template <bool kSwapped>
PLV_AVX2 inline __m256i LoadPairs(const int16_t* rows) {
  // After the qword permute lane 0 holds columns 0-3 of both rows, lane 1 columns 4-7.
  static constexpr int kColumns[8] = {0, 1, 3, 2, 3, 2, 0, 1};  // column mod 4 of each pair
  alignas(32) static constexpr auto kShuffle = [] {
    struct Bytes {
      int8_t b[32];
    } m{};
    for (int e = 0; e < 8; ++e) {
      const int c = kColumns[e];
      const int first = kSwapped ? 4 + c : c, second = kSwapped ? c : 4 + c;
      const int at = (e % 4) * 4 + (e / 4) * 16;
      m.b[at] = static_cast<int8_t>(2 * first);
      m.b[at + 1] = static_cast<int8_t>(2 * first + 1);
      m.b[at + 2] = static_cast<int8_t>(2 * second);
      m.b[at + 3] = static_cast<int8_t>(2 * second + 1);
    }
    return m;
  }();
  const __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows)), 0xD8);
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffle.b)));
}

// One pass: the eight outputs of each line, (sum + bias) >> shift in 32 bits.
PLV_AVX2 inline void ForwardPass(const __m256i* p, __m256i* g, int32_t biasValue, int shift) {
  const __m256i s1 = _mm256_add_epi16(p[0], p[2]);  // (s07, s16)
  const __m256i d1 = _mm256_sub_epi16(p[0], p[2]);  // (d07, d16)
  const __m256i s2 = _mm256_add_epi16(p[1], p[3]);  // (s34, s25)
  const __m256i d2 = _mm256_sub_epi16(p[1], p[3]);  // (d34, d25)
  const __m256i pa = _mm256_add_epi16(s1, s2);      // (a0, a1)
  const __m256i pb = _mm256_sub_epi16(s1, s2);      // (b0, b1)
  const DctPairs& c = kDctPairs;
  g[0] = _mm256_madd_epi16(pa, Load(c.sum));
  g[4] = _mm256_madd_epi16(pa, Load(c.difference));
  g[2] = _mm256_madd_epi16(pb, Load(c.even2));
  g[6] = _mm256_madd_epi16(pb, Load(c.even6));
  for (int i = 0; i < 4; ++i)
    g[2 * i + 1] = _mm256_add_epi32(_mm256_madd_epi16(d1, Load(c.odd[i][0])), _mm256_madd_epi16(d2, Load(c.oddSwapped[i])));
  const __m256i bias = _mm256_set1_epi32(biasValue);
  for (int k = 0; k < 8; ++k) g[k] = _mm256_srai_epi32(_mm256_add_epi32(g[k], bias), shift);
}

// The first pass's outputs (g[k]: row k of the columns in pair order) packed
// with saturation into the second pass's pairs, rows 0-7 in the lanes.
PLV_AVX2 inline void PairsOfRows(const __m256i* g, __m256i* p) {
  const __m256i p01 = _mm256_packs_epi32(g[0], g[1]), p23 = _mm256_packs_epi32(g[2], g[3]);
  const __m256i p45 = _mm256_packs_epi32(g[4], g[5]), p67 = _mm256_packs_epi32(g[6], g[7]);
  const __m256 qa = _mm256_castsi256_ps(_mm256_permute2x128_si256(p01, p45, 0x20));
  const __m256 qb = _mm256_castsi256_ps(_mm256_permute2x128_si256(p23, p67, 0x20));
  const __m256 qc = _mm256_castsi256_ps(_mm256_permute2x128_si256(p01, p45, 0x31));
  const __m256 qd = _mm256_castsi256_ps(_mm256_permute2x128_si256(p23, p67, 0x31));
  p[0] = _mm256_castps_si256(_mm256_shuffle_ps(qa, qb, 0x88));  // (X0, X1)
  p[1] = _mm256_castps_si256(_mm256_shuffle_ps(qa, qb, 0xDD));  // (X3, X2)
  p[2] = _mm256_castps_si256(_mm256_shuffle_ps(qc, qd, 0x88));  // (X7, X6)
  p[3] = _mm256_castps_si256(_mm256_shuffle_ps(qc, qd, 0xDD));  // (X4, X5)
}

// The SSE2 quantiser's steps on sixteen terms.
PLV_AVX2 inline __m256i Quantize(__m256i c, __m256i r, __m256i limit) {
  const __m256i sign = _mm256_srai_epi16(c, 15);
  const __m256i a = _mm256_sub_epi16(_mm256_xor_si256(c, sign), sign);
  const __m256i lo = _mm256_mullo_epi16(a, r), hi = _mm256_mulhi_epu16(a, r);
  __m256i v = _mm256_adds_epi16(_mm256_adds_epi16(hi, hi),
                                _mm256_srli_epi16(_mm256_add_epi16(_mm256_srli_epi16(lo, 14), _mm256_set1_epi16(1)), 1));
  v = _mm256_min_epi16(v, limit);
  return _mm256_sub_epi16(_mm256_xor_si256(v, sign), sign);
}

}  // namespace

PLV_AVX2 void ForwardDctQuantizeAvx2(int16_t* block, const uint16_t* reciprocals) {
  __m256i p[4] = {LoadPairs<false>(block), LoadPairs<true>(block + 16), LoadPairs<true>(block + 48),
                  LoadPairs<false>(block + 32)};
  __m256i g[8], r[4];
  ForwardPass(p, g, kForwardBias1, kForwardShift1);
  PairsOfRows(g, p);
  ForwardPass(p, g, kForwardBias2, kForwardShift2);
  // Term k of row j becomes column j of coefficient row k: r[i] holds rows i | i + 4.
  PackTranspose(g, r);
  const __m256i ac = _mm256_set1_epi16(kMaxAc);
  const __m256i first = _mm256_insert_epi16(ac, kMaxDc, 0);
  for (int i = 0; i < 4; ++i) {
    const __m256i q = Quantize(r[i], LoadRows(reciprocals + i * 8, reciprocals + (i + 4) * 8), i == 0 ? first : ac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), _mm256_castsi256_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + (i + 4) * 8), _mm256_extracti128_si256(q, 1));
  }
}

void UseAvx2Kernels() {
  if (!GetCpuFeatures().avx2) return;
  g_kernels.forwardDctQuantize = ForwardDctQuantizeAvx2;
  g_kernels.inverseDct = InverseDctAvx2;
  g_kernels.nonzeroMask = NonzeroMaskAvx2;
}

}  // namespace ippjpeg

#else

namespace ippjpeg {
void UseAvx2Kernels() {}
}  // namespace ippjpeg

#endif
