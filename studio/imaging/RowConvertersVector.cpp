// The 32-bit <-> packed 4:2:2 converters. Their arithmetic is that of signed
// 16-bit multiply-high: t(x, c) = floor(x * c / 65536). The SSE2 kernels, the
// AVX2 kernels (two SSE2 blocks side by side, one in each 128-bit lane) and
// the scalar reference give identical bytes; tails and lone pixels use the
// reference. The AVX2 kernels run where the CPU feature dispatch reports AVX2.
#include <cstdint>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/RowConverters.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define PLV_AVX2 __attribute__((target("avx2")))
#endif

namespace rowconv {
namespace {

struct EncodeCoefficients {
  int16_t yB, yG, yR, uB, uG, uR, vB, vG, vR;
};
constexpr EncodeCoefficients kEncode601 = {1604, 8259, 4207, 3598, -2383, -1214, -585, -3012, 3598};
constexpr EncodeCoefficients kEncode709 = {1010, 10027, 2978, 3584, -2759, -824, -329, -3254, 3584};

struct DecodeCoefficients {
  int16_t y, bU, bV, gU, gV, rU, rV;
};
constexpr DecodeCoefficients kDecode601 = {9538, 16525, 0, -3209, -6659, 0, 13074};
constexpr DecodeCoefficients kDecode709 = {9576, 17376, 17, -1753, -4382, 6, 14747};

inline const EncodeCoefficients& EncodeFor(Matrix m) { return m == Matrix::BT601 ? kEncode601 : kEncode709; }
inline const DecodeCoefficients& DecodeFor(Matrix m) { return m == Matrix::BT601 ? kDecode601 : kDecode709; }

// The multiply-high of two signed 16-bit values.
inline int32_t MulHi(int32_t a, int32_t c) {
  int32_t product = static_cast<int16_t>(a) * static_cast<int32_t>(static_cast<int16_t>(c));
  return product >> 16;  // arithmetic: floor
}
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline uint8_t EncodeLuma(const uint8_t* p, const EncodeCoefficients& c) {
  return static_cast<uint8_t>(MulHi(4 * p[0], c.yB) + MulHi(4 * p[1], c.yG) + MulHi(4 * p[2], c.yR) + 16);
}
inline uint8_t EncodeChroma(int32_t b, int32_t g, int32_t r, int16_t cb, int16_t cg, int16_t cr, int32_t offset) {
  return static_cast<uint8_t>(MulHi(4 * b, cb) + MulHi(4 * g, cg) + MulHi(4 * r, cr) + offset);
}

void EncodeScalar(uint8_t* d, const uint8_t* s, uint32_t from, uint32_t count, const EncodeCoefficients& c) {
  uint32_t i = from;
  for (; i + 1 < count; i += 2) {
    const uint8_t* p = s + 4 * i;
    uint8_t* o = d + 2 * i;
    int32_t b = p[0] + p[4], g = p[1] + p[5], r = p[2] + p[6];
    o[0] = EncodeLuma(p, c);
    o[1] = EncodeChroma(b, g, r, c.uB, c.uG, c.uR, 128);
    o[2] = EncodeLuma(p + 4, c);
    o[3] = EncodeChroma(b, g, r, c.vB, c.vG, c.vR, 128);
  }
  if (i < count) {  // a lone last pixel, paired with itself: Y and U
    const uint8_t* p = s + 4 * i;
    uint8_t* o = d + 2 * i;
    uint8_t u = EncodeChroma(2 * p[0], 2 * p[1], 2 * p[2], c.uB, c.uG, c.uR, 128);
    o[0] = EncodeLuma(p, c);
    o[1] = u;
  }
}

inline void DecodePixel(uint8_t* o, int32_t y2, int32_t u2, int32_t v2, const DecodeCoefficients& c) {
  int32_t ty = MulHi(y2, c.y);
  o[0] = Clamp255(ty + MulHi(u2, c.bU) + MulHi(v2, c.bV));
  o[1] = Clamp255(ty + MulHi(u2, c.gU) + MulHi(v2, c.gV));
  o[2] = Clamp255(ty + MulHi(u2, c.rU) + MulHi(v2, c.rV));
  o[3] = 255;
}

inline int32_t Operand(int32_t v, int32_t offset) { return 8 * (v - offset) + 7; }

// Pixels [from, count) walked from the end, so the row may be decoded in place.
void DecodeScalar(uint8_t* d, const uint8_t* s, uint32_t from, uint32_t count, const DecodeCoefficients& c) {
  uint32_t end = count;
  if ((count - from) & 1) {  // a lone last pixel has no V byte
    const uint8_t* p = s + 2 * (count - 1);
    DecodePixel(d + 4 * (count - 1), Operand(p[0], 16), Operand(p[1], 128), Operand(128, 128), c);
    end = count - 1;
  }
  for (uint32_t i = end; i > from;) {
    i -= 2;
    const uint8_t* p = s + 2 * i;
    int32_t y0 = Operand(p[0], 16), u = Operand(p[1], 128), y1 = Operand(p[2], 16), v = Operand(p[3], 128);
    DecodePixel(d + 4 * i + 4, y1, u, v, c);
    DecodePixel(d + 4 * i, y0, u, v, c);
  }
}

#if defined(__SSE2__)

// 16 pixels (64 bytes) -> 32 bytes of 4:2:2.
inline void Encode16(uint8_t* d, const uint8_t* s, const EncodeCoefficients& c) {
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i ones = _mm_set1_epi16(1);
  __m128i b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32 * h));
    __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32 * h + 16));
    b[h] = _mm_packs_epi32(_mm_and_si128(p0, byteMask), _mm_and_si128(p1, byteMask));
    g[h] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), byteMask),
                           _mm_and_si128(_mm_srli_epi32(p1, 8), byteMask));
    r[h] = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), byteMask),
                           _mm_and_si128(_mm_srli_epi32(p1, 16), byteMask));
  }
  const __m128i yB = _mm_set1_epi16(c.yB), yG = _mm_set1_epi16(c.yG), yR = _mm_set1_epi16(c.yR);
  const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128);
  __m128i y[2];
  for (int h = 0; h < 2; ++h) {
    y[h] = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(b[h], 2), yB),
                                       _mm_mulhi_epi16(_mm_slli_epi16(g[h], 2), yG)),
                         _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(r[h], 2), yR), c16));
  }
  // Pair sums, times 4: at most 2040, so the signed 16-bit lanes hold them.
  __m128i bs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(b[0], ones), _mm_madd_epi16(b[1], ones)), 2);
  __m128i gs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(g[0], ones), _mm_madd_epi16(g[1], ones)), 2);
  __m128i rs = _mm_slli_epi16(_mm_packs_epi32(_mm_madd_epi16(r[0], ones), _mm_madd_epi16(r[1], ones)), 2);
  __m128i u = _mm_add_epi16(
      _mm_add_epi16(_mm_mulhi_epi16(bs, _mm_set1_epi16(c.uB)), _mm_mulhi_epi16(gs, _mm_set1_epi16(c.uG))),
      _mm_add_epi16(_mm_mulhi_epi16(rs, _mm_set1_epi16(c.uR)), c128));
  __m128i v = _mm_add_epi16(
      _mm_add_epi16(_mm_mulhi_epi16(bs, _mm_set1_epi16(c.vB)), _mm_mulhi_epi16(gs, _mm_set1_epi16(c.vG))),
      _mm_add_epi16(_mm_mulhi_epi16(rs, _mm_set1_epi16(c.vR)), c128));
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i uvLo = _mm_unpacklo_epi16(u, v);  // U0 V0 .. U3 V3
  __m128i uvHi = _mm_unpackhi_epi16(u, v);  // U4 V4 .. U7 V7
  __m128i o0 = _mm_and_si128(_mm_unpacklo_epi16(y[0], uvLo), low);
  __m128i o1 = _mm_and_si128(_mm_unpackhi_epi16(y[0], uvLo), low);
  __m128i o2 = _mm_and_si128(_mm_unpacklo_epi16(y[1], uvHi), low);
  __m128i o3 = _mm_and_si128(_mm_unpackhi_epi16(y[1], uvHi), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(o0, o1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_packus_epi16(o2, o3));
}

