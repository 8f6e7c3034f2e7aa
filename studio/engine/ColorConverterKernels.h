// The arithmetic of the row converters, shared by their plain and vector
// forms. A pixel's components (c0, c1, c2) after the input offsets give
//   out_j = clamp((c0 m0j + c1 m1j + c2 m2j + 512) >> 10 + (m3j >> 2))
// with the 1/1024 matrix of the parameter block. Half-width rows average
// the components of pixel pairs first ((a + b + 1) >> 1); dithering adds the
// carry of the row above, quantises, and keeps the remainder for the row
// below. The vector kernels (SSE2 integer) compute exactly the same bytes;
// the scalar forms are their twins and convert the tails.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "studio/engine/ColorConverter.h"

namespace cst {

// The matrix as the kernels use it.
struct Coeffs {
  int16_t m[3][4];  // input component x output byte (blue, green, red, alpha)
  int16_t t[4];     // translation, already divided by 4
  int16_t off[4];   // input offsets, by source byte position (AY64: Y, U, V)
  bool identity;    // blue, green, red = c0, c1, c2
  bool swapRB;      // blue, green, red = c2, c1, c0
  bool constAlpha;  // the alpha column ignores the components
  uint8_t alpha;    // its value then
};

Coeffs FromBlock(const QBAVS_CSTParams& p);
// The 8-pixel-group layout of "AY64".
Coeffs FromAy64Block(const QBAVS_CSTParams& p);
// No colour change: identity (or blue and red exchanged), alpha 255.
Coeffs RawCoeffs(bool swapRB);

// 1024 zeros, 0..255, 1024 times 255: built before any code runs.
struct ClampTable {
  uint8_t bytes[2304];
  constexpr ClampTable() : bytes() {
    for (int i = 0; i < 2304; ++i) bytes[i] = static_cast<uint8_t>(i < 1024 ? 0 : (i < 1280 ? i - 1024 : 255));
  }
};
inline constexpr ClampTable kClampTable{};

inline uint8_t Clamp(int32_t v) {
  if (v < -1024) v = -1024;
  if (v > 1279) v = 1279;
  return kClampTable.bytes[1024 + v];
}

struct Px {
  int32_t c0, c1, c2, a;
};

inline Px Average(const Px& x, const Px& y) {
  return {(x.c0 + y.c0 + 1) >> 1, (x.c1 + y.c1 + 1) >> 1, (x.c2 + y.c2 + 1) >> 1, (x.a + y.a + 1) >> 1};
}

inline int32_t Dot(const Coeffs& k, const Px& px, int j) {
  return (px.c0 * k.m[0][j] + px.c1 * k.m[1][j] + px.c2 * k.m[2][j] + k.t[j] * 1024 + 512) >> 10;
}

// Blue, green, red, alpha bytes of a pixel.
inline void Apply(const Coeffs& k, const Px& px, bool sourceAlpha, uint8_t o[4]) {
  o[0] = Clamp(Dot(k, px, 0));
  o[1] = Clamp(Dot(k, px, 1));
  o[2] = Clamp(Dot(k, px, 2));
  o[3] = sourceAlpha ? static_cast<uint8_t>(px.a) : Clamp(Dot(k, px, 3));
}

// One row as the kernels see it.
struct Row {
  uint8_t* d;
  const uint8_t* s;
  int16_t* e;  // dithering carry planes, stride n
  int32_t n;   // source pixels
  bool ssse3;  // the byte-shuffle kernels may run
  bool avx2;   // the 256-bit kernels may run
};

// ---- vector helpers (8 lanes of signed 16 bits) ----

struct V4 {
  __m128i c0, c1, c2, a;
};

inline __m128i Clamp255(__m128i x) { return _mm_min_epi16(_mm_max_epi16(x, _mm_setzero_si128()), _mm_set1_epi16(255)); }

inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store32(uint8_t* p, __m128i v) {
  int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
// W lanes of 16 bits.
template <int W>
inline __m128i LoadLanes(const int16_t* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return W == 8 ? Load128(b) : Load64(b);
}
template <int W>
inline void StoreLanes(int16_t* p, __m128i v) {
  uint8_t* b = reinterpret_cast<uint8_t*>(p);
  if (W == 8)
    Store128(b, v);
  else
    Store64(b, v);
}

// 32-bit pixels (component k in byte k) of two registers to 8 lanes each.
inline V4 Split32(__m128i p0, __m128i p1) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  V4 v;
  v.c0 = _mm_packs_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
  v.c1 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), mask), _mm_and_si128(_mm_srli_epi32(p1, 8), mask));
  v.c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), mask), _mm_and_si128(_mm_srli_epi32(p1, 16), mask));
  v.a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
  return v;
}

