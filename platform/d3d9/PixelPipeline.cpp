// The pixel pipeline: texture sampling, texture-stage combination, alpha
// and depth tests, blending and the store into the target. Spans are worked
// in chunks of up to 64 pixels, one stage of the pipeline at a time over the
// whole chunk, with SSE2 where the processor has it.
//
// Arithmetic (the same on every path):
// - a product of two 8-bit channels is Mul8(a, b) = round(a * b / 255);
// - bilinear filtering uses 7-bit weights: (sum of texel * wx * wy + 8192) >> 14;
// - blending adds the two weighted terms, each Mul8, and saturates.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/d3d9/CompareFunctions.h"
#include "platform/d3d9/D3dStates.h"
#include "platform/d3d9/FusedSpan.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/d3d9/PixelMath.h"
#include "platform/d3d9/RasterTypes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#define PLV_D3D_SSE2 1
#endif

namespace d3d9 {

namespace {
inline bool SimdOn() { return ActiveSimdLevel() >= SimdLevel::Sse2; }
}  // namespace

void SetSimdEnabled(bool on) { SetSimdLimit(on ? SimdLevel::Avx2 : SimdLevel::Scalar); }

namespace {

constexpr int kChunk = 64;

inline int32_t Address(int32_t i, int32_t n, uint32_t mode) {
  switch (mode) {
    case D3DTADDRESS_WRAP:
      if ((n & (n - 1)) == 0) return i & (n - 1);
      i %= n;
      return i < 0 ? i + n : i;
    case D3DTADDRESS_MIRROR: {
      int32_t p = 2 * n;
      int32_t m = i % p;
      if (m < 0) m += p;
      return m < n ? m : p - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE:
      if (i < 0) i = -i - 1;
      return i >= n ? n - 1 : i;
    case D3DTADDRESS_BORDER:
      return (i < 0 || i >= n) ? -1 : i;
    default:  // clamp
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
  }
}

inline uint32_t Fetch(const TextureLevelView& l, int32_t x, int32_t y, uint32_t border) {
  if (x < 0 || y < 0) return border;
  return l.texels[static_cast<ptrdiff_t>(y) * l.pitch + x];
}

// Bilinear filter of one pixel from its four texels.
inline uint32_t Bilinear(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, uint32_t fx, uint32_t fy) {
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8) {
    uint32_t a = (t00 >> c) & 0xFF, b = (t10 >> c) & 0xFF, d = (t01 >> c) & 0xFF, e = (t11 >> c) & 0xFF;
    uint32_t v = (a * (128 - fx) + b * fx) * (128 - fy) + (d * (128 - fx) + e * fx) * fy;
    out |= ((v + 8192) >> 14) << c;
  }
  return out;
}

#if PLV_D3D_SSE2
// Bilinear filter of two pixels; each row pair holds the left and right
// texel of one pixel (64 bits). Returns both pixels in the low 64 bits.
inline __m128i Bilinear2(__m128i top0, __m128i bot0, __m128i top1, __m128i bot1, uint32_t fx0, uint32_t fy0,
                         uint32_t fx1, uint32_t fy1) {
  const __m128i zero = _mm_setzero_si128();
  auto one = [&](__m128i top, __m128i bot, uint32_t fx, uint32_t fy) {
    __m128i a = _mm_unpacklo_epi8(top, zero);  // left 4 channels, right 4 channels
    __m128i b = _mm_unpacklo_epi8(bot, zero);
    __m128i wy1 = _mm_set1_epi16(static_cast<int16_t>(fy));
    __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(128 - fy));
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, wy0), _mm_mullo_epi16(b, wy1));
    __m128i lr = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));  // L0 R0 L1 R1 ...
    __m128i wx = _mm_set1_epi32(static_cast<int32_t>((fx << 16) | (128 - fx)));
    __m128i s = _mm_madd_epi16(lr, wx);
    return _mm_srli_epi32(_mm_add_epi32(s, _mm_set1_epi32(8192)), 14);
  };
  __m128i p0 = one(top0, bot0, fx0, fy0);
  __m128i p1 = one(top1, bot1, fx1, fy1);
  __m128i w = _mm_packs_epi32(p0, p1);
  return _mm_packus_epi16(w, w);
}
#endif

struct LevelPick {
  int level0, level1;
  uint32_t frac;  // 0..256 weight of level1
  bool linear;    // bilinear within a level
};

LevelPick PickLevel(const TextureView& tex, const SamplerSetup& s, float lod) {
  LevelPick p{0, 0, 0, false};
  const int last = static_cast<int>(tex.levelCount) - 1;
  const int base = std::min<int>(static_cast<int>(std::min<uint32_t>(s.maxMipLevel, 64)), last);
  lod += s.lodBias;
  if (!(lod > -64.0f)) lod = -64.0f;
  if (lod > 64.0f) lod = 64.0f;
  p.level0 = p.level1 = base;
  if (lod <= 0) {
    p.linear = s.magFilter >= D3DTEXF_LINEAR;
    return p;
  }
  p.linear = s.minFilter >= D3DTEXF_LINEAR;
  if (s.mipFilter == D3DTEXF_NONE || base == last) return p;
  if (s.mipFilter == D3DTEXF_POINT) {
    int l = base + static_cast<int>(std::floor(lod + 0.5f));
    p.level0 = p.level1 = std::clamp(l, base, last);
    return p;
  }
  float fl = std::floor(lod);
  int l = base + static_cast<int>(fl);
  if (l >= last) {
    p.level0 = p.level1 = last;
    return p;
  }
  p.level0 = l;
  p.level1 = l + 1;
  p.frac = static_cast<uint32_t>((lod - fl) * 256.0f + 0.5f);
  if (p.frac >= 256) {
    p.level0 = p.level1 = l + 1;
    p.frac = 0;
  }
  return p;
}

// Samples n pixels of one level.
// Texel coordinates in 1/128 texel units, as TexelFixed.
// Returns the smallest and largest value through lo and hi.
void FixedCoords(const float* t, int n, float size, int32_t* out, int32_t* lo, int32_t* hi) {
  int i = 0;
  int32_t mn = INT32_MAX, mx = INT32_MIN;
#if PLV_D3D_SSE2
  const __m128 vs = _mm_set1_ps(size), half = _mm_set1_ps(0.5f), k128 = _mm_set1_ps(128.0f);
  const __m128 cmin = _mm_set1_ps(-4194304.0f), cmax = _mm_set1_ps(4194304.0f);
  __m128i vmn = _mm_set1_epi32(INT32_MAX), vmx = _mm_set1_epi32(INT32_MIN);
  for (; SimdOn() && i + 3 < n; i += 4) {
    __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_loadu_ps(t + i), vs), half);
    x = _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, cmin), cmax), k128), half);
    __m128i ti = _mm_cvttps_epi32(x);
    __m128 back = _mm_cvtepi32_ps(ti);
    ti = _mm_add_epi32(ti, _mm_castps_si128(_mm_cmplt_ps(x, back)));  // -1 where truncation rounded up
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), ti);
    __m128i lt = _mm_cmplt_epi32(ti, vmn);
    vmn = _mm_or_si128(_mm_and_si128(lt, ti), _mm_andnot_si128(lt, vmn));
    __m128i gt = _mm_cmpgt_epi32(ti, vmx);
    vmx = _mm_or_si128(_mm_and_si128(gt, ti), _mm_andnot_si128(gt, vmx));
  }
  alignas(16) int32_t a[4], b[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(a), vmn);
  _mm_store_si128(reinterpret_cast<__m128i*>(b), vmx);
  for (int k = 0; k < 4; ++k) {
    mn = std::min(mn, a[k]);
    mx = std::max(mx, b[k]);
  }
#endif
  for (; i < n; ++i) {
    out[i] = TexelFixed(t[i], size);
    mn = std::min(mn, out[i]);
    mx = std::max(mx, out[i]);
  }
  *lo = mn;
  *hi = mx;
}

void SampleLevel(const TextureLevelView& l, const SamplerSetup& s, bool linear, const float* tu, const float* tv,
                 int n, uint32_t* out, uint32_t alphaOr, bool rowConstant) {
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  if (!linear) {
    for (int i = 0; i < n; ++i) {
      int32_t x = FloorToInt(ClampCoord(tu[i] * fw)), y = FloorToInt(ClampCoord(tv[i] * fh));
      x = Address(x, W, s.addressU);
      y = Address(y, H, s.addressV);
      out[i] = Fetch(l, x, y, s.border) | alphaOr;
    }
    return;
  }
  // Axis-aligned rows (constant v across the chunk) share their two texel rows.
  if (rowConstant && s.addressV != D3DTADDRESS_BORDER && s.addressU != D3DTADDRESS_BORDER) {
    int32_t ty = TexelFixed(tv[0], fh);
    uint32_t fy = static_cast<uint32_t>(ty & 127);
    int32_t y0 = Address(ty >> 7, H, s.addressV), y1 = Address((ty >> 7) + 1, H, s.addressV);
    const uint32_t* r0 = l.texels + static_cast<ptrdiff_t>(y0) * l.pitch;
    const uint32_t* r1 = l.texels + static_cast<ptrdiff_t>(y1) * l.pitch;
    alignas(16) int32_t tx[kChunk];
    int32_t lo, hi;
    FixedCoords(tu, n, fw, tx, &lo, &hi);
    // Interior: both texels of every pixel lie inside the row.
    bool interior = (lo >> 7) >= 0 && (hi >> 7) + 1 < W;
    int i = 0;
#if PLV_D3D_SSE2
    if (interior && SimdOn()) {
      for (; i + 1 < n; i += 2) {
        int32_t x0 = tx[i] >> 7, x1 = tx[i + 1] >> 7;
        __m128i t0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x0));
        __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x0));
        __m128i t1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x1));
        __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x1));
        __m128i px = Bilinear2(t0, b0, t1, b1, static_cast<uint32_t>(tx[i] & 127), fy,
                               static_cast<uint32_t>(tx[i + 1] & 127), fy);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(px, _mm_set1_epi32(static_cast<int32_t>(alphaOr))));
      }
    }
#endif
    for (; i < n; ++i) {
      int32_t xa = tx[i] >> 7;
      int32_t x0 = interior ? xa : Address(xa, W, s.addressU);
      int32_t x1 = interior ? xa + 1 : Address(xa + 1, W, s.addressU);
      out[i] = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], static_cast<uint32_t>(tx[i] & 127), fy) | alphaOr;
    }
    return;
  }
  alignas(16) int32_t gx[kChunk], gy[kChunk];
  int32_t lx, hx, ly, hy;
  FixedCoords(tu, n, fw, gx, &lx, &hx);
  FixedCoords(tv, n, fh, gy, &ly, &hy);
  // Every texel of every pixel inside the level: no addressing, no border.
  if ((lx >> 7) >= 0 && (hx >> 7) + 1 < W && (ly >> 7) >= 0 && (hy >> 7) + 1 < H) {
    const ptrdiff_t pitch = l.pitch;
    auto at = [&](int k) { return l.texels + static_cast<ptrdiff_t>(gy[k] >> 7) * pitch + (gx[k] >> 7); };
    int i = 0;
#if PLV_D3D_SSE2
    if (SimdOn()) {
      const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(alphaOr));
      for (; i + 1 < n; i += 2) {
        const uint32_t *p0 = at(i), *p1 = at(i + 1);
        __m128i t0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0));
        __m128i b0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + pitch));
        __m128i t1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1));
        __m128i b1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + pitch));
        __m128i px = Bilinear2(t0, b0, t1, b1, static_cast<uint32_t>(gx[i] & 127), static_cast<uint32_t>(gy[i] & 127),
                               static_cast<uint32_t>(gx[i + 1] & 127), static_cast<uint32_t>(gy[i + 1] & 127));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(px, alpha));
      }
    }
#endif
    for (; i < n; ++i) {
      const uint32_t* p = at(i);
      out[i] = Bilinear(p[0], p[1], p[pitch], p[pitch + 1], static_cast<uint32_t>(gx[i] & 127),
                        static_cast<uint32_t>(gy[i] & 127)) |
               alphaOr;
    }
    return;
  }
  int i = 0;
#if PLV_D3D_SSE2
  for (; SimdOn() && i + 1 < n; i += 2) {
    uint32_t t[2][4], fx[2], fy[2];
    for (int k = 0; k < 2; ++k) {
      const int32_t txi = gx[i + k], tyi = gy[i + k];
      fx[k] = static_cast<uint32_t>(txi & 127);
      fy[k] = static_cast<uint32_t>(tyi & 127);
      int32_t x0 = Address(txi >> 7, W, s.addressU), x1 = Address((txi >> 7) + 1, W, s.addressU);
      int32_t y0 = Address(tyi >> 7, H, s.addressV), y1 = Address((tyi >> 7) + 1, H, s.addressV);
      t[k][0] = Fetch(l, x0, y0, s.border);
      t[k][1] = Fetch(l, x1, y0, s.border);
      t[k][2] = Fetch(l, x0, y1, s.border);
      t[k][3] = Fetch(l, x1, y1, s.border);
    }
    __m128i t0 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[0][0])), _mm_cvtsi32_si128(static_cast<int32_t>(t[0][1])));
    __m128i b0 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[0][2])), _mm_cvtsi32_si128(static_cast<int32_t>(t[0][3])));
    __m128i t1 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[1][0])), _mm_cvtsi32_si128(static_cast<int32_t>(t[1][1])));
    __m128i b1 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(t[1][2])), _mm_cvtsi32_si128(static_cast<int32_t>(t[1][3])));
    __m128i px = Bilinear2(t0, b0, t1, b1, fx[0], fy[0], fx[1], fy[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(px, _mm_set1_epi32(static_cast<int32_t>(alphaOr))));
  }
#endif
  for (; i < n; ++i) {
    const int32_t txi = gx[i], tyi = gy[i];
    int32_t x0 = Address(txi >> 7, W, s.addressU), x1 = Address((txi >> 7) + 1, W, s.addressU);
    int32_t y0 = Address(tyi >> 7, H, s.addressV), y1 = Address((tyi >> 7) + 1, H, s.addressV);
    out[i] = Bilinear(Fetch(l, x0, y0, s.border), Fetch(l, x1, y0, s.border), Fetch(l, x0, y1, s.border),
                      Fetch(l, x1, y1, s.border), static_cast<uint32_t>(txi & 127),
                      static_cast<uint32_t>(tyi & 127)) |
             alphaOr;
  }
}

