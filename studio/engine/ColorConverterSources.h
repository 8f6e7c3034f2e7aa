// Source formats of the row converters: how a pixel's components are read,
// one at a time (Get) and W = 4 or 8 at a time into 16-bit lanes (Load, for
// pixel indexes that are multiples of 4). kSlack: pixels past the W read by
// a vector load.
#pragma once

#include "studio/engine/ColorConverterKernels.h"

namespace cst {

// What a source gives besides its components.
struct SourceTraits {
  static constexpr bool kAlpha = false;     // alpha from the source
  static constexpr bool kVector = true;     // has vector loads
  static constexpr bool kAy64Block = false; // reads the "AY64" layout of the block
  static constexpr bool kPixels32 = false;  // has LoadPixels32: 32-bit pixels, component k in byte k
  static constexpr int kSlack = 0;
  static constexpr bool kWide = false;      // has LoadWide: 16 pixels in 256-bit registers (AVX2)
};

// Packed 4:2:2: two pixels in 4 bytes, the pair sharing U and V.
template <int Y0, int Y1, int U, int V>
struct SrcYuv422 : SourceTraits {
  static_assert(U < V, "chroma in U, V order");
  static Px Get(const uint8_t* s, int32_t i, const Coeffs& k) {
    const uint8_t* p = s + static_cast<size_t>(i >> 1) * 4;
    const int y = (i & 1) ? Y1 : Y0;
    return {p[y] + k.off[y], p[U] + k.off[U], p[V] + k.off[V], 255};
  }
  struct VConst {
    __m128i yOff, uOff, vOff;
    explicit VConst(const Coeffs& k)
        : yOff(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.off[Y0]) |
                                                   (static_cast<uint32_t>(static_cast<uint16_t>(k.off[Y1])) << 16)))),
          uOff(_mm_set1_epi16(k.off[U])),
          vOff(_mm_set1_epi16(k.off[V])) {}
  };
  template <int W>
  static V4 Load(const uint8_t* s, int32_t i, const VConst& c) {
    const uint8_t* p = s + static_cast<size_t>(i) * 2;
    __m128i v = W == 8 ? Load128(p) : Load64(p);
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i y = Y0 == 0 ? _mm_and_si128(v, low) : _mm_srli_epi16(v, 8);
    __m128i ch = Y0 == 0 ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, low);
    V4 out;
    out.c0 = _mm_add_epi16(y, c.yOff);
    out.c1 = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(ch, 0xA0), 0xA0), c.uOff);
    out.c2 = _mm_add_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(ch, 0xF5), 0xF5), c.vOff);
    out.a = _mm_setzero_si128();
    return out;
  }
  // Load<8> on each 128-bit half: pixels i..i+7 in the low half, i+8..i+15
  // in the high one.
  static constexpr bool kWide = true;
  struct WConst {
    __m256i yOff, uOff, vOff;
    __attribute__((target("avx2"))) explicit WConst(const VConst& c)
        : yOff(_mm256_broadcastsi128_si256(c.yOff)),
          uOff(_mm256_broadcastsi128_si256(c.uOff)),
          vOff(_mm256_broadcastsi128_si256(c.vOff)) {}
  };
  __attribute__((target("avx2"))) static void LoadWide(const uint8_t* s, int32_t i, const WConst& c, __m256i* c0,
                                                       __m256i* c1, __m256i* c2) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + static_cast<size_t>(i) * 2));
    const __m256i low = _mm256_set1_epi16(0xFF);
    __m256i y = Y0 == 0 ? _mm256_and_si256(v, low) : _mm256_srli_epi16(v, 8);
    __m256i ch = Y0 == 0 ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, low);
    *c0 = _mm256_add_epi16(y, c.yOff);
    *c1 = _mm256_add_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(ch, 0xA0), 0xA0), c.uOff);
    *c2 = _mm256_add_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(ch, 0xF5), 0xF5), c.vOff);
  }
  // The same bytes without the offsets (each lane 0..255, by byte shuffles);
  // the offsets then go into the matrix's translation. Only when both luma
  // bytes of a pair have the same offset.
  static bool FoldsOffsets(const Coeffs& k) { return k.off[Y0] == k.off[Y1]; }
  static void WideOffsets(const Coeffs& k, int32_t* o) {
    o[0] = k.off[Y0];
    o[1] = k.off[U];
    o[2] = k.off[V];
  }
  struct WMasks {
    __m256i y, u, v;
    __attribute__((target("avx2"))) WMasks()
        : y(_mm256_broadcastsi128_si256(_mm_setr_epi8(Y0, -128, Y1, -128, 4 + Y0, -128, 4 + Y1, -128, 8 + Y0, -128,
                                                      8 + Y1, -128, 12 + Y0, -128, 12 + Y1, -128))),
          u(_mm256_broadcastsi128_si256(
              _mm_setr_epi8(U, -128, U, -128, 4 + U, -128, 4 + U, -128, 8 + U, -128, 8 + U, -128, 12 + U, -128, 12 + U, -128))),
          v(_mm256_broadcastsi128_si256(_mm_setr_epi8(V, -128, V, -128, 4 + V, -128, 4 + V, -128, 8 + V, -128, 8 + V,
                                                      -128, 12 + V, -128, 12 + V, -128))) {}
  };
  __attribute__((target("avx2"))) static void LoadWideRaw(const uint8_t* s, int32_t i, const WMasks& m, __m256i* c0,
                                                          __m256i* c1, __m256i* c2) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + static_cast<size_t>(i) * 2));
    *c0 = _mm256_shuffle_epi8(v, m.y);
    *c1 = _mm256_shuffle_epi8(v, m.u);
    *c2 = _mm256_shuffle_epi8(v, m.v);
  }
};