// 8 pixels (16 bytes of 4:2:2) -> 32 bytes of B, G, R, 255.
inline void Decode8(uint8_t* d, const uint8_t* s, const DecodeCoefficients& c) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i seven = _mm_set1_epi16(7);
  __m128i y = _mm_and_si128(x, _mm_set1_epi16(0xFF));
  __m128i uv = _mm_srli_epi16(x, 8);
  y = _mm_add_epi16(_mm_slli_epi16(_mm_subs_epi16(y, _mm_set1_epi16(16)), 3), seven);
  uv = _mm_add_epi16(_mm_slli_epi16(_mm_subs_epi16(uv, _mm_set1_epi16(128)), 3), seven);
  __m128i ud = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  __m128i vd = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  __m128i ty = _mm_mulhi_epi16(y, _mm_set1_epi16(c.y));
  __m128i b = _mm_add_epi16(ty, _mm_add_epi16(_mm_mulhi_epi16(ud, _mm_set1_epi16(c.bU)),
                                              _mm_mulhi_epi16(vd, _mm_set1_epi16(c.bV))));
  __m128i g = _mm_add_epi16(ty, _mm_add_epi16(_mm_mulhi_epi16(ud, _mm_set1_epi16(c.gU)),
                                              _mm_mulhi_epi16(vd, _mm_set1_epi16(c.gV))));
  __m128i r = _mm_add_epi16(ty, _mm_add_epi16(_mm_mulhi_epi16(ud, _mm_set1_epi16(c.rU)),
                                              _mm_mulhi_epi16(vd, _mm_set1_epi16(c.rV))));
  __m128i br = _mm_packus_epi16(b, r);                      // B0..B7 R0..R7
  __m128i ga = _mm_packus_epi16(g, _mm_set1_epi16(255));    // G0..G7 FF..FF
  __m128i bg = _mm_unpacklo_epi8(br, ga);                   // B0 G0 B1 G1 ..
  __m128i ra = _mm_unpackhi_epi8(br, ga);                   // R0 FF R1 FF ..
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg, ra));
}