inline uint32_t LerpPixel(uint32_t a, uint32_t b, uint32_t f) {  // f of 256 toward b
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8) {
    uint32_t x = (a >> c) & 0xFF, y = (b >> c) & 0xFF;
    out |= ((x * (256 - f) + y * f + 128) >> 8) << c;
  }
  return out;
}

float LodOf(float dudx, float dvdx, float dudy, float dvdy) {
  float rx = dudx * dudx + dvdx * dvdx, ry = dudy * dudy + dvdy * dvdy;
  float r = std::max(rx, ry);
  if (!(r > 0)) return -16.0f;
  float lod = 0.5f * std::log2(r);
  return lod < 16.0f ? lod : 16.0f;
}

// Samples a stage's texture for n pixels. dudx... are the texel-space
// derivatives when they are the same for the whole chunk; perPixelLod gives
// one level of detail per pixel otherwise.
void SampleStage(const TextureView& tex, const SamplerSetup& s, const float* tu, const float* tv, int n,
                 const float* perPixelLod, float chunkLod, uint32_t* out, bool rowConstant) {
  if (!perPixelLod) {
    LevelPick p = PickLevel(tex, s, chunkLod);
    SampleLevel(tex.levels[p.level0], s, p.linear, tu, tv, n, out, tex.alphaOr, rowConstant);
    if (p.level1 != p.level0 && p.frac) {
      alignas(16) uint32_t second[kChunk];
      SampleLevel(tex.levels[p.level1], s, p.linear, tu, tv, n, second, tex.alphaOr, rowConstant);
      for (int i = 0; i < n; ++i) out[i] = LerpPixel(out[i], second[i], p.frac);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    LevelPick p = PickLevel(tex, s, perPixelLod[i]);
    SampleLevel(tex.levels[p.level0], s, p.linear, tu + i, tv + i, 1, out + i, tex.alphaOr, false);
    if (p.level1 != p.level0 && p.frac) {
      uint32_t second;
      SampleLevel(tex.levels[p.level1], s, p.linear, tu + i, tv + i, 1, &second, tex.alphaOr, false);
      out[i] = LerpPixel(out[i], second, p.frac);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture-stage operations on whole chunks.

namespace {

inline uint32_t Channel(uint32_t v, int c) { return (v >> c) & 0xFF; }
inline uint32_t Sat(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }

// One channel of an operation; al1/al2/ad/at/af/ac are the alphas some
// operations weigh by.
inline uint32_t OpChannel(uint32_t op, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t wd, uint32_t wt,
                          uint32_t wf, uint32_t wc, uint32_t alpha1) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return Mul8(a1, a2);
    case D3DTOP_MODULATE2X:
      return std::min<uint32_t>(255, 2 * Mul8(a1, a2));
    case D3DTOP_MODULATE4X:
      return std::min<uint32_t>(255, 4 * Mul8(a1, a2));
    case D3DTOP_ADD:
      return std::min<uint32_t>(255, a1 + a2);
    case D3DTOP_ADDSIGNED:
      return Sat(static_cast<int32_t>(a1 + a2) - 128);
    case D3DTOP_ADDSIGNED2X:
      return Sat(2 * (static_cast<int32_t>(a1 + a2) - 128));
    case D3DTOP_SUBTRACT:
      return a1 > a2 ? a1 - a2 : 0;
    case D3DTOP_ADDSMOOTH:
      return std::min<uint32_t>(255, a1 + Mul8(a2, 255 - a1));
    case D3DTOP_BLENDDIFFUSEALPHA:
      return std::min<uint32_t>(255, Mul8(a1, wd) + Mul8(a2, 255 - wd));
    case D3DTOP_BLENDTEXTUREALPHA:
      return std::min<uint32_t>(255, Mul8(a1, wt) + Mul8(a2, 255 - wt));
    case D3DTOP_BLENDFACTORALPHA:
      return std::min<uint32_t>(255, Mul8(a1, wf) + Mul8(a2, 255 - wf));
    case D3DTOP_BLENDCURRENTALPHA:
      return std::min<uint32_t>(255, Mul8(a1, wc) + Mul8(a2, 255 - wc));
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return std::min<uint32_t>(255, a1 + Mul8(a2, 255 - wt));
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      return std::min<uint32_t>(255, a1 + Mul8(alpha1, a2));
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return std::min<uint32_t>(255, a1 + Mul8(255 - alpha1, a2));
    case D3DTOP_MULTIPLYADD:
      return std::min<uint32_t>(255, a0 + Mul8(a1, a2));
    case D3DTOP_LERP:
      return std::min<uint32_t>(255, Mul8(a0, a1) + Mul8(255 - a0, a2));
    default:  // operations without a fixed-function meaning here act as SELECTARG1
      return a1;
  }
}

uint32_t OpPixel(uint32_t op, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t diffuse, uint32_t texel,
                 uint32_t tfactor, uint32_t current) {
  uint32_t wd = diffuse >> 24, wt = texel >> 24, wf = tfactor >> 24, wc = current >> 24;
  if (op == D3DTOP_DOTPRODUCT3) {
    int32_t sum = 0;
    for (int c = 0; c < 24; c += 8)
      sum += (static_cast<int32_t>(Channel(a1, c)) - 128) * (static_cast<int32_t>(Channel(a2, c)) - 128);
    uint32_t v = Sat(sum * 4 / 255);
    return v * 0x01010101u;
  }
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8)
    out |= OpChannel(op, Channel(a0, c), Channel(a1, c), Channel(a2, c), wd, wt, wf, wc, a1 >> 24) << c;
  return out;
}

#if PLV_D3D_SSE2
inline __m128i Mul8x(__m128i a, __m128i b) {
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
inline __m128i AlphaBroadcast(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}
inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// Four pixels of the operations that have a vector form; false when the
// operation has none.
inline bool OpVector(uint32_t op, __m128i a0, __m128i a1, __m128i a2, __m128i wd, __m128i wt, __m128i wf,
                     __m128i wc, __m128i* out) {
  const __m128i c255 = _mm_set1_epi16(255);
  auto both = [&](auto f) {
    __m128i lo = f(Lo(a0), Lo(a1), Lo(a2), Lo(wd), Lo(wt), Lo(wf), Lo(wc));
    __m128i hi = f(Hi(a0), Hi(a1), Hi(a2), Hi(wd), Hi(wt), Hi(wf), Hi(wc));
    *out = _mm_packus_epi16(lo, hi);
  };
  auto weighted = [&](__m128i x, __m128i y, __m128i w) {
    w = AlphaBroadcast(w);
    return _mm_min_epi16(c255, _mm_add_epi16(Mul8x(x, w), Mul8x(y, _mm_sub_epi16(c255, w))));
  };
  switch (op) {
    case D3DTOP_SELECTARG1:
      *out = a1;
      return true;
    case D3DTOP_SELECTARG2:
      *out = a2;
      return true;
    case D3DTOP_ADD:
      *out = _mm_adds_epu8(a1, a2);
      return true;
    case D3DTOP_SUBTRACT:
      *out = _mm_subs_epu8(a1, a2);
      return true;
    case D3DTOP_MODULATE:
      both([](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) { return Mul8x(x, y); });
      return true;
    case D3DTOP_MODULATE2X:
      both([](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) {
        __m128i m = Mul8x(x, y);
        return _mm_add_epi16(m, m);
      });
      return true;
    case D3DTOP_MODULATE4X:
      both([](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) {
        return _mm_slli_epi16(Mul8x(x, y), 2);
      });
      return true;
    case D3DTOP_ADDSIGNED:
      both([](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) {
        return _mm_max_epi16(_mm_setzero_si128(), _mm_sub_epi16(_mm_add_epi16(x, y), _mm_set1_epi16(128)));
      });
      return true;
    case D3DTOP_MULTIPLYADD:
      both([](__m128i z, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) {
        return _mm_add_epi16(z, Mul8x(x, y));
      });
      return true;
    case D3DTOP_LERP:
      both([&](__m128i z, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i) {
        return _mm_min_epi16(c255, _mm_add_epi16(Mul8x(z, x), Mul8x(_mm_sub_epi16(c255, z), y)));
      });
      return true;
    case D3DTOP_BLENDDIFFUSEALPHA:
      both([&](__m128i, __m128i x, __m128i y, __m128i d, __m128i, __m128i, __m128i) { return weighted(x, y, d); });
      return true;
    case D3DTOP_BLENDTEXTUREALPHA:
      both([&](__m128i, __m128i x, __m128i y, __m128i, __m128i t, __m128i, __m128i) { return weighted(x, y, t); });
      return true;
    case D3DTOP_BLENDFACTORALPHA:
      both([&](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i f, __m128i) { return weighted(x, y, f); });
      return true;
    case D3DTOP_BLENDCURRENTALPHA:
      both([&](__m128i, __m128i x, __m128i y, __m128i, __m128i, __m128i, __m128i c) { return weighted(x, y, c); });
      return true;
    default:
      return false;
  }
}
#endif

#if PLV_D3D_SSE2
inline bool HasVectorOp(uint32_t op) {
  switch (op) {
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_ADD:
    case D3DTOP_SUBTRACT:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADDSIGNED:
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
      return true;
    default:
      return false;
  }
}
#endif

struct StageInputs {
  const uint32_t* diffuse;
  const uint32_t* specular;
  const uint32_t* texel;
  const uint32_t* tfactor;
  const uint32_t* current;
  const uint32_t* temp;
};

const uint32_t* ArgBase(uint32_t arg, const StageInputs& in) {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      return in.diffuse;
    case D3DTA_CURRENT:
      return in.current;
    case D3DTA_TEXTURE:
      return in.texel;
    case D3DTA_TFACTOR:
    case D3DTA_CONSTANT:
      return in.tfactor;
    case D3DTA_SPECULAR:
      return in.specular;
    case D3DTA_TEMP:
      return in.temp;
    default:
      return in.current;
  }
}

// The argument with its modifiers applied, in scratch when it needs one.
const uint32_t* Arg(uint32_t arg, const StageInputs& in, int n, uint32_t* scratch) {
  const uint32_t* base = ArgBase(arg, in);
  if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return base;
  for (int i = 0; i < n; ++i) {
    uint32_t v = base[i];
    if (arg & D3DTA_COMPLEMENT) v = ~v;
    if (arg & D3DTA_ALPHAREPLICATE) v = (v >> 24) * 0x01010101u;
    scratch[i] = v;
  }
  return scratch;
}

void RunOp(uint32_t op, const uint32_t* a0, const uint32_t* a1, const uint32_t* a2, const StageInputs& in, int n,
           uint32_t* out) {
  int i = 0;
#if PLV_D3D_SSE2
  if (SimdOn() && HasVectorOp(op)) {
    {
      for (; i + 3 < n; i += 4) {
        auto ld = [&](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
        __m128i r = _mm_setzero_si128();
        OpVector(op, ld(a0), ld(a1), ld(a2), ld(in.diffuse), ld(in.texel), ld(in.tfactor), ld(in.current), &r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
      }
    }
  }
#endif
  for (; i < n; ++i) out[i] = OpPixel(op, a0[i], a1[i], a2[i], in.diffuse[i], in.texel[i], in.tfactor[i], in.current[i]);
}

// An operation's result: a selected argument without modifiers is read where
// it stands, any other is computed into `out`.
const uint32_t* OpResult(uint32_t op, const uint32_t* args, const StageInputs& in, int n, uint32_t* scratch,
                         uint32_t* out) {
  const bool plain1 = !(args[1] & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE));
  const bool plain2 = !(args[2] & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE));
  if (op == D3DTOP_SELECTARG1 && plain1) return ArgBase(args[1], in);
  if (op == D3DTOP_SELECTARG2 && plain2) return ArgBase(args[2], in);
  const uint32_t* a0 = Arg(args[0], in, n, scratch);
  const uint32_t* a1 = Arg(args[1], in, n, scratch + kChunk);
  const uint32_t* a2 = Arg(args[2], in, n, scratch + 2 * kChunk);
  RunOp(op, a0, a1, a2, in, n, out);
  return out;
}

void CombineStage(const StageSetup& st, const StageInputs& in, int n, uint32_t* result) {
  alignas(16) uint32_t scratch[3 * kChunk];
  alignas(16) uint32_t colorOut[kChunk];
  const uint32_t* color = OpResult(st.colorOp, st.colorArg, in, n, scratch, colorOut);
  bool sameAlpha = st.alphaOp == st.colorOp && st.alphaArg[0] == st.colorArg[0] && st.alphaArg[1] == st.colorArg[1] &&
                   st.alphaArg[2] == st.colorArg[2];
  if (sameAlpha) {
    if (color != result) std::memcpy(result, color, static_cast<size_t>(n) * 4);
    return;
  }
  alignas(16) uint32_t alphaOut[kChunk];
  const uint32_t* alpha =
      st.alphaOp == D3DTOP_DISABLE ? in.current : OpResult(st.alphaOp, st.alphaArg, in, n, scratch, alphaOut);
  int i = 0;
#if PLV_D3D_SSE2
  if (SimdOn()) {
    const __m128i low = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 3 < n; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(color + i));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(result + i),
                       _mm_or_si128(_mm_and_si128(c, low), _mm_andnot_si128(low, a)));
    }
  }
#endif
  for (; i < n; ++i) result[i] = (color[i] & 0x00FFFFFFu) | (alpha[i] & 0xFF000000u);
}

// ---------------------------------------------------------------------------
// Blending.

inline uint32_t Factor(uint32_t f, uint32_t src, uint32_t dst, uint32_t blendFactor, bool alphaChannel, int c) {
  uint32_t sa = src >> 24, da = dst >> 24;
  switch (f) {
    case D3DBLEND_ZERO:
      return 0;
    case D3DBLEND_ONE:
      return 255;
    case D3DBLEND_SRCCOLOR:
      return Channel(src, c);
    case D3DBLEND_INVSRCCOLOR:
      return 255 - Channel(src, c);
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA:
      return sa;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA:
      return 255 - sa;
    case D3DBLEND_DESTALPHA:
      return da;
    case D3DBLEND_INVDESTALPHA:
      return 255 - da;
    case D3DBLEND_DESTCOLOR:
      return Channel(dst, c);
    case D3DBLEND_INVDESTCOLOR:
      return 255 - Channel(dst, c);
    case D3DBLEND_SRCALPHASAT:
      return alphaChannel ? 255 : std::min(sa, 255 - da);
    case D3DBLEND_BLENDFACTOR:
      return Channel(blendFactor, c);
    case D3DBLEND_INVBLENDFACTOR:
      return 255 - Channel(blendFactor, c);
    default:
      return 255;
  }
}

