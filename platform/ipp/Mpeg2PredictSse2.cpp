// The SSE2 prediction kernel: 8 or 16 samples per row in one vector.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "platform/ipp/Mpeg2Kernels.h"

namespace ippmpeg2 {
namespace {

// The narrow form reads exactly eight bytes and zeroes the upper half, so an 8-wide block touches
// no samples beyond those the plain kernel reads.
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

// One case of the prediction, its mode fixed: the row loop has no branches.
// The half-sample average in both directions keeps each row's horizontal
// sums for the next row.
template <bool Wide, int Mode, bool Average>
void Rows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int height) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo0 = z, hi0 = z;
  // Primes the sums with the first source row. Each later row is then loaded once, since the lower
  // row of one step is the upper row of the next.
  if constexpr (Mode == 3) {
    __m128i a = Load(src, Wide), b = Load(src + 1, Wide);
    lo0 = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
    hi0 = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* s0 = src + y * srcStep;
    uint8_t* d = dst + y * dstStep;
    __m128i p;
    if constexpr (Mode == 0) {
      p = Load(s0, Wide);
    } else if constexpr (Mode == 1) {
      // The byte average computes (a + b + 1) >> 1, the same rounding as the plain kernel.
      p = _mm_avg_epu8(Load(s0, Wide), Load(s0 + 1, Wide));
    } else if constexpr (Mode == 2) {
      p = _mm_avg_epu8(Load(s0, Wide), Load(s0 + srcStep, Wide));
    } else {
      const uint8_t* s1 = s0 + srcStep;
      __m128i a = Load(s1, Wide), b = Load(s1 + 1, Wide);
      __m128i lo1 = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
      __m128i hi1 = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
      const __m128i two = _mm_set1_epi16(2);
      // Four samples are summed in 16 bits, at most 4 * 255 + 2 = 1022, and rounded once. Chained
      // byte averages would round twice: for 0, 1, 0, 0 they give 1, but (1 + 2) >> 2 is 0.
      __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
      __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
      p = _mm_packus_epi16(lo, hi);
      lo0 = lo1;
      hi0 = hi1;
    }
    // Runs after the interpolation has been rounded, in the same order as PredictPlain.
    if constexpr (Average) p = _mm_avg_epu8(p, Load(d, Wide));
    Store(d, p, Wide);
  }
}

using RowsFn = void (*)(const uint8_t*, int, uint8_t*, int, int);

// Indexed by mode, so entry n must be the instance whose Mode is n.
template <bool Wide, bool Average>
constexpr RowsFn kModes[4] = {Rows<Wide, 0, Average>, Rows<Wide, 1, Average>, Rows<Wide, 2, Average>,
                              Rows<Wide, 3, Average>};

}  // namespace

void PredictSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, int halfX,
                 int halfY, bool average) {
  // Bit 0 is the horizontal half step and bit 1 the vertical one, so vertical alone gives mode 2
  // and both give 3. The choice is made once per block, outside the row loop.
  int mode = (halfX ? 1 : 0) | (halfY ? 2 : 0);
  RowsFn fn = width == 16 ? (average ? kModes<true, true>[mode] : kModes<true, false>[mode])
                          : (average ? kModes<false, true>[mode] : kModes<false, false>[mode]);
  fn(src, srcStep, dst, dstStep, height);
}

}  // namespace ippmpeg2
#endif