// 16 bytes at p in the low lane, 16 bytes at p + 64 in the high lane.
PLV_AVX2 inline __m256i LoadBlockPair(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64)), 1);
}

// Two Encode16 blocks: pixels [0, 16) in the low lanes, [16, 32) in the high.
PLV_AVX2 inline void Encode32(uint8_t* d, const uint8_t* s, const EncodeCoefficients& c) {
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    __m256i p0 = LoadBlockPair(s + 32 * h);
    __m256i p1 = LoadBlockPair(s + 32 * h + 16);
    b[h] = _mm256_packs_epi32(_mm256_and_si256(p0, byteMask), _mm256_and_si256(p1, byteMask));
    g[h] = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 8), byteMask),
                              _mm256_and_si256(_mm256_srli_epi32(p1, 8), byteMask));
    r[h] = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), byteMask),
                              _mm256_and_si256(_mm256_srli_epi32(p1, 16), byteMask));
  }
  const __m256i yB = _mm256_set1_epi16(c.yB), yG = _mm256_set1_epi16(c.yG), yR = _mm256_set1_epi16(c.yR);
  const __m256i c16 = _mm256_set1_epi16(16), c128 = _mm256_set1_epi16(128);
  __m256i y[2];
  for (int h = 0; h < 2; ++h) {
    y[h] = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(b[h], 2), yB),
                                             _mm256_mulhi_epi16(_mm256_slli_epi16(g[h], 2), yG)),
                            _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(r[h], 2), yR), c16));
  }
  __m256i bs = _mm256_slli_epi16(_mm256_packs_epi32(_mm256_madd_epi16(b[0], ones), _mm256_madd_epi16(b[1], ones)), 2);
  __m256i gs = _mm256_slli_epi16(_mm256_packs_epi32(_mm256_madd_epi16(g[0], ones), _mm256_madd_epi16(g[1], ones)), 2);
  __m256i rs = _mm256_slli_epi16(_mm256_packs_epi32(_mm256_madd_epi16(r[0], ones), _mm256_madd_epi16(r[1], ones)), 2);
  __m256i u = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mulhi_epi16(bs, _mm256_set1_epi16(c.uB)), _mm256_mulhi_epi16(gs, _mm256_set1_epi16(c.uG))),
      _mm256_add_epi16(_mm256_mulhi_epi16(rs, _mm256_set1_epi16(c.uR)), c128));
  __m256i v = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mulhi_epi16(bs, _mm256_set1_epi16(c.vB)), _mm256_mulhi_epi16(gs, _mm256_set1_epi16(c.vG))),
      _mm256_add_epi16(_mm256_mulhi_epi16(rs, _mm256_set1_epi16(c.vR)), c128));
  const __m256i low = _mm256_set1_epi16(0xFF);
  __m256i uvLo = _mm256_unpacklo_epi16(u, v);
  __m256i uvHi = _mm256_unpackhi_epi16(u, v);
  __m256i o0 = _mm256_and_si256(_mm256_unpacklo_epi16(y[0], uvLo), low);
  __m256i o1 = _mm256_and_si256(_mm256_unpackhi_epi16(y[0], uvLo), low);
  __m256i o2 = _mm256_and_si256(_mm256_unpacklo_epi16(y[1], uvHi), low);
  __m256i o3 = _mm256_and_si256(_mm256_unpackhi_epi16(y[1], uvHi), low);
  __m256i first = _mm256_packus_epi16(o0, o1), second = _mm256_packus_epi16(o2, o3);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

