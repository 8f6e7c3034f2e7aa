// Arithmetic of every level (that of the staged pipeline):
// - texel = (sum of texel * wx * wy + 8192) >> 14 with 7-bit weights; with
//   wy = 0 this is (left * (128 - wx) + right * wx + 64) >> 7 exactly;
// - products of channels are Mul8(a, b) = round(a * b / 255), computed in
//   16-bit lanes as ((a * b + 128) * 257) >> 16, which is the same number;
// - the blend adds Mul8(src, alpha) and Mul8(dst, 255 - alpha), saturated.
#include "platform/d3d9/FusedSpan.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d9/CompareFunctions.h"
#include "platform/d3d9/PixelMath.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Draws spans of 32-bit pixels from bilinearly filtered textures in software, with scalar code and
// SSE2, SSSE3 or AVX2 kernels for the same arithmetic. FusedCoords turns a stepped coordinate into
// fixed point with 7 fraction bits, and the pixel functions take such coordinates, filter, scale
// by a constant colour and then blend, mask or test as asked. Each public function picks kernels
// by the level it is given; a kernel that stops early returns how many pixels it did, and a
// simpler one continues from there. There is no shared mutable state.
#define PLV_D3D_X86 1
// The target attribute lets one function use instructions the rest of the build may not be
// compiled for. Such a function may run only on a processor that has them, so it must stay behind
// the level checks.
#define PLV_SSSE3 __attribute__((target("ssse3")))
#define PLV_AVX2 __attribute__((target("avx2")))
#endif

namespace d3d9 {

namespace {

// Weighs the texels at x and x + 1 of both rows, channel by channel. All four are read even when
// fx or fy is 0, so the next column and r1 must be readable. With 100 and 200 in the upper row, fx
// = 32 and fy = 0, the sum is (100 * 96 + 200 * 32) * 128 = 2048000, and (2048000 + 8192) >> 14
// gives 125.
inline uint32_t BilinearPixel(const uint32_t* r0, const uint32_t* r1, int32_t x, uint32_t fx, uint32_t fy) {
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8) {
    uint32_t a = (r0[x] >> c) & 0xFF, b = (r0[x + 1] >> c) & 0xFF, d = (r1[x] >> c) & 0xFF,
             e = (r1[x + 1] >> c) & 0xFF;
    uint32_t v = (a * (128 - fx) + b * fx) * (128 - fy) + (d * (128 - fx) + e * fx) * fy;
    out |= ((v + 8192) >> 14) << c;
  }
  return out;
}

// The scalar twin, also the tail of the vector kernels.
void PixelsScalar(const FusedRow& f, const int32_t* tx, int from, int n, uint32_t* dst) {
  for (int i = from; i < n; ++i) {
    // The shift rounds down and the mask keeps the fraction positive, so negative coordinates work
    // too: -1 becomes texel -1 with a weight of 127 for texel 0.
    const uint32_t texel =
        BilinearPixel(f.row0, f.row1, tx[i] >> 7, static_cast<uint32_t>(tx[i] & 127), f.fy) | f.texelOr;
    uint32_t src = 0;
    // texelOr is already in the texel here, so an alpha forced to 255 comes out as the
    // multiplier's alpha.
    for (int c = 0; c < 32; c += 8) src |= Mul8((texel >> c) & 0xFF, (f.multiplier >> c) & 0xFF) << c;
    uint32_t out = src;
    if (f.blend) {
      // The alpha is taken after the multiplication, so the multiplier's alpha fades the source as
      // well.
      const uint32_t a = src >> 24, d = dst[i];
      out = 0;
      for (int c = 0; c < 32; c += 8)
        out |= std::min<uint32_t>(255, Mul8((src >> c) & 0xFF, a) + Mul8((d >> c) & 0xFF, 255 - a)) << c;
    }
    // storeOr comes last: it forces bits of the stored pixel without taking part in the blend.
    dst[i] = out | f.storeOr;
  }
}

#if PLV_D3D_X86

// ---- SSE2: two pixels a step -------------------------------------------------

inline __m128i Mul8Sse2(__m128i a, __m128i b) {
  // The largest sum, 255 * 255 + 128 = 65153, still fits an unsigned 16-bit lane, and the high
  // half of the product with 257 is the shift by 16. For 200 * 128: (25728 * 257) >> 16 is 100.
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
// Copies word 3 of each pixel, its alpha, over the pixel's four lanes.
inline __m128i AlphaWordsSse2(__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }

// One pixel's texel pair as L0 R0 L1 R1 L2 R2 L3 R3 in 16-bit lanes,
// weighted vertically (times 128 when there is no lower row).
template <bool Lower>
inline __m128i VerticalSse2(const uint32_t* r0, const uint32_t* r1, int32_t x, __m128i wy0, __m128i wy1) {
  const __m128i zero = _mm_setzero_si128();
  // Loads exactly the two texels x and x + 1, with no alignment needed.
  __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x)), zero);
  if (Lower) {
    __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x)), zero);
    // The weights add up to 128, so a lane holds at most 255 * 128 = 32640. It has to stay below
    // 32768 because the madd that follows reads the lanes as signed.
    v = _mm_add_epi16(_mm_mullo_epi16(v, wy0), _mm_mullo_epi16(b, wy1));
  }
  return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
}

// Multiplies each pair by (128 - fx, fx) and adds the two products, giving one 32-bit sum per
// channel. Without a lower row the lanes hold plain channel values, so 7 bits are shifted out and
// 64 is half a unit; the vertical weights add 7 more bits, which makes it 14 and 8192.
template <bool Lower>
inline __m128i HorizontalSse2(__m128i pairs, int32_t t) {
  const uint32_t fx = static_cast<uint32_t>(t & 127);
  // The low word weighs the left texel and the high word the right one, in the order of the
  // interleaved pair.
  __m128i s = _mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<int32_t>((fx << 16) | (128 - fx))));
  return Lower ? _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(8192)), 14)
               : _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(64)), 7);
}

// Source times multiplier, blended over dst when asked: 16-bit lanes in and out.
template <bool Multiply, bool Blend>
inline __m128i FinishSse2(__m128i texel, __m128i mult, __m128i dst16) {
  __m128i src = Multiply ? Mul8Sse2(texel, mult) : texel;
  if (!Blend) return src;
  __m128i a = AlphaWordsSse2(src);
  // The sum is not clamped here; the later pack to bytes with unsigned saturation does what
  // std::min does in the scalar code.
  return _mm_add_epi16(Mul8Sse2(src, a), Mul8Sse2(dst16, _mm_sub_epi16(_mm_set1_epi16(255), a)));
}

// Gives two copies of the colour, one per pixel of a step, each channel widened to 16 bits.
inline __m128i ChannelWords(uint32_t v) {
  return _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(v)), _mm_setzero_si128());
}

// Returns how many pixels it did, so an odd last one is left to PixelsScalar. The template flags
// must match the row: with Lower false, row1 is not read and fy has no effect.
template <bool Lower, bool Multiply, bool Blend>
int PixelsSse2(const FusedRow& f, const int32_t* tx, int n, uint32_t* dst) {
  const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(128 - f.fy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(f.fy));
  const __m128i mult = ChannelWords(f.multiplier), texOr = ChannelWords(f.texelOr);
  const __m128i storeOr = _mm_set1_epi32(static_cast<int32_t>(f.storeOr));
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    __m128i p0 = HorizontalSse2<Lower>(VerticalSse2<Lower>(f.row0, f.row1, tx[i] >> 7, wy0, wy1), tx[i]);
    __m128i p1 = HorizontalSse2<Lower>(VerticalSse2<Lower>(f.row0, f.row1, tx[i + 1] >> 7, wy0, wy1), tx[i + 1]);
    // After the shift each sum is at most 255, so the signed pack cannot clip it.
    __m128i texel = _mm_or_si128(_mm_packs_epi32(p0, p1), texOr);
    __m128i d = Blend ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), _mm_setzero_si128())
                      : _mm_setzero_si128();
    __m128i out = FinishSse2<Multiply, Blend>(texel, mult, d);
    // Writes eight bytes, just the two pixels of this step.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(out, out), storeOr));
  }
  return i;
}

// ---- SSSE3: the texel pair spread to 16-bit lanes by one byte shuffle ----------