// Four 3-byte pixels (16 bytes read, 12 used) as 32-bit pixels.
inline __m128i Expand24(const uint8_t* q) {
  __m128i v = Load128(q);
  __m128i a = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  __m128i b = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  return _mm_unpacklo_epi64(a, b);
}

// Pairs of lanes averaged, (a + b + 1) >> 1: lanes 0..W-1 of the result.
template <int W>
inline __m128i HalvePairs(__m128i lo, __m128i hi) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i one32 = _mm_set1_epi32(1);
  if (W == 8) {
    __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, ones), one32), 1);
    __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, ones), one32), 1);
    return _mm_packs_epi32(a, b);
  }
  __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi64(lo, hi), ones), one32), 1);
  return _mm_packs_epi32(a, a);
}

template <int W>
inline V4 Halve(const V4& x, const V4& y) {
  return {HalvePairs<W>(x.c0, y.c0), HalvePairs<W>(x.c1, y.c1), HalvePairs<W>(x.c2, y.c2), HalvePairs<W>(x.a, y.a)};
}

// The matrix in the form the multiply-add wants, per output byte j:
// (m0j, m1j) pairs and (m2j, tj) pairs against (c0, c1) and (c2, 1024).
struct VMatrix {
  __m128i m01[4];
  __m128i m2t[4];
  __m128i alpha;
  explicit VMatrix(const Coeffs& k) {
    for (int j = 0; j < 4; ++j) {
      m01[j] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.m[0][j]) |
                                                   (static_cast<uint32_t>(static_cast<uint16_t>(k.m[1][j])) << 16)));
      m2t[j] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.m[2][j]) |
                                                   (static_cast<uint32_t>(static_cast<uint16_t>(k.t[j])) << 16)));
    }
    alpha = _mm_set1_epi16(k.alpha);
  }
};

struct VTerms {
  __m128i lo01, hi01, lo2k, hi2k;
  explicit VTerms(const V4& v) {
    const __m128i k1024 = _mm_set1_epi16(1024);
    lo01 = _mm_unpacklo_epi16(v.c0, v.c1);
    hi01 = _mm_unpackhi_epi16(v.c0, v.c1);
    lo2k = _mm_unpacklo_epi16(v.c2, k1024);
    hi2k = _mm_unpackhi_epi16(v.c2, k1024);
  }
};

// Lanes beyond 0..255 are clamped unless the output packs to bytes with
// saturation anyway.
template <bool kClamp = true>
inline __m128i Channel(const VTerms& t, const VMatrix& m, int j) {
  const __m128i k512 = _mm_set1_epi32(512);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(t.lo01, m.m01[j]), _mm_madd_epi16(t.lo2k, m.m2t[j]));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(t.hi01, m.m01[j]), _mm_madd_epi16(t.hi2k, m.m2t[j]));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, k512), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, k512), 10);
  __m128i v = _mm_packs_epi32(lo, hi);
  return kClamp ? Clamp255(v) : v;
}

// ---- outputs: Scalar(row, i, bgra) and Vector<W>(row, i, B, G, R, A) ----

