// Straight-alpha compositing of CGBitmap: the blend of a source run over
// destination memory (SSE2 with a scalar twin) and the accumulating composite
// in which the alphas add.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "titleengine/graphics/CGBitmap.h"

namespace {

// Blends one pixel by source alpha; unless the source is skipped, the result is opaque whatever
// the destination's alpha was. The lower cut-off covers alpha 0 with any colour and alpha 1 with
// black.
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
  if (s <= 0x01000000u) return d;
  if (s >= 0xFF000000u) return s;
  const uint32_t a = s >> 24, na = 255 - a;
  // Red and blue share one multiplication, since each product fits its 16 bits. Each term is
  // truncated before the sum, so white over white at alpha 128 gives 127 + 126 = 253.
  // Bitmap_BlendRow must keep this rounding to match.
  const uint32_t rb = ((((s & 0x00FF00FFu) * a) >> 8) & 0x00FF00FFu) + ((((d & 0x00FF00FFu) * na) >> 8) & 0x00FF00FFu);
  const uint32_t g = ((((s & 0x0000FF00u) * a) >> 8) & 0x0000FF00u) + ((((d & 0x0000FF00u) * na) >> 8) & 0x0000FF00u);
  return 0xFF000000u | rb | g;
}

// floor(65536 / min(k, 255)) for k = a_S + a_D (k = 0 never reaches it).
struct AccumulateTable {
  uint32_t t[511];
  AccumulateTable() {
    t[0] = 0;
    for (int k = 1; k < 511; ++k) t[k] = 65536u / static_cast<uint32_t>(std::min(k, 255));
  }
};

// The source's colour share is its part of the summed alpha. With both alphas 64, k is 128, r is
// 64 * 512 >> 8 = 128 and the result's alpha is 128. Above 255 the sum saturates: 200 over 100
// gives r = 200 and alpha 255.
inline uint32_t AccumulatePixel(uint32_t s, uint32_t d, const uint32_t* table) {
  if (s <= 0x01000000u) return d;
  if (d == 0 || s >= 0xFF000000u) return s;
  const uint32_t as = s >> 24, ad = d >> 24, k = as + ad;
  uint32_t r = (as * table[k]) >> 8;
  // With a destination alpha of 0, a source alpha of 64 gives r = 256, and 255 - r would wrap
  // around.
  if (r > 255) r = 255;  // a transparent destination that still has colour
  const uint32_t nr = 255 - r;
  const uint32_t rb = ((((s & 0x00FF00FFu) * r) >> 8) & 0x00FF00FFu) + ((((d & 0x00FF00FFu) * nr) >> 8) & 0x00FF00FFu);
  const uint32_t g = ((((s & 0x0000FF00u) * r) >> 8) & 0x0000FF00u) + ((((d & 0x0000FF00u) * nr) >> 8) & 0x0000FF00u);
  return (std::min(k, 255u) << 24) | rb | g;
}

}  // namespace

void Bitmap_BlendRowScalar(const uint32_t* src, uint32_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = BlendPixel(src[i], dst[i]);
}

void Bitmap_BlendRow(const uint32_t* src, uint32_t* dst, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // SSE2 compares 32-bit lanes only as signed numbers; flipping the top bit of both sides makes
  // that order equal the unsigned one used by BlendPixel.
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i low = _mm_set1_epi32(static_cast<int>(0x01000000u ^ 0x80000000u));
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFEFFFFFFu ^ 0x80000000u));
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i v255 = _mm_set1_epi16(255);
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i sb = _mm_xor_si128(s, bias);
    const __m128i skip = _mm_cmpgt_epi32(_mm_add_epi32(low, _mm_set1_epi32(1)), sb);  // s <= 0x01000000
    const __m128i copy = _mm_cmpgt_epi32(sb, high);                                   // s >= 0xFF000000
    // When all four pixels are skipped, the destination is neither read nor written.
    if (_mm_movemask_epi8(skip) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Alpha of each pixel spread over its four 16-bit lanes.
    __m128i a = _mm_srli_epi32(s, 24);
    a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    const __m128i aLo = _mm_unpacklo_epi32(a, a);
    const __m128i aHi = _mm_unpackhi_epi32(a, a);
    const __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
    const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
    // The largest product, 255 * 255 = 65025, fits an unsigned 16-bit lane, so the low half of the
    // multiply is exact and the shift must be the logical one. Truncating each term separately
    // gives the scalar result bit for bit.
    const __m128i lo = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sLo, aLo), 8),
                                     _mm_srli_epi16(_mm_mullo_epi16(dLo, _mm_sub_epi16(v255, aLo)), 8));
    const __m128i hi = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sHi, aHi), 8),
                                     _mm_srli_epi16(_mm_mullo_epi16(dHi, _mm_sub_epi16(v255, aHi)), 8));
    // The alpha lanes were blended along with the colours; this overwrites them with 255.
    const __m128i blended = _mm_or_si128(_mm_packus_epi16(lo, hi), alphaMask);
    __m128i out = _mm_or_si128(_mm_and_si128(copy, s), _mm_andnot_si128(copy, blended));
    // Skip is applied last and restores the old destination in those lanes, as the store writes
    // all four.
    out = _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
