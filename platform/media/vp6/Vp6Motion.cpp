#include "platform/media/vp6/Vp6Motion.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plv::vp6 {

uint32_t Sad16Scalar(const uint8_t* a, int aStride, const uint8_t* b, int bStride) {
  uint32_t s = 0;
  for (int y = 0; y < 16; ++y, a += aStride, b += bStride)
    for (int x = 0; x < 16; ++x) s += uint32_t(std::abs(int(a[x]) - int(b[x])));
  return s;
}

#if defined(__SSE2__)
uint32_t Sad16(const uint8_t* a, int aStride, const uint8_t* b, int bStride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y, a += aStride, b += bStride) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
#else
uint32_t Sad16(const uint8_t* a, int aStride, const uint8_t* b, int bStride) {
  return Sad16Scalar(a, aStride, b, bStride);
}
#endif

void Predict8(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  if (!fx && !fy) {
    for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
    return;
  }
  if (!fx || !fy) {
    const int step = fx ? 1 : srcStride;
    const int w1 = (fx ? fx : fy) * 8;
    const int w0 = 64 - w1;
    for (int y = 0; y < 8; ++y) {
      const uint8_t* s = src + y * srcStride;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < 8; ++x) d[x] = uint8_t((w0 * s[x] + w1 * s[x + step] + 32) >> 6);
    }
    return;
  }
  uint8_t tmp[9 * 8];
  const int h1 = fx * 8, h0 = 64 - h1;
  for (int y = 0; y < 9; ++y) {
    const uint8_t* s = src + y * srcStride;
    for (int x = 0; x < 8; ++x) tmp[8 * y + x] = uint8_t((h0 * s[x] + h1 * s[x + 1] + 32) >> 6);
  }
  const int v1 = fy * 8, v0 = 64 - v1;
  for (int y = 0; y < 8; ++y) {
    uint8_t* d = dst + y * dstStride;
    for (int x = 0; x < 8; ++x) d[x] = uint8_t((v0 * tmp[8 * y + x] + v1 * tmp[8 * y + 8 + x] + 32) >> 6);
  }
}

}  // namespace plv::vp6