struct OutArgb {
  static constexpr int kBytes = 4;
  static constexpr bool kSaturates = true;  // packs lanes to bytes with saturation
  static constexpr bool kPixels32 = true;   // takes 32-bit pixels directly
  static constexpr int kSlack = 0;
  static constexpr bool kDither = false;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) { std::memcpy(r.d + 4 * i, o, 4); }
  static void Pack(__m128i b, __m128i g, __m128i rr, __m128i a, __m128i* lo, __m128i* hi) {
    __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(rr, rr), _mm_packus_epi16(a, a));
    *lo = _mm_unpacklo_epi16(bg, ra);
    *hi = _mm_unpackhi_epi16(bg, ra);
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i a) {
    __m128i lo, hi;
    Pack(b, g, rr, a, &lo, &hi);
    Pixels32<W>(r, i, lo, hi);
  }
  template <int W>
  static void Pixels32(const Row& r, int32_t i, __m128i lo, __m128i hi) {
    Store128(r.d + 4 * i, lo);
    if (W == 8) Store128(r.d + 4 * i + 16, hi);
  }
};

struct OutRgb24 {
  static constexpr int kBytes = 3;
  static constexpr bool kSaturates = true;
  static constexpr bool kPixels32 = true;
  static constexpr int kSlack = 2;  // each 12-byte group is written as 16 bytes
  static constexpr bool kDither = false;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) { std::memcpy(r.d + 3 * i, o, 3); }
  static __m128i Compact(__m128i x) {
    const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFFll);
    const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000ll);
    __m128i t = _mm_or_si128(_mm_and_si128(x, low3), _mm_and_si128(_mm_srli_epi64(x, 8), next3));
    const __m128i lane0 = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFFll);
    const __m128i lane1 = _mm_set_epi64x(0x0000FFFFFFFFFFFFll, 0);
    return _mm_or_si128(_mm_and_si128(t, lane0), _mm_srli_si128(_mm_and_si128(t, lane1), 2));
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i a) {
    __m128i lo, hi;
    OutArgb::Pack(b, g, rr, a, &lo, &hi);
    Pixels32<W>(r, i, lo, hi);
  }
  template <int W>
  static void Pixels32(const Row& r, int32_t i, __m128i lo, __m128i hi) {
    Store128(r.d + 3 * i, Compact(lo));
    if (W == 8) Store128(r.d + 3 * i + 12, Compact(hi));
  }
};

template <int W>
inline void Store16(const Row& r, int32_t i, __m128i x) {
  if (W == 8)
    Store128(r.d + 2 * i, x);
  else
    Store64(r.d + 2 * i, x);
}

inline void Put16(const Row& r, int32_t i, uint32_t v) {
  r.d[2 * i] = static_cast<uint8_t>(v);
  r.d[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

struct Out565 {
  static constexpr bool kSaturates = false;
  static constexpr bool kPixels32 = false;
  static constexpr int kSlack = 0;
  static constexpr bool kDither = false;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) {
    Put16(r, i, (static_cast<uint32_t>(o[2] >> 3) << 11) | (static_cast<uint32_t>(o[1] >> 2) << 5) | (o[0] >> 3));
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i) {
    __m128i x = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(rr, _mm_set1_epi16(0xF8)), 8),
                             _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3), _mm_srli_epi16(b, 3)));
    Store16<W>(r, i, x);
  }
};

struct Out4444 {
  static constexpr bool kSaturates = false;
  static constexpr bool kPixels32 = false;
  static constexpr int kSlack = 0;
  static constexpr bool kDither = false;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) {
    Put16(r, i, (static_cast<uint32_t>(o[3] >> 4) << 12) | (static_cast<uint32_t>(o[2] >> 4) << 8) |
                    (static_cast<uint32_t>(o[1] >> 4) << 4) | (o[0] >> 4));
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i a) {
    const __m128i high = _mm_set1_epi16(0xF0);
    __m128i x = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, high), 8), _mm_slli_epi16(_mm_and_si128(rr, high), 4)),
                             _mm_or_si128(_mm_and_si128(g, high), _mm_srli_epi16(b, 4)));
    Store16<W>(r, i, x);
  }
};

// Quantising with the carry: t = clamp(v + carry), q = t >> (8 - bits),
// carry = t - q expanded by bit replication.
template <int kBits>
inline int32_t DitherScalar(const Row& r, int32_t i, int plane, int32_t v) {
  int16_t& e = r.e[static_cast<size_t>(plane) * static_cast<size_t>(r.n) + static_cast<size_t>(i)];
  int32_t t = v + e;
  t = t < 0 ? 0 : (t > 255 ? 255 : t);
  int32_t q = t >> (8 - kBits);
  int32_t back = (q << (8 - kBits)) | (q >> (2 * kBits - 8));
  e = static_cast<int16_t>(t - back);
  return q;
}