// Three bytes a pixel in memory order; with offsets for Y, U, V.
template <bool kOffsets>
struct SrcBytes3 : SourceTraits {
  static constexpr int kBytes = 3;
  static constexpr int kSlack = 2;
  static constexpr bool kPixels32 = !kOffsets;
  template <int W>
  static void LoadPixels32(const uint8_t* s, int32_t i, __m128i* lo, __m128i* hi) {
    const uint8_t* p = s + static_cast<size_t>(i) * 3;
    *lo = Expand24(p);
    *hi = W == 8 ? Expand24(p + 12) : _mm_setzero_si128();
  }
  static Px Get(const uint8_t* s, int32_t i, const Coeffs& k) {
    const uint8_t* p = s + static_cast<size_t>(i) * 3;
    if (kOffsets) return {p[0] + k.off[0], p[1] + k.off[1], p[2] + k.off[2], 255};
    return {p[0], p[1], p[2], 255};
  }
  struct VConst {
    __m128i o0, o1, o2;
    explicit VConst(const Coeffs& k) : o0(_mm_set1_epi16(k.off[0])), o1(_mm_set1_epi16(k.off[1])), o2(_mm_set1_epi16(k.off[2])) {}
  };
  template <int W>
  static V4 Load(const uint8_t* s, int32_t i, const VConst& c) {
    const uint8_t* p = s + static_cast<size_t>(i) * 3;
    V4 v = Split32(Expand24(p), W == 8 ? Expand24(p + 12) : _mm_setzero_si128());
    if (kOffsets) {
      v.c0 = _mm_add_epi16(v.c0, c.o0);
      v.c1 = _mm_add_epi16(v.c1, c.o1);
      v.c2 = _mm_add_epi16(v.c2, c.o2);
    }
    return v;
  }
};

// Four bytes a pixel: blue, green, red, alpha (or unused).
template <bool kSourceAlpha>
struct SrcBytes4 : SourceTraits {
  static constexpr int kBytes = 4;
  static constexpr bool kAlpha = kSourceAlpha;
  static constexpr bool kPixels32 = true;
  template <int W>
  static void LoadPixels32(const uint8_t* s, int32_t i, __m128i* lo, __m128i* hi) {
    const uint8_t* p = s + static_cast<size_t>(i) * 4;
    *lo = Load128(p);
    *hi = W == 8 ? Load128(p + 16) : _mm_setzero_si128();
  }
  static Px Get(const uint8_t* s, int32_t i, const Coeffs&) {
    const uint8_t* p = s + static_cast<size_t>(i) * 4;
    return {p[0], p[1], p[2], kSourceAlpha ? p[3] : 255};
  }
  struct VConst {
    explicit VConst(const Coeffs&) {}
  };
  template <int W>
  static V4 Load(const uint8_t* s, int32_t i, const VConst&) {
    const uint8_t* p = s + static_cast<size_t>(i) * 4;
    return Split32(Load128(p), W == 8 ? Load128(p + 16) : _mm_setzero_si128());
  }
};

