/*
 * Compares pixel blocks (SAD, residual, deviation from the mean) and builds bilinear predictions
 * of them at eighth-sample offsets. Each kernel has a scalar form that fixes the result; with SSE2
 * the plain name is a vector version that must give the same numbers, otherwise it forwards to the
 * scalar one. Diagonal offsets are filtered horizontally, rounded to bytes, then filtered
 * vertically, and PredictSad16 repeats that arithmetic so that its score equals Sad16 on a stored
 * Predict16 block. No bounds are checked: the caller provides the extra column and row that
 * fractional offsets read.
 */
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

int Residual8Scalar(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t out[64]) {
  int sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Ranges over -255..255, so it needs the 16-bit output; the sum is at most 64 * 255 = 16320.
      const int d = src[y * srcStride + x] - pred[y * predStride + x];
      out[8 * y + x] = int16_t(d);
      sum += std::abs(d);
    }
  return sum;
}

int Deviation8Scalar(const uint8_t* p, int stride) {
  int sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) sum += p[y * stride + x];
  // Rounded division by 64: a sum of 100 gives 132 >> 6 = 2. The vector form has to round the same
  // way, or the two deviations drift apart.
  const int mean = (sum + 32) >> 6;
  int dev = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dev += std::abs(p[y * stride + x] - mean);
  return dev;
}

#if defined(__SSE2__)
int Residual8(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t out[64]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int y = 0; y < 8; y += 2) {
    // Two 8-sample rows share one register, so each pass of the loop handles 16 samples.
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStride)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (y + 1) * srcStride)));
    const __m128i p = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStride)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + (y + 1) * predStride)));
    // The SAD instruction works on the unsigned bytes and leaves one sum in each 64-bit half, so
    // the total needs no absolute values of the 16-bit differences.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(s, p));
    // Bytes are widened with zeros before the subtraction; this keeps negative differences, which
    // a byte subtraction would wrap.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y),
                     _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y + 8),
                     _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero)));
  }
  // Joins the two half sums; both are small enough for the low 32 bits of their half.
  return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

int Deviation8(const uint8_t* p, int stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rows[4];
  __m128i sum = zero;
  for (int y = 0; y < 4; ++y) {
    rows[y] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * y * stride)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (2 * y + 1) * stride)));
    // The SAD against zero is simply the sum of the bytes.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(rows[y], zero));
  }
  const int total = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
  // The mean always fits a byte: 64 samples of 255 give (16320 + 32) >> 6 = 255.
  const __m128i mean = _mm_set1_epi8(char(uint8_t((total + 32) >> 6)));
  __m128i dev = zero;
  for (int y = 0; y < 4; ++y) dev = _mm_add_epi64(dev, _mm_sad_epu8(rows[y], mean));
  return _mm_cvtsi128_si32(dev) + _mm_cvtsi128_si32(_mm_srli_si128(dev, 8));
}

uint32_t Sad16(const uint8_t* a, int aStride, const uint8_t* b, int bStride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y, a += aStride, b += bStride) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  // At most 256 * 255 = 65280, so the 32-bit reads of the two halves lose nothing.
  return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
#else
int Residual8(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t out[64]) {
  return Residual8Scalar(src, srcStride, pred, predStride, out);
}
int Deviation8(const uint8_t* p, int stride) { return Deviation8Scalar(p, stride); }
uint32_t Sad16(const uint8_t* a, int aStride, const uint8_t* b, int bStride) {
  return Sad16Scalar(a, aStride, b, bStride);
}
#endif