template <int kBits, int W>
inline __m128i DitherVector(const Row& r, int32_t i, int plane, __m128i v) {
  int16_t* e = r.e + static_cast<size_t>(plane) * static_cast<size_t>(r.n) + static_cast<size_t>(i);
  __m128i t = Clamp255(_mm_add_epi16(v, LoadLanes<W>(e)));
  __m128i q = _mm_srli_epi16(t, 8 - kBits);
  __m128i back = _mm_or_si128(_mm_slli_epi16(q, 8 - kBits), _mm_srli_epi16(q, 2 * kBits - 8));
  StoreLanes<W>(e, _mm_sub_epi16(t, back));
  return q;
}

struct Out565Dither {
  static constexpr bool kSaturates = false;
  static constexpr bool kPixels32 = false;
  static constexpr int kSlack = 0;
  static constexpr bool kDither = true;
  using Plain = Out565;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) {
    uint32_t b = static_cast<uint32_t>(DitherScalar<5>(r, i, 0, o[0]));
    uint32_t g = static_cast<uint32_t>(DitherScalar<6>(r, i, 1, o[1]));
    uint32_t rr = static_cast<uint32_t>(DitherScalar<5>(r, i, 2, o[2]));
    Put16(r, i, (rr << 11) | (g << 5) | b);
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i) {
    __m128i qb = DitherVector<5, W>(r, i, 0, b);
    __m128i qg = DitherVector<6, W>(r, i, 1, g);
    __m128i qr = DitherVector<5, W>(r, i, 2, rr);
    Store16<W>(r, i, _mm_or_si128(_mm_slli_epi16(qr, 11), _mm_or_si128(_mm_slli_epi16(qg, 5), qb)));
  }
};

struct Out4444Dither {
  static constexpr bool kSaturates = false;
  static constexpr bool kPixels32 = false;
  static constexpr int kSlack = 0;
  static constexpr bool kDither = true;
  using Plain = Out4444;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) {
    uint32_t b = static_cast<uint32_t>(DitherScalar<4>(r, i, 0, o[0]));
    uint32_t g = static_cast<uint32_t>(DitherScalar<4>(r, i, 1, o[1]));
    uint32_t rr = static_cast<uint32_t>(DitherScalar<4>(r, i, 2, o[2]));
    uint32_t a = static_cast<uint32_t>(DitherScalar<4>(r, i, 3, o[3]));
    Put16(r, i, (a << 12) | (rr << 8) | (g << 4) | b);
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i a) {
    __m128i qb = DitherVector<4, W>(r, i, 0, b);
    __m128i qg = DitherVector<4, W>(r, i, 1, g);
    __m128i qr = DitherVector<4, W>(r, i, 2, rr);
    __m128i qa = DitherVector<4, W>(r, i, 3, a);
    Store16<W>(r, i, _mm_or_si128(_mm_or_si128(_mm_slli_epi16(qa, 12), _mm_slli_epi16(qr, 8)),
                                  _mm_or_si128(_mm_slli_epi16(qg, 4), qb)));
  }
};

// Luminance 0.299 R + 0.587 G + 0.114 B in 1/1024 units (306, 601, 117).
struct OutL8 {
  static constexpr bool kSaturates = false;
  static constexpr bool kPixels32 = false;
  static constexpr int kSlack = 0;
  static constexpr bool kDither = false;
  static void Scalar(const Row& r, int32_t i, const uint8_t o[4]) {
    r.d[i] = static_cast<uint8_t>((o[2] * 306 + o[1] * 601 + o[0] * 117 + 512) >> 10);
  }
  template <int W>
  static void Vector(const Row& r, int32_t i, __m128i b, __m128i g, __m128i rr, __m128i) {
    const __m128i wrg = _mm_set1_epi32(306 | (601 << 16));
    const __m128i wb = _mm_set1_epi32(117 | (512 << 16));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(rr, g), wrg), _mm_madd_epi16(_mm_unpacklo_epi16(b, ones), wb));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(rr, g), wrg), _mm_madd_epi16(_mm_unpackhi_epi16(b, ones), wb));
    __m128i y = _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
    y = _mm_packus_epi16(y, y);
    if (W == 8)
      Store64(r.d + i, y);
    else
      Store32(r.d + i, y);
  }
};

