/*
 * Describes the stored pixel formats and converts rows between them and A8R8G8B8 words. DecodeRow
 * chooses the format once per row, lets a vector routine take whole blocks where the processor
 * level allows it, and finishes with a scalar loop that computes the same values. EncodeRow works
 * pixel by pixel through EncodePixel, and EncodeRowDithered does the same with a threshold that
 * depends on the pixel's position. Sizes, decoding and encoding are separate switches, so a new
 * format has to be added to each of them.
 */
#include "platform/d3d9/PixelFormat.h"

#include <cstring>

#include "platform/d3d9/SimdLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Left undefined on other processors, where the vector routines drop out and the scalar loops
// convert whole rows.
#define PLV_D3D_X86 1
#endif

namespace d3d9 {

uint32_t BytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      return 4;
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
      return 1;
    default:
      // Zero doubles as the answer for a format that is not stored, so test for it before using
      // the result as a step or divisor.
      return 0;
  }
}

bool IsDepthFormat(D3DFORMAT format) { return format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE; }

bool IsDisplayFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
}

bool FormatHasAlpha(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
    // A palette index has no alpha of its own, but DecodeRow passes palette entries through whole,
    // alpha included.
    case D3DFMT_P8:
      return true;
    default:
      return false;
  }
}

// The 16-bit formats here need both a decoder and an encoder: ShadeSpanStaged decodes the target
// pixels, blends them as A8R8G8B8 and encodes them again.
bool IsRenderTargetFormat(D3DFORMAT format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 ||
         format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5;
}

namespace {

// Repeats the high bits in the low ones, so that 0 stays 0 and the largest value becomes 255. With
// 5 bits, 31 gives 248 | 7 = 255 and 16 gives 128 | 4 = 132. The value must already be masked to
// its width.
inline uint32_t Expand(uint32_t v, int bits) {
  switch (bits) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return v * 85;
    case 3:
      return (v << 5) | (v << 2) | (v >> 1);
    case 4:
      return v * 17;
    case 5:
      return (v << 3) | (v >> 2);
    case 6:
      return (v << 2) | (v >> 4);
    default:
      return v;
  }
}

// The channels are not masked, so a value above 255 would spill into the channel above it.
inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Rounds an 8-bit channel to `bits` bits.
inline uint32_t Reduce(uint32_t v, int bits) {
  uint32_t max = (1u << bits) - 1;
  // Adding 127 rounds to the nearest step instead of down. To 5 bits, 132 gives (132 * 31 + 127) /
  // 255 = 16, the value Expand turned into 132.
  return (v * max + 127) / 255;
}

inline uint32_t Luma(uint32_t c) {
  uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  // The weights add up to 256, so a grey pixel keeps its value exactly: 255 gives (65280 + 128) >>
  // 8 = 255. L8 pixels therefore survive a decode and encode unchanged.
  return (r * 77 + g * 150 + b * 29 + 128) >> 8;
}

void EncodePixel(D3DFORMAT format, uint32_t c, uint8_t* d, const int* bias) {
  uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  // Quantises one channel, by plain rounding when no bias is given. Channels stored at 8 bits, the
  // luminance formats and the single alpha bit do not go through it, so dithering leaves them
  // alone.
  auto q = [&](uint32_t v, int bits) {
    if (!bias) return Reduce(v, bits);
    // Ordered dither: add a threshold below one step of the target depth.
    uint32_t max = (1u << bits) - 1;
    // The bias counts sixteenths of a target step, and one step is 255 in this scale. For 128 at 5
    // bits the product is 3968: a bias of -8 subtracts 127 and gives 15, while a bias of 7 adds
    // 111 and gives 16.
    int32_t scaled = static_cast<int32_t>(v * max) + bias[0] * 255 / 16 + 0;
    int32_t out = (scaled + 127) / 255;
    // With biases of -8 to 7, black and full intensity come out undithered: 0 gives (-127 + 127) /
    // 255 = 0, and 255 at 5 bits gives 8143 / 255 = 31. The limits keep a wider bias from spilling
    // into the neighbouring channel.
    if (out < 0) out = 0;
    if (out > static_cast<int32_t>(max)) out = static_cast<int32_t>(max);
    return static_cast<uint32_t>(out);
  };
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      uint32_t v = format == D3DFMT_X8R8G8B8 ? (c | 0xFF000000u) : c;
      // Copied as bytes because the destination need not be aligned for a 32-bit store.
      std::memcpy(d, &v, 4);
      break;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      // Blue and red trade places in the word, which puts the bytes R, G, B, A in memory on a
      // little-endian processor.
      uint32_t v = Argb(format == D3DFMT_X8B8G8R8 ? 255 : a, b, g, r);
      std::memcpy(d, &v, 4);
      break;
    }
    case D3DFMT_R8G8B8:
      d[0] = static_cast<uint8_t>(b);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(r);
      break;
    case D3DFMT_R5G6B5:
      Store16(d, (q(r, 5) << 11) | (q(g, 6) << 5) | q(b, 5));
      break;
    case D3DFMT_X1R5G5B5:
      // The unused bit is written as 1, just as the unused alpha bits of the other X formats are
      // filled with ones.
      Store16(d, 0x8000 | (q(r, 5) << 10) | (q(g, 5) << 5) | q(b, 5));
      break;
    case D3DFMT_A1R5G5B5:
      // One bit of alpha is a plain threshold: 127 is stored as 0 and 128 as 1.
      Store16(d, ((a >= 128) << 15) | (q(r, 5) << 10) | (q(g, 5) << 5) | q(b, 5));
      break;
    case D3DFMT_A4R4G4B4:
      Store16(d, (q(a, 4) << 12) | (q(r, 4) << 8) | (q(g, 4) << 4) | q(b, 4));
      break;
    case D3DFMT_X4R4G4B4:
      Store16(d, 0xF000 | (q(r, 4) << 8) | (q(g, 4) << 4) | q(b, 4));
      break;
    case D3DFMT_A8R3G3B2:
      Store16(d, (a << 8) | (q(r, 3) << 5) | (q(g, 3) << 2) | q(b, 2));
      break;
    case D3DFMT_R3G3B2:
      d[0] = static_cast<uint8_t>((q(r, 3) << 5) | (q(g, 3) << 2) | q(b, 2));
      break;
    case D3DFMT_A8:
      d[0] = static_cast<uint8_t>(a);
      break;
    case D3DFMT_L8:
      d[0] = static_cast<uint8_t>(Luma(c));
      break;
    case D3DFMT_A8L8:
      Store16(d, (a << 8) | Luma(c));
      break;
    case D3DFMT_A4L4:
      d[0] = static_cast<uint8_t>((Reduce(a, 4) << 4) | Reduce(Luma(c), 4));
      break;
    default:
      // P8, depth and unknown formats leave the destination untouched.
      break;
  }
}

}  // namespace