inline uint32_t BlendChannel(uint32_t op, uint32_t s, uint32_t d, uint32_t sf, uint32_t df) {
  int32_t a = static_cast<int32_t>(Mul8(s, sf)), b = static_cast<int32_t>(Mul8(d, df));
  switch (op) {
    case D3DBLENDOP_SUBTRACT:
      return Sat(a - b);
    case D3DBLENDOP_REVSUBTRACT:
      return Sat(b - a);
    case D3DBLENDOP_MIN:
      return std::min(s, d);
    case D3DBLENDOP_MAX:
      return std::max(s, d);
    default:
      return Sat(a + b);
  }
}

uint32_t BlendPixel(const PixelState& ps, uint32_t src, uint32_t dst) {
  uint32_t srcB = ps.srcBlend, dstB = ps.dstBlend;
  if (srcB == D3DBLEND_BOTHSRCALPHA) dstB = D3DBLEND_INVSRCALPHA;
  if (srcB == D3DBLEND_BOTHINVSRCALPHA) dstB = D3DBLEND_SRCALPHA;
  uint32_t out = 0;
  for (int c = 0; c < 32; c += 8) {
    bool alpha = c == 24;
    uint32_t sf = alpha && ps.separateAlpha ? ps.srcBlendAlpha : srcB;
    uint32_t df = alpha && ps.separateAlpha ? ps.dstBlendAlpha : dstB;
    uint32_t op = alpha && ps.separateAlpha ? ps.blendOpAlpha : ps.blendOp;
    out |= BlendChannel(op, Channel(src, c), Channel(dst, c), Factor(sf, src, dst, ps.blendFactor, alpha, c),
                        Factor(df, src, dst, ps.blendFactor, alpha, c))
           << c;
  }
  return out;
}

// Blends n source pixels into dst (A8R8G8B8 words) where mask is set.
// alphaOr is ORed into every pixel written (targets without alpha keep 255).
void BlendRow(const PixelState& ps, const uint32_t* src, const uint8_t* mask, uint32_t* dst, int n,
              uint32_t alphaOr) {
  const uint32_t wm = ps.writeMask;
  if (!ps.blend) {
    if (!mask && wm == 0xFFFFFFFFu) {
      for (int i = 0; i < n; ++i) dst[i] = src[i] | alphaOr;
      return;
    }
    for (int i = 0; i < n; ++i)
      if (!mask || mask[i]) dst[i] = ((src[i] & wm) | (dst[i] & ~wm)) | alphaOr;
    return;
  }
  int i = 0;
#if PLV_D3D_SSE2
  bool srcAlphaOver = ps.srcBlend == D3DBLEND_SRCALPHA && ps.dstBlend == D3DBLEND_INVSRCALPHA &&
                      !ps.separateAlpha && ps.blendOp == D3DBLENDOP_ADD;
  bool additive = ps.srcBlend == D3DBLEND_SRCALPHA && ps.dstBlend == D3DBLEND_ONE && !ps.separateAlpha &&
                  ps.blendOp == D3DBLENDOP_ADD;
  if (SimdOn() && (srcAlphaOver || additive)) {
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i wmv = _mm_set1_epi32(static_cast<int32_t>(wm));
    const __m128i orv = _mm_set1_epi32(static_cast<int32_t>(alphaOr));
    for (; i + 3 < n; i += 4) {
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      __m128i slo = Lo(s), shi = Hi(s), dlo = Lo(d), dhi = Hi(d);
      __m128i alo = AlphaBroadcast(slo), ahi = AlphaBroadcast(shi);
      __m128i rlo, rhi;
      if (srcAlphaOver) {
        rlo = _mm_add_epi16(Mul8x(slo, alo), Mul8x(dlo, _mm_sub_epi16(c255, alo)));
        rhi = _mm_add_epi16(Mul8x(shi, ahi), Mul8x(dhi, _mm_sub_epi16(c255, ahi)));
      } else {
        rlo = _mm_add_epi16(Mul8x(slo, alo), dlo);
        rhi = _mm_add_epi16(Mul8x(shi, ahi), dhi);
      }
      __m128i r = _mm_packus_epi16(rlo, rhi);
      r = _mm_or_si128(_mm_or_si128(_mm_and_si128(r, wmv), _mm_andnot_si128(wmv, d)), orv);
      if (mask) {
        uint32_t m;
        std::memcpy(&m, mask + i, 4);
        if (m != 0x01010101u) {
          __m128i mv = _mm_cmpeq_epi32(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(m)), _mm_setzero_si128()), _mm_setzero_si128()), _mm_setzero_si128());
          r = _mm_or_si128(_mm_andnot_si128(mv, r), _mm_and_si128(mv, d));
        }
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    }
  }
#endif
  for (; i < n; ++i) {
    if (mask && !mask[i]) continue;
    uint32_t r = BlendPixel(ps, src[i], dst[i]);
    dst[i] = (r & wm) | (dst[i] & ~wm) | alphaOr;
  }
}

// out[i] = base + step * i.
inline void Ramp(float base, float step, int n, float* out) {
  int i = 0;
#if PLV_D3D_SSE2
  const __m128 b = _mm_set1_ps(base), st = _mm_set1_ps(step);
  __m128 idx = _mm_setr_ps(0, 1, 2, 3);
  const __m128 four = _mm_set1_ps(4);
  for (; SimdOn() && i + 3 < n; i += 4) {
    _mm_storeu_ps(out + i, _mm_add_ps(b, _mm_mul_ps(st, idx)));
    idx = _mm_add_ps(idx, four);
  }
#endif
  for (; i < n; ++i) out[i] = base + step * static_cast<float>(i);
}

inline void MulArrays(float* a, const float* b, int n) {
  int i = 0;
#if PLV_D3D_SSE2
  for (; SimdOn() && i + 3 < n; i += 4) _mm_storeu_ps(a + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
  for (; i < n; ++i) a[i] *= b[i];
}

// a[i] = 1 / a[i], as exact as the scalar division.
inline void Reciprocals(float* a, int n) {
  int i = 0;
#if PLV_D3D_SSE2
  const __m128 one = _mm_set1_ps(1.0f);
  for (; SimdOn() && i + 3 < n; i += 4) _mm_storeu_ps(a + i, _mm_div_ps(one, _mm_loadu_ps(a + i)));
#endif
  for (; i < n; ++i) a[i] = 1.0f / a[i];
}

inline uint32_t PackColor(float r, float g, float b, float a) {
  auto q = [](float v) -> uint32_t {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v + 0.5f);
  };
  return (q(a) << 24) | (q(r) << 16) | (q(g) << 8) | q(b);
}

// The diffuse colour of a triangle whose diffuse is the same at every pixel, else 0.
inline uint32_t ConstDiffuseOf(const Triangle& tri, const Plane* P) {
  return tri.constDiffuse
             ? PackColor(P[kPlaneDiffuse].a, P[kPlaneDiffuse + 1].a, P[kPlaneDiffuse + 2].a, P[kPlaneDiffuse + 3].a)
             : 0;
}

// The pixels [*a, *b) of a row chunk whose texel pairs lie inside a level
// row of W texels; the others lie at the ends (the coordinates, 1/128 texel
// units, are monotonic).
inline void InsidePairs(const int32_t* tx, int n, int32_t W, int* a, int* b) {
  auto inside = [&](int i) { return (tx[i] >> 7) >= 0 && (tx[i] >> 7) + 1 < W; };
  *a = 0, *b = n;
  while (*a < *b && !inside(*a)) ++*a;
  while (*b > *a && !inside(*b - 1)) --*b;
}

}  // namespace


// ---------------------------------------------------------------------------
// The fused path for the most common span: one bilinear texture stage on an
// axis-aligned affine triangle whose result is the texel times a constant
// (SELECTARG1 or MODULATE with a constant diffuse colour or the texture
// factor), stored plainly or blended by source alpha into a 32-bit target.
// It computes exactly what the staged path computes, in registers.

namespace {

struct FusedSetup {
  bool ok = false;
  uint32_t multiplier = 0;  // per channel: the constant, or 255 for "the texel itself"
  bool blend = false;       // source alpha over inverse source alpha
};

bool ConstantArg(uint32_t arg, bool constDiffuse) {
  return arg == D3DTA_TFACTOR || (arg == D3DTA_DIFFUSE && constDiffuse);
}

// With `anyCoordinates` (the two-dimensional path) perspective, the alpha
// test and the depth test and write are allowed too.
FusedSetup PrepareFused(const PixelState& ps, const Triangle& tri, const TargetView& tv, uint32_t diffuse,
                        bool anyCoordinates = false) {
  FusedSetup f;
#if PLV_D3D_SSE2
  if (!SimdOn()) return f;
  if ((!anyCoordinates && (tri.perspective || ps.zTest || ps.zWrite)) || ps.stageCount != 1 ||
      ps.specularAdd || ps.usesTemp || ps.writeMask != 0xFFFFFFFFu || !IsDirect32(tv.format))
    return f;
  const StageSetup& st = ps.stages[0];
  if (!st.usesTexture || st.texture < 0 || st.resultTemp || st.sampler.addressU == D3DTADDRESS_BORDER ||
      st.sampler.addressV == D3DTADDRESS_BORDER)
    return f;
  if (ps.blend) {
    if (ps.srcBlend != D3DBLEND_SRCALPHA || ps.dstBlend != D3DBLEND_INVSRCALPHA || ps.separateAlpha ||
        ps.blendOp != D3DBLENDOP_ADD)
      return f;
    f.blend = true;
  }
  // Colour and alpha: texel, or texel times a constant.
  uint32_t mult = 0;
  const uint32_t ops[2] = {st.colorOp, st.alphaOp};
  const uint32_t* args[2] = {st.colorArg, st.alphaArg};
  for (int k = 0; k < 2; ++k) {
    uint32_t shift = k == 0 ? 0 : 24, mask = k == 0 ? 0x00FFFFFFu : 0xFF000000u;
    uint32_t value;
    if (ops[k] == D3DTOP_SELECTARG1 && args[k][1] == D3DTA_TEXTURE) {
      value = 0xFFFFFFFFu;
    } else if (ops[k] == D3DTOP_MODULATE && args[k][1] == D3DTA_TEXTURE && ConstantArg(args[k][2], tri.constDiffuse)) {
      value = args[k][2] == D3DTA_TFACTOR ? ps.tfactor : diffuse;
    } else if (ops[k] == D3DTOP_MODULATE && args[k][2] == D3DTA_TEXTURE && ConstantArg(args[k][1], tri.constDiffuse)) {
      value = args[k][1] == D3DTA_TFACTOR ? ps.tfactor : diffuse;
    } else {
      return f;
    }
    (void)shift;
    mult |= value & mask;
  }
  f.multiplier = mult;
  f.ok = true;
#endif
  return f;
}

// The fused set-ups of the triangle whose spans a thread shades now.
struct FusedMemo {
  uint64_t serial = 0;  // of the batch
  const Triangle* tri = nullptr;
  bool rowDone = false, anyDone = false, maskDone = false;
  FusedSetup row, any;
  int mask = 0;  // MaskStages of the triangle's state
  bool maskSpanDone = false, maskSpan = false;  // whether ShadeMaskSpan takes its spans
  bool span2DDone = false, span2D = false;      // whether ShadeSpans2D takes its spans
  // Whether ShadeMaskSpan's two textures are read at one set of coordinates
  // through the per-triangle levels (the picture's level then in maskPair).
  bool maskPairDone = false;
  const TextureLevelView* maskPair = nullptr;
  // Per stage, the level the fused texel kernel reads when the choice is the
  // same for every pixel of the triangle: -1 not known yet, -2 none (the
  // general sampler), else the level.
  int stageLevel[kMaxStages] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // The level the row path reads (its level of detail is the triangle's):
  // -1 not known yet, -2 none.
  int rowLevel = -1;
  bool rowSpanDone = false, rowSpan = false;  // whether ShadeRowSpan takes its spans
};

// Whether the stages are a picture under a mask texture (FusedMaskStages):
// 1 with the mask added signed, 2 with the colour passed on, 0 otherwise.
int MaskStages(const PixelState& ps) {
  if (ps.stageCount != 2 || ps.usesTemp) return 0;
  const StageSetup& a = ps.stages[0];
  const StageSetup& b = ps.stages[1];
  auto pair = [](const uint32_t* args, uint32_t x, uint32_t y) {
    return (args[1] == x && args[2] == y) || (args[1] == y && args[2] == x);
  };
  if (a.texture < 0 || b.texture < 0 || a.resultTemp || b.resultTemp) return 0;
  if (a.colorOp != D3DTOP_SELECTARG1 || a.colorArg[1] != D3DTA_TEXTURE || a.alphaOp != D3DTOP_MODULATE ||
      !pair(a.alphaArg, D3DTA_TEXTURE, D3DTA_TFACTOR))
    return 0;
  if (b.alphaOp != D3DTOP_MODULATE || !pair(b.alphaArg, D3DTA_TEXTURE, D3DTA_CURRENT)) return 0;
  if (b.colorOp == D3DTOP_ADDSIGNED && pair(b.colorArg, D3DTA_TEXTURE, D3DTA_CURRENT)) return 1;
  if ((b.colorOp == D3DTOP_SELECTARG1 && b.colorArg[1] == D3DTA_CURRENT) ||
      (b.colorOp == D3DTOP_SELECTARG2 && b.colorArg[2] == D3DTA_CURRENT))
    return 2;
  return 0;
}
// The level the row path reads, taken on the triangle's first span (an
// affine triangle's level of detail is the same at every pixel).
int RowLevel(const TextureView& tex, const SamplerSetup& s, const Plane& pu, const Plane& pv, FusedMemo* memo) {
  if (memo->rowLevel == -1) {
    const float W0 = static_cast<float>(tex.levels[0].width), H0 = static_cast<float>(tex.levels[0].height);
    const LevelPick pick = PickLevel(tex, s, LodOf(pu.dx * W0, pv.dx * H0, pu.dy * W0, pv.dy * H0));
    memo->rowLevel = pick.linear && !(pick.level1 != pick.level0 && pick.frac) ? pick.level0 : -2;
  }
  return memo->rowLevel;
}

thread_local FusedMemo t_fusedMemo;

// This thread's memo, emptied when it held another triangle (*firstSpan).
FusedMemo& MemoOf(const Batch& batch, const Triangle& tri, bool* firstSpan) {
  FusedMemo& memo = t_fusedMemo;
  *firstSpan = memo.serial != batch.serial || memo.tri != &tri;
  if (*firstSpan) {
    memo = FusedMemo{};
    memo.serial = batch.serial;
    memo.tri = &tri;
  }
  return memo;
}

// Alpha test of n shaded pixels: clears the mask byte of every pixel that
// fails; true when one failed.
#if PLV_D3D_SSE2
// Four mask bytes as 32-bit lanes, and back.
inline __m128i MaskLanes(const uint8_t* mask) {
  uint32_t m;
  std::memcpy(&m, mask, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(m)), zero), zero);
}
inline void StoreMaskLanes(uint8_t* mask, __m128i lanes) {
  const int32_t m = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(lanes, lanes), lanes));
  std::memcpy(mask, &m, 4);
}
#endif