// Two Decode8 blocks: pixels [0, 8) in the low lanes, [8, 16) in the high.
PLV_AVX2 inline void Decode16(uint8_t* d, const uint8_t* s, const DecodeCoefficients& c) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i seven = _mm256_set1_epi16(7);
  __m256i y = _mm256_and_si256(x, _mm256_set1_epi16(0xFF));
  __m256i uv = _mm256_srli_epi16(x, 8);
  y = _mm256_add_epi16(_mm256_slli_epi16(_mm256_subs_epi16(y, _mm256_set1_epi16(16)), 3), seven);
  uv = _mm256_add_epi16(_mm256_slli_epi16(_mm256_subs_epi16(uv, _mm256_set1_epi16(128)), 3), seven);
  __m256i ud = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  __m256i vd = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  __m256i ty = _mm256_mulhi_epi16(y, _mm256_set1_epi16(c.y));
  __m256i b = _mm256_add_epi16(ty, _mm256_add_epi16(_mm256_mulhi_epi16(ud, _mm256_set1_epi16(c.bU)),
                                                    _mm256_mulhi_epi16(vd, _mm256_set1_epi16(c.bV))));
  __m256i g = _mm256_add_epi16(ty, _mm256_add_epi16(_mm256_mulhi_epi16(ud, _mm256_set1_epi16(c.gU)),
                                                    _mm256_mulhi_epi16(vd, _mm256_set1_epi16(c.gV))));
  __m256i r = _mm256_add_epi16(ty, _mm256_add_epi16(_mm256_mulhi_epi16(ud, _mm256_set1_epi16(c.rU)),
                                                    _mm256_mulhi_epi16(vd, _mm256_set1_epi16(c.rV))));
  __m256i br = _mm256_packus_epi16(b, r);
  __m256i ga = _mm256_packus_epi16(g, _mm256_set1_epi16(255));
  __m256i bg = _mm256_unpacklo_epi8(br, ga);
  __m256i ra = _mm256_unpackhi_epi8(br, ga);
  __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

PLV_AVX2 uint32_t Encode32To422Avx2(uint8_t* d, const uint8_t* s, uint32_t count, const EncodeCoefficients& c) {
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) Encode32(d + 2 * i, s + 4 * i, c);
  return i;
}

// Blocks [from, to) of 16 pixels, forward or (for a row decoded in place) backward.
PLV_AVX2 void Decode422To32Avx2(uint8_t* d, const uint8_t* s, uint32_t blocks, bool forward,
                                const DecodeCoefficients& c) {
  if (forward) {
    for (uint32_t k = 0; k < blocks; ++k) Decode16(d + 64 * k, s + 32 * k, c);
  } else {
    for (uint32_t k = blocks; k-- > 0;) Decode16(d + 64 * k, s + 32 * k, c);
  }
}

#endif

}  // namespace

void Encode32To422VectorScalarRef(uint8_t* d, const uint8_t* s, uint32_t count, Matrix m) {
  EncodeScalar(d, s, 0, count, EncodeFor(m));
}

void Decode422To32VectorScalarRef(uint8_t* d, const uint8_t* s, uint32_t count, Matrix m) {
  DecodeScalar(d, s, 0, count, DecodeFor(m));
}

void Encode32To422Vector(uint8_t* d, const uint8_t* s, uint32_t count, Matrix m) {
  const EncodeCoefficients& c = EncodeFor(m);
  uint32_t i = 0;
#if defined(__SSE2__)
  // Forward: each step reads its bytes before writing half as many at or below them.
  if (GetCpuFeatures().avx2) i = Encode32To422Avx2(d, s, count, c);
  for (; i + 16 <= count; i += 16) Encode16(d + 2 * i, s + 4 * i, c);
#endif
  EncodeScalar(d, s, i, count, c);
}

void Decode422To32Vector(uint8_t* d, const uint8_t* s, uint32_t count, Matrix m) {
  const DecodeCoefficients& c = DecodeFor(m);
  uint32_t blocks = 0;
#if defined(__SSE2__)
  blocks = count / 8;
#endif
  // Backward: the tail first, then whole blocks from the last to the first.
  DecodeScalar(d, s, blocks * 8, count, c);
#if defined(__SSE2__)
  if (GetCpuFeatures().avx2) {
    // Blocks of 16 pixels; an odd block of 8 is the last. Rows apart from
    // each other go forward, which the memory system streams best.
    const uintptr_t dp = reinterpret_cast<uintptr_t>(d), sp = reinterpret_cast<uintptr_t>(s);
    const bool apart = dp + 4u * count <= sp || sp + 2u * count <= dp;
    if (blocks & 1) Decode8(d + 32 * (blocks - 1), s + 16 * (blocks - 1), c);
    Decode422To32Avx2(d, s, blocks / 2, apart, c);
    return;
  }
  for (uint32_t k = blocks; k-- > 0;) Decode8(d + 32 * k, s + 16 * k, c);
#endif
}

}  // namespace rowconv
