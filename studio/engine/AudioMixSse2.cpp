// SSE2 form of the 16-bit stereo resampling loop; the scalar form in
// AudioMixKernels.cpp is its twin.
#include <emmintrin.h>

#include "studio/engine/AudioMixKernels.h"

uint32_t MixStereo16Sse2(const uint8_t* block, int64_t frames, const int16_t (*taps)[4], AudioMixState* state,
                         int32_t* out, uint32_t count) {
  // Gains outside 0..2^31 over the run (volume x level above 32) may
  // saturate: the scalar form handles them.
  const int64_t last = state->gain + state->increment * count;
  if (state->gain < 0 || state->gain >= (int64_t{1} << 31) || last < 0 || last >= (int64_t{1} << 31))
    return MixStereo16Scalar(block, frames, taps, state, out, count);
  int64_t position = state->position, gain = state->gain;
  const __m128i limit = _mm_set1_epi32(1 << 23), negLimit = _mm_set1_epi32(-(1 << 23));
  __m128i clips = _mm_setzero_si128();  // lanes 0 and 1: left and right counts
  uint32_t j = 0;
  for (; j < count; ++j) {
    const int64_t i = position >> 32;
    if (i < 1 || i + 2 >= frames) break;
    // Taps (c0 c1 c0 c1 c2 c3 c2 c3) against (x0L x1L x0R x1R x2L x3L x2R x3R).
    __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps[AudioTapPhase(position)]));
    c = _mm_unpacklo_epi32(c, c);
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + (i - 1) * 4));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8);
    __m128i p = _mm_madd_epi16(x, c);                // L01 R01 L23 R23
    __m128i sum = _mm_add_epi32(p, _mm_srli_si128(p, 8));  // L R . .
    // sum / 1024 toward zero: add 1023 to negative sums before the shift.
    __m128i sign = _mm_srai_epi32(sum, 31);
    __m128i q = _mm_srai_epi32(_mm_add_epi32(sum, _mm_srli_epi32(sign, 22)), 10);
    // |q| x (gain / 65536) in 64 bits, / 64, then the sign back.
    __m128i qs = _mm_srai_epi32(q, 31);
    __m128i mag = _mm_sub_epi32(_mm_xor_si128(q, qs), qs);
    mag = _mm_shuffle_epi32(mag, 0x50);  // L L R R
    const __m128i g = _mm_set1_epi32(static_cast<int32_t>(gain / 65536));
    __m128i prod = _mm_srli_epi64(_mm_mul_epu32(mag, g), 6);  // 64-bit L, R
    __m128i v = _mm_shuffle_epi32(prod, 0x08);                 // L R . .
    v = _mm_sub_epi32(_mm_xor_si128(v, qs), qs);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j * 2), v);
    __m128i over = _mm_or_si128(_mm_cmpgt_epi32(v, limit), _mm_cmplt_epi32(v, negLimit));
    clips = _mm_sub_epi32(clips, over);
    position += state->step;
    gain += state->increment;
  }
  state->position = position;
  state->gain = gain;
  state->clipsLeft += static_cast<uint32_t>(_mm_cvtsi128_si32(clips));
  state->clipsRight += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(clips, 4)));
  return j;
}
