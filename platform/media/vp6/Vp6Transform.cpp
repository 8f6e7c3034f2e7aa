/*
 * Takes 8x8 residual blocks to quantised levels and brings coefficients back to pixels. The
 * forward DCT runs in float and Quantise scales, rounds and caps its output; the inverse is a
 * fixed-point integer transform whose every shift and 16-bit cut is part of the result, so its
 * scalar and AVX2 forms must agree exactly. The forward output is four times an orthonormal DCT,
 * which the inverse's last shift by 4 cancels. With SSE2 compiled in, ForwardDct and the inverse
 * calls pick AVX2 code at run time through kHasAvx2; otherwise the scalar forms serve. Blocks are
 * row-major, vertical frequency first.
 */
#include "platform/media/vp6/Vp6Transform.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace plv::vp6 {

namespace {

// Basis rows: kBasis[k][n] = c(k) cos((2n + 1) k pi / 16), c(0) = 1/sqrt(2).
struct Basis {
  // Row k is a frequency, column n a sample position. No factor of 1/2 is applied per pass, so a
  // flat residual of 10 yields a DC of 64 * 0.5 * 10 = 320.
  float m[8][8];
  Basis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        m[k][n] = float((k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * M_PI / 16.0));
  }
};
// Filled during static initialisation, like kHasAvx2 below, so the transforms must not be called
// from another file's static initialiser.
const Basis kBasis;

// cos(k pi / 16) in 16-bit fixed point: C4 = 46341 is 0.7071 * 65536.
constexpr int C1 = 64277, C2 = 60547, C3 = 54491, C4 = 46341, C5 = 36410, C6 = 25080, C7 = 12785;
// A 16-bit b keeps the product within int: 64277 * 32767 = 2106164459. The shift rounds down, so
// Mul(C4, -1) is -1 and not 0; the vector form relies on the same rounding.
inline int Mul(int a, int b) { return (a * b) >> 16; }
inline uint8_t Clip(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One 1-D inverse transform over x[0], x[s], ..., x[7s]; results in o[0..7]
// before the final rounding shift.
inline void Inverse1D(const int* x, int* o, int bias) {
  // Values a to d come from the odd inputs, e to h from the even ones; the butterflies below
  // combine them. The order of multiplications and truncations decides the low bits, so an
  // algebraically equal rearrangement would not give equal output.
  const int a = Mul(C1, x[1]) + Mul(C7, x[7]);
  const int b = Mul(C7, x[1]) - Mul(C1, x[7]);
  const int c = Mul(C3, x[3]) + Mul(C5, x[5]);
  const int d = Mul(C3, x[5]) - Mul(C5, x[3]);
  const int ad = Mul(C4, a - c);
  const int bd = Mul(C4, b - d);
  const int cd = a + c;
  const int dd = b + d;
  // Every output contains exactly one of e and f, so adding the bias to both applies it once to
  // each of the eight results.
  const int e = Mul(C4, x[0] + x[4]) + bias;
  const int f = Mul(C4, x[0] - x[4]) + bias;
  const int g = Mul(C2, x[2]) + Mul(C6, x[6]);
  const int h = Mul(C6, x[2]) - Mul(C2, x[6]);
  const int ed = e - g;
  const int gd = e + g;
  const int add = f + ad;
  const int bdd = bd - h;
  const int fd = f - ad;
  const int hd = bd + h;
  o[0] = gd + cd;
  o[7] = gd - cd;
  o[1] = add + hd;
  o[2] = add - hd;
  o[3] = ed + dd;
  o[4] = ed - dd;
  o[5] = fd + bdd;
  o[6] = fd - bdd;
}

// With kPut the block replaces dst, centred on 128; without it the block is added to the
// prediction already in dst.
template <bool kPut>
void Inverse(const int16_t coeffs[64], uint8_t* dst, int stride) {
  // Rows first; each result is kept as a 16-bit value, as decoders store it.
  int16_t t[64];
  for (int r = 0; r < 8; ++r) {
    const int16_t* in = coeffs + 8 * r;
    int x[8];
    int any = 0;
    for (int i = 0; i < 8; ++i) {
      x[i] = in[i];
      any |= x[i];
    }
    // A zero row transforms to zeros, so skipping it saves work without changing the result.
    if (!any) {
      std::memset(t + 8 * r, 0, 16);
      continue;
    }
    int o[8];
    Inverse1D(x, o, 0);
    // The cut to 16 bits is not just storage: the column pass reads the wrapped value, and the
    // AVX2 form imitates it.
    for (int i = 0; i < 8; ++i) t[8 * r + i] = int16_t(o[i]);
  }
  for (int c = 0; c < 8; ++c) {
    int x[8];
    int ac = 0;
    for (int i = 0; i < 8; ++i) {
      x[i] = t[8 * i + c];
      if (i) ac |= x[i];
    }
    uint8_t* p = dst + c;
    if (!ac) {
      // Column with DC only: the two shifts (16 and 4) and the rounding 8 merge into one step and
      // give the same value as the full path. For a DC coefficient of 320 the row pass leaves 226,
      // and (46341 * 226 + 524288) >> 20 = 10, the flat residual that produced it.
      const int v = (C4 * x[0] + (8 << 16)) >> 20;
      for (int i = 0; i < 8; ++i) {
        uint8_t& px = p[i * stride];
        px = kPut ? Clip(128 + v) : Clip(px + v);
      }
      continue;
    }
    int o[8];
    // The 8 rounds the later shift by 4; 16 * 128 = 2048 turns into the +128 offset after that
    // shift.
    Inverse1D(x, o, kPut ? 8 + 16 * 128 : 8);
    for (int i = 0; i < 8; ++i) {
      uint8_t& px = p[i * stride];
      // Clipping comes after the prediction is added, so a large residual is not cut short before
      // the sum.
      px = kPut ? Clip(o[i] >> 4) : Clip(px + (o[i] >> 4));
    }
  }
}

}  // namespace

