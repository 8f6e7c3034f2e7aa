// The SSE2 block kernels: the same flow graphs on four columns at a time,
// quantisation in 32-bit lanes and the nonzero mask by comparison.
#include "platform/ipp/JpegDctFlow.h"
#include "platform/ipp/JpegKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace ippjpeg {

namespace {

// Four floats as the flow graphs' value type.
struct V4 {
  __m128 v;
  V4() = default;
  explicit V4(float x) : v(_mm_set1_ps(x)) {}
  explicit V4(__m128 x) : v(x) {}
  V4 operator+(V4 o) const { return V4(_mm_add_ps(v, o.v)); }
  V4 operator-(V4 o) const { return V4(_mm_sub_ps(v, o.v)); }
  V4 operator*(V4 o) const { return V4(_mm_mul_ps(v, o.v)); }
};

// The block as rows of two halves: h[0][y] columns 0-3 of row y, h[1][y] columns 4-7.
struct Halves {
  V4 h[2][8];
};

// Transposes the 8 x 8 matrix held as halves.
inline void Transpose(Halves& m) {
  Halves t;
  for (int bi = 0; bi < 2; ++bi)
    for (int bj = 0; bj < 2; ++bj) {
      __m128 r0 = m.h[bj][bi * 4 + 0].v, r1 = m.h[bj][bi * 4 + 1].v, r2 = m.h[bj][bi * 4 + 2].v,
             r3 = m.h[bj][bi * 4 + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      t.h[bi][bj * 4 + 0].v = r0;
      t.h[bi][bj * 4 + 1].v = r1;
      t.h[bi][bj * 4 + 2].v = r2;
      t.h[bi][bj * 4 + 3].v = r3;
    }
  m = t;
}

inline __m128 LoadShorts(const int16_t* p) {
  __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
}

}  // namespace

void ForwardDctSse2(int16_t* block) {
  const DctScales& scales = GetDctScales();
  Halves m;
  for (int y = 0; y < 8; ++y) {
    m.h[0][y].v = LoadShorts(block + y * 8);
    m.h[1][y].v = LoadShorts(block + y * 8 + 4);
  }
  ForwardFlow(m.h[0]);  // columns first: each vector is four columns
  ForwardFlow(m.h[1]);
  Transpose(m);
  ForwardFlow(m.h[0]);
  ForwardFlow(m.h[1]);
  Transpose(m);
  for (int y = 0; y < 8; ++y) {
    __m128i a = _mm_cvtps_epi32(_mm_mul_ps(m.h[0][y].v, _mm_loadu_ps(scales.forward + y * 8)));
    __m128i b = _mm_cvtps_epi32(_mm_mul_ps(m.h[1][y].v, _mm_loadu_ps(scales.forward + y * 8 + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + y * 8), _mm_packs_epi32(a, b));
  }
}

void QuantizeSse2(int16_t* block, const uint16_t* reciprocals) {
  const __m128i half = _mm_set1_epi32(16384);
  for (int i = 0; i < 64; i += 8) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocals + i));
    __m128i sign = _mm_srai_epi16(c, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
    __m128i lo = _mm_mullo_epi16(a, r), hi = _mm_mulhi_epu16(a, r);
    __m128i p0 = _mm_srli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), 15);
    __m128i p1 = _mm_srli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), 15);
    __m128i v = _mm_packs_epi32(p0, p1);
    const __m128i limit = i == 0 ? _mm_setr_epi16(kMaxDc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc, kMaxAc)
                                 : _mm_set1_epi16(kMaxAc);
    v = _mm_min_epi16(v, limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_sub_epi16(_mm_xor_si128(v, sign), sign));
  }
}

void InverseDctSse2(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant) {
  const DctScales& scales = GetDctScales();
  // Every term but the DC one: row 0 without its first lane, rows 1-7 whole.
  __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                              _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 8; i < 64; i += 8) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
    // A lone DC term: the same value everywhere.
    const float v = static_cast<float>(block[0]) * static_cast<float>(quant[0]) * scales.inverse[0] + 128.0f;
    __m128i r = _mm_cvtps_epi32(_mm_set1_ps(v));
    r = _mm_packs_epi32(r, r);
    r = _mm_packus_epi16(r, r);
    for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), r);
    return;
  }
  Halves m;
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + y * 8));
    __m128 q0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(q, zero)), q1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(q, zero));
    m.h[0][y].v = _mm_mul_ps(_mm_mul_ps(LoadShorts(block + y * 8), q0), _mm_loadu_ps(scales.inverse + y * 8));
    m.h[1][y].v = _mm_mul_ps(_mm_mul_ps(LoadShorts(block + y * 8 + 4), q1), _mm_loadu_ps(scales.inverse + y * 8 + 4));
  }
  InverseFlow(m.h[0]);
  InverseFlow(m.h[1]);
  Transpose(m);
  InverseFlow(m.h[0]);
  InverseFlow(m.h[1]);
  Transpose(m);
  const __m128 bias = _mm_set1_ps(128.0f);
  for (int y = 0; y < 8; ++y) {
    __m128i a = _mm_cvtps_epi32(_mm_add_ps(m.h[0][y].v, bias));
    __m128i b = _mm_cvtps_epi32(_mm_add_ps(m.h[1][y].v, bias));
    __m128i s = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), _mm_packus_epi16(s, s));
  }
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
  return mask;
}

}  // namespace ippjpeg

#endif