namespace {

// dst[i] = pixel(i) for every pixel from `from`: one loop per format, no
// format test inside it.
template <class F>
inline void Each(uint32_t from, uint32_t count, uint32_t* dst, F pixel) {
  for (uint32_t i = from; i < count; ++i) dst[i] = pixel(i);
}

#if PLV_D3D_X86
// The vector forms: whole blocks of pixels; the caller finishes the row with
// the scalar loop. Each returns the pixels it converted.

uint32_t DecodeX8R8G8B8Sse2(const uint8_t* s, uint32_t* dst, uint32_t count) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  uint32_t i = 0;
  // Stops when fewer than 4 pixels remain: a row of 10 returns 8, and DecodeRow's scalar loop does
  // the last 2.
  for (; i + 4 <= count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), alpha));
  return i;
}

uint32_t DecodeR5G6B5Sse2(const uint8_t* s, uint32_t* dst, uint32_t count) {
  const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63), alpha = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    const __m128i r = _mm_srli_epi16(v, 11), g = _mm_and_si128(_mm_srli_epi16(v, 5), m6), b = _mm_and_si128(v, m5);
    const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    // Each pixel is built as two 16-bit halves, green over blue and alpha over red. Interleaving
    // them with gb first puts alpha and red in the upper half of the word, so 0xF800 becomes
    // 0xFFFF0000.
    const __m128i gb = _mm_or_si128(_mm_slli_epi16(g8, 8), b8), ar = _mm_or_si128(alpha, r8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(gb, ar));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(gb, ar));
  }
  return i;
}

// R, G, B, A bytes to B, G, R, A (alphaOr sets the alpha of X formats).
__attribute__((target("ssse3"))) uint32_t DecodeSwapped32Ssse3(const uint8_t* s, uint32_t* dst, uint32_t count,
                                                                 uint32_t alphaOr) {
  // Swaps bytes 0 and 2 of each pixel and leaves byte 3, the alpha, where it is.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(alphaOr));
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), order),
                                  alpha));
  return i;
}

// B, G, R triples to B, G, R, 255; reads 16 bytes for every 12 it uses, so it
// stops while 4 bytes of the row remain behind the block.
__attribute__((target("ssse3"))) uint32_t DecodeR8G8B8Ssse3(const uint8_t* s, uint32_t* dst, uint32_t count) {
  // An index of -1 makes the shuffle write 0, leaving a gap that the alpha is ORed into.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  uint32_t i = 0;
  // A load of 16 bytes reaches into a sixth pixel, so 6 must remain although only 4 are converted.
  // A row of 8 converts 4 here and leaves 4 to the scalar loop.
  for (; i + 6 <= count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i)), spread),
                                  alpha));
  return i;
}
#endif

}  // namespace