// ---- row loops ----

template <class Src, class Out, bool kHalf>
void RunScalar(const Row& r, const Coeffs& k, int32_t from) {
  const int32_t n = kHalf ? r.n / 2 : r.n;
  for (int32_t i = from; i < n; ++i) {
    Px px = kHalf ? Average(Src::Get(r.s, 2 * i, k), Src::Get(r.s, 2 * i + 1, k)) : Src::Get(r.s, i, k);
    uint8_t o[4];
    Apply(k, px, Src::kAlpha, o);
    Out::Scalar(r, i, o);
  }
}

template <class Src, class Out, bool kHalf, int W>
inline void VectorStep(const Row& r, int32_t i, const Coeffs& k, const VMatrix& vm, const typename Src::VConst& sc) {
  V4 px;
  if (kHalf)
    px = Halve<W>(Src::template Load<W>(r.s, 2 * i, sc), Src::template Load<W>(r.s, 2 * i + W, sc));
  else
    px = Src::template Load<W>(r.s, i, sc);
  constexpr bool kClamp = !Out::kSaturates;
  auto clamp = [](__m128i v) { return kClamp ? Clamp255(v) : v; };
  __m128i b, g, rr, a;
  if (k.identity) {
    b = clamp(px.c0);
    g = clamp(px.c1);
    rr = clamp(px.c2);
  } else if (k.swapRB) {
    b = clamp(px.c2);
    g = clamp(px.c1);
    rr = clamp(px.c0);
  } else {
    VTerms t(px);
    b = Channel<kClamp>(t, vm, 0);
    g = Channel<kClamp>(t, vm, 1);
    rr = Channel<kClamp>(t, vm, 2);
  }
  if (Src::kAlpha)
    a = px.a;
  else if (k.constAlpha)
    a = vm.alpha;
  else
    a = Channel<kClamp>(VTerms(px), vm, 3);
  Out::template Vector<W>(r, i, b, g, rr, a);
}

// Identity or blue-red exchange between 32-bit pixel forms: no lanes.
template <class Src, int W>
inline void Pixels32(const uint8_t* s, int32_t i, const Coeffs& k, __m128i* lo, __m128i* hi) {
  Src::template LoadPixels32<W>(s, i, lo, hi);
  if (!Src::kAlpha) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(k.alpha) << 24));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    *lo = _mm_or_si128(_mm_and_si128(*lo, colour), alpha);
    *hi = _mm_or_si128(_mm_and_si128(*hi, colour), alpha);
  }
  if (k.swapRB) {
    const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    auto swap = [&](__m128i x) {
      return _mm_or_si128(_mm_and_si128(x, keep),
                          _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 16), low), _mm_slli_epi32(_mm_and_si128(x, low), 16)));
    };
    *lo = swap(*lo);
    *hi = swap(*hi);
  }
}

// Steps of W pixels from i while the loads and stores stay in the row.
template <class Src, class Out, bool kHalf, int W, int U>
inline int32_t VectorSteps(const Row& row, int32_t i, const Coeffs& coeffs, const VMatrix& vm,
                           const typename Src::VConst& sc) {
  constexpr int32_t step = W * U;
  const Row r = row;  // locals: stores through the row's bytes cannot change them
  const Coeffs k = coeffs;
  if (kHalf) {
    const int32_t outN = r.n / 2;
    for (; 2 * i + 2 * step + Src::kSlack <= r.n && i + step + Out::kSlack <= outN; i += step)
      for (int u = 0; u < U; ++u) VectorStep<Src, Out, true, W>(r, i + u * W, k, vm, sc);
  } else {
    constexpr int32_t slack = Src::kSlack > Out::kSlack ? Src::kSlack : Out::kSlack;
    for (; i + step + slack <= r.n; i += step)
      for (int u = 0; u < U; ++u) VectorStep<Src, Out, false, W>(r, i + u * W, k, vm, sc);
  }
  return i;
}