void ForwardDctScalar(const int16_t in[64], float out[64]) {
  float t[64];
  // Down the columns: t[k][c] = sum_n B[k][n] in[n][c].
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 8; ++c) {
      float s = 0;
      for (int n = 0; n < 8; ++n) s += kBasis.m[k][n] * in[8 * n + c];
      t[8 * k + c] = s;
    }
  // Across the rows: out[k][u] = sum_c t[k][c] B[u][c].
  for (int k = 0; k < 8; ++k)
    for (int u = 0; u < 8; ++u) {
      float s = 0;
      for (int c = 0; c < 8; ++c) s += t[8 * k + c] * kBasis.m[u][c];
      out[8 * k + u] = s;
    }
}

#if defined(__SSE2__)
namespace {
// rows[k] = sum_n B[k][n] * src row n, for 8 rows of 8 floats. The basis is
// even about its middle for even k and odd for odd k, so each row is a sum
// of four products of the folded sums (even k) or differences (odd k).
inline void MulBasis(const __m128 src[16], __m128 dst[16]) {
  // Row r occupies src[2r] (columns 0 to 3) and src[2r + 1] (columns 4 to 7). Index 0 holds the
  // sums for even k, index 1 the differences for odd k.
  __m128 fold[2][8];  // [difference][n][half]
  for (int n = 0; n < 4; ++n)
    for (int h = 0; h < 2; ++h) {
      fold[0][2 * n + h] = _mm_add_ps(src[2 * n + h], src[2 * (7 - n) + h]);
      fold[1][2 * n + h] = _mm_sub_ps(src[2 * n + h], src[2 * (7 - n) + h]);
    }
  for (int k = 0; k < 8; ++k) {
    // The parity of k selects the fold; four basis values are then enough, since the other four
    // differ at most in sign.
    const __m128* f = fold[k & 1];
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    for (int n = 0; n < 4; ++n) {
      const __m128 b = _mm_set1_ps(kBasis.m[k][n]);
      lo = _mm_add_ps(lo, _mm_mul_ps(b, f[2 * n]));
      hi = _mm_add_ps(hi, _mm_mul_ps(b, f[2 * n + 1]));
    }
    dst[2 * k] = lo;
    dst[2 * k + 1] = hi;
  }
}
inline void Transpose(__m128 m[16]) {
  // Four 4x4 transposes; the off-diagonal quadrants swap.
  __m128 a0 = m[0], a1 = m[2], a2 = m[4], a3 = m[6];
  // The a group is the top left quadrant, b the top right, c the bottom left and d the bottom
  // right.
  __m128 b0 = m[1], b1 = m[3], b2 = m[5], b3 = m[7];
  __m128 c0 = m[8], c1 = m[10], c2 = m[12], c3 = m[14];
  __m128 d0 = m[9], d1 = m[11], d2 = m[13], d3 = m[15];
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
  m[0] = a0; m[2] = a1; m[4] = a2; m[6] = a3;
  // The transposed bottom left quadrant lands in the top right and, on the next line, the top
  // right one in the bottom left.
  m[1] = c0; m[3] = c1; m[5] = c2; m[7] = c3;
  m[8] = b0; m[10] = b1; m[12] = b2; m[14] = b3;
  m[9] = d0; m[11] = d1; m[13] = d2; m[15] = d3;
}

// Allows AVX2 instructions in the marked functions even when the rest is built for SSE2; they may
// run only after kHasAvx2 has been tested.
#define PLV_VP6_AVX2 __attribute__((target("avx2")))

// The same sums eight lanes wide: one row a register, each product and sum
// in the order of the SSE2 form (no fused multiply-add), so the results are
// bit for bit those of the SSE2 form.
PLV_VP6_AVX2 inline void MulBasis8(const __m256 src[8], __m256 dst[8]) {
  __m256 fold[2][4];
  for (int n = 0; n < 4; ++n) {
    fold[0][n] = _mm256_add_ps(src[n], src[7 - n]);
    fold[1][n] = _mm256_sub_ps(src[n], src[7 - n]);
  }
  for (int k = 0; k < 8; ++k) {
    const __m256* f = fold[k & 1];
    __m256 acc = _mm256_setzero_ps();
    // Keep multiply and add as separate steps: a fused form rounds once instead of twice and would
    // break equality with the SSE2 path.
    for (int n = 0; n < 4; ++n) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(kBasis.m[k][n]), f[n]));
    dst[k] = acc;
  }
}