PLV_SSSE3 inline __m128i Mul8Ssse3(__m128i a, __m128i b) {
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Gives the results of PixelsSse2 with less shuffling: the texel pairs of both pixels share one
// register, and one shuffle per pixel widens and interleaves its channels. An odd last pixel is
// again left to the scalar code.
template <bool Lower, bool Multiply, bool Blend>
PLV_SSSE3 int PixelsSsse3(const FusedRow& f, const int32_t* tx, int n, uint32_t* dst) {
  // Bytes L0 R0 L1 R1 L2 R2 L3 R3 of the first (low) and second pixel of a pair.
  const __m128i first = _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  // An index of -1 writes a zero byte, which is what widens each channel to 16 bits.
  const __m128i second = _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  // Bytes 6 and 7 are the alpha word of the first pixel, 14 and 15 that of the second.
  const __m128i alpha = _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(128 - f.fy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(f.fy));
  const __m128i mult = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(f.multiplier)), _mm_setzero_si128());
  const __m128i texOr = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(f.texelOr)), _mm_setzero_si128());
  const __m128i storeOr = _mm_set1_epi32(static_cast<int32_t>(f.storeOr));
  const __m128i round = _mm_set1_epi32(Lower ? 8192 : 64), c127 = _mm_set1_epi32(127), c128 = _mm_set1_epi32(128);
  const __m128i c255 = _mm_set1_epi16(255);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const int32_t x0 = tx[i] >> 7, x1 = tx[i + 1] >> 7;
    // The low half receives texels x0 and x0 + 1, the high half x1 and x1 + 1. The load through
    // double only moves bits and needs no alignment.
    __m128i top = _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.row0 + x0))),
        reinterpret_cast<const double*>(f.row0 + x1)));
    __m128i a = _mm_shuffle_epi8(top, first), b = _mm_shuffle_epi8(top, second);
    if (Lower) {
      __m128i bot = _mm_castpd_si128(_mm_loadh_pd(
          _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.row1 + x0))),
          reinterpret_cast<const double*>(f.row1 + x1)));
      a = _mm_add_epi16(_mm_mullo_epi16(a, wy0), _mm_mullo_epi16(_mm_shuffle_epi8(bot, first), wy1));
      b = _mm_add_epi16(_mm_mullo_epi16(b, wy0), _mm_mullo_epi16(_mm_shuffle_epi8(bot, second), wy1));
    }
    // Weights (fx << 16 | 128 - fx) of both pixels, each over its four lanes.
    __m128i fx = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tx + i)), c127);
    __m128i w = _mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(c128, fx));
    // 0x00 repeats the weights of the first pixel over its four channels, 0x55 those of the
    // second.
    __m128i sa = _mm_madd_epi16(a, _mm_shuffle_epi32(w, 0x00)), sb = _mm_madd_epi16(b, _mm_shuffle_epi32(w, 0x55));
    sa = _mm_srli_epi32(_mm_add_epi32(sa, round), Lower ? 14 : 7);
    sb = _mm_srli_epi32(_mm_add_epi32(sb, round), Lower ? 14 : 7);
    __m128i src = _mm_or_si128(_mm_packs_epi32(sa, sb), texOr);
    if (Multiply) src = Mul8Ssse3(src, mult);
    __m128i out = src;
    if (Blend) {
      __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), _mm_setzero_si128());
      __m128i al = _mm_shuffle_epi8(src, alpha);
      out = _mm_add_epi16(Mul8Ssse3(src, al), Mul8Ssse3(d, _mm_sub_epi16(c255, al)));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(out, out), storeOr));
  }
  return i;
}

// ---- AVX2: four pixels a step, two in each 128-bit lane ------------------------

PLV_AVX2 inline __m256i Mul8Avx2(__m256i a, __m256i b) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(128)),
                            _mm256_set1_epi16(257));
}

// Puts the texel pairs of pixels 0 and 1 in the low 128 bits and those of 2 and 3 in the high
// ones. The AVX2 byte shuffle cannot move bytes between the halves, so each pixel must already be
// in the half where it is needed.
PLV_AVX2 inline __m256i LoadPairs(const uint32_t* row, int32_t x0, int32_t x1, int32_t x2, int32_t x3) {
  __m128i lo = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x0))),
                                             reinterpret_cast<const double*>(row + x1)));
  __m128i hi = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x2))),
                                             reinterpret_cast<const double*>(row + x3)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Unlike the SSE kernels this one also finishes the last one to three pixels, so it returns n and
// leaves nothing to the scalar code.
template <bool Lower, bool Multiply, bool Blend>
PLV_AVX2 int PixelsAvx2(const FusedRow& f, const int32_t* tx, int n, uint32_t* dst) {
  // In each lane: the first and second pixel's bytes L0 R0 L1 R1 L2 R2 L3 R3.
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                         5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12,
                                          -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6,
                                         7, 14, 15, 14, 15, 14, 15, 14, 15);
  // Pixels 0 and 2 go through `first`, 1 and 3 through `second`.
  const __m256i pickFirst = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pickSecond = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i wy0 = _mm256_set1_epi16(static_cast<int16_t>(128 - f.fy));
  const __m256i wy1 = _mm256_set1_epi16(static_cast<int16_t>(f.fy));
  const __m256i mult = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.multiplier)));
  const __m256i texOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.texelOr)));
  const __m128i storeOr = _mm_set1_epi32(static_cast<int32_t>(f.storeOr));
  const __m256i round = _mm256_set1_epi32(Lower ? 8192 : 64);
  const __m128i c127 = _mm_set1_epi32(127), c128 = _mm_set1_epi32(128);
  const __m256i c255 = _mm256_set1_epi16(255);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + i));
    const int32_t x0 = tx[i] >> 7, x1 = tx[i + 1] >> 7, x2 = tx[i + 2] >> 7, x3 = tx[i + 3] >> 7;
    const __m256i top = LoadPairs(f.row0, x0, x1, x2, x3);
    // Each register now holds one pixel per half, its channels as left and right pairs: pixels 0
    // and 2 in a, 1 and 3 in b.
    __m256i a = _mm256_shuffle_epi8(top, first), b = _mm256_shuffle_epi8(top, second);
    if (Lower) {
      const __m256i bot = LoadPairs(f.row1, x0, x1, x2, x3);
      a = _mm256_add_epi16(_mm256_mullo_epi16(a, wy0), _mm256_mullo_epi16(_mm256_shuffle_epi8(bot, first), wy1));
      b = _mm256_add_epi16(_mm256_mullo_epi16(b, wy0), _mm256_mullo_epi16(_mm256_shuffle_epi8(bot, second), wy1));
    }
    const __m128i fx = _mm_and_si128(t, c127);
    const __m256i w = _mm256_broadcastsi128_si256(_mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(c128, fx)));
    __m256i sa = _mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w, pickFirst));
    __m256i sb = _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w, pickSecond));
    sa = _mm256_srli_epi32(_mm256_add_epi32(sa, round), Lower ? 14 : 7);
    // The pack that follows works within each half. Splitting the pixels as 0 and 2, 1 and 3 makes
    // it deliver them in order, with no further permute.
    sb = _mm256_srli_epi32(_mm256_add_epi32(sb, round), Lower ? 14 : 7);
    // Pixels 0 1 | 2 3, four 16-bit channels each.
    __m256i src = _mm256_or_si256(_mm256_packs_epi32(sa, sb), texOr);
    if (Multiply) src = Mul8Avx2(src, mult);
    __m256i out = src;
    if (Blend) {
      const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)));
      const __m256i al = _mm256_shuffle_epi8(src, alpha);
      out = _mm256_add_epi16(Mul8Avx2(src, al), Mul8Avx2(d, _mm256_sub_epi16(c255, al)));
    }
    // Packing the halves as two 128-bit registers keeps the pixels in order; a 256-bit pack would
    // interleave them by half.
    const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(packed, storeOr));
  }
  if (i < n) {
    // The last one to three pixels: one group whose missing pixels repeat
    // the last coordinate; only the pixels of the span are written back.
    const int rest = n - i;
    alignas(16) int32_t t4[4];
    alignas(16) uint32_t block[4] = {};
    // With rest = 3 these are the coordinates of pixels i, i + 1, i + 2 and i + 2 again, so no
    // texel is fetched that the span itself does not use.
    for (int k = 0; k < 4; ++k) t4[k] = tx[i + std::min(k, rest - 1)];
    std::memcpy(block, dst + i, static_cast<size_t>(rest) * 4);
    // A call with n = 4 runs the main loop once and has no remainder, so the recursion is one
    // level deep. The block was filled with the old pixels because the blend reads them.
    PixelsAvx2<Lower, Multiply, Blend>(f, t4, 4, block);
    std::memcpy(dst + i, block, static_cast<size_t>(rest) * 4);
    i = n;
  }
  return i;
}


// ---- separable forms: the vertical pass once per texel ------------------------
// When the pixels step through the texture by at most about two texels, the
// texel pairs of a chunk overlap: the vertical weighting is done once per
// texel into pairs[k] = (V[k], V[k + 1]) interleaved by channel, and each
// pixel only weighs its pair horizontally.

constexpr int kMaxPairs = 2 * 64 + 8;

