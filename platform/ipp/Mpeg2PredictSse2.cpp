// The SSE2 prediction kernel: 8 or 16 samples per row in one vector.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "platform/ipp/Mpeg2Kernels.h"

namespace ippmpeg2 {
namespace {

inline __m128i Load(const uint8_t* p, bool wide) {
  return wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v, bool wide) {
  if (wide)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 in 16 bits.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i z = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

}  // namespace

void PredictSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int halfX,
                 int halfY, bool average) {
  const bool wide = width == 16;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s0 = src + y * srcStep;
    const uint8_t* s1 = s0 + srcStep;
    uint8_t* d = dst + y * dstStep;
    __m128i p;
    if (halfX && halfY)
      p = Average4(Load(s0, wide), Load(s0 + 1, wide), Load(s1, wide), Load(s1 + 1, wide));
    else if (halfX)
      p = _mm_avg_epu8(Load(s0, wide), Load(s0 + 1, wide));
    else if (halfY)
      p = _mm_avg_epu8(Load(s0, wide), Load(s1, wide));
    else
      p = Load(s0, wide);
    if (average) p = _mm_avg_epu8(p, Load(d, wide));
    Store(d, p, wide);
  }
}

}  // namespace ippmpeg2
#endif
