// The AVX2 forward DCT and quantiser of one block: the SSE2 kernel's
// arithmetic (the same pmaddwd pairs, wrapping 16-bit sums and saturating
// packs, so the same results) with two of its eight lines' samples in each
// register. A register holds [X_a | X_a+4], X_i being sample i of the eight
// lines, so each pass needs four registers, every pmaddwd covers all eight
// lines and the transposes stay inside the 128-bit halves.
#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/JpegAvx2Lanes.h"
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"

#if defined(__x86_64__) || defined(__i386__)

namespace ippjpeg {

namespace {

using namespace intdct;
using namespace avx2lanes;

// One pass over eight lines: r[i] = [X_i | X_i+4] for i < 4 on entry, the
// same form of the coefficients (lines and terms swapped) on return.
PLV_AVX2 inline void ForwardPass(__m256i* r, int32_t biasValue, int shift) {
  const __m256i t37 = _mm256_permute2x128_si256(r[3], r[3], 0x01);  // X7 | X3
  const __m256i t26 = _mm256_permute2x128_si256(r[2], r[2], 0x01);  // X6 | X2
  const __m256i sa = _mm256_add_epi16(r[0], t37);                   // s07 | s34
  const __m256i sb = _mm256_add_epi16(r[1], t26);                   // s16 | s25
  const __m256i d1 = _mm256_sub_epi16(r[0], t37);                   // d07 | -
  const __m256i d1n = _mm256_sub_epi16(t37, r[0]);                  // -   | d34
  const __m256i d2 = _mm256_sub_epi16(r[1], t26);                   // d16 | -
  const __m256i d2n = _mm256_sub_epi16(t26, r[1]);                  // -   | d25
  const __m256i u = _mm256_permute2x128_si256(sa, sb, 0x20);        // s07 | s16
  const __m256i w = _mm256_permute2x128_si256(sa, sb, 0x31);        // s34 | s25
  const __m256i pa = Interleave(_mm256_add_epi16(u, w));            // (a0, a1)
  const __m256i pb = Interleave(_mm256_sub_epi16(u, w));            // (b0, b1)
  const __m256i pd0 = Interleave(_mm256_permute2x128_si256(d1, d2, 0x20));    // (d07, d16)
  const __m256i pd1 = Interleave(_mm256_permute2x128_si256(d2n, d1n, 0x31));  // (d25, d34)
  __m256i g[8];
  g[0] = _mm256_madd_epi16(pa, Pair(kOne, kOne));
  g[4] = _mm256_madd_epi16(pa, Pair(kOne, -kOne));
  g[2] = _mm256_madd_epi16(pb, Pair(kC2, kC6));
  g[6] = _mm256_madd_epi16(pb, Pair(kC6, -kC2));
  for (int i = 0; i < 4; ++i) {
    const OddPairs& c = kInverseOdd[i];
    g[2 * i + 1] = _mm256_add_epi32(_mm256_madd_epi16(pd0, Pair(c.a, c.b)), _mm256_madd_epi16(pd1, Pair(c.c, c.d)));
  }
  const __m256i bias = _mm256_set1_epi32(biasValue);
  for (int k = 0; k < 8; ++k) g[k] = _mm256_srai_epi32(_mm256_add_epi32(g[k], bias), shift);
  // Term k of line j becomes sample j of line k.
  PackTranspose(g, r);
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
  __m256i r[4];
  for (int i = 0; i < 4; ++i) r[i] = LoadRows(block + i * 8, block + (i + 4) * 8);  // rows i | i + 4
  ForwardPass(r, kForwardBias1, kForwardShift1);
  ForwardPass(r, kForwardBias2, kForwardShift2);
  // r[i] now holds coefficient rows i | i + 4.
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
