#include "titleengine/graphics/WarpBandRow.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "titleengine/graphics/CGWarp.h"

#define PLV_AVX2 __attribute__((target("avx2")))

namespace warprow {

namespace {

constexpr double kReach = 1073741824.0;  // 2^30: sums of two positions stay within 32 bits
constexpr int32_t kPad = 64;

std::atomic<bool> g_allowAvx2{true};

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// Exact positions per column group: j = 0 .. n, n = ceil(width / 4).
inline int32_t Groups(int32_t width) { return (width + 3) / 4; }
inline bool Linear(const Walk& k) { return k.w == 1.0 && k.iw == 0.0; }

// The walk's running sums, the same additions in the same order as the 64-bit walk.
void Sums(const Walk& k, int32_t count, double step, Buffers* b, int32_t padded) {
  double xp = k.xp, yp = k.yp, w = k.w;
  const double ix = step * k.ix, iy = step * k.iy, iw = step * k.iw;
  double* X = b->xp.data();
  double* Y = b->yp.data();
  double* W = b->w.data();
  X[0] = xp, Y[0] = yp, W[0] = w;
  for (int32_t j = 1; j < count; ++j) {
    xp += ix, yp += iy, w += iw;
    X[j] = xp, Y[j] = yp, W[j] = w;
  }
  for (int32_t j = count; j < padded; ++j) X[j] = 0, Y[j] = 0, W[j] = 1;
}

inline bool Near(double v) { return v > -kReach && v < kReach; }

// Columns 4j + 1 .. 4j + 3 halved between the exact ones at 4j and 4j + 4.
void HalveScalar(const int32_t* e, int32_t groups, int32_t* out) {
  for (int32_t j = 0; j < groups; ++j) {
    const int32_t a = e[j], b = e[j + 1], m = (a + b) >> 1;
    out[4 * j] = a, out[4 * j + 1] = (a + m) >> 1, out[4 * j + 2] = m, out[4 * j + 3] = (m + b) >> 1;
  }
}

}  // namespace

Buffers::Buffers(int32_t width)
    : xs(static_cast<size_t>(width) + kPad),
      ys(xs.size()),
      ex(xs.size()),
      ey(xs.size()),
      xp(xs.size()),
      yp(xs.size()),
      w(xs.size()),
      at(xs.size()),
      lanes(xs.size() / 8 + 1) {}

bool Addressable(const uint8_t* pixels, int64_t pitchBytes, int64_t height) {
  return pixels && pitchBytes > 0 && pitchBytes % 4 == 0 && pitchBytes / 4 * (height + 1) < INT32_MAX &&
         reinterpret_cast<uintptr_t>(pixels) % 4 == 0;
}

bool PositionsScalar(const Walk& k, int32_t width, Buffers* b) {
  if (Linear(k)) {
    Sums(k, width, 1.0, b, width);
    for (int32_t i = 0; i < width; ++i) {
      if (!Near(b->xp[i]) || !Near(b->yp[i])) return false;
      b->xs[i] = static_cast<int32_t>(std::floor(b->xp[i]));
      b->ys[i] = static_cast<int32_t>(std::floor(b->yp[i]));
    }
    return true;
  }
  const int32_t n = Groups(width);
  Sums(k, n + 1, 4.0, b, n + 1);
  for (int32_t j = 0; j <= n; ++j) {
    const double qx = b->xp[j] / b->w[j], qy = b->yp[j] / b->w[j];
    if (!Near(qx) || !Near(qy)) return false;
    b->ex[j] = static_cast<int32_t>(std::floor(qx));
    b->ey[j] = static_cast<int32_t>(std::floor(qy));
  }
  HalveScalar(b->ex.data(), n, b->xs.data());
  HalveScalar(b->ey.data(), n, b->ys.data());
  return true;
}

namespace {

// Four doubles floored to 32 bits; clears *ok when one is outside ±2^30.
PLV_AVX2 inline __m128i FloorNear(__m256d v, __m256d* ok) {
  const __m256d lo = _mm256_set1_pd(-kReach), hi = _mm256_set1_pd(kReach);
  *ok = _mm256_and_pd(*ok, _mm256_and_pd(_mm256_cmp_pd(v, lo, _CMP_GT_OQ), _mm256_cmp_pd(v, hi, _CMP_LT_OQ)));
  return _mm256_cvttpd_epi32(_mm256_floor_pd(v));
}

// HalveScalar on four groups: exact positions a (groups j .. j + 3) and
// next (j + 4 ..), a and its three halves transposed into 16 columns.
PLV_AVX2 inline void HalveFour(__m128i a, __m128i next, int32_t* out) {
  const __m128i b = _mm_alignr_epi8(next, a, 4);
  const __m128i m = _mm_srai_epi32(_mm_add_epi32(a, b), 1);
  const __m128i m1 = _mm_srai_epi32(_mm_add_epi32(a, m), 1), m3 = _mm_srai_epi32(_mm_add_epi32(m, b), 1);
  const __m128i t0 = _mm_unpacklo_epi32(a, m1), t1 = _mm_unpacklo_epi32(m, m3);
  const __m128i t2 = _mm_unpackhi_epi32(a, m1), t3 = _mm_unpackhi_epi32(m, m3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(t0, t1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi64(t0, t1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi64(t2, t3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi64(t2, t3));
}

}  // namespace

PLV_AVX2 bool PositionsAvx2(const Walk& k, int32_t width, Buffers* b) {
  __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  if (Linear(k)) {
    const int32_t padded = (width + 3) & ~3;
    Sums(k, width, 1.0, b, padded);
    for (int32_t i = 0; i < padded; i += 4) {
      const __m128i x = FloorNear(_mm256_loadu_pd(&b->xp[i]), &ok), y = FloorNear(_mm256_loadu_pd(&b->yp[i]), &ok);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&b->xs[i]), x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&b->ys[i]), y);
    }
    return _mm256_movemask_pd(ok) == 15;
  }
  // Exact positions 0 .. n and one block of four past them (a block is halved once its successor is known).
  const int32_t n = Groups(width), padded = (n + 1 + 4 + 3) & ~3;
  Sums(k, n + 1, 4.0, b, padded);
  __m128i x = _mm_setzero_si128(), y = x;
  for (int32_t j = 0; j < padded; j += 4) {
    const __m256d w = _mm256_loadu_pd(&b->w[j]);
    const __m128i nx = FloorNear(_mm256_div_pd(_mm256_loadu_pd(&b->xp[j]), w), &ok);
    const __m128i ny = FloorNear(_mm256_div_pd(_mm256_loadu_pd(&b->yp[j]), w), &ok);
    if (j > 0) {
      HalveFour(x, nx, &b->xs[4 * (j - 4)]);
      HalveFour(y, ny, &b->ys[4 * (j - 4)]);
    }
    x = nx, y = ny;
  }
  return _mm256_movemask_pd(ok) == 15;
}

void SamplePixel(const Source& s, int64_t x, int64_t y, uint32_t* out) {
  const int64_t sw = s.width, sh = s.height, X = x >> 8, Y = y >> 8;
  const int32_t fx = static_cast<int32_t>(x & 255), fy = static_cast<int32_t>(y & 255);
  if (x >= 0 && y >= 0 && x < (sw - 2) * 256 && y < (sh - 2) * 256) {
    const uint32_t* r0 = s.rows[Y] + X;
    const uint32_t* r1 = s.rows[Y + 1] + X;
    *out = Warp_BilinearSample(r0[0], r0[1], r1[0], r1[1], fx, fy);
  } else if (x >= -256 && y >= -256 && x < sw * 256 && y < sh * 256) {
    auto at = [&](int64_t px, int64_t py) -> uint32_t {
      return px >= 0 && py >= 0 && px < sw && py < sh ? s.rows[py][px] : 0;
    };
    *out = Warp_BorderSample(at(X, Y), at(X + 1, Y), at(X, Y + 1), at(X + 1, Y + 1), fx, fy);
  }
}

void SampleRowScalar(const Source& s, const Buffers& b, int32_t width, uint32_t* out) {
  for (int32_t c = 0; c < width; ++c) SamplePixel(s, b.xs[c], b.ys[c], out + c);
}

namespace {

// a + (b - a) × w / 256 floored, on 16-bit lanes (w doubled).
PLV_AVX2 inline __m256i Lerp(__m256i a, __m256i b, __m256i w2) {
  return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 7), w2));
}