// V[k] for k in [0, count): 16-bit channels of the texel weighted vertically
// (or the texel itself without a lower row).
template <bool Lower>
void VerticalRowSse2(const FusedRow& f, int32_t first, int count, uint16_t* v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(128 - f.fy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(f.fy));
  int k = 0;
  // Only whole groups of four, so the load does not go past the last texel asked for.
  for (; k + 4 <= count; k += 4) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.row0 + first + k));
    __m128i lo = _mm_unpacklo_epi8(t, zero), hi = _mm_unpackhi_epi8(t, zero);
    if (Lower) {
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.row1 + first + k));
      lo = _mm_add_epi16(_mm_mullo_epi16(lo, wy0), _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wy1));
      hi = _mm_add_epi16(_mm_mullo_epi16(hi, wy0), _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wy1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 4 * k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 4 * k + 8), hi);
  }
  for (; k < count; ++k)
    for (int c = 0; c < 4; ++c) {
      // row1 is read here whether Lower is set or not, so it must point at readable texels even
      // when fy is 0.
      uint32_t a = (f.row0[first + k] >> (8 * c)) & 0xFF, b = (f.row1[first + k] >> (8 * c)) & 0xFF;
      v[4 * k + c] = static_cast<uint16_t>(Lower ? a * (128 - f.fy) + b * f.fy : a);
    }
}

// pairs[k] for k in [0, count) from V[0 .. count].
void PairRowSse2(const uint16_t* v, int count, __m128i* pairs) {
  // Entry k joins texels k and k + 1, so count pairs need count + 1 weighted texels.
  for (int k = 0; k < count; ++k)
    pairs[k] = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 4 * k)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + 4 * k + 4)));
}

// Filters a span whose texels lie from first to first + count. The vertical pass runs once over
// that range, then each pixel finds its pair at (tx >> 7) - first, which must be from 0 to count -
// 1. count must not exceed kMaxPairs, the size of the scratch arrays. An odd last pixel is left to
// the caller.
template <bool Lower, bool Multiply, bool Blend>
int SeparableSse2(const FusedRow& f, const int32_t* tx, int n, uint32_t* dst, int32_t first, int count) {
  alignas(16) uint16_t v[4 * (kMaxPairs + 1)];
  alignas(16) __m128i pairs[kMaxPairs];
  // One texel more than there are pairs, because the last pair needs its right neighbour.
  VerticalRowSse2<Lower>(f, first, count + 1, v);
  PairRowSse2(v, count, pairs);
  const __m128i mult = ChannelWords(f.multiplier), texOr = ChannelWords(f.texelOr);
  const __m128i storeOr = _mm_set1_epi32(static_cast<int32_t>(f.storeOr));
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    // With first = 10, tx = 1500 is texel 11 with fraction 92, so it takes pairs[1] and the
    // weights 36 and 92.
    __m128i p0 = HorizontalSse2<Lower>(pairs[(tx[i] >> 7) - first], tx[i]);
    __m128i p1 = HorizontalSse2<Lower>(pairs[(tx[i + 1] >> 7) - first], tx[i + 1]);
    __m128i texel = _mm_or_si128(_mm_packs_epi32(p0, p1), texOr);
    __m128i d = Blend ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i)), _mm_setzero_si128())
                      : _mm_setzero_si128();
    __m128i out = FinishSse2<Multiply, Blend>(texel, mult, d);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(out, out), storeOr));
  }
  return i;
}

// Gives the same values as VerticalRowSse2, four texels a step. Widening the bytes into one
// 256-bit register keeps the texels in order, so they are stored without a shuffle.
template <bool Lower>
PLV_AVX2 void VerticalRowAvx2(const FusedRow& f, int32_t first, int count, uint16_t* v) {
  const __m256i wy0 = _mm256_set1_epi16(static_cast<int16_t>(128 - f.fy));
  const __m256i wy1 = _mm256_set1_epi16(static_cast<int16_t>(f.fy));
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m256i t = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.row0 + first + k)));
    if (Lower) {
      __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.row1 + first + k)));
      t = _mm256_add_epi16(_mm256_mullo_epi16(t, wy0), _mm256_mullo_epi16(b, wy1));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 4 * k), t);
  }
  for (; k < count; ++k)
    for (int c = 0; c < 4; ++c) {
      uint32_t a = (f.row0[first + k] >> (8 * c)) & 0xFF, b = (f.row1[first + k] >> (8 * c)) & 0xFF;
      v[4 * k + c] = static_cast<uint16_t>(Lower ? a * (128 - f.fy) + b * f.fy : a);
    }
}

// pairs[k] for k in [0, count) from V[0 .. count]; V is read up to four
// texels further (scratch, never used).
PLV_AVX2 void PairRowAvx2(const uint16_t* v, int count, __m128i* pairs) {
  // Each step makes four pairs, so when count is not a multiple of four, up to three entries past
  // it are written as well; the array must have room for them.
  for (int k = 0; k < count; k += 4) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4 * k));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4 * k + 4));
    // The unpack works per half, giving pairs k and k + 2 in lo, k + 1 and k + 3 in hi.
    __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    // 0x20 joins the low halves as pairs k and k + 1; 0x31 joins the high halves as k + 2 and k +
    // 3.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + k), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + k + 2), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

// Multiplies, blends and stores four filtered pixels. It writes four whole pixels at dst, and
// reads them when blending, so a shorter remainder has to go through a scratch block, as in
// SeparableAvx2.
template <bool Multiply, bool Blend>
PLV_AVX2 inline void FinishAvx2(__m256i src, __m256i mult, __m128i storeOr, uint32_t* dst) {
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6,
                                         7, 14, 15, 14, 15, 14, 15, 14, 15);
  if (Multiply) src = Mul8Avx2(src, mult);
  __m256i out = src;
  if (Blend) {
    const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst)));
    const __m256i al = _mm256_shuffle_epi8(src, alpha);
    out = _mm256_add_epi16(Mul8Avx2(src, al), Mul8Avx2(d, _mm256_sub_epi16(_mm256_set1_epi16(255), al)));
  }
  const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(out), _mm256_extracti128_si256(out, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(packed, storeOr));
}

// The filtered texels of four pixels (0 1 | 2 3, 16-bit channels) from their
// pairs.
template <bool Lower>
PLV_AVX2 inline __m256i FilterFourAvx2(const __m128i* pairs, __m128i t, __m128i base, __m256i texOr) {
  const __m256i pickFirst = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pickSecond = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  alignas(16) int32_t idx[4];
  // The arithmetic shift gives the texel number, and subtracting base turns it into an index into
  // pairs.
  _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_sub_epi32(_mm_srai_epi32(t, 7), base));
  // Pixels 0 and 2 share a, 1 and 3 share b, so that the final pack, working per half, yields them
  // in order.
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[idx[0]]), pairs[idx[2]], 1);
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[idx[1]]), pairs[idx[3]], 1);
  const __m128i fx = _mm_and_si128(t, _mm_set1_epi32(127));
  const __m256i w =
      _mm256_broadcastsi128_si256(_mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(_mm_set1_epi32(128), fx)));
  const __m256i round = _mm256_set1_epi32(Lower ? 8192 : 64);
  __m256i sa = _mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w, pickFirst));
  __m256i sb = _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w, pickSecond));
  sa = _mm256_srli_epi32(_mm256_add_epi32(sa, round), Lower ? 14 : 7);
  sb = _mm256_srli_epi32(_mm256_add_epi32(sb, round), Lower ? 14 : 7);
  return _mm256_or_si256(_mm256_packs_epi32(sa, sb), texOr);
}

// The AVX2 form of SeparableSse2, with the same limits on first and count. It finishes the whole
// span and returns n.
template <bool Lower, bool Multiply, bool Blend>
PLV_AVX2 int SeparableAvx2(const FusedRow& f, const int32_t* tx, int n, uint32_t* dst, int32_t first, int count) {
  // The spare entries in both arrays take up what PairRowAvx2 reads and writes past count by
  // working in fours.
  alignas(32) uint16_t v[4 * (kMaxPairs + 8)];
  alignas(32) __m128i pairs[kMaxPairs + 4];
  VerticalRowAvx2<Lower>(f, first, count + 1, v);
  PairRowAvx2(v, count, pairs);
  const __m256i mult = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.multiplier)));
  const __m256i texOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.texelOr)));
  const __m128i storeOr = _mm_set1_epi32(static_cast<int32_t>(f.storeOr));
  const __m128i base = _mm_set1_epi32(first);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx + i));
    FinishAvx2<Multiply, Blend>(FilterFourAvx2<Lower>(pairs, t, base, texOr), mult, storeOr, dst + i);
  }
  if (i < n) {
    // The last one to three pixels: the missing ones repeat the last
    // coordinate, and only the pixels of the span are read and written.
    const int rest = n - i;
    alignas(16) int32_t t4[4];
    for (int k = 0; k < 4; ++k) t4[k] = tx[i + std::min(k, rest - 1)];
    // Lanes below rest are all ones: for rest = 2, lanes 0 and 1.
    const __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(rest), _mm_setr_epi32(0, 1, 2, 3));
    const __m256i src = FilterFourAvx2<Lower>(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(t4)), base, texOr);
    alignas(16) uint32_t block[4];
    // Masked-off lanes load as 0 without touching memory, so nothing needs to lie behind the
    // span's last pixel.
    _mm_store_si128(reinterpret_cast<__m128i*>(block), _mm_maskload_epi32(reinterpret_cast<const int*>(dst + i), mask));
    FinishAvx2<Multiply, Blend>(src, mult, storeOr, block);
    _mm_maskstore_epi32(reinterpret_cast<int*>(dst + i), mask, _mm_load_si128(reinterpret_cast<const __m128i*>(block)));
    i = n;
  }
  return i;
}

