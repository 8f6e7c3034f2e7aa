// The SSE2 inverse DCT: the plain kernel's arithmetic four columns at a time.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "platform/ipp/Mpeg2Kernels.h"

namespace ippmpeg2 {

void IdctSse2(const int16_t* block, int16_t* out) {
  const IdctBasis& b = GetIdctBasis();
  // Column u of the basis as two vectors over x: bu[u][h] = m[4h..4h+3][u].
  __m128 bu[8][2];
  // Gathers the table by column, because the row pass multiplies one coefficient by its basis
  // values for four output samples at once.
  for (int u = 0; u < 8; ++u) {
    bu[u][0] = _mm_setr_ps(b.m[0][u], b.m[1][u], b.m[2][u], b.m[3][u]);
    bu[u][1] = _mm_setr_ps(b.m[4][u], b.m[5][u], b.m[6][u], b.m[7][u]);
  }
  __m128 t[8][2];
  int rows[8];
  int count = 0;
  const __m128i zero = _mm_setzero_si128();
  for (int v = 0; v < 8; ++v) {
    __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + v * 8));
    // The mask has two bits per 16-bit lane, so 0xFFFF means all eight coefficients are zero. As
    // in the plain kernel, t stays unset for such a row and later loops must go through rows.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) == 0xFFFF) continue;
    rows[count++] = v;
    // SSE2 has no widening load for signed 16-bit values, so each one is paired with a word of its
    // sign bits: -3 is 0xFFFD, and with 0xFFFF above it becomes 0xFFFFFFFD, still -3.
    __m128i sign = _mm_srai_epi16(row, 15);
    __m128 lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(row, sign));
    __m128 hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(row, sign));
    float f[8];
    _mm_storeu_ps(f, lo);
    _mm_storeu_ps(f + 4, hi);
    // Starts from the product for u = 0 and adds the rest in rising order. Float addition is not
    // associative, so regrouping these sums could change low bits and break the match with
    // IdctPlain.
    __m128 a0 = _mm_mul_ps(_mm_set1_ps(f[0]), bu[0][0]);
    __m128 a1 = _mm_mul_ps(_mm_set1_ps(f[0]), bu[0][1]);
    for (int u = 1; u < 8; ++u) {
      __m128 s = _mm_set1_ps(f[u]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(s, bu[u][0]));
      a1 = _mm_add_ps(a1, _mm_mul_ps(s, bu[u][1]));
    }
    t[v][0] = a0;
    t[v][1] = a1;
  }
  if (count == 0) {
    for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), zero);
    return;
  }
  const __m128 lowest = _mm_set1_ps(-256.0f);
  const __m128 highest = _mm_set1_ps(255.0f);
  for (int y = 0; y < 8; ++y) {
    __m128 m = _mm_set1_ps(b.m[y][rows[0]]);
    __m128 a0 = _mm_mul_ps(m, t[rows[0]][0]);
    __m128 a1 = _mm_mul_ps(m, t[rows[0]][1]);
    for (int k = 1; k < count; ++k) {
      m = _mm_set1_ps(b.m[y][rows[k]]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(m, t[rows[k]][0]));
      a1 = _mm_add_ps(a1, _mm_mul_ps(m, t[rows[k]][1]));
    }
    // Limits before rounding, while Limit rounds first. Both bounds are whole numbers, so the
    // results agree: 255.4 gives 255 either way. It also keeps the values within the range that
    // the integer conversion and the pack can hold.
    a0 = _mm_min_ps(_mm_max_ps(a0, lowest), highest);
    a1 = _mm_min_ps(_mm_max_ps(a1, lowest), highest);
    __m128i r = _mm_packs_epi32(_mm_cvtps_epi32(a0), _mm_cvtps_epi32(a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * 8), r);
  }
}

// Packs two rows per step with unsigned saturation, so -5 becomes 0 and 300 becomes 255. The low
// eight bytes are row y and the high eight row y + 1. The aligned loads need values on a 16-byte
// boundary.
void PutSse2(const int16_t* values, uint8_t* dst, int dstStep) {
  for (int y = 0; y < 8; y += 2) {
    __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(values + y * 8));
    __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(values + y * 8 + 8));
    __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * dstStep), _mm_srli_si128(packed, 8));
  }
}

void AddSse2(const int16_t* values, uint8_t* dst, int dstStep) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + y * dstStep)), zero);
    __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + (y + 1) * dstStep)), zero);
    // The 16-bit addition wraps, which is harmless for values in -256..255: the sums stay within
    // -256..510, and the pack then clamps them.
    __m128i a = _mm_add_epi16(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(values + y * 8)));
    __m128i b = _mm_add_epi16(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(values + y * 8 + 8)));
    __m128i packed = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (y + 1) * dstStep), _mm_srli_si128(packed, 8));
  }
}

}  // namespace ippmpeg2
#endif