// Four pixels (two a lane) from their two-pixel runs above and below.
PLV_AVX2 inline __m256i Four(__m256i top, __m256i bottom, __m256i wx, __m256i wy) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i t = _mm256_shuffle_epi32(top, _MM_SHUFFLE(3, 1, 2, 0)),
                b = _mm256_shuffle_epi32(bottom, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i upper = Lerp(_mm256_unpacklo_epi8(t, zero), _mm256_unpackhi_epi8(t, zero), wx);
  const __m256i lower = Lerp(_mm256_unpacklo_epi8(b, zero), _mm256_unpackhi_epi8(b, zero), wx);
  return Lerp(upper, lower, wy);
}

// (f > 0 ? f + 1 : 0) × 2 of the fraction in each 32-bit lane.
PLV_AVX2 inline __m256i Weights(__m256i v) {
  const __m256i f = _mm256_and_si256(v, _mm256_set1_epi32(255));
  return _mm256_slli_epi32(
      _mm256_and_si256(_mm256_cmpgt_epi32(f, _mm256_setzero_si256()), _mm256_add_epi32(f, _mm256_set1_epi32(1))), 1);
}

// The two-pixel runs at base + at[p], at[p + 1] (low lane) and at[q], at[q + 1] (high lane).
PLV_AVX2 inline __m256i Runs(const uint32_t* base, const uint32_t* at, int p, int q) {
  auto pair = [](const uint32_t* u, const uint32_t* v) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))),
                                         reinterpret_cast<const double*>(v)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(pair(base + at[p], base + at[p + 1])),
                                 pair(base + at[q], base + at[q + 1]), 1);
}