#if PLV_D3D_SSE2
int AlphaPixelsAvx2(const PixelState& ps, const uint32_t* current, int n, uint8_t* mask, bool* anyMasked);
#endif

bool AlphaPixels(const PixelState& ps, const uint32_t* current, int n, uint8_t* mask) {
  bool anyMasked = false;
  int i = 0;
#if PLV_D3D_SSE2
  if (ActiveSimdLevel() >= SimdLevel::Avx2 && ps.alphaRef <= 0x7FFFFFFFu)
    i = AlphaPixelsAvx2(ps, current, n, mask, &anyMasked);
  if (SimdOn() && ps.alphaRef <= 0x7FFFFFFFu) {
    const __m128i ref = _mm_set1_epi32(static_cast<int32_t>(ps.alphaRef)), ones = _mm_set1_epi32(-1);
    __m128i failed = _mm_setzero_si128();
    for (; i + 3 < n; i += 4) {
      const __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(current + i)), 24);
      const __m128i pass = PassesFour(ps.alphaFunc, a, ref);
      failed = _mm_or_si128(failed, _mm_xor_si128(pass, ones));
      StoreMaskLanes(mask + i, _mm_and_si128(MaskLanes(mask + i), pass));
    }
    anyMasked |= _mm_movemask_epi8(failed) != 0;
  }
#endif
  for (; i < n; ++i)
    if (!Passes(ps.alphaFunc, current[i] >> 24, ps.alphaRef)) {
      mask[i] = 0;
      anyMasked = true;
    }
  return anyMasked;
}

#if PLV_D3D_SSE2
// The alpha test of AlphaPixels eight pixels a step, over the whole groups
// of eight: the pixels done; *anyMasked when one failed.
__attribute__((target("avx2"))) int AlphaPixelsAvx2(const PixelState& ps, const uint32_t* current, int n,
                                                    uint8_t* mask, bool* anyMasked) {
  const __m256i ref = _mm256_set1_epi32(static_cast<int32_t>(ps.alphaRef)), ones = _mm256_set1_epi32(-1);
  __m256i failed = _mm256_setzero_si256();
  int i = 0;
  for (; i + 7 < n; i += 8) {
    const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(current + i)), 24);
    const __m256i pass = PassesEight(ps.alphaFunc, a, ref);
    failed = _mm256_or_si256(failed, _mm256_xor_si256(pass, ones));
    const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)));
    const __m256i kept = _mm256_and_si256(lanes, pass);
    // 0 or 1 per lane back to bytes.
    const __m128i packed16 = _mm_packs_epi32(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm_packus_epi16(packed16, packed16));
  }
  *anyMasked = !_mm256_testz_si256(failed, failed);
  return i;
}

// The depth test and write of DepthPixels eight pixels a step over the pixels
// below limit (a last group of fewer too): the pixels done, and whether one
// failed.
__attribute__((target("avx2"))) int DepthPixelsAvx2(const PixelState& ps, const Plane& dz, float zbase, int limit,
                                                    uint16_t* zrow, uint8_t* mask, bool* anyMasked) {
  const __m256 base = _mm256_set1_ps(zbase), step = _mm256_set1_ps(dz.dx), zero = _mm256_setzero_ps(),
               one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f),
               eight = _mm256_set1_ps(8);
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i failed = _mm256_setzero_si256();
  // The last group of fewer than eight works on copies of its pixels.
  alignas(16) uint16_t zt[8];
  alignas(8) uint8_t mt[8];
  int i = 0;
  for (; i < limit; i += 8, idx = _mm256_add_ps(idx, eight)) {
    const int rest = limit - i;
    uint16_t* zr = zrow + i;
    uint8_t* mk = mask + i;
    __m256i valid = ones;
    if (rest < 8) {
      std::memset(zt, 0, sizeof zt);
      std::memset(mt, 0, sizeof mt);
      std::memcpy(zt, zr, static_cast<size_t>(rest) * 2);
      std::memcpy(mt, mk, static_cast<size_t>(rest));
      zr = zt, mk = mt;
      valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    // max gives 0 for NaN, as the scalar test does.
    const __m256 z = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(base, _mm256_mul_ps(step, idx)), zero), one);
    const __m256i zq = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(z, scale), half));
    const __m256i old = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zr)));
    const __m256i pass = ps.zTest ? PassesEight(ps.zFunc, zq, old) : ones;
    failed = _mm256_or_si256(failed, _mm256_and_si256(_mm256_xor_si256(pass, ones), valid));
    const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mk)));
    const __m256i kept = _mm256_and_si256(lanes, pass);
    // 0 or 1 per lane back to bytes.
    const __m128i packed16 = _mm_packs_epi32(_mm256_castsi256_si128(kept), _mm256_extracti128_si256(kept, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mk), _mm_packus_epi16(packed16, packed16));
    if (ps.zWrite) {
      const __m256i write = _mm256_xor_si256(_mm256_cmpeq_epi32(kept, _mm256_setzero_si256()), ones);
      const __m256i value = _mm256_blendv_epi8(old, zq, write);
      // 0..65535 in 32-bit lanes to 16 bits.
      const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(zr), words);
    }
    if (rest < 8) {
      std::memcpy(mask + i, mt, static_cast<size_t>(rest));
      if (ps.zWrite) std::memcpy(zrow + i, zt, static_cast<size_t>(rest) * 2);
    }
  }
  *anyMasked = !_mm256_testz_si256(failed, failed);
  return std::max(0, limit);
}
#endif

// Depth test and write of n pixels of row y from cx, z = zbase + dz.dx * i:
// clears the mask byte of every pixel that fails; true when one failed.
bool DepthPixels(const PixelState& ps, const TargetView& tv, const Plane& dz, float zbase, int32_t y, int32_t cx,
                 int n, uint8_t* mask) {
  bool anyMasked = false;
  uint16_t* zrow = tv.depth + static_cast<ptrdiff_t>(y) * tv.depthPitch + cx;
  int limit = std::min<int>(n, static_cast<int>(tv.depthWidth) - cx);
  int i = 0;
#if PLV_D3D_SSE2
  if (ActiveSimdLevel() >= SimdLevel::Avx2) i = DepthPixelsAvx2(ps, dz, zbase, limit, zrow, mask, &anyMasked);
  if (SimdOn()) {
    const __m128 base = _mm_set1_ps(zbase), step = _mm_set1_ps(dz.dx), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f),
                 scale = _mm_set1_ps(65535.0f), half = _mm_set1_ps(0.5f), four = _mm_set1_ps(4);
    const __m128i ones = _mm_set1_epi32(-1), bias = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(-32768);
    __m128 idx = _mm_setr_ps(static_cast<float>(i), static_cast<float>(i + 1), static_cast<float>(i + 2),
                             static_cast<float>(i + 3));
    __m128i failed = _mm_setzero_si128();
    for (; i + 3 < limit; i += 4, idx = _mm_add_ps(idx, four)) {
      // max gives 0 for NaN, as the scalar test does.
      const __m128 z = _mm_min_ps(_mm_max_ps(_mm_add_ps(base, _mm_mul_ps(step, idx)), zero), one);
      const __m128i zq = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(z, scale), half));
      const __m128i old = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(zrow + i)), _mm_setzero_si128());
      const __m128i pass = ps.zTest ? PassesFour(ps.zFunc, zq, old) : ones;
      failed = _mm_or_si128(failed, _mm_xor_si128(pass, ones));
      const __m128i kept = _mm_and_si128(MaskLanes(mask + i), pass);
      StoreMaskLanes(mask + i, kept);
      if (ps.zWrite) {
        const __m128i write = _mm_xor_si128(_mm_cmpeq_epi32(kept, _mm_setzero_si128()), ones);
        const __m128i value = _mm_or_si128(_mm_and_si128(write, zq), _mm_andnot_si128(write, old));
        // 0..65535 in 32-bit lanes to 16 bits through the signed pack.
        const __m128i packed = _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(value, bias), _mm_sub_epi32(value, bias)), bias16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zrow + i), packed);
      }
    }
    anyMasked |= _mm_movemask_epi8(failed) != 0;
  }
#endif
  for (; i < n; ++i) {
    if (i >= limit) {
      continue;
    }
    float z = zbase + dz.dx * static_cast<float>(i);
    if (!(z > 0.0f)) z = 0.0f;
    if (z > 1.0f) z = 1.0f;
    uint16_t zq = static_cast<uint16_t>(z * 65535.0f + 0.5f);
    if (ps.zTest && !Passes(ps.zFunc, zq, zrow[i])) {
      mask[i] = 0;
      anyMasked = true;
    }
    if (mask[i] && ps.zWrite) zrow[i] = zq;
  }
  return anyMasked;
}

// Texel coordinates (as FixedCoords) of n pixels at u = (ub + du i) w and
// v = (vb + dv i) w, w = 1 / (qb + dq i) with perspective and 1 without: the
// operations of Ramp, Reciprocals, MulArrays and FixedCoords in one pass.
#if PLV_D3D_SSE2
// TexelFixed of eight coordinates t at a level of `size` texels.
__attribute__((target("avx2"))) inline __m256i FixedLanes8(__m256 t, __m256 size) {
  const __m256 half = _mm256_set1_ps(0.5f), k128 = _mm256_set1_ps(128.0f);
  __m256 x = _mm256_sub_ps(_mm256_mul_ps(t, size), half);
  x = _mm256_add_ps(
      _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-4194304.0f)), _mm256_set1_ps(4194304.0f)), k128),
      half);
  const __m256i ti = _mm256_cvttps_epi32(x);
  return _mm256_add_epi32(ti, _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_cvtepi32_ps(ti), _CMP_LT_OQ)));
}

// The smallest (Min) or largest of eight lanes.
template <bool Min>
__attribute__((target("avx2"))) inline __m128i PickLanes(__m128i a, __m128i b) {
  return Min ? _mm_min_epi32(a, b) : _mm_max_epi32(a, b);
}
template <bool Min>
__attribute__((target("avx2"))) inline int32_t ReduceLanes8(__m256i v) {
  __m128i m = PickLanes<Min>(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = PickLanes<Min>(m, _mm_shuffle_epi32(m, 0x4E));
  m = PickLanes<Min>(m, _mm_shuffle_epi32(m, 0xB1));
  return _mm_cvtsi128_si32(m);
}

// TexelCoords2D eight pixels a step: the same operations in wider lanes. The
// last group's lanes past n take pixel 0's position, so the coordinates run
// to a multiple of 8 (n <= kChunk, the arrays hold kChunk).
__attribute__((target("avx2"))) void TexelCoords2DAvx2(float ub, float du, float vb, float dv, float qb, float dq,
                                                       bool perspective, int n, float width, float height, int32_t* gx,
                                                       int32_t* gy, int32_t* lx, int32_t* hx, int32_t* ly,
                                                       int32_t* hy) {
  const __m256 vub = _mm256_set1_ps(ub), vdu = _mm256_set1_ps(du), vvb = _mm256_set1_ps(vb), vdv = _mm256_set1_ps(dv);
  const __m256 vqb = _mm256_set1_ps(qb), vdq = _mm256_set1_ps(dq), one = _mm256_set1_ps(1.0f);
  const __m256 sw = _mm256_set1_ps(width), sh = _mm256_set1_ps(height);
  const __m256 count = _mm256_set1_ps(static_cast<float>(n)), eight = _mm256_set1_ps(8);
  __m256i mnx = _mm256_set1_epi32(INT32_MAX), mxx = _mm256_set1_epi32(INT32_MIN), mny = mnx, mxy = mxx;
  __m256 idx = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 8, idx = _mm256_add_ps(idx, eight)) {
    const __m256 at = i + 8 > n ? _mm256_and_ps(idx, _mm256_cmp_ps(idx, count, _CMP_LT_OQ)) : idx;
    __m256 u = _mm256_add_ps(vub, _mm256_mul_ps(vdu, at)), v = _mm256_add_ps(vvb, _mm256_mul_ps(vdv, at));
    if (perspective) {
      const __m256 w = _mm256_div_ps(one, _mm256_add_ps(vqb, _mm256_mul_ps(vdq, at)));
      u = _mm256_mul_ps(u, w);
      v = _mm256_mul_ps(v, w);
    }
    const __m256i tu = FixedLanes8(u, sw), tv = FixedLanes8(v, sh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gx + i), tu);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gy + i), tv);
    mnx = _mm256_min_epi32(mnx, tu), mxx = _mm256_max_epi32(mxx, tu);
    mny = _mm256_min_epi32(mny, tv), mxy = _mm256_max_epi32(mxy, tv);
  }
  *lx = ReduceLanes8<true>(mnx), *hx = ReduceLanes8<false>(mxx), *ly = ReduceLanes8<true>(mny),
  *hy = ReduceLanes8<false>(mxy);
}
#endif