template <class Src, class Out, int W, int U>
inline int32_t Pixels32Steps(const Row& row, int32_t i, const Coeffs& coeffs) {
  constexpr int32_t slack = Src::kSlack > Out::kSlack ? Src::kSlack : Out::kSlack;
  const Row r = row;        // locals: stores through the row's bytes cannot change them
  const Coeffs k = coeffs;
  for (; i + W * U + slack <= r.n; i += W * U)
    for (int u = 0; u < U; ++u) {
      __m128i lo, hi;
      Pixels32<Src, W>(r.s, i + u * W, k, &lo, &hi);
      Out::template Pixels32<W>(r, i + u * W, lo, hi);
    }
  return i;
}

// The same with byte shuffles (SSSE3), 4 pixels a step: the source's bytes
// straight into 32-bit pixels (blue and red exchanged when the matrix says
// so), and 32-bit pixels straight into 3-byte ones.
// Byte shuffle taking four source pixels to four 32-bit pixels (alpha byte
// zero for 3-byte sources).
template <class Src>
inline __m128i GatherMask(bool swapRB) {
  if (Src::kBytes == 3)
    return swapRB ? _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128)
                  : _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  return swapRB ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <class Src, class Out>
__attribute__((target("ssse3"))) inline void ShuffledStep(const uint8_t* src, uint8_t* dst, int32_t at, __m128i gather,
                                                          __m128i pack, __m128i colour, __m128i alpha) {
  __m128i v = _mm_shuffle_epi8(Load128(src + static_cast<size_t>(at) * Src::kBytes), gather);
  if (!Src::kAlpha) v = _mm_or_si128(_mm_and_si128(v, colour), alpha);
  if (Out::kBytes == 3) v = _mm_shuffle_epi8(v, pack);
  Store128(dst + static_cast<size_t>(at) * Out::kBytes, v);
}

template <class Src, class Out>
__attribute__((target("ssse3"))) int32_t Pixels32StepsShuffled(const Row& r, int32_t i, const Coeffs& k) {
  constexpr int32_t slack = Src::kSlack > Out::kSlack ? Src::kSlack : Out::kSlack;
  const __m128i gather = GatherMask<Src>(k.swapRB);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(k.alpha) << 24));
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const uint8_t* src = r.s;
  uint8_t* dst = r.d;
  const int32_t n = r.n;
  for (; i + 8 + slack <= n; i += 8) {
    ShuffledStep<Src, Out>(src, dst, i, gather, pack, colour, alpha);
    ShuffledStep<Src, Out>(src, dst, i + 4, gather, pack, colour, alpha);
  }
  for (; i + 4 + slack <= n; i += 4) ShuffledStep<Src, Out>(src, dst, i, gather, pack, colour, alpha);
  return i;
}

// The same in 256-bit registers (AVX2), 8 pixels a step, into 32-bit pixels:
// each 128-bit half gathers four pixels as the 4-pixel step does, from the
// same loads.
template <class Src, class Out>
__attribute__((target("avx2"))) int32_t Pixels32StepsShuffledWide(const Row& r, int32_t i, const Coeffs& k) {
  static_assert(Out::kBytes == 4, "32-bit pixels only");
  constexpr int32_t slack = Src::kSlack > Out::kSlack ? Src::kSlack : Out::kSlack;
  const __m256i gather = _mm256_broadcastsi128_si256(GatherMask<Src>(k.swapRB));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(k.alpha) << 24));
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  const uint8_t* src = r.s;
  uint8_t* dst = r.d;
  const int32_t n = r.n;
  for (; i + 8 + slack <= n; i += 8) {
    const uint8_t* s = src + static_cast<size_t>(i) * Src::kBytes;
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(s)), Load128(s + 4 * Src::kBytes), 1);
    v = _mm256_shuffle_epi8(v, gather);
    if (!Src::kAlpha) v = _mm256_or_si256(_mm256_and_si256(v, colour), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + static_cast<size_t>(i) * 4), v);
  }
  return i;
}