using SeparableKernel = int (*)(const FusedRow&, const int32_t*, int, uint32_t*, int32_t, int);

// Turns three run-time flags into one of eight compiled kernels. The table order must follow the
// key, where lower counts 4, multiply 2 and blend 1: lower with blend gives 5, the entry <true,
// false, true>.
template <template <bool, bool, bool> class K>
SeparableKernel PickSeparable(bool lower, bool multiply, bool blend) {
  const int key = (lower ? 4 : 0) | (multiply ? 2 : 0) | (blend ? 1 : 0);
  static const SeparableKernel table[8] = {K<false, false, false>::s, K<false, false, true>::s, K<false, true, false>::s,
                                           K<false, true, true>::s,   K<true, false, false>::s, K<true, false, true>::s,
                                           K<true, true, false>::s,   K<true, true, true>::s};
  return table[key];
}
// A function template cannot be passed as a template template argument, so the kernel is wrapped
// in a class template with a static function.
template <bool L, bool M, bool B>
struct SeparableSse2K {
  static int s(const FusedRow& r, const int32_t* t, int n, uint32_t* d, int32_t first, int count) {
    return SeparableSse2<L, M, B>(r, t, n, d, first, count);
  }
};
template <bool L, bool M, bool B>
struct SeparableAvx2K {
  static int s(const FusedRow& r, const int32_t* t, int n, uint32_t* d, int32_t first, int count) {
    return SeparableAvx2<L, M, B>(r, t, n, d, first, count);
  }
};

// Computes (base + step * i) * size - 0.5 in texels and rounds it to 1/128 units, eight at a time.
// The half comes off because texel centres lie at half positions: a coordinate of 0.5 with size
// 256 gives 127.5, stored as 16320, which is texel 127 with fraction 64. done receives the number
// handled, a multiple of eight.
PLV_AVX2 void CoordsAvx2(float base, float step, int n, float size, int32_t* out, int* done) {
  const __m256 b = _mm256_set1_ps(base), st = _mm256_set1_ps(step), vs = _mm256_set1_ps(size);
  const __m256 half = _mm256_set1_ps(0.5f), k128 = _mm256_set1_ps(128.0f), eight = _mm256_set1_ps(8.0f);
  // The bounds are 2^22 either way, so the value times 128 stays within 2^29 and the conversion to
  // int32 cannot overflow.
  const __m256 cmin = _mm256_set1_ps(-4194304.0f), cmax = _mm256_set1_ps(4194304.0f);
  __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 x = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(b, _mm256_mul_ps(st, idx)), vs), half);
    // max returns its second operand when x is NaN, so a NaN coordinate ends at the lower bound.
    x = _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(x, cmin), cmax), k128), half);
    __m256i ti = _mm256_cvttps_epi32(x);
    // Conversion cuts towards zero, and this corrects it to a floor. For x = -1.5 it gives -1; the
    // comparison is then true, its all-ones mask is -1 as an integer, and the sum is -2.
    ti = _mm256_add_epi32(ti, _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_cvtepi32_ps(ti), _CMP_LT_OQ)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), ti);
    // The index is stepped rather than the coordinate, so rounding errors do not build up along
    // the span.
    idx = _mm256_add_ps(idx, eight);
  }
  *done = i;
}

// The operations of CoordsAvx2 in the same order, four at a time. Keep the order: regrouping float
// operations can change the last bit, and with it a texel weight, between levels.
void CoordsSse2(float base, float step, int n, float size, int32_t* out, int* done) {
  const __m128 b = _mm_set1_ps(base), st = _mm_set1_ps(step), vs = _mm_set1_ps(size);
  const __m128 half = _mm_set1_ps(0.5f), k128 = _mm_set1_ps(128.0f), four = _mm_set1_ps(4.0f);
  const __m128 cmin = _mm_set1_ps(-4194304.0f), cmax = _mm_set1_ps(4194304.0f);
  __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(b, _mm_mul_ps(st, idx)), vs), half);
    x = _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, cmin), cmax), k128), half);
    __m128i ti = _mm_cvttps_epi32(x);
    ti = _mm_add_epi32(ti, _mm_castps_si128(_mm_cmplt_ps(x, _mm_cvtepi32_ps(ti))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), ti);
    idx = _mm_add_ps(idx, four);
  }
  *done = i;
}

using Kernel = int (*)(const FusedRow&, const int32_t*, int, uint32_t*);

// Uses the key of PickSeparable for the kernels that take no texel range.
template <template <bool, bool, bool> class K>
Kernel Pick(bool lower, bool multiply, bool blend) {
  const int key = (lower ? 4 : 0) | (multiply ? 2 : 0) | (blend ? 1 : 0);
  static const Kernel table[8] = {K<false, false, false>::f, K<false, false, true>::f, K<false, true, false>::f,
                                  K<false, true, true>::f,   K<true, false, false>::f, K<true, false, true>::f,
                                  K<true, true, false>::f,   K<true, true, true>::f};
  return table[key];
}
template <bool L, bool M, bool B>
struct Sse2K {
  static int f(const FusedRow& r, const int32_t* t, int n, uint32_t* d) { return PixelsSse2<L, M, B>(r, t, n, d); }
};
template <bool L, bool M, bool B>
struct Ssse3K {
  static int f(const FusedRow& r, const int32_t* t, int n, uint32_t* d) { return PixelsSsse3<L, M, B>(r, t, n, d); }
};
template <bool L, bool M, bool B>
struct Avx2K {
  static int f(const FusedRow& r, const int32_t* t, int n, uint32_t* d) { return PixelsAvx2<L, M, B>(r, t, n, d); }
};

#endif

}  // namespace

namespace {
// i counts from the start of the span, so the pixels a vector routine leaves over get the value of
// their own position.
int32_t CoordAt(float base, float step, int32_t i, float size) {
  const float u = base + step * static_cast<float>(i);
  return TexelFixed(u, size);
}
}  // namespace

// Writes one coordinate per pixel, the texel number above 7 bits of fraction. The vector routines
// report through i how far they came, and the scalar loop does the rest, or the whole span when no
// vector level applies.
void FusedCoords(float base, float step, int n, float size, int32_t* out, SimdLevel level) {
  int i = 0;
#if PLV_D3D_X86
  if (level >= SimdLevel::Avx2)
    CoordsAvx2(base, step, n, size, out, &i);
  else if (level >= SimdLevel::Sse2)
    CoordsSse2(base, step, n, size, out, &i);
#else
  (void)level;
#endif
  for (; i < n; ++i) out[i] = CoordAt(base, step, i, size);
}

// Draws n pixels of one row, by a separable kernel where the span allows it and by a direct one
// otherwise. PixelsScalar continues from the count the kernel returned. That count must be exact:
// with blending, a pixel drawn twice would have the source mixed in twice.
void FusedPixels(const FusedRow& row, const int32_t* tx, int n, uint32_t* dst, SimdLevel level) {
  int i = 0;
#if PLV_D3D_X86
  // A fraction of 0 gives the lower row no weight, and Mul8 by 255 returns its other operand, so
  // both steps can be left out with the same result.
  const bool lower = row.fy != 0, multiply = row.multiplier != 0xFFFFFFFFu;
  if (n > 0 && level >= SimdLevel::Sse2) {
    // Only the two ends are looked at, so the coordinates must run steadily in one direction; one
    // outside this range would index past the pairs. min and max allow for spans that run
    // backwards.
    const int32_t a = std::min(tx[0], tx[n - 1]) >> 7, b = std::max(tx[0], tx[n - 1]) >> 7;
    // 64 pixels two texels apart cover 63 * 2 + 1 = 127 pairs, within the limit of 136. Wider or
    // longer spans go to the direct kernels.
    if (b - a + 1 <= kMaxPairs && n <= 64) {
      if (level >= SimdLevel::Avx2)
        i = PickSeparable<SeparableAvx2K>(lower, multiply, row.blend)(row, tx, n, dst, a, b - a + 1);
      else
        i = PickSeparable<SeparableSse2K>(lower, multiply, row.blend)(row, tx, n, dst, a, b - a + 1);
      // Draws the odd last pixel after the SSE2 form; after the AVX2 form i is already n.
      PixelsScalar(row, tx, i, n, dst);
      return;
    }
  }
  if (level >= SimdLevel::Avx2)
    i = Pick<Avx2K>(lower, multiply, row.blend)(row, tx, n, dst);
  else if (level >= SimdLevel::Ssse3)
    i = Pick<Ssse3K>(lower, multiply, row.blend)(row, tx, n, dst);
  else if (level >= SimdLevel::Sse2)
    i = Pick<Sse2K>(lower, multiply, row.blend)(row, tx, n, dst);
#else
  (void)level;
#endif
  PixelsScalar(row, tx, i, n, dst);
}