// Source offsets of the eight pixels: (y >> 8) × pitch + (x >> 8).
PLV_AVX2 inline __m256i Offsets(const Source& s, __m256i x, __m256i y) {
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(y, 8), _mm256_set1_epi32(s.pitch)),
                          _mm256_srai_epi32(x, 8));
}

// Eight pixels from their offsets at[0..7] (non-negative) and positions' fractions.
PLV_AVX2 __attribute__((always_inline)) inline void Eight(const Source& s, const uint32_t* at, __m256i x, __m256i y,
                                                          uint32_t* out) {
  const uint32_t* above = s.rows[0];
  const uint32_t* below = above + s.pitch;
  // Registers of pixels 0, 1, 4, 5 and 2, 3, 6, 7: packed together they come out in order.
  const __m256i ta = Runs(above, at, 0, 4), ba = Runs(below, at, 0, 4), tb = Runs(above, at, 2, 6),
                bb = Runs(below, at, 2, 6);
  const __m256i wx = Weights(x), wy = Weights(y);
  const __m256i pickA = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1, 4, 5,
                                         4, 5, 4, 5, 4, 5);
  const __m256i pickB = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8, 9, 8,
                                         9, 12, 13, 12, 13, 12, 13, 12, 13);
  const __m256i a = Four(ta, ba, _mm256_shuffle_epi8(wx, pickA), _mm256_shuffle_epi8(wy, pickA));
  const __m256i b = Four(tb, bb, _mm256_shuffle_epi8(wx, pickB), _mm256_shuffle_epi8(wy, pickB));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(a, b));
}

}  // namespace

PLV_AVX2 void BilinearEightAvx2(const Source& s, const int32_t* xs, const int32_t* ys, uint32_t* out) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs)),
                y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys));
  alignas(32) uint32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), Offsets(s, x, y));
  Eight(s, at, x, y, out);
}

PLV_AVX2 void SampleRowAvx2(const Source& s, Buffers* b, int32_t width, uint32_t* out) {
  // Limits as 32-bit values: positions lie within ±2^30, so clamping changes no comparison.
  auto limit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  const __m256i innerX = _mm256_set1_epi32(limit((int64_t{s.width} - 2) * 256)),
                innerY = _mm256_set1_epi32(limit((int64_t{s.height} - 2) * 256));
  const __m256i outerX = _mm256_set1_epi32(limit(int64_t{s.width} * 256)),
                outerY = _mm256_set1_epi32(limit(int64_t{s.height} * 256));
  const __m256i minus1 = _mm256_set1_epi32(-1), minus257 = _mm256_set1_epi32(-257);
  const int32_t groups = width / 8;
  // First pass: each group's interior and border-band lanes, and the interior lanes' offsets (0 elsewhere),
  // so that the sampling pass finds its offsets in memory rather than at the end of a chain.
  for (int32_t g = 0; g < groups; ++g) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&b->xs[8 * g]));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&b->ys[8 * g]));
    const __m256i inner = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x, minus1), _mm256_cmpgt_epi32(innerX, x)),
        _mm256_and_si256(_mm256_cmpgt_epi32(y, minus1), _mm256_cmpgt_epi32(innerY, y)));
    const __m256i near = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x, minus257), _mm256_cmpgt_epi32(outerX, x)),
        _mm256_and_si256(_mm256_cmpgt_epi32(y, minus257), _mm256_cmpgt_epi32(outerY, y)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&b->at[8 * g]), _mm256_and_si256(Offsets(s, x, y), inner));
    b->lanes[g] = static_cast<uint16_t>(_mm256_movemask_ps(_mm256_castsi256_ps(inner)) |
                                        _mm256_movemask_ps(_mm256_castsi256_ps(near)) << 8);
  }
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t c = 8 * g, lanes = b->lanes[g];
    if (lanes < 256) continue;  // no lane in the border band or the interior
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&b->xs[c]));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&b->ys[c]));
    if (lanes == 0xFFFF) {
      Eight(s, &b->at[c], x, y, out + c);
      continue;
    }
    // Interior lanes through the kernel (the others read pixel 0, 0 and are dropped), the border band one by one.
    alignas(32) uint32_t sampled[8];
    if (lanes & 255) Eight(s, &b->at[c], x, y, sampled);
    for (int k = 0; k < 8; ++k) {
      if (lanes >> k & 1) out[c + k] = sampled[k];
      else if (lanes >> (k + 8) & 1) SamplePixel(s, b->xs[c + k], b->ys[c + k], out + c + k);
    }
  }
  for (int32_t c = 8 * groups; c < width; ++c) SamplePixel(s, b->xs[c], b->ys[c], out + c);
}

bool UseAvx2() { return g_allowAvx2.load(std::memory_order_relaxed) && HasAvx2(); }

void AllowAvx2(bool allow) { g_allowAvx2.store(allow, std::memory_order_relaxed); }

}  // namespace warprow