PLV_VP6_AVX2 inline void Transpose8(__m256 m[8]) {
  // Unpacks and shuffles stay inside 128-bit lanes, so u0 holds column 0 of rows 0 to 3 in its low
  // lane and column 4 in its high lane.
  const __m256 t0 = _mm256_unpacklo_ps(m[0], m[1]), t1 = _mm256_unpackhi_ps(m[0], m[1]);
  const __m256 t2 = _mm256_unpacklo_ps(m[2], m[3]), t3 = _mm256_unpackhi_ps(m[2], m[3]);
  const __m256 t4 = _mm256_unpacklo_ps(m[4], m[5]), t5 = _mm256_unpackhi_ps(m[4], m[5]);
  const __m256 t6 = _mm256_unpacklo_ps(m[6], m[7]), t7 = _mm256_unpackhi_ps(m[6], m[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  // Selector 0x20 joins the two low lanes (columns 0 to 3), 0x31 the two high ones (columns 4 to
  // 7).
  m[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  m[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  m[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  m[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  m[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  m[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  m[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  m[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

PLV_VP6_AVX2 void ForwardDctAvx2(const int16_t in[64], float out[64]) {
  __m256 x[8], y[8];
  for (int r = 0; r < 8; ++r)
    x[r] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r))));
  MulBasis8(x, y);  // columns
  Transpose8(y);
  MulBasis8(y, x);  // rows
  // The second pass leaves horizontal frequency along the registers; this transpose restores the
  // out[8 * k + u] layout of the scalar form.
  Transpose8(x);
  for (int r = 0; r < 8; ++r) _mm256_storeu_ps(out + 8 * r, x[r]);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2") != 0;
}  // namespace

void ForwardDctSse2(const int16_t in[64], float out[64]) {
  __m128 x[16], y[16];
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
    // All ones for negative samples; interleaved as the upper half it sign-extends 16 bits to 32,
    // so -3 stays -3.
    const __m128i sign = _mm_cmpgt_epi16(zero, v);
    x[2 * r] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, sign));
    x[2 * r + 1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, sign));
  }
  MulBasis(x, y);   // columns
  Transpose(y);
  MulBasis(y, x);   // rows (as columns of the transpose)
  Transpose(x);
  for (int i = 0; i < 16; ++i) _mm_storeu_ps(out + 4 * i, x[i]);
}

void ForwardDct(const int16_t in[64], float out[64]) {
  // Both branches give identical bits, so the coefficients do not depend on the processor.
  if (kHasAvx2) {
    ForwardDctAvx2(in, out);
  } else {
    ForwardDctSse2(in, out);
  }
}
#else
void ForwardDct(const int16_t in[64], float out[64]) { ForwardDctScalar(in, out); }
#endif

void QuantiseScalar(const float f[64], float invStep, float bias, int16_t out[64]) {
  for (int i = 0; i < 64; ++i) {
    // Truncation after adding the bias means a bias below 0.5 rounds towards zero: f = -50,
    // invStep = 0.05 and bias = 0.33 give int(2.83) = 2, stored as -2. All 64 coefficients, index
    // 0 included, share one step and bias.
    int a = int(std::fabs(f[i]) * invStep + bias);
    if (a > 2114) a = 2114;
    out[i] = int16_t(f[i] < 0 ? -a : a);
  }
}

#if defined(__SSE2__)
void Quantise(const float f[64], float invStep, float bias, int16_t out[64]) {
  const __m128 inv = _mm_set1_ps(invStep), b = _mm_set1_ps(bias);
  // Negative zero has only the sign bit set, so the mask separates sign and magnitude.
  const __m128 signMask = _mm_set1_ps(-0.0f);
  const __m128i top = _mm_set1_epi32(2114);
  for (int i = 0; i < 64; i += 8) {
    __m128i lv[2];
    for (int k = 0; k < 2; ++k) {
      const __m128 v = _mm_loadu_ps(f + i + 4 * k);
      const __m128 sign = _mm_and_ps(v, signMask);
      const __m128 mag = _mm_add_ps(_mm_mul_ps(_mm_andnot_ps(signMask, v), inv), b);
      // Truncates like the int cast of the scalar form; the rounding conversion would give other
      // levels.
      __m128i a = _mm_cvttps_epi32(mag);
      // min(a, 2114) without SSE4.1
      const __m128i over = _mm_cmpgt_epi32(a, top);
      a = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, a));
      // Negate where the coefficient was negative.
      const __m128i neg = _mm_srai_epi32(_mm_castps_si128(sign), 31);
      // With neg = -1 this is (a ^ -1) + 1 = -a, with neg = 0 it leaves a unchanged.
      lv[k] = _mm_sub_epi32(_mm_xor_si128(a, neg), neg);
    }
    // Capped levels are far inside the 16-bit range, so the saturating pack does not alter them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lv[0], lv[1]));
  }
}
#else
void Quantise(const float f[64], float invStep, float bias, int16_t out[64]) { QuantiseScalar(f, invStep, bias, out); }
#endif

#if defined(__SSE2__)
namespace {
// The same transform with the eight rows (then columns) in the lanes of
// 32-bit vectors: every product, shift and sum as in Inverse1D, the row
// results cut to 16 bits as there. A column with no AC gives what the
// shortcut above gives, so no lane needs it.
PLV_VP6_AVX2 inline __m256i MulC(int c, __m256i x) { return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(c), x), 16); }