// ---- Any texel coordinates: four texels a pixel ------------------------------

namespace {

void Texels2DScalar(const FusedTexture& f, const int32_t* tx, const int32_t* ty, int from, int n, uint32_t* out) {
  for (int i = from; i < n; ++i) {
    // The row offset is computed in ptrdiff_t, so a negative row or a large texture does not wrap
    // in 32 bits.
    const uint32_t* p = f.texels + static_cast<ptrdiff_t>(ty[i] >> 7) * f.pitch + (tx[i] >> 7);
    FusedRow row{p, p + f.pitch, static_cast<uint32_t>(ty[i] & 127), f.multiplier, f.texelOr, 0, false};
    // p already points at the pixel's column, so only the fraction is passed on as the coordinate.
    const int32_t t = tx[i] & 127;
    PixelsScalar(row, &t, 0, 1, out + i);
  }
}

#if PLV_D3D_X86

// Each pixel may lie in a different row, so the two-row filter is used throughout; with fy = 0 the
// lower row weighs nothing but is still read. Returns n, odd counts included.
template <bool Multiply>
int Texels2DSse2(const FusedTexture& f, const int32_t* tx, const int32_t* ty, int n, uint32_t* out) {
  const __m128i mult = ChannelWords(f.multiplier), texOr = ChannelWords(f.texelOr);
  auto pixel = [&](int i) {
    const uint32_t* p = f.texels + static_cast<ptrdiff_t>(ty[i] >> 7) * f.pitch;
    const int16_t fy = static_cast<int16_t>(ty[i] & 127);
    return HorizontalSse2<true>(
        VerticalSse2<true>(p, p + f.pitch, tx[i] >> 7, _mm_set1_epi16(static_cast<int16_t>(128 - fy)), _mm_set1_epi16(fy)),
        tx[i]);
  };
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128i texel = _mm_or_si128(_mm_packs_epi32(pixel(i), pixel(i + 1)), texOr);
    const __m128i src = FinishSse2<Multiply, false>(texel, mult, _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(src, src));
  }
  if (i < n) {  // the last pixel of an odd count, computed twice
    const __m128i p = pixel(i);
    const __m128i src = FinishSse2<Multiply, false>(_mm_or_si128(_mm_packs_epi32(p, p), texOr), mult, _mm_setzero_si128());
    // Stores the low 32 bits only, so nothing past the span is written.
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(src, src)));
    ++i;
  }
  return i;
}

// The weights of four pixels at texel coordinates t, u (1/128 units): the
// rows' 128 - fy and fy, and the columns' 128 - fx and fx, each in both
// halves of a 32-bit lane of its pixel.
PLV_AVX2 inline void WeightsFourAvx2(__m128i t, __m128i u, __m256i* upper, __m256i* lower, __m256i* w) {
  const __m128i c127 = _mm_set1_epi32(127), c128 = _mm_set1_epi32(128);
  // The row weight fills both halves of its lane because the left and right texel of a channel
  // share it. The column weights differ between the two and so sit side by side in w.
  const __m128i fy = _mm_and_si128(u, c127), ry = _mm_sub_epi32(c128, fy);
  *upper = _mm256_broadcastsi128_si256(_mm_or_si128(ry, _mm_slli_epi32(ry, 16)));
  *lower = _mm256_broadcastsi128_si256(_mm_or_si128(fy, _mm_slli_epi32(fy, 16)));
  const __m128i fx = _mm_and_si128(t, c127);
  *w = _mm256_broadcastsi128_si256(_mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(c128, fx)));
}

// Four filtered pixels in 16-bit lanes (texOr ORed in) from their texel
// offsets `at` and their weights.
PLV_AVX2 inline __m256i FilterFourAvx2(const uint32_t* texels, ptrdiff_t pitch, const int32_t* at, __m256i upper,
                                       __m256i lower, __m256i w, __m256i texOr) {
  // As PixelsAvx2 with both rows, each pixel at its own rows and weights:
  // pixels 0 and 2 in `a`, 1 and 3 in `b`, one per lane.
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                         5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12,
                                          -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i pickFirst = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pickSecond = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i round = _mm256_set1_epi32(8192);
  const __m256i top = LoadPairs(texels, at[0], at[1], at[2], at[3]);
  const __m256i bot = LoadPairs(texels + pitch, at[0], at[1], at[2], at[3]);
  // Weighs down the rows first; the madd below then goes across. The 16-bit sums are at most
  // 32640, so madd reads them correctly as signed.
  const __m256i a = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_shuffle_epi8(top, first), _mm256_permutevar8x32_epi32(upper, pickFirst)),
      _mm256_mullo_epi16(_mm256_shuffle_epi8(bot, first), _mm256_permutevar8x32_epi32(lower, pickFirst)));
  const __m256i b = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_shuffle_epi8(top, second), _mm256_permutevar8x32_epi32(upper, pickSecond)),
      _mm256_mullo_epi16(_mm256_shuffle_epi8(bot, second), _mm256_permutevar8x32_epi32(lower, pickSecond)));
  __m256i sa = _mm256_madd_epi16(a, _mm256_permutevar8x32_epi32(w, pickFirst));
  __m256i sb = _mm256_madd_epi16(b, _mm256_permutevar8x32_epi32(w, pickSecond));
  sa = _mm256_srli_epi32(_mm256_add_epi32(sa, round), 14);
  sb = _mm256_srli_epi32(_mm256_add_epi32(sb, round), 14);
  return _mm256_or_si256(_mm256_packs_epi32(sa, sb), texOr);
}

// Texel offsets of four pixels in a level of `pitch` texels.
PLV_AVX2 inline void OffsetsFourAvx2(__m128i t, __m128i u, ptrdiff_t pitch, int32_t* at) {
  // Row times pitch plus column in 32-bit lanes, so the offsets must fit an int32, and `at` must
  // be aligned to 16 bytes. For t = 300, u = 130 and a pitch of 256: column 2, row 1, offset 258.
  _mm_store_si128(reinterpret_cast<__m128i*>(at),
                  _mm_add_epi32(_mm_mullo_epi32(_mm_srai_epi32(u, 7), _mm_set1_epi32(static_cast<int32_t>(pitch))),
                                _mm_srai_epi32(t, 7)));
}

PLV_AVX2 inline __m128i PackFour(__m256i v) { return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

// One row of four pixels' texel pairs (pixels 0 1 | 2 3, each pair's texels
// L R) filtered across: L * (128 - fx) + R * fx per channel in 16-bit lanes
// (at most 255 * 128), as L * (127 - fx) + R * fx from unsigned-by-signed
// byte products (never saturating: at most 255 * 127) plus L. `wx` holds
// the bytes 127 - fx, fx of each pixel in the order of the channels.
PLV_AVX2 inline __m256i AcrossAvx2(__m256i pairs, __m256i wx) {
  // Places the left and right byte of each channel side by side, matching the weight bytes in wx.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                              3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i left = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1, -1, 2,
                                        -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  // A weight of 128 - fx would not fit a signed byte at fx = 0, hence the extra L. With L = 200, R
  // = 100 and fx = 32: 200 * 95 + 100 * 32 + 200 = 22400, the same as 200 * 96 + 100 * 32.
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, interleave), wx),
                          _mm256_shuffle_epi8(pairs, left));
}