// The scalar twin of the 32-bit pixel paths.
template <class Src, class Out>
void Pixels32Scalar(const Row& r, int32_t i, const Coeffs& k) {
  for (; i < r.n; ++i) {
    const Px px = Src::Get(r.s, i, k);
    const uint8_t o[4] = {static_cast<uint8_t>(k.swapRB ? px.c2 : px.c0), static_cast<uint8_t>(px.c1),
                          static_cast<uint8_t>(k.swapRB ? px.c0 : px.c2),
                          static_cast<uint8_t>(Src::kAlpha ? px.a : k.alpha)};
    Out::Scalar(r, i, o);
  }
}

// W pixels a step, U steps a pass, then 4-pixel steps; the scalar twin
// finishes the row.
// 16 pixels a step in 256-bit registers (AVX2) into 32-bit pixels through
// the matrix, with a constant alpha: the arithmetic of the 8-pixel steps on
// each 128-bit half.

// One output channel of 16 pixels: the two 8-pixel halves through the
// matrix column, plus the rounding term (with any offsets folded in).
__attribute__((target("avx2"))) inline __m256i WideChannelBiased(__m256i lo01, __m256i hi01, __m256i lo2, __m256i hi2,
                                                                 __m256i m01, __m256i m2, __m256i bias) {
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(lo01, m01), _mm256_madd_epi16(lo2, m2));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(hi01, m01), _mm256_madd_epi16(hi2, m2));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, bias), 10);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, bias), 10);
  return _mm256_packs_epi32(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i WideChannel(__m256i lo01, __m256i hi01, __m256i lo2k, __m256i hi2k,
                                                           __m256i m01, __m256i m2t) {
  return WideChannelBiased(lo01, hi01, lo2k, hi2k, m01, m2t, _mm256_set1_epi32(512));
}

// Stores 16 32-bit pixels from the channels' 16-bit lanes.
__attribute__((target("avx2"))) inline void StoreWideArgb(uint8_t* d, __m256i b, __m256i g, __m256i rr, __m256i alpha) {
  const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
  const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(rr, rr), _mm256_packus_epi16(alpha, alpha));
  // Low halves: pixels 0-3 and 8-11; high halves: 4-7 and 12-15.
  const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// The source's offsets folded into the rounding term: the sums are the same
// integers as with the offsets added to the components first.
template <class Src>
__attribute__((target("avx2"))) int32_t WideArgbStepsFolded(const Row& row, int32_t i, const Coeffs& k) {
  const Row r = row;  // locals: stores through the row's bytes cannot change them
  const typename Src::WMasks masks;
  int32_t o[3];
  Src::WideOffsets(k, o);
  __m256i m01[3], m2[3], bias[3];
  for (int j = 0; j < 3; ++j) {
    m01[j] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.m[0][j]) |
                                                    (static_cast<uint32_t>(static_cast<uint16_t>(k.m[1][j])) << 16)));
    m2[j] = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k.m[2][j])));
    bias[j] = _mm256_set1_epi32(512 + 1024 * k.t[j] + k.m[0][j] * o[0] + k.m[1][j] * o[1] + k.m[2][j] * o[2]);
  }
  const __m256i alpha = _mm256_set1_epi16(k.alpha);
  for (; i + 16 + Src::kSlack <= r.n; i += 16) {
    __m256i c0, c1, c2;
    Src::LoadWideRaw(r.s, i, masks, &c0, &c1, &c2);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo01 = _mm256_unpacklo_epi16(c0, c1), hi01 = _mm256_unpackhi_epi16(c0, c1);
    const __m256i lo2 = _mm256_unpacklo_epi16(c2, zero), hi2 = _mm256_unpackhi_epi16(c2, zero);
    const __m256i b = WideChannelBiased(lo01, hi01, lo2, hi2, m01[0], m2[0], bias[0]);
    const __m256i g = WideChannelBiased(lo01, hi01, lo2, hi2, m01[1], m2[1], bias[1]);
    const __m256i rr = WideChannelBiased(lo01, hi01, lo2, hi2, m01[2], m2[2], bias[2]);
    StoreWideArgb(r.d + static_cast<size_t>(i) * 4, b, g, rr, alpha);
  }
  return i;
}