void Predict8Scalar(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  // A whole-sample position is a plain copy and touches just the 8x8 source block, with no extra
  // row or column.
  if (!fx && !fy) {
    for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
    return;
  }
  if (!fx || !fy) {
    // With one fractional axis a single pass is enough; step picks the second tap, the sample to
    // the right for fx or the one below for fy.
    const int step = fx ? 1 : srcStride;
    // Weights are in 64ths and add up to 64. For fx = 3 they are 40 and 24, so samples 100 and 108
    // give (4000 + 2592 + 32) >> 6 = 103.
    const int w1 = (fx ? fx : fy) * 8;
    const int w0 = 64 - w1;
    for (int y = 0; y < 8; ++y) {
      const uint8_t* s = src + y * srcStride;
      uint8_t* d = dst + y * dstStride;
      for (int x = 0; x < 8; ++x) d[x] = uint8_t((w0 * s[x] + w1 * s[x + step] + 32) >> 6);
    }
    return;
  }
  // Nine rows, because the vertical pass for the last output row also needs the row below it.
  // Rounding to bytes between the passes is part of the result; keeping more precision here would
  // change samples and break the match with the vector forms.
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

void Predict16Scalar(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  // Each quadrant reads its neighbours from the source, not from the quadrant beside it, so the
  // four pieces equal one 16x16 filter with no seam.
  for (int b = 0; b < 4; ++b) {
    const int ox = 8 * (b & 1), oy = 8 * (b >> 1);
    Predict8Scalar(src + oy * srcStride + ox, srcStride, fx, fy, dst + oy * dstStride + ox, dstStride);
  }
}

uint32_t PredictSad16Scalar(const uint8_t* src, int srcStride, int fx, int fy, const uint8_t* cmp, int cmpStride) {
  uint8_t pred[256];
  // The prediction is packed at stride 16, which the SAD call below has to use as well.
  Predict16Scalar(src, srcStride, fx, fy, pred, 16);
  return Sad16Scalar(cmp, cmpStride, pred, 16);
}

#if defined(__SSE2__)
namespace {
// (w0 a + w1 b + 32) >> 6 for eight samples.
inline __m128i Blend(__m128i a, __m128i b, __m128i w0, __m128i w1) {
  const __m128i zero = _mm_setzero_si128();
  // The largest value is 64 * 255 + 32 = 16352, so 16-bit lanes hold products and sum without
  // overflow.
  const __m128i r = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                                _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1)),
                                  _mm_set1_epi16(32));
  return _mm_srli_epi16(r, 6);
}
// Loads exactly eight bytes and zeroes the upper half, so nothing past the block's own taps is
// read.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

void Predict8(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  if (!fx && !fy) {
    for (int y = 0; y < 8; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, 8);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  if (!fx || !fy) {
    const int step = fx ? 1 : srcStride;
    // The same 64th weights as the scalar form, repeated in all eight lanes.
    const __m128i w1 = _mm_set1_epi16(int16_t((fx ? fx : fy) * 8));
    const __m128i w0 = _mm_set1_epi16(int16_t(64 - (fx ? fx : fy) * 8));
    for (int y = 0; y < 8; ++y) {
      const uint8_t* s = src + y * srcStride;
      const __m128i r = Blend(Load8(s), Load8(s + step), w0, w1);
      // Stores only the low eight bytes, so the neighbouring block in dst is left alone.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_packus_epi16(r, zero));
    }
    return;
  }
  const __m128i h1 = _mm_set1_epi16(int16_t(fx * 8)), h0 = _mm_set1_epi16(int16_t(64 - fx * 8));
  const __m128i v1 = _mm_set1_epi16(int16_t(fy * 8)), v0 = _mm_set1_epi16(int16_t(64 - fy * 8));
  // The horizontally filtered row above the output row. Each filtered row serves twice, first as
  // the lower tap and then as the upper one, so nine of them make eight output rows without a
  // temporary block.
  __m128i prev = _mm_packus_epi16(Blend(Load8(src), Load8(src + 1), h0, h1), zero);
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s = src + (y + 1) * srcStride;
    // Packing to bytes here reproduces the rounding the scalar form does when it fills tmp.
    const __m128i next = _mm_packus_epi16(Blend(Load8(s), Load8(s + 1), h0, h1), zero);
    const __m128i r = Blend(prev, next, v0, v1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_packus_epi16(r, zero));
    prev = next;
  }
}
namespace {
// (w0 a + w1 b + 32) >> 6 for sixteen samples, packed back to bytes.
inline __m128i Blend16(__m128i a, __m128i b, __m128i w0, __m128i w1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i r32 = _mm_set1_epi16(32);
  // Sixteen samples do not fit one register once widened, so the low and high halves are blended
  // apart; the final pack puts them back in order.
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                                                _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1)),
                                                  r32),
                                    6);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                                                _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1)),
                                                  r32),
                                    6);
  return _mm_packus_epi16(lo, hi);
}
// Unaligned access is required, as a motion vector can point at any byte.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
}  // namespace