// Four filtered texels (times mult with Multiply) from their texel offsets
// and, in both 128-bit halves, their weights: wx the bytes 127 - fx, fx and
// wy the words 128 - fy, fy of pixel k in its 32-bit lane k. Across each
// row first, then down: the same sum of texel * wx * wy as FilterFourAvx2.
template <bool Multiply>
PLV_AVX2 inline __m128i FilterWeightedFourAvx2(const FusedTexture& f, const int32_t* at, __m256i wx, __m256i wy,
                                               __m256i mult, __m256i texOr) {
  // The bytes of pixel k (at 4k, 4k + 1) spread over its channels.
  const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 8, 9, 8, 9, 8, 9, 8, 9, 12,
                                          13, 12, 13, 12, 13, 12, 13);
  // The shuffle stays within each half: the low one takes the weights of pixels 0 and 1, the high
  // one those of 2 and 3. This is why both halves must come in holding all four.
  wx = _mm256_shuffle_epi8(wx, spread);
  const __m256i top = AcrossAvx2(LoadPairs(f.texels, at[0], at[1], at[2], at[3]), wx);
  const __m256i bot = AcrossAvx2(LoadPairs(f.texels + f.pitch, at[0], at[1], at[2], at[3]), wx);
  // Down: pixels 0 and 2 (first of their halves) in `a`, 1 and 3 in `b`.
  const __m256i round = _mm256_set1_epi32(8192);
  // Interleaving makes the upper and lower sum of a channel neighbours, so madd forms top * (128 -
  // fy) + bottom * fy in one step.
  __m256i a = _mm256_madd_epi16(_mm256_unpacklo_epi16(top, bot),
                                _mm256_permutevar8x32_epi32(wy, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)));
  __m256i b = _mm256_madd_epi16(_mm256_unpackhi_epi16(top, bot),
                                _mm256_permutevar8x32_epi32(wy, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3)));
  a = _mm256_srli_epi32(_mm256_add_epi32(a, round), 14);
  b = _mm256_srli_epi32(_mm256_add_epi32(b, round), 14);
  __m256i src = _mm256_or_si256(_mm256_packs_epi32(a, b), texOr);
  if (Multiply) src = Mul8Avx2(src, mult);
  return PackFour(src);
}

// The offsets (stored in at) and weights of the pixels at tx, ty, 1/128
// texel units, lane by lane.
template <typename V>
PLV_AVX2 inline void OffsetsWeightsAvx2(V t, V u, ptrdiff_t pitch, int32_t* at, V* wx, V* wy) {
  // The 256-bit form stores eight offsets and needs `at` aligned to 32 bytes; the other stores
  // four and needs 16.
  if constexpr (sizeof(V) == 32) {
    const __m256i c127 = _mm256_set1_epi32(127);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(u, 7), _mm256_set1_epi32(static_cast<int32_t>(pitch))),
                                        _mm256_srai_epi32(t, 7)));
    // fx = 32 becomes the bytes 95 and 32 in wx; fy = 32 becomes the words 96 and 32 in wy.
    const __m256i fx = _mm256_and_si256(t, c127), fy = _mm256_and_si256(u, c127);
    *wx = _mm256_or_si256(_mm256_sub_epi32(c127, fx), _mm256_slli_epi32(fx, 8));
    *wy = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(128), fy), _mm256_slli_epi32(fy, 16));
  } else {
    const __m128i c127 = _mm_set1_epi32(127);
    OffsetsFourAvx2(t, u, pitch, at);
    const __m128i fx = _mm_and_si128(t, c127), fy = _mm_and_si128(u, c127);
    *wx = _mm_or_si128(_mm_sub_epi32(c127, fx), _mm_slli_epi32(fx, 8));
    *wy = _mm_or_si128(_mm_sub_epi32(_mm_set1_epi32(128), fy), _mm_slli_epi32(fy, 16));
  }
}

// Four filtered texels at tx, ty (times mult with Multiply).
template <bool Multiply>
PLV_AVX2 inline __m128i TexelsFourAvx2(const FusedTexture& f, const int32_t* tx, const int32_t* ty, __m256i mult,
                                       __m256i texOr) {
  alignas(16) int32_t at[4];
  __m128i wx, wy;
  OffsetsWeightsAvx2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tx)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(ty)), f.pitch, at, &wx, &wy);
  return FilterWeightedFourAvx2<Multiply>(f, at, _mm256_broadcastsi128_si256(wx), _mm256_broadcastsi128_si256(wy),
                                          mult, texOr);
}

// Stops at the last multiple of four; FusedTexels2D passes the remaining one to three texels to
// the SSE2 kernel.
template <bool Multiply>
PLV_AVX2 int Texels2DAvx2(const FusedTexture& f, const int32_t* tx, const int32_t* ty, int n, uint32_t* out) {
  const __m256i mult = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.multiplier)));
  const __m256i texOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.texelOr)));
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), TexelsFourAvx2<Multiply>(f, tx + i, ty + i, mult, texOr));
  return i;
}

// Four pixels of source over destination in 16-bit lanes.
PLV_AVX2 inline __m256i BlendFourAvx2(__m128i s4, __m128i d4) {
  const __m256i alpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6,
                                         7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i s16 = _mm256_cvtepu8_epi16(s4), d16 = _mm256_cvtepu8_epi16(d4);
  const __m256i a = _mm256_shuffle_epi8(s16, alpha);
  return _mm256_add_epi16(Mul8Avx2(s16, a), Mul8Avx2(d16, _mm256_sub_epi16(_mm256_set1_epi16(255), a)));
}

// Eight pixels of source over destination; those where keep is set keep theirs.
PLV_AVX2 inline __m256i BlendEightAvx2(__m256i s, __m256i d, __m256i keep, __m256i storeOr) {
  // Eight opaque sources: s * 255 / 255 + d * 0 is s itself.
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  // True only if all eight alphas are 255; a single translucent pixel sends the group through the
  // full blend.
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, alpha), alpha)) == -1)
    return _mm256_blendv_epi8(_mm256_or_si256(s, storeOr), d, keep);
  const __m256i lo = BlendFourAvx2(_mm256_castsi256_si128(s), _mm256_castsi256_si128(d));
  const __m256i hi = BlendFourAvx2(_mm256_extracti128_si256(s, 1), _mm256_extracti128_si256(d, 1));
  // packus gives pixels 0 1 4 5 | 2 3 6 7.
  const __m256i out = _mm256_or_si256(_mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8), storeOr);
  // keep is applied after storeOr, so a kept pixel goes back exactly as it was read.
  return _mm256_blendv_epi8(out, d, keep);
}

// All ones for the pixels whose mask byte is 0.
PLV_AVX2 inline __m256i KeepAvx2(const uint8_t* mask) {
  return _mm256_cmpeq_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask))),
                            _mm256_setzero_si256());
}

// A null mask means that every pixel is blended. The remainder loads src and the mask bytes as a
// full group of eight, so both must be readable up to n rounded up to a multiple of eight; dst is
// touched only within the span.
PLV_AVX2 int BlendAvx2(const uint32_t* src, const uint8_t* mask, int n, uint32_t* dst, uint32_t storeOr) {
  const __m256i orv = _mm256_set1_epi32(static_cast<int32_t>(storeOr));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), BlendEightAvx2(s, d, mask ? KeepAvx2(mask + i) : _mm256_setzero_si256(), orv));
  }
  if (i < n) {  // the rest in masked loads and stores
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), lanes);
    const __m256i out = BlendEightAvx2(s, d, mask ? KeepAvx2(mask + i) : _mm256_setzero_si256(), orv);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, out);
    i = n;
  }
  return i;
}

#endif

void BlendScalar(const uint32_t* src, const uint8_t* mask, int from, int n, uint32_t* dst, uint32_t storeOr) {
  for (int i = from; i < n; ++i) {
    // A mask byte of 0 skips the pixel altogether, storeOr included.
    if (mask && !mask[i]) continue;
    const uint32_t s = src[i], a = s >> 24, d = dst[i];
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8)
      out |= std::min<uint32_t>(255, Mul8((s >> c) & 0xFF, a) + Mul8((d >> c) & 0xFF, 255 - a)) << c;
    dst[i] = out | storeOr;
  }
}

}  // namespace

// Blends finished source pixels over dst by their own alpha. The AVX2 kernel does the whole span
// and returns n; at lower levels the scalar loop starts from 0, as this step has no SSE kernel.
void FusedBlend(const uint32_t* src, const uint8_t* mask, int n, uint32_t* dst, uint32_t storeOr, SimdLevel level) {
  int i = 0;
#if PLV_D3D_X86
  if (level >= SimdLevel::Avx2) i = BlendAvx2(src, mask, n, dst, storeOr);
#else
  (void)level;
#endif
  BlendScalar(src, mask, i, n, dst, storeOr);
}