void TexelCoords2D(float ub, float du, float vb, float dv, float qb, float dq, bool perspective, int n, float width,
                   float height, int32_t* gx, int32_t* gy, int32_t* lx, int32_t* hx, int32_t* ly, int32_t* hy) {
  int i = 0;
#if PLV_D3D_SSE2
  if (ActiveSimdLevel() >= SimdLevel::Avx2) {
    TexelCoords2DAvx2(ub, du, vb, dv, qb, dq, perspective, n, width, height, gx, gy, lx, hx, ly, hy);
    return;
  }
#endif
  int32_t mnx = INT32_MAX, mxx = INT32_MIN, mny = INT32_MAX, mxy = INT32_MIN;
#if PLV_D3D_SSE2
  if (SimdOn()) {
    const __m128 vub = _mm_set1_ps(ub), vdu = _mm_set1_ps(du), vvb = _mm_set1_ps(vb), vdv = _mm_set1_ps(dv);
    const __m128 vqb = _mm_set1_ps(qb), vdq = _mm_set1_ps(dq), one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4);
    const __m128 sw = _mm_set1_ps(width), sh = _mm_set1_ps(height), half = _mm_set1_ps(0.5f),
                 k128 = _mm_set1_ps(128.0f), cmin = _mm_set1_ps(-4194304.0f), cmax = _mm_set1_ps(4194304.0f);
    __m128i vmnx = _mm_set1_epi32(INT32_MAX), vmxx = _mm_set1_epi32(INT32_MIN), vmny = vmnx, vmxy = vmxx;
    auto fixed = [&](__m128 t, __m128 size, int32_t* out, __m128i* mn, __m128i* mx) {
      __m128 x = _mm_sub_ps(_mm_mul_ps(t, size), half);
      x = _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(x, cmin), cmax), k128), half);
      __m128i ti = _mm_cvttps_epi32(x);
      ti = _mm_add_epi32(ti, _mm_castps_si128(_mm_cmplt_ps(x, _mm_cvtepi32_ps(ti))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ti);
      __m128i lt = _mm_cmplt_epi32(ti, *mn);
      *mn = _mm_or_si128(_mm_and_si128(lt, ti), _mm_andnot_si128(lt, *mn));
      __m128i gt = _mm_cmpgt_epi32(ti, *mx);
      *mx = _mm_or_si128(_mm_and_si128(gt, ti), _mm_andnot_si128(gt, *mx));
    };
    __m128 idx = _mm_setr_ps(0, 1, 2, 3);
    // The last group of a count that is not a multiple of 4 runs too, its
    // lanes past the end given pixel 0's position (n <= kChunk, the arrays
    // hold kChunk).
    const int groups = (n + 3) / 4;
    const __m128 count = _mm_set1_ps(static_cast<float>(n));
    for (int g = 0; g < groups; ++g, i += 4) {
      // Lanes at or past n (whole numbers, exact in float) become 0.
      const __m128 at = i + 4 > n ? _mm_and_ps(idx, _mm_cmplt_ps(idx, count)) : idx;
      __m128 u = _mm_add_ps(vub, _mm_mul_ps(vdu, at)), v = _mm_add_ps(vvb, _mm_mul_ps(vdv, at));
      if (perspective) {
        const __m128 w = _mm_div_ps(one, _mm_add_ps(vqb, _mm_mul_ps(vdq, at)));
        u = _mm_mul_ps(u, w);
        v = _mm_mul_ps(v, w);
      }
      fixed(u, sw, gx + i, &vmnx, &vmxx);
      fixed(v, sh, gy + i, &vmny, &vmxy);
      idx = _mm_add_ps(idx, four);
    }
    i = std::min(i, n);
    alignas(16) int32_t a[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a[0]), vmnx);
    _mm_store_si128(reinterpret_cast<__m128i*>(a[1]), vmxx);
    _mm_store_si128(reinterpret_cast<__m128i*>(a[2]), vmny);
    _mm_store_si128(reinterpret_cast<__m128i*>(a[3]), vmxy);
    for (int k = 0; k < 4; ++k) {
      mnx = std::min(mnx, a[0][k]);
      mxx = std::max(mxx, a[1][k]);
      mny = std::min(mny, a[2][k]);
      mxy = std::max(mxy, a[3][k]);
    }
  }
#endif
  for (; i < n; ++i) {
    const float fi = static_cast<float>(i);
    float u = ub + du * fi, v = vb + dv * fi;
    if (perspective) {
      const float w = 1.0f / (qb + dq * fi);
      u *= w;
      v *= w;
    }
    gx[i] = TexelFixed(u, width);
    gy[i] = TexelFixed(v, height);
    mnx = std::min(mnx, gx[i]);
    mxx = std::max(mxx, gx[i]);
    mny = std::min(mny, gy[i]);
    mxy = std::max(mxy, gy[i]);
  }
  *lx = mnx, *hx = mxx, *ly = mny, *hy = mxy;
}

// Pixel rows ahead whose texel rows are fetched while a row is drawn: far
// enough for the fetches to arrive before the rows are drawn.
constexpr int kPrefetchRows = 5;

// The texel rows pixel rows y + from .. y + to are likely to read (where the
// chunk's first pixel lands those rows down) across the chunk's texel
// columns lx..hx (1/128 texel units, inside the level); the same rows of
// `second` too when given (a level of the same size read at the same
// coordinates).
void PrefetchRowsBelow(const TextureLevelView& l, const Triangle& tri, const Plane& pv, const Plane& pq, float vb,
                       float qb, int32_t lx, int32_t hx, int from, int to,
                       const TextureLevelView* second = nullptr) {
  const int32_t H = static_cast<int32_t>(l.height);
  for (int d = from; d <= to; ++d) {
    const float fd = static_cast<float>(d);
    const float vn = tri.perspective ? (vb + pv.dy * fd) / (qb + pq.dy * fd) : vb + pv.dy * fd;
    const int32_t r = std::clamp(TexelFixed(vn, static_cast<float>(H)) >> 7, 0, H - 2);
    for (const TextureLevelView* t : {&l, second}) {
      if (!t) continue;
      const uint32_t* row = t->texels + static_cast<ptrdiff_t>(r) * t->pitch;
      for (int32_t x = lx >> 7, end = (hx >> 7) + 1; x <= end + 15; x += 16) {
        const int32_t at = std::min(x, end);
        __builtin_prefetch(row + at);
        __builtin_prefetch(row + t->pitch + at);
      }
    }
  }
}

// The rows ahead of a span: all of them on the first span a thread draws of
// a triangle, else the farthest (the nearer ones were fetched before).
inline void PrefetchAhead(const TextureLevelView& l, const Triangle& tri, const Plane& pv, const Plane& pq, float vb,
                          float qb, int32_t lx, int32_t hx, bool firstSpan) {
  PrefetchRowsBelow(l, tri, pv, pq, vb, qb, lx, hx, firstSpan ? 1 : kPrefetchRows, kPrefetchRows);
}

}  // namespace

void PrefetchTriangleRow(const Batch& batch, const Triangle& tri, int32_t y) {
  const PixelState& ps = batch.states[tri.state];
  const StageSetup& st = ps.stages[0];
  if (!st.usesTexture || st.texture < 0) return;
  const TextureView& tex = batch.textures[static_cast<size_t>(st.texture)];
  if (tex.levelCount != 1) return;
  const TextureLevelView& l = tex.levels[0];
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  if (W < 2 || H < 2) return;
  const Plane* P = &batch.planes[tri.planes];
  const float fy = static_cast<float>(y) - tri.refY;
  int32_t lx = INT32_MAX, hx = INT32_MIN, ly = INT32_MAX, hy = INT32_MIN;
  for (const int32_t x : {tri.minX, tri.maxX}) {
    const float fx = static_cast<float>(x) - tri.refX;
    auto at = [&](const Plane& p) { return p.a + p.dx * fx + p.dy * fy; };
    float u = at(P[kPlaneTex]), v = at(P[kPlaneTex + 1]);
    if (tri.perspective) {
      const float q = at(P[kPlaneRhw]);
      if (!(q != 0.0f)) return;
      u /= q, v /= q;
    }
    const int32_t tu = TexelFixed(u, static_cast<float>(W)) >> 7, tv = TexelFixed(v, static_cast<float>(H)) >> 7;
    lx = std::min(lx, tu), hx = std::max(hx, tu), ly = std::min(ly, tv), hy = std::max(hy, tv);
  }
  // Rows cut across the texture (a rotated piece) reach too many rows to be worth it.
  ly = std::clamp(ly, 0, H - 2), hy = std::clamp(hy, 0, H - 2);
  lx = std::clamp(lx, 0, W - 1), hx = std::clamp(hx, 0, W - 1);
  if (hy - ly > 4 || hx - lx > 64) return;
  for (int32_t r = ly; r <= hy + 1; ++r) {
    const uint32_t* row = l.texels + static_cast<ptrdiff_t>(r) * l.pitch;
    for (int32_t x = lx; x <= hx + 15; x += 16) __builtin_prefetch(row + std::min(x, hx + 1));
  }
}