void Predict16(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  if (!fx && !fy) {
    for (int y = 0; y < 16; ++y) Store16(dst + y * dstStride, Load16(src + y * srcStride));
    return;
  }
  if (!fx || !fy) {
    const int step = fx ? 1 : srcStride;
    const __m128i w1 = _mm_set1_epi16(int16_t((fx ? fx : fy) * 8));
    const __m128i w0 = _mm_set1_epi16(int16_t(64 - (fx ? fx : fy) * 8));
    for (int y = 0; y < 16; ++y) {
      const uint8_t* s = src + y * srcStride;
      // A horizontal offset reads 17 bytes of each row, a vertical one reads 17 rows.
      Store16(dst + y * dstStride, Blend16(Load16(s), Load16(s + step), w0, w1));
    }
    return;
  }
  const __m128i h1 = _mm_set1_epi16(int16_t(fx * 8)), h0 = _mm_set1_epi16(int16_t(64 - fx * 8));
  const __m128i v1 = _mm_set1_epi16(int16_t(fy * 8)), v0 = _mm_set1_epi16(int16_t(64 - fy * 8));
  // Same rolling scheme as in Predict8: prev and next are rows after the horizontal pass, already
  // rounded to bytes.
  __m128i prev = Blend16(Load16(src), Load16(src + 1), h0, h1);
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = src + (y + 1) * srcStride;
    const __m128i next = Blend16(Load16(s), Load16(s + 1), h0, h1);
    Store16(dst + y * dstStride, Blend16(prev, next, v0, v1));
    prev = next;
  }
}
uint32_t PredictSad16(const uint8_t* src, int srcStride, int fx, int fy, const uint8_t* cmp, int cmpStride) {
  __m128i acc = _mm_setzero_si128();
  // Scores one predicted row against the same row of cmp and adds it to the running total, in
  // place of the store in Predict16.
  auto sad = [&](int y, __m128i p) {
    acc = _mm_add_epi64(acc, _mm_sad_epu8(p, Load16(cmp + y * cmpStride)));
  };
  // These three cases must stay in step with Predict16; a difference in weights or rounding would
  // make the search score a block other than the one later predicted.
  if (!fx && !fy) {
    for (int y = 0; y < 16; ++y) sad(y, Load16(src + y * srcStride));
  } else if (!fx || !fy) {
    const int step = fx ? 1 : srcStride;
    const __m128i w1 = _mm_set1_epi16(int16_t((fx ? fx : fy) * 8));
    const __m128i w0 = _mm_set1_epi16(int16_t(64 - (fx ? fx : fy) * 8));
    for (int y = 0; y < 16; ++y) {
      const uint8_t* s = src + y * srcStride;
      sad(y, Blend16(Load16(s), Load16(s + step), w0, w1));
    }
  } else {
    const __m128i h1 = _mm_set1_epi16(int16_t(fx * 8)), h0 = _mm_set1_epi16(int16_t(64 - fx * 8));
    const __m128i v1 = _mm_set1_epi16(int16_t(fy * 8)), v0 = _mm_set1_epi16(int16_t(64 - fy * 8));
    __m128i prev = Blend16(Load16(src), Load16(src + 1), h0, h1);
    for (int y = 0; y < 16; ++y) {
      const uint8_t* s = src + (y + 1) * srcStride;
      const __m128i next = Blend16(Load16(s), Load16(s + 1), h0, h1);
      sad(y, Blend16(prev, next, v0, v1));
      // Carries the filtered row over to the next output row, so it must come after the row has
      // been scored.
      prev = next;
    }
  }
  return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}
#else
void Predict8(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  Predict8Scalar(src, srcStride, fx, fy, dst, dstStride);
}
uint32_t PredictSad16(const uint8_t* src, int srcStride, int fx, int fy, const uint8_t* cmp, int cmpStride) {
  return PredictSad16Scalar(src, srcStride, fx, fy, cmp, cmpStride);
}
void Predict16(const uint8_t* src, int srcStride, int fx, int fy, uint8_t* dst, int dstStride) {
  Predict16Scalar(src, srcStride, fx, fy, dst, dstStride);
}
#endif

}  // namespace plv::vp6