namespace {

void MaskStagesScalar(const uint32_t* picture, const uint32_t* mask, uint32_t factorAlpha, bool addSigned, int from,
                      int n, uint32_t* out) {
  for (int i = from; i < n; ++i) {
    const uint32_t c = picture[i], m = mask[i];
    uint32_t rgb = c & 0x00FFFFFFu;
    if (addSigned) {
      rgb = 0;
      for (int k = 0; k < 24; k += 8) {
        // A mask channel of 128 leaves the picture as it is: 200 + 128 - 128 = 200. Sums outside
        // the byte range are clamped: 20 + 50 - 128 gives 0, and 255 + 255 - 128 gives 255.
        const int32_t v = static_cast<int32_t>(((c >> k) & 0xFF) + ((m >> k) & 0xFF)) - 128;
        rgb |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << k;
      }
    }
    // The nesting must match MaskEightAvx2, since Mul8 rounds each time. With mask alpha 128,
    // picture alpha 1 and factor 128 this gives Mul8(128, 1) = 1, whereas multiplying mask and
    // factor first would give Mul8(64, 1) = 0.
    out[i] = rgb | Mul8(m >> 24, Mul8(c >> 24, factorAlpha)) << 24;
  }
}

#if PLV_D3D_X86
template <bool AddSigned>
PLV_AVX2 inline __m256i MaskEightAvx2(__m256i c, __m256i m, __m256i fa) {
  // Alphas in the low word of each pixel (the high word stays 0).
  const __m256i alpha = Mul8Avx2(_mm256_srli_epi32(m, 24), Mul8Avx2(_mm256_srli_epi32(c, 24), fa));
  __m256i rgb = c;
  if (AddSigned) {
    const __m256i zero = _mm256_setzero_si256(), c128 = _mm256_set1_epi16(128);
    const __m256i lo =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(m, zero)), c128);
    const __m256i hi =
        _mm256_sub_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(m, zero)), c128);
    // The signed sums run from -128 to 382, and the unsigned pack clamps them to 0..255. Unpack
    // and pack both work per half, so the pixels return to their order.
    rgb = _mm256_packus_epi16(lo, hi);
  }
  // Clears whatever the colour has in its top byte before the new alpha goes in.
  return _mm256_or_si256(_mm256_and_si256(rgb, _mm256_set1_epi32(0x00FFFFFF)), _mm256_slli_epi32(alpha, 24));
}

template <bool AddSigned>
PLV_AVX2 int MaskStagesAvx2(const uint32_t* picture, const uint32_t* mask, uint32_t factorAlpha, int n,
                            uint32_t* out) {
  const __m256i fa = _mm256_set1_epi32(static_cast<int32_t>(factorAlpha));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picture + i));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), MaskEightAvx2<AddSigned>(c, m, fa));
  }
  if (i < n) {  // the rest in masked loads and stores
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // Both inputs are loaded under the mask, so neither is read past n.
    const __m256i c = _mm256_maskload_epi32(reinterpret_cast<const int*>(picture + i), lanes);
    const __m256i m = _mm256_maskload_epi32(reinterpret_cast<const int*>(mask + i), lanes);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + i), lanes, MaskEightAvx2<AddSigned>(c, m, fa));
    i = n;
  }
  return i;
}
#endif

}  // namespace

// Merges picture and mask texels into source pixels whose alpha is the product of both alphas and
// factorAlpha, which must be at most 255. The colour is the picture's, or the biased sum of both
// with addSigned.
void FusedMaskStages(const uint32_t* picture, const uint32_t* mask, uint32_t factorAlpha, bool addSigned, int n,
                     uint32_t* out, SimdLevel level) {
  int i = 0;
#if PLV_D3D_X86
  if (level >= SimdLevel::Avx2)
    i = addSigned ? MaskStagesAvx2<true>(picture, mask, factorAlpha, n, out)
                  : MaskStagesAvx2<false>(picture, mask, factorAlpha, n, out);
#else
  (void)level;
#endif
  MaskStagesScalar(picture, mask, factorAlpha, addSigned, i, n, out);
}

// Filters n texels at free coordinates, the kernels running in turn. At the AVX2 level with n =
// 11, AVX2 does eight and SSE2 the last three; the scalar loop has work only below SSE2.
void FusedTexels2D(const FusedTexture& tex, const int32_t* tx, const int32_t* ty, int n, uint32_t* out,
                   SimdLevel level) {
  int i = 0;
#if PLV_D3D_X86
  const bool multiply = tex.multiplier != 0xFFFFFFFFu;
  if (level >= SimdLevel::Avx2)
    i = multiply ? Texels2DAvx2<true>(tex, tx, ty, n, out) : Texels2DAvx2<false>(tex, tx, ty, n, out);
  if (level >= SimdLevel::Sse2 && i < n)
    i += multiply ? Texels2DSse2<true>(tex, tx + i, ty + i, n - i, out + i)
                  : Texels2DSse2<false>(tex, tx + i, ty + i, n - i, out + i);
#else
  (void)level;
#endif
  Texels2DScalar(tex, tx, ty, i, n, out);
}

namespace {

#if PLV_D3D_X86
// Four pixels of the mask, then of the picture unless every mask alpha of
// the four is 0: the stages then give alpha 0 whatever the picture, and the
// blend leaves dst (storeOr ORed in), so the picture is taken as 0. The
// weights are shared, and the texel offsets too when the pitches agree.
PLV_AVX2 inline void FourPixelsAvx2(const FusedTexture& picture, const FusedTexture& mask, const int32_t* tx,
                                    const int32_t* ty, __m256i pictureOr, __m256i maskOr, __m128i* p, __m128i* m) {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx));
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ty));
  __m256i upper, lower, w;
  alignas(16) int32_t at[4];
  OffsetsFourAvx2(t, u, mask.pitch, at);
  WeightsFourAvx2(t, u, &upper, &lower, &w);
  *m = PackFour(FilterFourAvx2(mask.texels, mask.pitch, at, upper, lower, w, maskOr));
  // The alpha tested already includes mask.texelOr, so a mask whose alpha is forced on does not
  // take this shortcut.
  if (_mm_testz_si128(*m, _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)))) {
    *p = _mm_setzero_si128();
    return;
  }
  if (picture.pitch != mask.pitch) OffsetsFourAvx2(t, u, picture.pitch, at);
  *p = PackFour(FilterFourAvx2(picture.texels, picture.pitch, at, upper, lower, w, pictureOr));
}

// Eight pixels at a time (four and four); where all eight mask alphas are 0
// nothing but storeOr changes.
template <bool AddSigned>
PLV_AVX2 void MaskPixelsAvx2(const FusedTexture& picture, const FusedTexture& mask, const int32_t* tx,
                             const int32_t* ty, int n, uint32_t factorAlpha, uint32_t* dst, uint32_t storeOr) {
  const __m256i fa = _mm256_set1_epi32(static_cast<int32_t>(factorAlpha));
  const __m256i orv = _mm256_set1_epi32(static_cast<int32_t>(storeOr));
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m256i pictureOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(picture.texelOr)));
  const __m256i maskOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(mask.texelOr)));
  // Texels are fetched in fours, so tx and ty must hold valid coordinates up to n rounded up to a
  // multiple of four. The results for the extra ones are not stored.
  for (int i = 0; i < n; i += 8) {
    // With four pixels or fewer in the group p1 and m1 stay 0, and their zero alphas do not stand
    // in the way of the skip below.
    __m128i p0, m0, p1 = _mm_setzero_si128(), m1 = _mm_setzero_si128();
    FourPixelsAvx2(picture, mask, tx + i, ty + i, pictureOr, maskOr, &p0, &m0);
    // A last group of four or fewer fetches no texels past them.
    if (i + 4 < n) FourPixelsAvx2(picture, mask, tx + i + 4, ty + i + 4, pictureOr, maskOr, &p1, &m1);
    const __m256i m = _mm256_inserti128_si256(_mm256_castsi128_si256(m0), m1, 1);
    const bool full = i + 8 <= n;
    const __m256i lanes =
        full ? _mm256_set1_epi32(-1) : _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    if (_mm256_testz_si256(m, alphaBits)) {
      // With storeOr = 0 the group would not change, so dst is neither read nor written.
      if (storeOr) {
        const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, _mm256_or_si256(d, orv));
      }
      continue;
    }
    const __m256i c = _mm256_inserti128_si256(_mm256_castsi128_si256(p0), p1, 1);
    const __m256i src = MaskEightAvx2<AddSigned>(c, m, fa);
    if (full) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), BlendEightAvx2(src, d, _mm256_setzero_si256(), orv));
    } else {  // the last pixels in masked loads and stores
      const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), lanes);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, BlendEightAvx2(src, d, _mm256_setzero_si256(), orv));
    }
  }
}
#endif

}  // namespace