#endif
  // Takes the last 0 to 3 pixels, or the whole row when SSE2 is not built in.
  Bitmap_BlendRowScalar(src + i, dst + i, count - i);
}

// Works on raw memory without clipping, so the caller must keep the rectangle inside both images.
// Both steps are in bytes from one row's start to the next.
void CGBitmap::BlendSpan(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t srcStep, uint8_t* dstPixels,
                         int32_t dstStep) const {
  if (!pixels || !dstPixels || w < 1 || h < 1 || bytesPerPixel != 4) return;
  const uint8_t* s = pixels + (static_cast<int64_t>(sy) * width + sx) * 4;
  for (int32_t j = 0; j < h; ++j) {
    Bitmap_BlendRow(reinterpret_cast<const uint32_t*>(s), reinterpret_cast<uint32_t*>(dstPixels), w);
    s += srcStep;
    dstPixels += dstStep;
  }
}

void CGBitmap::AlphaBlitTo(int32_t sx, int32_t sy, int32_t w, int32_t h, CGBitmap* dst, int32_t dx,
                           int32_t dy) const {
  if (!dst || !dst->pixels || bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!ClipBlit(this, sx, sy, dst, dx, dy, w, h, false, &csx, &csy, &cdx, &cdy, &cw, &ch)) return;
  // The clipped position and size go to BlendSpan, which also turns away a source without pixels.
  BlendSpan(csx, csy, cw, ch, width * 4, dst->pixels + (static_cast<int64_t>(cdy) * dst->width + cdx) * 4,
            dst->width * 4);
}

void CGBitmap::AccumulateOver(int32_t sx, int32_t sy, int32_t w, int32_t h, CGBitmap* dst, int32_t dx,
                              int32_t dy) const {
  // Built once, on the first call, and only read afterwards.
  static const AccumulateTable table;
  if (!pixels || !dst || !dst->pixels || bytesPerPixel != 4 || dst->bytesPerPixel != 4) return;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!ClipBlit(this, sx, sy, dst, dx, dy, w, h, true, &csx, &csy, &cdx, &cdy, &cw, &ch)) return;
  for (int32_t j = 0; j < ch; ++j) {
    const auto* s = reinterpret_cast<const uint32_t*>(pixels) + static_cast<int64_t>(csy + j) * width + csx;
    auto* d = reinterpret_cast<uint32_t*>(dst->pixels) + static_cast<int64_t>(cdy + j) * dst->width + cdx;
    for (int32_t i = 0; i < cw; ++i) d[i] = AccumulatePixel(s[i], d[i], table.t);
  }
}

void CGBitmap::AccumulateCoverageOver(const CGBitmap* coverage, uint32_t rgb, int32_t level, CGBitmap* dst,
                                      int32_t dx, int32_t dy) {
  static const AccumulateTable table;
  if (!coverage || !coverage->pixels || coverage->bytesPerPixel != 1 || !dst || !dst->pixels ||
      dst->bytesPerPixel != 4)
    return;
  int32_t csx, csy, cdx, cdy, cw, ch;
  if (!ClipBlit(coverage, 0, 0, dst, dx, dy, coverage->width, coverage->height, true, &csx, &csy, &cdx, &cdy, &cw,
                &ch))
    return;
  // The same scaling as in ScaleCoverage: level 127 gives k = 128, so a coverage of 200 becomes
  // 100.
  const uint32_t k = static_cast<uint32_t>(std::clamp(level, 0, 255)) + 1;
  const bool scaled = level < 255;
  // Clearing the top byte lets the coverage be put there as alpha with a plain OR.
  rgb &= 0x00FFFFFFu;
  for (int32_t j = 0; j < ch; ++j) {
    const uint8_t* s = coverage->pixels + static_cast<int64_t>(csy + j) * coverage->pitch + csx;
    auto* d = reinterpret_cast<uint32_t*>(dst->pixels) + static_cast<int64_t>(cdy + j) * dst->width + cdx;
    for (int32_t i = 0; i < cw;) {
      // Runs of empty coverage are passed over eight at a time.
      if (i + 8 <= cw) {
        uint64_t eight;
        std::memcpy(&eight, s + i, 8);
        if (!eight) {
          i += 8;
          continue;
        }
      }
      uint32_t v = s[i];
      if (v) {
        if (scaled) v = (k * v) >> 8;
        const uint32_t dv = d[i];
        // Full coverage or an empty target stores the colour with v as alpha, without the table.
        // Black at v of 1 or less leaves an empty target alone, the cut-off AccumulatePixel uses.
        d[i] = v == 255 || dv == 0 ? (v > 1 || rgb ? v << 24 | rgb : dv) : AccumulatePixel(v << 24 | rgb, dv, table.t);
      }
      ++i;
    }
  }
}