// Eight independent 1-D transforms at once: x[i] carries coefficient i of each, one transform per
// lane. Any change to Inverse1D has to be repeated here.
PLV_VP6_AVX2 inline void Inverse1D8(const __m256i* x, __m256i* o, __m256i bias) {
  const __m256i a = _mm256_add_epi32(MulC(C1, x[1]), MulC(C7, x[7]));
  const __m256i b = _mm256_sub_epi32(MulC(C7, x[1]), MulC(C1, x[7]));
  const __m256i c = _mm256_add_epi32(MulC(C3, x[3]), MulC(C5, x[5]));
  const __m256i d = _mm256_sub_epi32(MulC(C3, x[5]), MulC(C5, x[3]));
  const __m256i ad = MulC(C4, _mm256_sub_epi32(a, c));
  const __m256i bd = MulC(C4, _mm256_sub_epi32(b, d));
  const __m256i cd = _mm256_add_epi32(a, c);
  const __m256i dd = _mm256_add_epi32(b, d);
  const __m256i e = _mm256_add_epi32(MulC(C4, _mm256_add_epi32(x[0], x[4])), bias);
  const __m256i f = _mm256_add_epi32(MulC(C4, _mm256_sub_epi32(x[0], x[4])), bias);
  const __m256i g = _mm256_add_epi32(MulC(C2, x[2]), MulC(C6, x[6]));
  const __m256i h = _mm256_sub_epi32(MulC(C6, x[2]), MulC(C2, x[6]));
  const __m256i ed = _mm256_sub_epi32(e, g);
  const __m256i gd = _mm256_add_epi32(e, g);
  const __m256i add = _mm256_add_epi32(f, ad);
  const __m256i bdd = _mm256_sub_epi32(bd, h);
  const __m256i fd = _mm256_sub_epi32(f, ad);
  const __m256i hd = _mm256_add_epi32(bd, h);
  o[0] = _mm256_add_epi32(gd, cd);
  o[7] = _mm256_sub_epi32(gd, cd);
  o[1] = _mm256_add_epi32(add, hd);
  o[2] = _mm256_sub_epi32(add, hd);
  o[3] = _mm256_add_epi32(ed, dd);
  o[4] = _mm256_sub_epi32(ed, dd);
  o[5] = _mm256_add_epi32(fd, bdd);
  o[6] = _mm256_sub_epi32(fd, bdd);
}