void DecodeRow(D3DFORMAT format, const uint8_t* s, uint32_t* dst, uint32_t count, const uint32_t* palette) {
  const SimdLevel level = ActiveSimdLevel();
  // Stays 0 when no vector routine runs, and the scalar loop then covers the whole row. Both must
  // give the same values, or a row would change at the point where they meet.
  uint32_t done = 0;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      std::memcpy(dst, s, count * 4u);
      return;
    case D3DFMT_X8R8G8B8:
#if PLV_D3D_X86
      if (level >= SimdLevel::Sse2) done = DecodeX8R8G8B8Sse2(s, dst, count);
#endif
      Each(done, count, dst, [&](uint32_t i) {
        uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        return v | 0xFF000000u;
      });
      return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      const bool x = format == D3DFMT_X8B8G8R8;
#if PLV_D3D_X86
      // The routine is compiled for SSSE3 whatever the build targets, so it may run only behind
      // this level check. ORing 0 keeps the stored alpha of the A format.
      if (level >= SimdLevel::Ssse3) done = DecodeSwapped32Ssse3(s, dst, count, x ? 0xFF000000u : 0);
#endif
      Each(done, count, dst, [&](uint32_t i) {
        const uint8_t* p = s + i * 4;
        return Argb(x ? 255 : p[3], p[0], p[1], p[2]);
      });
      return;
    }
    case D3DFMT_R8G8B8:
#if PLV_D3D_X86
      if (level >= SimdLevel::Ssse3) done = DecodeR8G8B8Ssse3(s, dst, count);
#endif
      Each(done, count, dst, [&](uint32_t i) {
        const uint8_t* p = s + i * 3;
        return Argb(255, p[2], p[1], p[0]);
      });
      return;
    case D3DFMT_R5G6B5:
#if PLV_D3D_X86
      if (level >= SimdLevel::Sse2) done = DecodeR5G6B5Sse2(s, dst, count);
#endif
      Each(done, count, dst, [&](uint32_t i) {
        uint32_t v = Load16(s + i * 2);
        return Argb(255, Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5));
      });
      return;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const bool x = format == D3DFMT_X1R5G5B5;
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t v = Load16(s + i * 2);
        uint32_t a = x ? 255 : Expand(v >> 15, 1);
        return Argb(a, Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5));
      });
      return;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const bool x = format == D3DFMT_X4R4G4B4;
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t v = Load16(s + i * 2);
        uint32_t a = x ? 255 : Expand(v >> 12, 4);
        return Argb(a, Expand((v >> 8) & 15, 4), Expand((v >> 4) & 15, 4), Expand(v & 15, 4));
      });
      return;
    }
    case D3DFMT_A8R3G3B2:
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t v = Load16(s + i * 2);
        return Argb(v >> 8, Expand((v >> 5) & 7, 3), Expand((v >> 2) & 7, 3), Expand(v & 3, 2));
      });
      return;
    case D3DFMT_R3G3B2:
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t v = s[i];
        return Argb(255, Expand(v >> 5, 3), Expand((v >> 2) & 7, 3), Expand(v & 3, 2));
      });
      return;
    case D3DFMT_A8:
      // Alpha-only pixels decode with black colour channels.
      Each(0, count, dst, [&](uint32_t i) { return static_cast<uint32_t>(s[i]) << 24; });
      return;
    case D3DFMT_L8:
      Each(0, count, dst, [&](uint32_t i) { return Argb(255, s[i], s[i], s[i]); });
      return;
    case D3DFMT_A8L8:
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t v = Load16(s + i * 2);
        uint32_t l = v & 0xFF;
        return Argb(v >> 8, l, l, l);
      });
      return;
    case D3DFMT_A4L4:
      Each(0, count, dst, [&](uint32_t i) {
        uint32_t l = Expand(s[i] & 15, 4);
        return Argb(Expand(s[i] >> 4, 4), l, l, l);
      });
      return;
    case D3DFMT_P8:
      // The index is a full byte, so a palette must have 256 entries. Without one, every pixel
      // becomes opaque black.
      Each(0, count, dst, [&](uint32_t i) { return palette ? palette[s[i]] : 0xFF000000u; });
      return;
    default:
      // Depth and unknown formats give zeros, so the destination row is still fully defined.
      Each(0, count, dst, [](uint32_t) { return 0u; });
      return;
  }
}

void EncodeRow(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count) {
  if (format == D3DFMT_A8R8G8B8) {
    std::memcpy(dst, src, count * 4u);
    return;
  }
  uint32_t bpp = BytesPerPixel(format);
  for (uint32_t i = 0; i < count; ++i) EncodePixel(format, src[i], dst + i * bpp, nullptr);
}

void EncodeRowDithered(D3DFORMAT format, const uint32_t* src, uint8_t* dst, uint32_t count, uint32_t row,
                       uint32_t x0) {
  // Holds each value from -8 to 7 once, so a 4 x 4 block of one colour is rounded against 16
  // different thresholds.
  static const int kBayer[4][4] = {{-8, 0, -6, 2}, {4, -4, 6, -2}, {-5, 3, -7, 1}, {7, -1, 5, -3}};
  uint32_t bpp = BytesPerPixel(format);
  // These formats keep 8 bits per channel, so there is no rounding to spread.
  if (bpp >= 3) {
    EncodeRow(format, src, dst, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The column is counted from x0, not from the start of the call, so a row encoded in pieces
    // keeps one unbroken pattern. Row 1 with x0 = 6 starts at column 2 of the table, a bias of 6.
    int bias = kBayer[row & 3][(x0 + i) & 3];
    EncodePixel(format, src[i], dst + i * bpp, &bias);
  }
}

}  // namespace d3d9