namespace {

// Whether the texel pairs of a chunk's first `lanes` coordinates (1/128
// texel units; lx..hx, ly..hy their bounds) lie in the level, once those that
// clamp addressing folds onto one texel are moved inside. A pair before the
// first column (row) reads texel 0 twice: the same as the pair from 0 with no
// weight on its second texel. A pair from the last column reads that column
// twice: the same as the pair from it with no weight on the texel after it,
// which is read where the level's memory goes on (a padded row, or rows
// above the last two). Pairs from the last row are left to the general sampler.
__attribute__((always_inline)) inline bool ClampedEdgePairs(const SamplerSetup& s, const TextureLevelView& l,
                                                             int lanes, int32_t* gx, int32_t* gy, int32_t* lx,
                                                             int32_t* hx, int32_t* ly, int32_t* hy) {
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  if ((*ly >> 7) < 0) {
    if (s.addressV != D3DTADDRESS_CLAMP || H < 2) return false;
    for (int i = 0; i < lanes; ++i) gy[i] = std::max(gy[i], 0);
    *ly = std::max(*ly, 0), *hy = std::max(*hy, 0);
  }
  if ((*hy >> 7) + 1 >= H) return false;
  const bool before = (*lx >> 7) < 0, after = (*hx >> 7) + 1 >= W;
  if (!before && !after) return true;
  if (s.addressU != D3DTADDRESS_CLAMP || W < 2) return false;
  if (after && !(l.pitch > W || (*hy >> 7) + 3 <= H)) return false;
  const int32_t last = after ? (W - 1) << 7 : INT32_MAX;
  for (int i = 0; i < lanes; ++i) gx[i] = std::clamp(gx[i], 0, last);
  *lx = std::clamp(*lx, 0, last), *hx = std::clamp(*hx, 0, last);
  return true;
}

// One chunk of the two-dimensional fused path: texture coordinates, level
// and depth exactly as the staged path computes them. False (nothing done)
// when the level is not bilinear or mixes two levels, or a texel leaves it.
// (Inlined into its span loops, where the triangle's values stay in registers.)
__attribute__((always_inline)) inline bool ShadeChunk2D(const PixelState& ps, const Triangle& tri, const Plane* P,
                                                        const TargetView& tv, const TextureView& tex,
                                                        const FusedSetup& fused, int32_t y, int32_t cx, int n,
                                                        bool needDepth, SimdLevel level, bool firstSpan,
                                                        int* stageLevel) {
  alignas(16) int32_t gx[kChunk], gy[kChunk];
  alignas(16) uint8_t mask[kChunk];
  const float fx0 = static_cast<float>(cx) - tri.refX, fy = static_cast<float>(y) - tri.refY;
  auto start = [&](const Plane& p) { return p.a + p.dx * fx0 + p.dy * fy; };
  const StageSetup& st = ps.stages[0];
  const Plane& pu = P[kPlaneTex];
  const Plane& pv = P[kPlaneTex + 1];
  const Plane& pq = P[kPlaneRhw];
  const float ub = start(pu), vb = start(pv), qb = tri.perspective ? start(pq) : 1.0f;
  // The level, kept for the triangle in *stageLevel (as PrepareStageFused
  // keeps it) when every chunk picks the same.
  int picked = *stageLevel;
  if (picked == -2) return false;
  if (picked < 0) {
    const float W0 = static_cast<float>(tex.levels[0].width), H0 = static_cast<float>(tex.levels[0].height);
    // With one level to choose from and the same filter both ways, the level
    // of detail picks nothing: it is not computed.
    const bool oneChoice = (tex.levelCount <= 1 || st.sampler.mipFilter == D3DTEXF_NONE) &&
                           (st.sampler.magFilter >= D3DTEXF_LINEAR) == (st.sampler.minFilter >= D3DTEXF_LINEAR);
    float chunkLod = 0;
    if (oneChoice) {
    } else if (!tri.perspective) {
      chunkLod = LodOf(pu.dx * W0, pv.dx * H0, pu.dy * W0, pv.dy * H0);
    } else {
      // At the chunk's first pixel, as the staged path takes it.
      const float wi = 1.0f / qb, u = ub * wi, v = vb * wi;
      chunkLod = LodOf((pu.dx - u * pq.dx) * wi * W0, (pv.dx - v * pq.dx) * wi * H0, (pu.dy - u * pq.dy) * wi * W0,
                       (pv.dy - v * pq.dy) * wi * H0);
    }
    const LevelPick pick = PickLevel(tex, st.sampler, chunkLod);
    const bool one = pick.linear && !(pick.level1 != pick.level0 && pick.frac);
    if (oneChoice || !tri.perspective) *stageLevel = one ? pick.level0 : -2;
    if (!one) return false;
    picked = pick.level0;
  }
  const TextureLevelView& l = tex.levels[picked];
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  int32_t lx, hx, ly, hy;
#if PLV_D3D_SSE2
  if (level >= SimdLevel::Avx2)  // called straight: most chunks are short
    TexelCoords2DAvx2(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, static_cast<float>(W),
                      static_cast<float>(H), gx, gy, &lx, &hx, &ly, &hy);
  else
#endif
    TexelCoords2D(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, static_cast<float>(W), static_cast<float>(H),
                  gx, gy, &lx, &hx, &ly, &hy);
  // With AVX2 the texels, tests and store run in one kernel over groups of
  // eight (the coordinates run that far); depth rows narrower than the
  // chunk go through the tests one after the other.
  const bool oneKernel = level >= SimdLevel::Avx2 && ps.alphaRef <= 0x7FFFFFFFu &&
                         (!needDepth || cx + n <= static_cast<int32_t>(tv.depthWidth));
  const int lanes = std::min(kChunk, oneKernel ? (n + 7) & ~7 : (n + 3) & ~3);
  if (!ClampedEdgePairs(st.sampler, l, lanes, gx, gy, &lx, &hx, &ly, &hy)) return false;
  PrefetchAhead(l, tri, pv, pq, vb, qb, lx, hx, firstSpan);
  uint32_t* dst = reinterpret_cast<uint32_t*>(tv.bits + static_cast<ptrdiff_t>(y) * tv.pitch) + cx;
  const uint32_t storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  const FusedTexture texture{l.texels, static_cast<ptrdiff_t>(l.pitch), fused.multiplier, tex.alphaOr};
  if (oneKernel) {
    FusedTests tests;
    tests.alphaTest = ps.alphaTest, tests.alphaFunc = ps.alphaFunc, tests.alphaRef = ps.alphaRef;
    if (needDepth) {
      tests.depth = tv.depth + static_cast<ptrdiff_t>(y) * tv.depthPitch + cx;
      tests.zTest = ps.zTest, tests.zWrite = ps.zWrite, tests.zFunc = ps.zFunc;
      tests.zBase = start(P[kPlaneZ]), tests.zStep = P[kPlaneZ].dx;
    }
    tests.blend = fused.blend, tests.storeOr = storeOr;
    tests.spare = static_cast<int>(tv.width) - cx - n;
    FusedTestedPixels(texture, gx, gy, n, tests, dst, level);
    return true;
  }
  // The coordinates run to a multiple of 4 (the last group's spare lanes at
  // pixel 0): the texels are taken that far, four at a time.
  alignas(16) uint32_t current[kChunk];
  const int groups = std::min(kChunk, (n + 3) & ~3);
  FusedTexels2D(texture, gx, gy, level >= SimdLevel::Sse2 ? groups : n, current, level);
  // Then the tests and the blend of the staged path.
  bool anyMasked = false;
  if (ps.alphaTest || needDepth) std::memset(mask, 1, static_cast<size_t>(n));
  if (ps.alphaTest) anyMasked |= AlphaPixels(ps, current, n, mask);
  if (needDepth) anyMasked |= DepthPixels(ps, tv, P[kPlaneZ], start(P[kPlaneZ]), y, cx, n, mask);
  if (fused.blend && level >= SimdLevel::Avx2)
    FusedBlend(current, anyMasked ? mask : nullptr, n, dst, storeOr, level);
  else
    BlendRow(ps, current, anyMasked ? mask : nullptr, dst, n, storeOr);
  return true;
}

// Texel coordinates of a chunk kept for the next stage that reads the same
// coordinates at the same level size.
struct ChunkCoords {
  bool valid = false;
  float ub = 0, du = 0, vb = 0, dv = 0;
  int32_t width = 0, height = 0;
  int32_t lx = 0, hx = 0, ly = 0, hy = 0;
  alignas(16) int32_t gx[kChunk], gy[kChunk];
};

// A texture stage of the staged path sampled through the fused texel
// kernel: coordinates, level of detail and level as SampleStage takes them.
// False (nothing done) when the level is not bilinear, two levels mix, the
// level of detail is taken per pixel, or a texel of a pixel leaves the level.

// The part of SampleStageFused before the texels: the level (null when the
// stage is not sampled that way), the coordinates in *coords, their bounds
// and the rows fetched ahead.
const TextureLevelView* PrepareStageFused(const TextureView& tex, const SamplerSetup& s, const Triangle& tri,
                                          const Plane& pu, const Plane& pv, const Plane& pq, float ub, float vb,
                                          float qb, int n, ChunkCoords* coords, bool firstSpan, int* stageLevel) {
  int picked = *stageLevel;
  if (picked == -2) return nullptr;
  if (picked < 0) {
    const float W0 = static_cast<float>(tex.levels[0].width), H0 = static_cast<float>(tex.levels[0].height);
    const bool oneChoice = (tex.levelCount <= 1 || s.mipFilter == D3DTEXF_NONE) &&
                           (s.magFilter >= D3DTEXF_LINEAR) == (s.minFilter >= D3DTEXF_LINEAR);
    // The choice holds for the triangle unless it is taken per chunk.
    const bool perTriangle = oneChoice || !tri.perspective;
    float chunkLod = 0;
    if (oneChoice) {
    } else if (!tri.perspective) {
      chunkLod = LodOf(pu.dx * W0, pv.dx * H0, pu.dy * W0, pv.dy * H0);
    } else if (tex.levelCount > 1 && s.mipFilter != D3DTEXF_NONE) {
      *stageLevel = -2;
      return nullptr;
    } else {
      // The chunk's first pixel as the ramps give it.
      const float wi = 1.0f / (qb + pq.dx * 0.0f), u = (ub + pu.dx * 0.0f) * wi, v = (vb + pv.dx * 0.0f) * wi;
      chunkLod = LodOf((pu.dx - u * pq.dx) * wi * W0, (pv.dx - v * pq.dx) * wi * H0, (pu.dy - u * pq.dy) * wi * W0,
                       (pv.dy - v * pq.dy) * wi * H0);
    }
    const LevelPick pick = PickLevel(tex, s, chunkLod);
    const bool fused = pick.linear && !(pick.level1 != pick.level0 && pick.frac);
    if (perTriangle) *stageLevel = fused ? pick.level0 : -2;
    if (!fused) return nullptr;
    picked = pick.level0;
  }
  const TextureLevelView& l = tex.levels[picked];
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  ChunkCoords& c = *coords;
  // The rhw plane is the same for every stage of the triangle.
  const bool same = c.valid && c.ub == ub && c.du == pu.dx && c.vb == vb && c.dv == pv.dx && c.width == W &&
                    c.height == H;
  if (!same) {
    TexelCoords2D(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, static_cast<float>(W), static_cast<float>(H),
                  c.gx, c.gy, &c.lx, &c.hx, &c.ly, &c.hy);
    c.valid = true;
    c.ub = ub, c.du = pu.dx, c.vb = vb, c.dv = pv.dx, c.width = W, c.height = H;
  }
  if ((c.lx >> 7) < 0 || (c.hx >> 7) + 1 >= W || (c.ly >> 7) < 0 || (c.hy >> 7) + 1 >= H) return nullptr;
  PrefetchAhead(l, tri, pv, pq, vb, qb, c.lx, c.hx, firstSpan);
  return &l;
}

bool SampleStageFused(const TextureView& tex, const SamplerSetup& s, const Triangle& tri, const Plane& pu,
                      const Plane& pv, const Plane& pq, float ub, float vb, float qb, int n, uint32_t* out,
                      SimdLevel level, ChunkCoords* coords, bool firstSpan, int* stageLevel) {
  const TextureLevelView* level0 = PrepareStageFused(tex, s, tri, pu, pv, pq, ub, vb, qb, n, coords, firstSpan, stageLevel);
  if (!level0) return false;
  const TextureLevelView& l = *level0;
  const ChunkCoords& c = *coords;
  const int groups = std::min(kChunk, (n + 3) & ~3);
  FusedTexels2D(FusedTexture{l.texels, static_cast<ptrdiff_t>(l.pitch), 0xFFFFFFFFu, tex.alphaOr}, c.gx, c.gy,
                level >= SimdLevel::Sse2 ? groups : n, out, level);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

static void ShadeSpanStaged(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1,
                            FusedMemo& memo, bool firstSpan);

// The level of a stage the fused texel kernel reads for every pixel when
// the choice takes no level of detail (one level, or no mip filter, and the
// same filter both ways), as PrepareStageFused picks it: the level, -2 when
// it is not read that way; -1 when the choice is taken per chunk.
static int OneChoiceLevel(const TextureView& tex, const SamplerSetup& s) {
  if ((tex.levelCount > 1 && s.mipFilter != D3DTEXF_NONE) ||
      (s.magFilter >= D3DTEXF_LINEAR) != (s.minFilter >= D3DTEXF_LINEAR))
    return -1;
  const LevelPick pick = PickLevel(tex, s, 0);
  return pick.linear && !(pick.level1 != pick.level0 && pick.frac) ? pick.level0 : -2;
}

// A picture under a mask (MaskStages) with no alpha or depth test, stored or
// blended over a 32-bit target: per chunk the two textures through the fused
// texel kernel, the two stages and the blend, with none of the staged path's
// per-span choices; a chunk whose texels leave a level goes to the staged
// path. The calls and so the bytes are those of the staged path. False when
// the triangle's spans are not of that kind.
static bool ShadeMaskSpan(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1,
                            FusedMemo& memo, bool firstSpan) {
  const SimdLevel level = ActiveSimdLevel();
  if (level < SimdLevel::Avx2 || (memo.maskSpanDone && !memo.maskSpan)) return false;
  const PixelState& ps = batch.states[tri.state];
  const TargetView& tv = batch.target;
  const bool overBlend = ps.blend && ps.srcBlend == D3DBLEND_SRCALPHA && ps.dstBlend == D3DBLEND_INVSRCALPHA &&
                         !ps.separateAlpha && ps.blendOp == D3DBLENDOP_ADD && ps.writeMask == 0xFFFFFFFFu;
  if (!memo.maskSpanDone) {
    if (!memo.maskDone) {
      memo.mask = MaskStages(ps);
      memo.maskDone = true;
    }
    memo.maskSpan = memo.mask != 0 && !ps.alphaTest && !((ps.zTest || ps.zWrite) && tv.depth) && !ps.specularAdd &&
                    IsDirect32(tv.format);
    memo.maskSpanDone = true;
  }
  if (!memo.maskSpan) return false;
  const Plane* P = &batch.planes[tri.planes];
  const float fy = static_cast<float>(y) - tri.refY;
  uint32_t* row = reinterpret_cast<uint32_t*>(tv.bits + static_cast<ptrdiff_t>(y) * tv.pitch);
  const uint32_t storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  const StageSetup& s0 = ps.stages[0];
  const StageSetup& s1 = ps.stages[1];
  const TextureView& tex0 = batch.textures[static_cast<size_t>(s0.texture)];
  const TextureView& tex1 = batch.textures[static_cast<size_t>(s1.texture)];
  alignas(32) uint32_t picture[kChunk], texel[kChunk], current[kChunk];
  ChunkCoords coords;
  // Levels that need no level of detail are known from the first span.
  if (!memo.maskPairDone) {
    if (memo.stageLevel[0] == -1) memo.stageLevel[0] = OneChoiceLevel(tex0, s0.sampler);
    if (memo.stageLevel[1] == -1) memo.stageLevel[1] = OneChoiceLevel(tex1, s1.sampler);
  }
  // Once both levels are known for the triangle: with the same planes and
  // level sizes, the coordinates are taken once per chunk and the rows ahead
  // fetched for both, with none of the per-chunk choices.
  if (!memo.maskPairDone && memo.stageLevel[0] >= 0 && memo.stageLevel[1] >= 0) {
    memo.maskPairDone = true;
    const TextureLevelView& l0 = tex0.levels[memo.stageLevel[0]];
    const TextureLevelView& l1 = tex1.levels[memo.stageLevel[1]];
    auto same = [](const Plane& a, const Plane& b) { return a.a == b.a && a.dx == b.dx && a.dy == b.dy; };
    if (overBlend && l0.width == l1.width && l0.height == l1.height && same(P[kPlaneTex], P[kPlaneTex + 2]) &&
        same(P[kPlaneTex + 1], P[kPlaneTex + 3]))
      memo.maskPair = &l0;
  }
  if (memo.maskPair) {
    const TextureLevelView& l0 = *memo.maskPair;
    const TextureLevelView& l1 = tex1.levels[memo.stageLevel[1]];
    const int32_t W = static_cast<int32_t>(l0.width), H = static_cast<int32_t>(l0.height);
    const FusedTexture t0{l0.texels, static_cast<ptrdiff_t>(l0.pitch), 0xFFFFFFFFu, tex0.alphaOr};
    const FusedTexture t1{l1.texels, static_cast<ptrdiff_t>(l1.pitch), 0xFFFFFFFFu, tex1.alphaOr};
    const Plane &pu = P[kPlaneTex], &pv = P[kPlaneTex + 1], &pq = P[kPlaneRhw];
    for (int32_t cx = x0; cx < x1; cx += kChunk) {
      const int n = std::min<int32_t>(kChunk, x1 - cx);
      const float fx0 = static_cast<float>(cx) - tri.refX;
      const float ub = pu.a + pu.dx * fx0 + pu.dy * fy, vb = pv.a + pv.dx * fx0 + pv.dy * fy;
      const float qb = tri.perspective ? pq.a + pq.dx * fx0 + pq.dy * fy : 1.0f;
#if PLV_D3D_SSE2  // called straight (the span's level is AVX2): most spans are short
      TexelCoords2DAvx2(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, static_cast<float>(W),
                        static_cast<float>(H), coords.gx, coords.gy, &coords.lx, &coords.hx, &coords.ly, &coords.hy);
#else
      TexelCoords2D(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, static_cast<float>(W),
                    static_cast<float>(H), coords.gx, coords.gy, &coords.lx, &coords.hx, &coords.ly, &coords.hy);
#endif
      if ((coords.lx >> 7) < 0 || (coords.hx >> 7) + 1 >= W || (coords.ly >> 7) < 0 || (coords.hy >> 7) + 1 >= H) {
        ShadeSpanStaged(batch, tri, y, cx, cx + n, memo, firstSpan);
        continue;
      }
      PrefetchRowsBelow(l0, tri, pv, pq, vb, qb, coords.lx, coords.hx, firstSpan ? 1 : kPrefetchRows, kPrefetchRows,
                        &l1);
      FusedMaskPixels(t0, t1, coords.gx, coords.gy, n, ps.tfactor >> 24, memo.mask == 1, row + cx, storeOr, level);
    }
    return true;
  }
  for (int32_t cx = x0; cx < x1; cx += kChunk) {
    const int n = std::min<int32_t>(kChunk, x1 - cx);
    const float fx0 = static_cast<float>(cx) - tri.refX;
    auto start = [&](const Plane& p) { return p.a + p.dx * fx0 + p.dy * fy; };
    const float qb = tri.perspective ? start(P[kPlaneRhw]) : 1.0f;
    coords.valid = false;
    // Both stages at the same coordinates and level size, blended over: the
    // texels, stages and blend in one kernel.
    const int level1 = memo.stageLevel[1];
    if (overBlend && level1 >= 0) {
      const float ub = start(P[kPlaneTex]), vb = start(P[kPlaneTex + 1]);
      const TextureLevelView* l0 = PrepareStageFused(tex0, s0.sampler, tri, P[kPlaneTex], P[kPlaneTex + 1],
                                                     P[kPlaneRhw], ub, vb, qb, n, &coords, firstSpan, &memo.stageLevel[0]);
      const TextureLevelView& l1 = tex1.levels[level1];
      if (l0 && l1.width == l0->width && l1.height == l0->height && P[kPlaneTex + 2].dx == P[kPlaneTex].dx &&
          P[kPlaneTex + 3].dx == P[kPlaneTex + 1].dx && start(P[kPlaneTex + 2]) == ub &&
          start(P[kPlaneTex + 3]) == vb) {
        // The second stage takes the first's coordinates as SampleStageFused would.
        if (!PrepareStageFused(tex1, s1.sampler, tri, P[kPlaneTex + 2], P[kPlaneTex + 3], P[kPlaneRhw], ub, vb, qb, n,
                               &coords, firstSpan, &memo.stageLevel[1])) {
          ShadeSpanStaged(batch, tri, y, cx, cx + n, memo, firstSpan);
          continue;
        }
        FusedMaskPixels(FusedTexture{l0->texels, static_cast<ptrdiff_t>(l0->pitch), 0xFFFFFFFFu, tex0.alphaOr},
                        FusedTexture{l1.texels, static_cast<ptrdiff_t>(l1.pitch), 0xFFFFFFFFu, tex1.alphaOr},
                        coords.gx, coords.gy, n, ps.tfactor >> 24, memo.mask == 1, row + cx, storeOr, level);
        continue;
      }
      coords.valid = false;
    }
    const bool sampled =
        SampleStageFused(tex0, s0.sampler, tri, P[kPlaneTex], P[kPlaneTex + 1], P[kPlaneRhw], start(P[kPlaneTex]),
                         start(P[kPlaneTex + 1]), qb, n, picture, level, &coords, firstSpan, &memo.stageLevel[0]) &&
        SampleStageFused(tex1, s1.sampler, tri, P[kPlaneTex + 2], P[kPlaneTex + 3], P[kPlaneRhw],
                         start(P[kPlaneTex + 2]), start(P[kPlaneTex + 3]), qb, n, texel, level, &coords, firstSpan,
                         &memo.stageLevel[1]);
    if (!sampled) {
      ShadeSpanStaged(batch, tri, y, cx, cx + n, memo, firstSpan);
      continue;
    }
    FusedMaskStages(picture, texel, ps.tfactor >> 24, memo.mask == 1, n, current, level);
    if (overBlend)
      FusedBlend(current, nullptr, n, row + cx, storeOr, level);
    else
      BlendRow(ps, current, nullptr, row + cx, n, storeOr);
  }
  return true;
}

// The spans ShadeSpanStaged gives the fused row path (the texture's v the
// same along a row: upright quads), with the set-up taken once per triangle:
// chunk by chunk the pixels whose texel pairs stay inside the row through
// the tested kernel of the two-dimensional path, those at the ends fetched
// through the address mode one by one; the alpha test and the store or
// blend of the row path. Spans whose two texel rows are not neighbours go
// to the staged path. False when the triangle's spans are not of that kind.
static bool ShadeRowSpan(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1,
                         FusedMemo& memo, bool firstSpan) {
  const SimdLevel level = ActiveSimdLevel();
  if (level < SimdLevel::Avx2 || (memo.rowSpanDone && !memo.rowSpan)) return false;
  const PixelState& ps = batch.states[tri.state];
  const Plane* P = &batch.planes[tri.planes];
  const TargetView& tv = batch.target;
  const StageSetup& st = ps.stages[0];
  const Plane& pu = P[kPlaneTex];
  const Plane& pv = P[kPlaneTex + 1];
  if (!memo.rowSpanDone) {
    memo.rowSpanDone = true;
    if (pv.dx != 0.0f || ps.alphaRef > 0x7FFFFFFFu) return false;
    if (!memo.rowDone) {
      memo.row = PrepareFused(ps, tri, tv, ConstDiffuseOf(tri, P));
      memo.rowDone = true;
    }
    if (!memo.row.ok) return false;
    const TextureView& tex = batch.textures[static_cast<size_t>(st.texture)];
    memo.rowSpan = RowLevel(tex, st.sampler, pu, pv, &memo) >= 0;
  }
  if (!memo.rowSpan) return false;
  const TextureView& tex = batch.textures[static_cast<size_t>(st.texture)];
  const TextureLevelView& l = tex.levels[memo.rowLevel];
  const int32_t W = static_cast<int32_t>(l.width), H = static_cast<int32_t>(l.height);
  const float fy = static_cast<float>(y) - tri.refY;
  const float v = pv.a + pv.dx * (static_cast<float>(x0) - tri.refX) + pv.dy * fy;
  const int32_t ty = TexelFixed(v, static_cast<float>(H));
  const int32_t y0 = Address(ty >> 7, H, st.sampler.addressV), y1 = Address((ty >> 7) + 1, H, st.sampler.addressV);
  if (y0 != (ty >> 7) || y1 != y0 + 1) {
    ShadeSpanStaged(batch, tri, y, x0, x1, memo, firstSpan);
    return true;
  }
  const FusedSetup& fused = memo.row;
  const FusedTexture texture{l.texels, static_cast<ptrdiff_t>(l.pitch), fused.multiplier, tex.alphaOr};
  const uint32_t* row0 = l.texels + static_cast<ptrdiff_t>(y0) * l.pitch;
  const uint32_t* row1 = row0 + l.pitch;
  const uint32_t storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  FusedTests tests;
  tests.alphaTest = ps.alphaTest, tests.alphaFunc = ps.alphaFunc, tests.alphaRef = ps.alphaRef;
  tests.blend = fused.blend, tests.storeOr = storeOr;
  uint32_t* row = reinterpret_cast<uint32_t*>(tv.bits + static_cast<ptrdiff_t>(y) * tv.pitch);
  // The tested kernel reads the coordinates to a multiple of 8 past the
  // first pixel it takes.
  alignas(32) int32_t tx[kChunk + 8], tys[kChunk + 8];
  for (int32_t cx = x0; cx < x1; cx += kChunk) {
    const int n = std::min<int32_t>(kChunk, x1 - cx);
    const float base = pu.a + pu.dx * (static_cast<float>(cx) - tri.refX) + pu.dy * fy;
    FusedCoords(base, pu.dx, n, static_cast<float>(W), tx, level);
    uint32_t* d = row + cx;
    // Pixels whose texel pair leaves the row fetch through the address mode.
    int a, b;
    InsidePairs(tx, n, W, &a, &b);
    auto edgePixel = [&](int i) {
      const int32_t xl = Address(tx[i] >> 7, W, st.sampler.addressU), xr = Address((tx[i] >> 7) + 1, W, st.sampler.addressU);
      const uint32_t top[2] = {row0[xl], row0[xr]}, bottom[2] = {row1[xl], row1[xr]};
      const FusedRow edge{top, bottom, static_cast<uint32_t>(ty & 127), fused.multiplier, tex.alphaOr, 0, false};
      const int32_t t = tx[i] & 127;
      uint32_t c;
      FusedPixels(edge, &t, 1, &c, SimdLevel::Scalar);
      if (ps.alphaTest && !Passes(ps.alphaFunc, c >> 24, ps.alphaRef)) return;
      if (fused.blend)
        FusedBlend(&c, nullptr, 1, d + i, storeOr, SimdLevel::Scalar);
      else
        d[i] = c | storeOr;
    };
    for (int i = 0; i < a; ++i) edgePixel(i);
    for (int i = b; i < n; ++i) edgePixel(i);
    if (a == b) continue;
    const int lanes = (b - a + 7) & ~7;
    for (int i = b; i < a + lanes; ++i) tx[i] = tx[b - 1];
    for (int i = 0; i < lanes; ++i) tys[i] = ty;
    FusedTestedPixels(texture, tx + a, tys, b - a, tests, d + a, level);
  }
  return true;
}

// Whether the triangle's spans take the two-dimensional fused path without
// ShadeSpanStaged's per-span set-up (decided on its first span). False when
// they are not of that kind (or go to the row path).
static bool Span2DTaken(const Batch& batch, const Triangle& tri, FusedMemo& memo) {
  const SimdLevel level = ActiveSimdLevel();
  if (level < SimdLevel::Avx2 || (memo.span2DDone && !memo.span2D)) return false;
  const PixelState& ps = batch.states[tri.state];
  const Plane* P = &batch.planes[tri.planes];
  const TargetView& tv = batch.target;
  if (!memo.span2DDone) {
    memo.span2DDone = true;
    memo.span2D = false;
    if (P[kPlaneTex + 1].dx == 0.0f) return false;  // the row path's triangles: the staged set-up decides
    const uint32_t constDiffuse = ConstDiffuseOf(tri, P);
    if (!memo.anyDone) {
      memo.any = PrepareFused(ps, tri, tv, constDiffuse, true);
      memo.anyDone = true;
    }
    if (!memo.any.ok) return false;
    const TextureView& tex = batch.textures[static_cast<size_t>(ps.stages[0].texture)];
    if (tri.perspective && tex.levelCount > 1 && ps.stages[0].sampler.mipFilter != D3DTEXF_NONE) return false;
    memo.span2D = true;
  }
  return memo.span2D;
}

// ShadeChunk2D's values for a triangle whose chunks all read one level
// through the one kernel, set up once for its spans.
struct KnownLevel2D {
  const TextureLevelView* level = nullptr;
  float width = 0, height = 0;
  FusedTexture texture{};
  FusedTests tests;  // without the chunk's depth row, depth start and spare pixels
  FusedTestedKernel kernel = nullptr;
};

KnownLevel2D KnownLevel(const PixelState& ps, const TextureView& tex, const FusedSetup& fused, const TargetView& tv,
                        int picked) {
  KnownLevel2D k;
  k.level = &tex.levels[picked];
  k.width = static_cast<float>(k.level->width), k.height = static_cast<float>(k.level->height);
  k.texture = FusedTexture{k.level->texels, static_cast<ptrdiff_t>(k.level->pitch), fused.multiplier, tex.alphaOr};
  k.tests.alphaTest = ps.alphaTest, k.tests.alphaFunc = ps.alphaFunc, k.tests.alphaRef = ps.alphaRef;
  k.tests.zTest = ps.zTest, k.tests.zWrite = ps.zWrite, k.tests.zFunc = ps.zFunc;
  k.tests.blend = fused.blend, k.tests.storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  k.kernel = FusedTestedPixelsKernel(k.texture, k.tests, SimdLevel::Avx2);
  return k;
}

// ShadeChunk2D's one-kernel path with the level known: the same values in
// the same order. False (nothing done) when a texel leaves the level.
inline bool KnownChunk2D(const KnownLevel2D& k, const SamplerSetup& sampler, const Triangle& tri, const Plane* P,
                         const TargetView& tv, int32_t y, int32_t cx, int n, bool needDepth, bool firstSpan) {
  alignas(16) int32_t gx[kChunk], gy[kChunk];
  const float fx0 = static_cast<float>(cx) - tri.refX, fy = static_cast<float>(y) - tri.refY;
  auto start = [&](const Plane& p) { return p.a + p.dx * fx0 + p.dy * fy; };
  const Plane& pu = P[kPlaneTex];
  const Plane& pv = P[kPlaneTex + 1];
  const Plane& pq = P[kPlaneRhw];
  const float ub = start(pu), vb = start(pv), qb = tri.perspective ? start(pq) : 1.0f;
  int32_t lx, hx, ly, hy;
  TexelCoords2DAvx2(ub, pu.dx, vb, pv.dx, qb, pq.dx, tri.perspective, n, k.width, k.height, gx, gy, &lx, &hx, &ly,
                    &hy);
  const int lanes = std::min(kChunk, (n + 7) & ~7);
  if (!ClampedEdgePairs(sampler, *k.level, lanes, gx, gy, &lx, &hx, &ly, &hy)) return false;
  PrefetchAhead(*k.level, tri, pv, pq, vb, qb, lx, hx, firstSpan);
  uint32_t* dst = reinterpret_cast<uint32_t*>(tv.bits + static_cast<ptrdiff_t>(y) * tv.pitch) + cx;
  FusedTests tests = k.tests;
  if (needDepth) {
    tests.depth = tv.depth + static_cast<ptrdiff_t>(y) * tv.depthPitch + cx;
    tests.zBase = start(P[kPlaneZ]), tests.zStep = P[kPlaneZ].dx;
  } else {
    tests.zTest = tests.zWrite = false, tests.zFunc = 0;
  }
  tests.spare = static_cast<int>(tv.width) - cx - n;
  k.kernel(k.texture, gx, gy, n, tests, dst);
  return true;
}

// Spans of a triangle Span2DTaken gave to this path: chunk by chunk through
// ShadeChunk2D (through KnownChunk2D once the triangle's level is known), a
// chunk it leaves to the staged path.
static void ShadeSpans2D(const Batch& batch, const Triangle& tri, const SpanRow* spans, int count, FusedMemo& memo,
                         bool firstSpan) {
  const SimdLevel level = ActiveSimdLevel();
  const PixelState& ps = batch.states[tri.state];
  const Plane* P = &batch.planes[tri.planes];
  const TargetView& tv = batch.target;
  const TextureView& tex = batch.textures[static_cast<size_t>(ps.stages[0].texture)];
  const bool depthUsed = (ps.zTest || ps.zWrite) && tv.depth;
  const bool oneKernel = level >= SimdLevel::Avx2 && ps.alphaRef <= 0x7FFFFFFFu;
  KnownLevel2D known;
  for (int k = 0; k < count; ++k, firstSpan = false) {
    const int32_t y = spans[k].y, x1 = spans[k].x1;
    const bool needDepth = depthUsed && y < static_cast<int32_t>(tv.depthHeight);
    for (int32_t cx = spans[k].x0; cx < x1; cx += kChunk) {
      const int n = std::min<int32_t>(kChunk, x1 - cx);
      const int picked = memo.stageLevel[0];
      if (oneKernel && picked >= 0 && (!needDepth || cx + n <= static_cast<int32_t>(tv.depthWidth))) {
        if (!known.level) known = KnownLevel(ps, tex, memo.any, tv, picked);
        if (KnownChunk2D(known, ps.stages[0].sampler, tri, P, tv, y, cx, n, needDepth, firstSpan)) continue;
        ShadeSpanStaged(batch, tri, y, cx, cx + n, memo, firstSpan);
        continue;
      }
      if (!ShadeChunk2D(ps, tri, P, tv, tex, memo.any, y, cx, n, needDepth, level, firstSpan, &memo.stageLevel[0]))
        ShadeSpanStaged(batch, tri, y, cx, cx + n, memo, firstSpan);
    }
  }
}

void ShadeSpan(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1) {
  const SpanRow span{y, x0, x1};
  ShadeSpans(batch, tri, &span, 1);
}

void ShadeSpans(const Batch& batch, const Triangle& tri, const SpanRow* spans, int count) {
  // The paths a triangle's spans take are found on its first span a thread draws.
  bool firstSpan;
  FusedMemo& memo = MemoOf(batch, tri, &firstSpan);
  if (Span2DTaken(batch, tri, memo)) {
    ShadeSpans2D(batch, tri, spans, count, memo, firstSpan);
    return;
  }
  for (int k = 0; k < count; ++k, firstSpan = false) {
    const int32_t y = spans[k].y, x0 = spans[k].x0, x1 = spans[k].x1;
    if (!ShadeMaskSpan(batch, tri, y, x0, x1, memo, firstSpan) && !ShadeRowSpan(batch, tri, y, x0, x1, memo, firstSpan))
      ShadeSpanStaged(batch, tri, y, x0, x1, memo, firstSpan);
  }
}

static void ShadeSpanStaged(const Batch& batch, const Triangle& tri, int32_t y, int32_t x0, int32_t x1,
                            FusedMemo& memo, bool firstSpan) {
  const PixelState& ps = batch.states[tri.state];
  const Plane* P = &batch.planes[tri.planes];
  const TargetView& tv = batch.target;
  const float fy = static_cast<float>(y) - tri.refY;
  const bool needDepth = (ps.zTest || ps.zWrite) && tv.depth && y < static_cast<int32_t>(tv.depthHeight);
  uint8_t* row = tv.bits + static_cast<ptrdiff_t>(y) * tv.pitch;
  const uint32_t bpp = BytesPerPixel(tv.format);

  alignas(16) float w[kChunk], tu[kChunk], tvv[kChunk], lodv[kChunk];
  alignas(16) uint32_t diffuse[kChunk], specular[kChunk], texel[kChunk], current[kChunk], temp[kChunk],
      tfactor[kChunk], dest[kChunk], picture[kChunk];
  alignas(16) uint8_t mask[kChunk];
  alignas(32) int32_t tx[kChunk];
  const uint32_t constDiffuse = ConstDiffuseOf(tri, P);

  // The fused path: one set-up for the span, then chunk by chunk while the
  // texels stay inside the texture.
  FusedRow fr{};
  bool fusedSpan = false;
  float fusedWidth = 0;
  const SimdLevel level = ActiveSimdLevel();
  // The set-ups depend on the triangle only: its next spans on this thread
  // take them from the memo.
  if (level >= SimdLevel::Sse2 && P[kPlaneTex + 1].dx == 0.0f) {
    if (!memo.rowDone) {
      memo.row = PrepareFused(ps, tri, tv, constDiffuse);
      memo.rowDone = true;
    }
    const FusedSetup fused = memo.row;
    if (fused.ok) {
      const StageSetup& st = ps.stages[0];
      const TextureView& tex = batch.textures[static_cast<size_t>(st.texture)];
      const Plane& pu = P[kPlaneTex];
      const Plane& pv = P[kPlaneTex + 1];
      if (RowLevel(tex, st.sampler, pu, pv, &memo) >= 0) {
        const TextureLevelView& l = tex.levels[memo.rowLevel];
        const int32_t H = static_cast<int32_t>(l.height);
        const float v = pv.a + pv.dx * (static_cast<float>(x0) - tri.refX) + pv.dy * fy;
        const int32_t ty = TexelFixed(v, static_cast<float>(H));
        const int32_t y0 = Address(ty >> 7, H, st.sampler.addressV), y1 = Address((ty >> 7) + 1, H, st.sampler.addressV);
        fr.row0 = l.texels + static_cast<ptrdiff_t>(y0) * l.pitch;
        fr.row1 = l.texels + static_cast<ptrdiff_t>(y1) * l.pitch;
        fr.fy = static_cast<uint32_t>(ty & 127);
        fr.multiplier = fused.multiplier;
        fr.texelOr = tex.alphaOr;
        fr.storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
        fr.blend = fused.blend;
        fusedWidth = static_cast<float>(l.width);
        fusedSpan = true;
      }
    }
  }
  // The two-dimensional fused path: any texel coordinates, perspective and
  // depth, one texture level chosen per chunk as the staged path chooses it.
  FusedSetup anyFused;
  const TextureView* anyTex = nullptr;
  if (!fusedSpan && level >= SimdLevel::Sse2) {
    if (!memo.anyDone) {
      memo.any = PrepareFused(ps, tri, tv, constDiffuse, true);
      memo.anyDone = true;
    }
    anyFused = memo.any;
    if (anyFused.ok) {
      anyTex = &batch.textures[static_cast<size_t>(ps.stages[0].texture)];
      if (tri.perspective && anyTex->levelCount > 1 && ps.stages[0].sampler.mipFilter != D3DTEXF_NONE)
        anyFused.ok = false;  // a level per pixel
    }
  }
  bool staged = false;  // the constant inputs of the staged path are filled
  // A picture under a mask: both textures sampled, then the two stages in one kernel.
  if (!memo.maskDone) {
    memo.mask = level >= SimdLevel::Avx2 ? MaskStages(ps) : 0;
    memo.maskDone = true;
  }
  const int maskStages = memo.mask;
  // Source alpha over the target, every channel written: the fused blend.
  const bool overBlend = ps.blend && ps.srcBlend == D3DBLEND_SRCALPHA && ps.dstBlend == D3DBLEND_INVSRCALPHA &&
                         !ps.separateAlpha && ps.blendOp == D3DBLENDOP_ADD && ps.writeMask == 0xFFFFFFFFu;
  ChunkCoords coords;

  for (int32_t cx = x0; cx < x1; cx += kChunk) {
    const int n = std::min<int32_t>(kChunk, x1 - cx);
    const float fx0 = static_cast<float>(cx) - tri.refX;
    if (fusedSpan) {
      const Plane& pu = P[kPlaneTex];
      const float base = pu.a + pu.dx * fx0 + pu.dy * fy;
      const int32_t W = static_cast<int32_t>(fusedWidth);
      uint32_t* d = reinterpret_cast<uint32_t*>(row + static_cast<ptrdiff_t>(cx) * bpp);
      // With the alpha test the shaded colours go to `current` first, then
      // the test and the blend of ShadeChunk2D.
      FusedRow shade = fr;
      uint32_t* to = d;
      if (ps.alphaTest) shade.blend = false, shade.storeOr = 0, to = current;
      FusedCoords(base, pu.dx, n, fusedWidth, tx, level);
      const int32_t ta = tx[0], tb = tx[n - 1];  // the coordinates are monotonic
      if ((std::min(ta, tb) >> 7) >= 0 && (std::max(ta, tb) >> 7) + 1 < W) {
        FusedPixels(shade, tx, n, to, level);
      } else {
        // Pixels whose texel pair leaves the row fetch through the address mode.
        int a, b;
        InsidePairs(tx, n, W, &a, &b);
        const uint32_t addressU = ps.stages[0].sampler.addressU;
        auto edgePixel = [&](int i) {
          const int32_t xl = Address(tx[i] >> 7, W, addressU), xr = Address((tx[i] >> 7) + 1, W, addressU);
          const uint32_t top[2] = {shade.row0[xl], shade.row0[xr]}, bottom[2] = {shade.row1[xl], shade.row1[xr]};
          FusedRow edge = shade;
          edge.row0 = top;
          edge.row1 = bottom;
          const int32_t t = tx[i] & 127;
          FusedPixels(edge, &t, 1, to + i, SimdLevel::Scalar);
        };
        for (int i = 0; i < a; ++i) edgePixel(i);
        for (int i = b; i < n; ++i) edgePixel(i);
        FusedPixels(shade, tx + a, b - a, to + a, level);
      }
      if (ps.alphaTest) {
        std::memset(mask, 1, static_cast<size_t>(n));
        const bool anyMasked = AlphaPixels(ps, current, n, mask);
        if (fr.blend && level >= SimdLevel::Avx2)
          FusedBlend(current, anyMasked ? mask : nullptr, n, d, fr.storeOr, level);
        else
          BlendRow(ps, current, anyMasked ? mask : nullptr, d, n, fr.storeOr);
      }
      continue;
    }
    if (anyFused.ok &&
        ShadeChunk2D(ps, tri, P, tv, *anyTex, anyFused, y, cx, n, needDepth, level, firstSpan, &memo.stageLevel[0]))
      continue;
    // The stage operations run in whole groups of four lanes on the vector
    // path: every input array holds defined values up to nv; lanes past n
    // are never stored.
    const int nv = SimdOn() ? std::min(kChunk, (n + 3) & ~3) : n;
    auto pad = [&](uint32_t* a) { std::fill(a + n, a + nv, 0u); };
    if (!staged && !maskStages) {  // the mask kernel reads no constant inputs
      // Vector operations read every input array: fill the constant ones once.
      const int first = std::min<int32_t>(kChunk, (x1 - x0 + 3) & ~3);
      for (int i = 0; i < first; ++i) tfactor[i] = ps.tfactor;
      bool untextured = false;
      for (uint32_t k = 0; k < ps.stageCount; ++k) untextured |= !ps.stages[k].usesTexture;
      if (untextured)
        for (int i = 0; i < first; ++i) texel[i] = 0xFFFFFFFFu;
      if (tri.constDiffuse)
        for (int i = 0; i < first; ++i) diffuse[i] = constDiffuse;
      staged = true;
    }
    auto start = [&](const Plane& p) { return p.a + p.dx * fx0 + p.dy * fy; };
    // 1 / rhw of the chunk's pixels, taken when a ramp first needs it.
    bool wReady = !tri.perspective;
    auto ramp = [&](const Plane& p, float* out) {
      if (!wReady) {
        Ramp(start(P[kPlaneRhw]), P[kPlaneRhw].dx, n, w);
        Reciprocals(w, n);
        wReady = true;
      }
      Ramp(start(p), p.dx, n, out);
      if (tri.perspective) MulArrays(out, w, n);
    };

    // Diffuse and specular colours.
    if (!tri.constDiffuse && !maskStages) {
      alignas(16) float c[4][kChunk];
      for (int k = 0; k < 4; ++k) ramp(P[kPlaneDiffuse + k], c[k]);
      for (int i = 0; i < n; ++i) diffuse[i] = PackColor(c[0][i], c[1][i], c[2][i], c[3][i]);
      pad(diffuse);
    }
    if (ps.usesSpecular) {
      alignas(16) float c[3][kChunk];
      for (int k = 0; k < 3; ++k) ramp(P[kPlaneSpecular + k], c[k]);
      for (int i = 0; i < n; ++i) specular[i] = PackColor(c[0][i], c[1][i], c[2][i], 0);
      pad(specular);
    }

    // Texture stages. Stage 0's current colour is the diffuse colour.
    const uint32_t* cur = diffuse;
    coords.valid = false;
    if (ps.usesTemp) std::memset(temp, 0, static_cast<size_t>(nv) * 4);
    for (uint32_t s = 0; s < ps.stageCount; ++s) {
      const StageSetup& st = ps.stages[s];
      if (st.usesTexture) {
        uint32_t* sampled = maskStages && s == 0 ? picture : texel;
        if (st.texture < 0) {
          for (int i = 0; i < nv; ++i) sampled[i] = 0xFFFFFFFFu;
        } else {
          const TextureView& tex = batch.textures[static_cast<size_t>(st.texture)];
          const Plane& pu = P[kPlaneTex + 2 * s];
          const Plane& pv = P[kPlaneTex + 2 * s + 1];
          const bool fusedTexels =
              level >= SimdLevel::Sse2 && SampleStageFused(tex, st.sampler, tri, pu, pv, P[kPlaneRhw], start(pu),
                                                           start(pv), tri.perspective ? start(P[kPlaneRhw]) : 1.0f, n,
                                                           sampled, level, &coords, firstSpan,
                                                           &memo.stageLevel[s]);
          if (!fusedTexels) {
            ramp(pu, tu);
            ramp(pv, tvv);
            const float W0 = static_cast<float>(tex.levels[0].width), H0 = static_cast<float>(tex.levels[0].height);
            const float* perPixel = nullptr;
            float chunkLod = 0;
            if (!tri.perspective) {
              chunkLod = LodOf(pu.dx * W0, pv.dx * H0, pu.dy * W0, pv.dy * H0);
            } else if (tex.levelCount > 1 && st.sampler.mipFilter != D3DTEXF_NONE) {
              const Plane& pq = P[kPlaneRhw];
              for (int i = 0; i < n; ++i) {
                float u = tu[i], v = tvv[i], wi = w[i];
                float dudx = (pu.dx - u * pq.dx) * wi, dvdx = (pv.dx - v * pq.dx) * wi;
                float dudy = (pu.dy - u * pq.dy) * wi, dvdy = (pv.dy - v * pq.dy) * wi;
                lodv[i] = LodOf(dudx * W0, dvdx * H0, dudy * W0, dvdy * H0);
              }
              perPixel = lodv;
            } else {
              // One level: only the choice between the two filters depends on
              // the level of detail; take it at the chunk's first pixel.
              const Plane& pq = P[kPlaneRhw];
              float u = tu[0], v = tvv[0], wi = w[0];
              chunkLod = LodOf((pu.dx - u * pq.dx) * wi * W0, (pv.dx - v * pq.dx) * wi * H0,
                               (pu.dy - u * pq.dy) * wi * W0, (pv.dy - v * pq.dy) * wi * H0);
            }
            SampleStage(tex, st.sampler, tu, tvv, n, perPixel, chunkLod, sampled, !tri.perspective && pv.dx == 0.0f);
            pad(sampled);
          }
        }
      }
      if (maskStages) continue;
      StageInputs in{diffuse, specular, texel, tfactor, cur, temp};
      if (st.resultTemp) {
        CombineStage(st, in, nv, temp);
      } else {
        CombineStage(st, in, nv, current);
        cur = current;
      }
    }
    if (maskStages) {
      FusedMaskStages(picture, texel, ps.tfactor >> 24, maskStages == 1, n, current, level);
      cur = current;
    }
    if (cur != current) std::memcpy(current, cur, static_cast<size_t>(n) * 4);
    if (ps.specularAdd)
      for (int i = 0; i < n; ++i) {
        uint32_t c = current[i], sp = specular[i], o = c & 0xFF000000u;
        for (int k = 0; k < 24; k += 8) o |= std::min<uint32_t>(255, Channel(c, k) + Channel(sp, k)) << k;
        current[i] = o;
      }

    // Tests.
    bool anyMasked = false;
    if (ps.alphaTest || needDepth) std::memset(mask, 1, static_cast<size_t>(n));
    if (ps.alphaTest) anyMasked |= AlphaPixels(ps, current, n, mask);
    if (needDepth) anyMasked |= DepthPixels(ps, tv, P[kPlaneZ], start(P[kPlaneZ]), y, cx, n, mask);

    // Blend and store.
    uint8_t* px = row + static_cast<ptrdiff_t>(cx) * bpp;
    if (tv.format == D3DFMT_A8R8G8B8 || tv.format == D3DFMT_X8R8G8B8) {
      const uint32_t storeOr = tv.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
      if (overBlend && level >= SimdLevel::Avx2)
        FusedBlend(current, anyMasked ? mask : nullptr, n, reinterpret_cast<uint32_t*>(px), storeOr, level);
      else
        BlendRow(ps, current, anyMasked ? mask : nullptr, reinterpret_cast<uint32_t*>(px), n, storeOr);
    } else {
      DecodeRow(tv.format, px, dest, static_cast<uint32_t>(n), nullptr);
      BlendRow(ps, current, anyMasked ? mask : nullptr, dest, n, 0);
      EncodeRow(tv.format, dest, px, static_cast<uint32_t>(n));
    }
  }
}

}  // namespace d3d9