// 8x8 transpose of 16-bit values held in eight SSE2 registers.
inline void Transpose16(__m128i r[8]) {
  // Three rounds of interleaving, by 16, 32 and 64 bits, turn rows into columns.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

template <bool kPut>
PLV_VP6_AVX2 void InverseAvx2(const int16_t coeffs[64], uint8_t* dst, int stride) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * i));
  Transpose16(r);  // r[i]: coefficient i of every row
  __m256i x[8], o[8];
  for (int i = 0; i < 8; ++i) x[i] = _mm256_cvtepi16_epi32(r[i]);
  Inverse1D8(x, o, _mm256_setzero_si256());
  // Row results kept as 16-bit values, then turned so that lanes are columns.
  for (int i = 0; i < 8; ++i) {
    // Keeps the low 16 bits with their sign, as the int16_t cast does: 40000 becomes -25536. The
    // pack alone would saturate it to 32767 and differ from the scalar path.
    const __m256i t = _mm256_srai_epi32(_mm256_slli_epi32(o[i], 16), 16);
    r[i] = _mm_packs_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
  }
  Transpose16(r);  // r[k]: row k of the intermediate block
  for (int i = 0; i < 8; ++i) x[i] = _mm256_cvtepi16_epi32(r[i]);
  Inverse1D8(x, o, _mm256_set1_epi32(kPut ? 8 + 16 * 128 : 8));
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    const __m256i v = _mm256_srai_epi32(o[i], 4);
    // Saturating to 16 bits first is harmless, as anything that large still ends at 0 or 255 in
    // the byte pack.
    __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    uint8_t* p = dst + i * stride;
    // Adds the prediction in 16 bits, so clipping happens once, on the sum: 250 + 10 = 260 is
    // stored as 255.
    if (!kPut) w = _mm_adds_epi16(w, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, zero));
  }
}
}  // namespace

void InversePut(const int16_t coeffs[64], uint8_t* dst, int stride) {
  // The two paths yield the same pixels; a mismatch would make the reconstruction vary between
  // machines.
  if (kHasAvx2) {
    InverseAvx2<true>(coeffs, dst, stride);
  } else {
    Inverse<true>(coeffs, dst, stride);
  }
}
void InverseAdd(const int16_t coeffs[64], uint8_t* dst, int stride) {
  if (kHasAvx2) {
    InverseAvx2<false>(coeffs, dst, stride);
  } else {
    Inverse<false>(coeffs, dst, stride);
  }
}
#else
void InversePut(const int16_t coeffs[64], uint8_t* dst, int stride) { Inverse<true>(coeffs, dst, stride); }
void InverseAdd(const int16_t coeffs[64], uint8_t* dst, int stride) { Inverse<false>(coeffs, dst, stride); }
#endif
// These two take the scalar path on any processor, which gives the reference the dispatched forms
// must equal.
void InversePutScalar(const int16_t coeffs[64], uint8_t* dst, int stride) { Inverse<true>(coeffs, dst, stride); }
void InverseAddScalar(const int16_t coeffs[64], uint8_t* dst, int stride) { Inverse<false>(coeffs, dst, stride); }

}  // namespace plv::vp6
