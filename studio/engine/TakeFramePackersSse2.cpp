// SSE2 forms of the 4:2:2 row packers and of the output packer (plain twins
// in TakeFramePackers.cpp).
#include <emmintrin.h>

#include <cstring>

#include "studio/engine/TakeFramePackers.h"

namespace takecodec {

namespace {

// One row of 16 pixels: `lumaHigh` picks Y from the high byte of each 16-bit
// lane (UYVY) instead of the low one (YUY2).
template <bool kLumaHigh>
inline void PackRow422(const uint8_t* p, int16_t* y0, int16_t* y1, int16_t* cb, int16_t* cr) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i ya, yb, ca, cbv;
  if constexpr (kLumaHigh) {
    ya = _mm_srli_epi16(a, 8);
    yb = _mm_srli_epi16(b, 8);
    ca = _mm_and_si128(a, low);
    cbv = _mm_and_si128(b, low);
  } else {
    ya = _mm_and_si128(a, low);
    yb = _mm_and_si128(b, low);
    ca = _mm_srli_epi16(a, 8);
    cbv = _mm_srli_epi16(b, 8);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm_sub_epi16(ya, bias));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm_sub_epi16(yb, bias));
  // Chroma lanes alternate U, V: split the 32-bit pairs.
  const __m128i ua = _mm_srai_epi32(_mm_slli_epi32(ca, 16), 16);
  const __m128i ub = _mm_srai_epi32(_mm_slli_epi32(cbv, 16), 16);
  const __m128i va = _mm_srai_epi32(ca, 16);
  const __m128i vb = _mm_srai_epi32(cbv, 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm_sub_epi16(_mm_packs_epi32(ua, ub), bias));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm_sub_epi16(_mm_packs_epi32(va, vb), bias));
}

template <bool kLumaHigh>
void Pack422(const uint8_t* src, ptrdiff_t step, int16_t* blocks) {
  for (int row = 0; row < 8; ++row)
    PackRow422<kLumaHigh>(src + row * step, blocks + row * 8, blocks + 64 + row * 8, blocks + 128 + row * 8,
                          blocks + 192 + row * 8);
}

}  // namespace

void PackYuy2Sse2(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<false>(src, step, blocks); }
void PackUyvySse2(const uint8_t* src, ptrdiff_t step, int16_t* blocks) { Pack422<true>(src, step, blocks); }

void WriteYuy2Sse2(const uint8_t* samples, uint8_t* dst, ptrdiff_t step, int pixels) {
  if (pixels < 16) {
    WriteYuy2(samples, dst, step, pixels);
    return;
  }
  for (int row = 0; row < 8; ++row) {
    const uint8_t* s = samples + row * 32;
    // Y of the two blocks as the two 8-byte stores that wrote them.
    const __m128i y = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 24));
    const __m128i c = _mm_unpacklo_epi8(cb, cr);
    uint8_t* d = dst + row * step;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(y, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(y, c));
  }
}

}  // namespace takecodec