// Filters picture and mask at the same coordinates, merges them and blends the result into dst.
// The AVX2 form does the whole span in one pass and returns; the other levels take the scalar
// route below.
void FusedMaskPixels(const FusedTexture& picture, const FusedTexture& mask, const int32_t* tx, const int32_t* ty,
                     int n, uint32_t factorAlpha, bool addSigned, uint32_t* dst, uint32_t storeOr, SimdLevel level) {
#if PLV_D3D_X86
  if (level >= SimdLevel::Avx2) {
    if (addSigned)
      MaskPixelsAvx2<true>(picture, mask, tx, ty, n, factorAlpha, dst, storeOr);
    else
      MaskPixelsAvx2<false>(picture, mask, tx, ty, n, factorAlpha, dst, storeOr);
    return;
  }
#endif
  // The scalar twin: the three kernels one after the other.
  for (int i = 0; i < n; i += 64) {
    // The buffers hold 64 pixels, so longer spans go through in pieces: n = 150 gives 64, 64 and
    // 22.
    const int k = std::min(64, n - i);
    uint32_t a[64], b[64], c[64];
    // An all-ones multiplier leaves the texels unscaled, which matches the AVX2 form, where the
    // multiplier of either texture is not looked at.
    const FusedTexture p{picture.texels, picture.pitch, 0xFFFFFFFFu, picture.texelOr};
    const FusedTexture m{mask.texels, mask.pitch, 0xFFFFFFFFu, mask.texelOr};
    Texels2DScalar(p, tx + i, ty + i, 0, k, a);
    Texels2DScalar(m, tx + i, ty + i, 0, k, b);
    MaskStagesScalar(a, b, factorAlpha, addSigned, 0, k, c);
    BlendScalar(c, nullptr, 0, k, dst + i, storeOr);
  }
}

namespace {

inline uint16_t DepthAt(const FusedTests& t, int i) {
  float z = t.zBase + t.zStep * static_cast<float>(i);
  // The negated comparison also catches NaN, which compares false, and turns it into 0.
  if (!(z > 0.0f)) z = 0.0f;
  if (z > 1.0f) z = 1.0f;
  // Rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768, and 1 gives 65535.5, cut to 65535, so the
  // cast cannot overflow.
  return static_cast<uint16_t>(z * 65535.0f + 0.5f);
}

// Takes each pixel through filter, alpha test, depth test, depth write and colour. The order
// shapes the result: a pixel that fails the alpha test leaves its depth alone, and one that fails
// either test keeps its colour. A null depth pointer turns off both depth test and depth write.
void TestedPixelsScalar(const FusedTexture& f, const int32_t* tx, const int32_t* ty, int n, const FusedTests& t,
                        uint32_t* dst) {
  for (int i = 0; i < n; ++i) {
    uint32_t s;
    Texels2DScalar(f, tx + i, ty + i, 0, 1, &s);
    if (t.alphaTest && !Passes(t.alphaFunc, s >> 24, t.alphaRef)) continue;
    if (t.depth) {
      const uint16_t z = DepthAt(t, i);
      if (t.zTest && !Passes(t.zFunc, z, t.depth[i])) continue;
      // Also reached with zTest off; then each pixel that got past the alpha test writes its
      // depth.
      if (t.zWrite) t.depth[i] = z;
    }
    if (t.blend)
      BlendScalar(&s, nullptr, 0, 1, dst + i, t.storeOr);
    else
      dst[i] = s | t.storeOr;
  }
}

#if PLV_D3D_X86
// Eight filtered texels (four and four) at tx, ty, their offsets and
// weights taken eight at a time; only the first four with `four`.
template <bool Multiply>
PLV_AVX2 inline __m256i TexelsEightAvx2(const FusedTexture& f, const int32_t* tx, const int32_t* ty, __m256i mult,
                                        __m256i texOr, bool four) {
  alignas(32) int32_t at[8];
  __m256i wx, wy;
  // Eight coordinates are loaded even when only four pixels are wanted, so both arrays must be
  // readable that far. Texels of the second four are fetched only without `four`.
  OffsetsWeightsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tx)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ty)), f.pitch, at, &wx, &wy);
  // 0x00 copies the low half of the weights into both halves, the layout FilterWeightedFourAvx2
  // expects; 0x11 does the same with the high half for the second four.
  const __m128i lo = FilterWeightedFourAvx2<Multiply>(f, at, _mm256_permute2x128_si256(wx, wx, 0x00),
                                                      _mm256_permute2x128_si256(wy, wy, 0x00), mult, texOr);
  // A group of four or fewer: the four copied to the unused half.
  if (four) return _mm256_broadcastsi128_si256(lo);
  const __m128i hi = FilterWeightedFourAvx2<Multiply>(f, at + 4, _mm256_permute2x128_si256(wx, wx, 0x11),
                                                      _mm256_permute2x128_si256(wy, wy, 0x11), mult, texOr);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Runs the steps of TestedPixelsScalar on eight pixels at once and collects the outcomes in a mask
// instead of branching per pixel. Texels are fetched in fours, so the coordinates must be valid up
// to n rounded up to a multiple of four.
template <bool Multiply>
PLV_AVX2 void TestedPixelsAvx2(const FusedTexture& f, const int32_t* tx, const int32_t* ty, int n, const FusedTests& t,
                               uint32_t* dst) {
  const __m256i mult = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.multiplier)));
  const __m256i texOr = _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int32_t>(f.texelOr)));
  const __m256i ref = _mm256_set1_epi32(static_cast<int32_t>(t.alphaRef)), ones = _mm256_set1_epi32(-1);
  const __m256i orv = _mm256_set1_epi32(static_cast<int32_t>(t.storeOr));
  const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 zBase = _mm256_set1_ps(t.zBase), zStep = _mm256_set1_ps(t.zStep), zero = _mm256_setzero_ps(),
               one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f),
               eight = _mm256_set1_ps(8);
  __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 8, idx = _mm256_add_ps(idx, eight)) {
    const int rest = n - i;
    // A last group of four or fewer filters four.
    const __m256i s = TexelsEightAvx2<Multiply>(f, tx + i, ty + i, mult, texOr, rest <= 4);
    const __m256i lanes = rest >= 8 ? ones : _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), order);
    // Lanes past the span start out as failed, so the steps below change neither their depth nor
    // their colour.
    __m256i pass = lanes;
    if (t.alphaTest) pass = _mm256_and_si256(pass, PassesEight(t.alphaFunc, _mm256_srli_epi32(s, 24), ref));
    if (t.depth) {
      // A last group of fewer than eight works on a copy of its depths.
      alignas(16) uint16_t copy[8] = {};
      uint16_t* z = rest >= 8 ? t.depth + i : copy;
      if (rest < 8) std::memcpy(copy, t.depth + i, static_cast<size_t>(rest) * 2);
      // max gives 0 for NaN, as the scalar test does.
      const __m256 zf = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(zBase, _mm256_mul_ps(zStep, idx)), zero), one);
      const __m256i zq = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(zf, scale), half));
      const __m256i old = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z)));
      if (t.zTest) pass = _mm256_and_si256(pass, PassesEight(t.zFunc, zq, old));
      if (t.zWrite) {
        // Failed pixels keep their old depth. Both inputs lie within 0..65535, so the pack to 16
        // bits alters no value.
        const __m256i value = _mm256_blendv_epi8(old, zq, pass);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(z),
                         _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1)));
        if (rest < 8) std::memcpy(t.depth + i, copy, static_cast<size_t>(rest) * 2);
      }
    }
    const __m256i keep = _mm256_xor_si256(pass, ones);
    // The last pixels in masked loads and stores, unless the row goes on
    // far enough to store the pixels after them as they are.
    const bool whole = rest >= 8 || rest + t.spare >= 8;
    // With rest = 5 and spare = 3 the plain load and store are used: lanes 5 to 7 count as failed,
    // so their pixels are written back as read. Nothing else may write to those pixels meanwhile.
    const __m256i d = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i))
                            : _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), lanes);
    // Without blending the source replaces dst, with storeOr set, but still only where the pixel
    // passed.
    const __m256i out = t.blend ? BlendEightAvx2(s, d, keep, orv) : _mm256_blendv_epi8(_mm256_or_si256(s, orv), d, keep);
    if (whole)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, out);
  }
}
#endif

}  // namespace

// Lets a caller choose the kernel once and use it for many spans. The choice rests on the level,
// on whether the multiplier is all ones and on the size of alphaRef, so the texture and tests
// given to the kernel later must agree on these. A kernel chosen for an all-ones multiplier
// ignores any other.
FusedTestedKernel FusedTestedPixelsKernel(const FusedTexture& tex, const FusedTests& tests, SimdLevel level) {
#if PLV_D3D_X86
  // The AVX2 kernel casts alphaRef to int32 for its lanes, where a value above 0x7FFFFFFF would
  // turn negative; the scalar kernel takes those.
  if (level >= SimdLevel::Avx2 && tests.alphaRef <= 0x7FFFFFFFu)
    return tex.multiplier != 0xFFFFFFFFu ? &TestedPixelsAvx2<true> : &TestedPixelsAvx2<false>;
#else
  (void)tex, (void)tests, (void)level;
#endif
  return &TestedPixelsScalar;
}

// Chooses the kernel anew on each call, so its arguments always match the choice.
void FusedTestedPixels(const FusedTexture& tex, const int32_t* tx, const int32_t* ty, int n, const FusedTests& tests,
                       uint32_t* dst, SimdLevel level) {
  FusedTestedPixelsKernel(tex, tests, level)(tex, tx, ty, n, tests, dst);
}

}  // namespace d3d9