// R5G6B5, little-endian; 5 and 6 bits widened by bit replication.
struct SrcR5G6B5 : SourceTraits {
  static Px Get(const uint8_t* s, int32_t i, const Coeffs&) {
    const uint32_t v = s[2 * static_cast<size_t>(i)] | (static_cast<uint32_t>(s[2 * static_cast<size_t>(i) + 1]) << 8);
    const int32_t b = v & 31, g = (v >> 5) & 63, r = v >> 11;
    return {(b << 3) | (b >> 2), (g << 2) | (g >> 4), (r << 3) | (r >> 2), 255};
  }
  struct VConst {
    explicit VConst(const Coeffs&) {}
  };
  template <int W>
  static V4 Load(const uint8_t* s, int32_t i, const VConst&) {
    const uint8_t* p = s + static_cast<size_t>(i) * 2;
    __m128i v = W == 8 ? Load128(p) : Load64(p);
    __m128i b = _mm_and_si128(v, _mm_set1_epi16(31));
    __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63));
    __m128i r = _mm_srli_epi16(v, 11);
    V4 out;
    out.c0 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
    out.c1 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
    out.c2 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
    out.a = _mm_setzero_si128();
    return out;
  }
};

// One byte a pixel, taken as grey.
struct SrcGrey : SourceTraits {
  static constexpr bool kVector = false;
  static Px Get(const uint8_t* s, int32_t i, const Coeffs&) { return {s[i], s[i], s[i], 255}; }
};

// C, M, Y, K inks (0 = no ink): each colour is (255 - ink)(255 - K) / 255.
struct SrcCmyk : SourceTraits {
  static constexpr bool kVector = false;
  static Px Get(const uint8_t* s, int32_t i, const Coeffs&) {
    const uint8_t* p = s + static_cast<size_t>(i) * 4;
    const int32_t w = 255 - p[3];
    auto ink = [w](int32_t v) { return ((255 - v) * w + 127) / 255; };
    return {ink(p[2]), ink(p[1]), ink(p[0]), 255};
  }
};

// "AY64": groups of 8 pixels in 24 bytes: 4 V, 4 U, 8 Y, 8 alpha; chroma k
// belongs to pixels 2k and 2k + 1.
struct SrcAy64 : SourceTraits {
  static constexpr bool kAlpha = true;
  static constexpr bool kAy64Block = true;
  static Px Get(const uint8_t* s, int32_t i, const Coeffs& k) {
    const uint8_t* g = s + static_cast<size_t>(i >> 3) * 24;
    const int j = i & 7;
    return {g[8 + j] + k.off[0], g[4 + (j >> 1)] + k.off[1], g[j >> 1] + k.off[2], g[16 + j]};
  }
  struct VConst {
    __m128i yOff, uOff, vOff;
    explicit VConst(const Coeffs& k)
        : yOff(_mm_set1_epi16(k.off[0])), uOff(_mm_set1_epi16(k.off[1])), vOff(_mm_set1_epi16(k.off[2])) {}
  };
  template <int W>
  static V4 Load(const uint8_t* s, int32_t i, const VConst& c) {
    const uint8_t* g = s + static_cast<size_t>(i >> 3) * 24;
    const int j = i & 7;
    const __m128i zero = _mm_setzero_si128();
    V4 out;
    if (W == 8) {
      __m128i q = _mm_unpacklo_epi8(Load64(g), zero);  // V0..V3 U0..U3
      out.c0 = _mm_unpacklo_epi8(Load64(g + 8), zero);
      out.a = _mm_unpacklo_epi8(Load64(g + 16), zero);
      out.c2 = _mm_unpacklo_epi16(q, q);
      out.c1 = _mm_unpackhi_epi16(q, q);
    } else {
      uint16_t v2, u2;
      std::memcpy(&v2, g + (j >> 1), 2);
      std::memcpy(&u2, g + 4 + (j >> 1), 2);
      __m128i q = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v2 | (static_cast<int32_t>(u2) << 16)), zero);  // Va Vb Ua Ub
      q = _mm_unpacklo_epi16(q, q);                                                                   // Va Va Vb Vb Ua Ua Ub Ub
      out.c0 = _mm_unpacklo_epi8(Load32(g + 8 + j), zero);
      out.a = _mm_unpacklo_epi8(Load32(g + 16 + j), zero);
      out.c2 = q;
      out.c1 = _mm_srli_si128(q, 8);
    }
    out.c0 = _mm_add_epi16(out.c0, c.yOff);
    out.c1 = _mm_add_epi16(out.c1, c.uOff);
    out.c2 = _mm_add_epi16(out.c2, c.vOff);
    return out;
  }
};

}  // namespace cst