template <class Src>
__attribute__((target("avx2"))) int32_t WideArgbSteps(const Row& row, int32_t i, const Coeffs& coeffs,
                                                      const VMatrix& vm, const typename Src::VConst& sc) {
  const Row r = row;  // locals: stores through the row's bytes cannot change them
  const typename Src::WConst wc(sc);
  __m256i m01[3], m2t[3];
  for (int j = 0; j < 3; ++j) {
    m01[j] = _mm256_broadcastsi128_si256(vm.m01[j]);
    m2t[j] = _mm256_broadcastsi128_si256(vm.m2t[j]);
  }
  const __m256i alpha = _mm256_broadcastsi128_si256(vm.alpha);
  const __m256i k1024 = _mm256_set1_epi16(1024);
  (void)coeffs;
  for (; i + 16 + Src::kSlack <= r.n; i += 16) {
    __m256i c0, c1, c2;
    Src::LoadWide(r.s, i, wc, &c0, &c1, &c2);
    const __m256i lo01 = _mm256_unpacklo_epi16(c0, c1), hi01 = _mm256_unpackhi_epi16(c0, c1);
    const __m256i lo2k = _mm256_unpacklo_epi16(c2, k1024), hi2k = _mm256_unpackhi_epi16(c2, k1024);
    const __m256i b = WideChannel(lo01, hi01, lo2k, hi2k, m01[0], m2t[0]);
    const __m256i g = WideChannel(lo01, hi01, lo2k, hi2k, m01[1], m2t[1]);
    const __m256i rr = WideChannel(lo01, hi01, lo2k, hi2k, m01[2], m2t[2]);
    StoreWideArgb(r.d + static_cast<size_t>(i) * 4, b, g, rr, alpha);
  }
  return i;
}

template <class Src, class Out, bool kHalf, int W, int U>
void RunVector(const Row& r, const Coeffs& k) {
  if constexpr (!kHalf && Src::kPixels32 && Out::kPixels32) {
    if ((k.identity || k.swapRB) && (Src::kAlpha || k.constAlpha)) {
      int32_t i = 0;
      if (r.ssse3) {
        if constexpr (Out::kBytes == 4) {
          if (r.avx2) i = Pixels32StepsShuffledWide<Src, Out>(r, 0, k);
        }
        i = Pixels32StepsShuffled<Src, Out>(r, i, k);
      } else {
        i = Pixels32Steps<Src, Out, W, U>(r, 0, k);
        if constexpr (W * U > 4) i = Pixels32Steps<Src, Out, 4, 1>(r, i, k);
      }
      return Pixels32Scalar<Src, Out>(r, i, k);
    }
  }
  const VMatrix vm(k);
  const typename Src::VConst sc(k);
  int32_t i = 0;
  if constexpr (Src::kWide && !kHalf && std::is_same_v<Out, OutArgb>) {
    if (r.avx2 && !k.identity && !k.swapRB && k.constAlpha)
      i = Src::FoldsOffsets(k) ? WideArgbStepsFolded<Src>(r, 0, k) : WideArgbSteps<Src>(r, 0, k, vm, sc);
  }
  i = VectorSteps<Src, Out, kHalf, W, U>(r, i, k, vm, sc);
  if constexpr (W * U > 4) i = VectorSteps<Src, Out, kHalf, 4, 1>(r, i, k, vm, sc);
  RunScalar<Src, Out, kHalf>(r, k, i);
}

template <class Src, class Out, bool kHalf, CstVariant L>
void Run(const Row& r, const Coeffs& k) {
  if constexpr (!Src::kVector || L == CstVariant::kPlain)
    RunScalar<Src, Out, kHalf>(r, k, 0);
  else if constexpr (L == CstVariant::kMMX)
    RunVector<Src, Out, kHalf, 4, 1>(r, k);
  else if constexpr (L == CstVariant::kSSE)
    RunVector<Src, Out, kHalf, 8, 1>(r, k);
  else
    RunVector<Src, Out, kHalf, 8, 2>(r, k);
}

}  // namespace cst
