/*
 * Draws a 32-bit bitmap into a four-cornered shape by inverse mapping: a destination pixel is
 * carried back through a projective transform to a source position with 8 fraction bits.
 * Perspective sizes the output to the corners' bounding box and hands the work to QuadToBitmap or
 * to the span routine. QuadToBitmap inverts the quad once, turns a row into a linear walk and
 * samples it with AVX2 row kernels, or with SSE2 groups of four and two pixels and single pixels.
 * The scalar bilinear function sets the rounding that the SSE2 forms must reproduce.
 */
#include "titleengine/graphics/CGWarp.h"

#include "titleengine/graphics/WarpBandRow.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Forms the matrix (a b c; d e f; g h 1) that takes (0,0), (1,0), (1,1), (0,1) to corners 0 to 3,
// then stores its adjugate as the inverse. The determinant is not divided out, since the later
// division by w cancels it. For the unit square itself m[0] and m[4] are 256, m[8] is 1 and the
// rest 0.
bool Warp_BuildInverse(const double* x, const double* y, WarpInverse* out) {
  const double sx = x[0] - x[1] + x[2] - x[3], sy = y[0] - y[1] + y[2] - y[3];
  double a, b, c, d, e, f, g, h;
  // Both sums are zero for a parallelogram, where the map is affine and w is the same at every
  // pixel.
  if (sx == 0.0 && sy == 0.0) {
    a = x[1] - x[0], b = x[2] - x[1], c = x[0], d = y[1] - y[0], e = y[2] - y[1], f = y[0], g = h = 0;
  } else {
    const double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
    const double den = dx1 * dy2 - dx2 * dy1;
    // Zero when corners 1, 2 and 3 lie on one line; g and h would then come from a division by
    // zero.
    if (den == 0) return false;
    g = (sx * dy2 - sy * dx2) / den;
    h = (sy * dx1 - sx * dy1) / den;
    a = x[1] - x[0] + g * x[1], b = x[3] - x[0] + h * x[3], c = x[0];
    d = y[1] - y[0] + g * y[1], e = y[3] - y[0] + h * y[3], f = y[0];
  }
  double* m = out->m;
  // The factor 256 puts x and y in 1/256 units; the last row stays unscaled because it only yields
  // the divisor w.
  m[0] = (e - f * h) * 256, m[1] = (c * h - b) * 256, m[2] = (b * f - c * e) * 256;
  m[3] = (f * g - d) * 256, m[4] = (a - c * g) * 256, m[5] = (c * d - a * f) * 256;
  m[6] = d * h - e * g, m[7] = b * g - a * h, m[8] = a * e - b * d;
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(m[i])) return false;
  // With all three zero, w would be zero everywhere. A w that reaches zero at a single pixel is
  // let through and left to FloorPos.
  return m[8] != 0 || m[6] != 0 || m[7] != 0;
}

namespace {

// floor by truncation: exact for every double within the clamp.
inline int64_t FloorPos(double v) {
  constexpr double kFar = 4.0e15;  // beyond it a position is outside every source
  // Written as a negated comparison so that NaN, as from 0 / 0, also ends at the lower bound and
  // never reaches the integer cast.
  if (!(v > -kFar)) return static_cast<int64_t>(-kFar);
  if (!(v < kFar)) return static_cast<int64_t>(kFar);
  const int64_t t = static_cast<int64_t>(v);
  // Truncation rounds towards zero, so a negative fraction comes out one too high: -0.5 truncates
  // to 0, which exceeds v, and the result becomes -1.
  return t - (static_cast<double>(t) > v);
}

}  // namespace

int64_t Warp_FloorPosition(double v) { return FloorPos(v); }

namespace {

using Inverse = WarpInverse;

// A source position in 1/256 pixels: value >> 8 is the pixel, value & 255 the fraction. 700 means
// pixel 2, fraction 188; -1 means pixel -1, fraction 255.
struct Entry {
  int64_t x, y;
};

// Evaluates the inverse at the row's first column, giving x, y and w before the division, plus
// their steps per column. It divides by the same width and height that the corners were divided
// by, so row and columnOffset are in whole pixels.
warprow::Walk RowStart(const Inverse& inv, int32_t row, int32_t height, int32_t columnOffset, int32_t width) {
  const double* m = inv.m;
  const double v = static_cast<double>(row) / height, u0 = static_cast<double>(columnOffset) / width,
               du = 1.0 / width;
  return {m[0] * u0 + m[1] * v + m[2], m[3] * u0 + m[4] * v + m[5], m[6] * u0 + m[7] * v + m[8],
          m[0] * du,                   m[3] * du,                   m[6] * du};
}

// Divides by w only at every fourth column and fills the three between by halving, so those
// approximate the perspective curve. Exact values 0 and 1000 give 250, 500 and 750. The last step
// can write four entries past the last column, so the vector needs at least width + 4.
void RowCoordinates(const warprow::Walk& walk, int32_t width, std::vector<Entry>* out) {
  double xp = walk.xp, yp = walk.yp, w = walk.w;
  const double ix = walk.ix, iy = walk.iy, iw = walk.iw;
  Entry* e = out->data();
  // With w fixed at 1 the division would change nothing, so each column gets its own walked
  // position. An affine map with another constant w takes the dividing path.
  if (w == 1.0 && iw == 0.0) {
    for (int32_t i = 0; i < width; ++i, xp += ix, yp += iy) e[i] = {FloorPos(xp), FloorPos(yp)};
    return;
  }
  e[0] = {FloorPos(xp / w), FloorPos(yp / w)};
  for (int32_t i = 0; i < width; i += 4) {
    xp += 4 * ix, yp += 4 * iy, w += 4 * iw;
    Entry& a = e[i];
    Entry& b = e[i + 4];
    b = {FloorPos(xp / w), FloorPos(yp / w)};
    e[i + 2] = {(a.x + b.x) >> 1, (a.y + b.y) >> 1};
    e[i + 1] = {(a.x + e[i + 2].x) >> 1, (a.y + e[i + 2].y) >> 1};
    e[i + 3] = {(e[i + 2].x + b.x) >> 1, (e[i + 2].y + b.y) >> 1};
  }
}

}  // namespace

// The weights 255 - f and f add up to 255 while the shift divides by 256, so values sink slightly:
// bytes of 255 with zero fractions give 254 after the first blend and 253 after the second.
// Warp_BilinearSample, in contrast, returns equal inputs unchanged.
uint32_t Warp_BorderSample(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, int32_t fx, int32_t fy) {
  auto pair = [](uint32_t* a, uint32_t* b) {
    if (*a == 0 && *b != 0) *a = *b & 0x00FFFFFFu;
    else if (*b == 0 && *a != 0) *b = *a & 0x00FFFFFFu;
  };
  // A zero pixel beside a non-zero one borrows its low 24 bits but keeps a zero top byte, so the
  // top byte fades without the colour being pulled towards black. The rows are paired separately,
  // so a row of two zeros stays zero.
  pair(&p00, &p10);
  pair(&p01, &p11);
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    const uint32_t c00 = (p00 >> k) & 255, c10 = (p10 >> k) & 255, c01 = (p01 >> k) & 255, c11 = (p11 >> k) & 255;
    const uint32_t top = (c00 * (255 - fx) + c10 * fx) >> 8, bottom = (c01 * (255 - fx) + c11 * fx) >> 8;
    out |= (((top * (255 - fy) + bottom * fy) >> 8) & 255) << k;
  }
  return out;
}

uint32_t Warp_BilinearSample(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int32_t fx, int32_t fy) {
  if (c00 == c10 && c00 == c01 && c00 == c11) return c00;
  // Raising a non-zero fraction by one makes 255 a full weight of 256, so the blend reaches the
  // second pixel, while 0 leaves the first unchanged.
  const int32_t wx = fx > 0 ? fx + 1 : 0, wy = fy > 0 ? fy + 1 : 0;
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    const int32_t a = (c00 >> k) & 255, b = (c10 >> k) & 255, c = (c01 >> k) & 255, d = (c11 >> k) & 255;
    // The top row is cut to a whole level before the vertical blend, and the shift two lines below
    // does the same for the bottom. Bytes 10 and 21 with fx = 127 give 2560 + 128 * 11 = 3968, cut
    // to 3840, which is level 15. The SSE2 forms must floor at the same points.
    const int32_t t = (256 * a + wx * (b - a)) & ~255;
    const int32_t bottom = 256 * c + wx * (d - c);
    const int32_t v = t + wy * ((bottom - t) >> 8);
    out |= static_cast<uint32_t>((v >> 8) & 255) << k;
  }
  return out;
}

namespace {

// Warp_BilinearSample on four 32-bit lanes at once, bit for bit with it.
inline uint32_t BilinearSse2(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int32_t fx, int32_t fy) {
  if (c00 == c10 && c00 == c01 && c00 == c11) return c00;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wx = _mm_set1_epi16(static_cast<int16_t>(fx > 0 ? fx + 1 : 0));
  const __m128i wy = _mm_set1_epi16(static_cast<int16_t>(fy > 0 ? fy + 1 : 0));
  // Bytes to 16-bit lanes: a, b in the low four lanes of one register, c, d of another.
  const __m128i top = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c00)), zero);
  const __m128i topR = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c10)), zero);
  const __m128i bot = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c01)), zero);
  const __m128i botR = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c11)), zero);
  auto mul32 = [](__m128i a16, __m128i w16) {  // signed 16 × 16 -> 32 in the low four lanes
    // A byte difference times a weight reaches 255 * 256 = 65280, beyond signed 16 bits, so the
    // low and high product halves are interleaved into 32-bit lanes.
    return _mm_unpacklo_epi16(_mm_mullo_epi16(a16, w16), _mm_mulhi_epi16(a16, w16));
  };
  const __m128i t = _mm_and_si128(
      _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(top, zero), 8), mul32(_mm_sub_epi16(topR, top), wx)),
      _mm_set1_epi32(~255));
  const __m128i b = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(bot, zero), 8), mul32(_mm_sub_epi16(botR, bot), wx));
  const __m128i d = _mm_srai_epi32(_mm_sub_epi32(b, t), 8);  // within ±512: fits 16 bits
  const __m128i v = _mm_add_epi32(t, mul32(_mm_packs_epi32(d, d), wy));
  const __m128i bytes = _mm_and_si128(_mm_srai_epi32(v, 8), _mm_set1_epi32(255));
  const __m128i packed = _mm_packs_epi32(bytes, bytes);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(packed, packed)));
}

// Two pixels at once: lanes 0-3 the first pixel's bytes, 4-7 the second's.
inline void BilinearPairSse2(const uint32_t* a0, const uint32_t* a1, int32_t afx, int32_t afy, const uint32_t* b0,
                             const uint32_t* b1, int32_t bfx, int32_t bfy, uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  auto lanes = [&](uint32_t p, uint32_t q) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p)), _mm_cvtsi32_si128(static_cast<int>(q))), zero);
  };
  auto weight = [](int32_t f) { return static_cast<int16_t>(f > 0 ? f + 1 : 0); };
  const int16_t ax = weight(afx), bx = weight(bfx), ay = weight(afy), by = weight(bfy);
  // Each half register carries its own pixel's weight, since the two pixels have separate
  // fractions.
  const __m128i wx = _mm_setr_epi16(ax, ax, ax, ax, bx, bx, bx, bx);
  const __m128i wy = _mm_setr_epi16(ay, ay, ay, ay, by, by, by, by);
  const __m128i c00 = lanes(a0[0], b0[0]), c10 = lanes(a0[1], b0[1]), c01 = lanes(a1[0], b1[0]),
                c11 = lanes(a1[1], b1[1]);
  const __m128i mask = _mm_set1_epi32(~255);
  // 32-bit halves: lo for the first pixel, hi for the second.
  auto widen = [&](__m128i v16, bool hi) { return hi ? _mm_unpackhi_epi16(v16, zero) : _mm_unpacklo_epi16(v16, zero); };
  auto product = [](__m128i a16, __m128i w16, bool hi) {
    const __m128i l = _mm_mullo_epi16(a16, w16), h = _mm_mulhi_epi16(a16, w16);
    return hi ? _mm_unpackhi_epi16(l, h) : _mm_unpacklo_epi16(l, h);
  };
  const __m128i dTop = _mm_sub_epi16(c10, c00), dBot = _mm_sub_epi16(c11, c01);
  __m128i d[2], t[2];
  for (int k = 0; k < 2; ++k) {
    t[k] = _mm_and_si128(_mm_add_epi32(_mm_slli_epi32(widen(c00, k), 8), product(dTop, wx, k)), mask);
    const __m128i b = _mm_add_epi32(_mm_slli_epi32(widen(c01, k), 8), product(dBot, wx, k));
    d[k] = _mm_srai_epi32(_mm_sub_epi32(b, t[k]), 8);
  }
  // Packing puts the first pixel's differences back in lanes 0-3 and the second's in 4-7, matching
  // the layout of wy.
  const __m128i d16 = _mm_packs_epi32(d[0], d[1]);
  __m128i v[2];
  for (int k = 0; k < 2; ++k)
    v[k] = _mm_and_si128(_mm_srai_epi32(_mm_add_epi32(t[k], product(d16, wy, k)), 8), _mm_set1_epi32(255));
  const __m128i packed = _mm_packs_epi32(v[0], v[1]);
  // Writes exactly eight bytes, so out needs room for two pixels.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(packed, packed));
}

// Four pixels at once in 16-bit lanes (two pixels a register). Each
// product w × d / 256 of the scalar form is taken as mulhi(d << 7, w << 1),
// which floors the same way, so the result is bit for bit the same.
inline void BilinearFourSse2(const uint32_t* const top[4], const uint32_t* const bottom[4], const int32_t fx[4],
                             const int32_t fy[4], uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  auto weights = [&](const int32_t* f, __m128i* lo, __m128i* hi) {  // (f > 0 ? f + 1 : 0) × 2, four lanes a pixel
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
    // The comparison mask zeroes the lanes where f is not positive, which gives the scalar weight
    // rule without a branch.
    const __m128i w = _mm_slli_epi32(_mm_and_si128(_mm_cmpgt_epi32(v, zero), _mm_add_epi32(v, _mm_set1_epi32(1))), 1);
    const __m128i w16 = _mm_packs_epi32(w, w);
    const __m128i pairs = _mm_unpacklo_epi16(w16, w16);
    *lo = _mm_unpacklo_epi32(pairs, pairs);
    *hi = _mm_unpackhi_epi32(pairs, pairs);
  };
  __m128i wx[2], wy[2];
  weights(fx, &wx[0], &wx[1]);
  weights(fy, &wy[0], &wy[1]);
  // [p0, q0, p1, q1] from the two-pixel runs at p and q.
  auto gather = [](const uint32_t* p, const uint32_t* q) {
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
    // Leaves the left neighbours of both pixels in the low half and the right ones in the high
    // half, so unpacklo and unpackhi split them for the horizontal blend.
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
  };
  auto lerp = [](__m128i a, __m128i b, __m128i w2) {
    // A difference of at most 255 shifted by 7 is 32640, still inside a signed 16-bit lane. For a
    // difference of -11 and weight 128 the product is -1408 * 256, whose high half is -6, the
    // floor of -5.5.
    return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 7), w2));
  };
  __m128i v[2];
  for (int k = 0; k < 2; ++k) {
    const __m128i t = gather(top[2 * k], top[2 * k + 1]), b = gather(bottom[2 * k], bottom[2 * k + 1]);
    const __m128i upper = lerp(_mm_unpacklo_epi8(t, zero), _mm_unpackhi_epi8(t, zero), wx[k]);
    const __m128i lower = lerp(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), wx[k]);
    v[k] = lerp(upper, lower, wy[k]);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v[0], v[1]));
}

}  // namespace

uint32_t Warp_BilinearSampleSse2(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, int32_t fx, int32_t fy) {
  return BilinearSse2(c00, c10, c01, c11, fx, fy);
}

void Warp_BilinearFourSse2(const uint32_t* const top[4], const uint32_t* const bottom[4], const int32_t fx[4],
                           const int32_t fy[4], uint32_t* out) {
  BilinearFourSse2(top, bottom, fx, fy, out);
}

// Corners come divided by width and height, and the offsets say which column and row of the
// corners' plane the destination's pixel (0, 0) stands for. Returns 0 before drawing anything when
// a bitmap, a size or the quad is unusable.
int CGWarp::QuadToBitmap(const CGBitmap* source, int32_t sourceWidth, int32_t sourceHeight, const double cornerX[4],
                         const double cornerY[4], int32_t width, int32_t height, double scale, int32_t columnOffset,
                         int32_t rowOffset, CGBitmap* destination, int32_t fieldMode, int32_t interpolate) {
  if (!source || !source->pixels || source->bytesPerPixel != 4 || !destination || !destination->pixels ||
      destination->bytesPerPixel != 4 || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 ||
      sourceWidth > source->width || sourceHeight > source->height || width > destination->width ||
      height > destination->height)
    return 0;
  Inverse inv;
  if (!Warp_BuildInverse(cornerX, cornerY, &inv)) return 0;
  const double unit = scale / 256.0;
  // Stretches the unit square to the source size. A scale of 256 makes unit 1 and keeps the 8
  // fraction bits that the sampling below splits off with >> 8 and & 255.
  for (int i = 0; i < 3; ++i) inv.m[i] *= sourceWidth * unit;
  for (int i = 3; i < 6; ++i) inv.m[i] *= sourceHeight * unit;
  // The spare entries take what RowCoordinates writes beyond the last column.
  std::vector<Entry> entries(static_cast<size_t>(width) + 16);
  std::vector<const uint32_t*> rows(static_cast<size_t>(sourceHeight));
  for (int32_t y = 0; y < sourceHeight; ++y)
    rows[y] = reinterpret_cast<const uint32_t*>(source->pixels + static_cast<int64_t>(y) * source->pitch);
  const int64_t sw = sourceWidth, sh = sourceHeight;
  // Interior: both neighbours in each direction inside the source (negative positions wrap above the limits).
  const uint64_t limitX = static_cast<uint64_t>(std::max<int64_t>(0, (sw - 2) * 256)),
                 limitY = static_cast<uint64_t>(std::max<int64_t>(0, (sh - 2) * 256));
  // One unsigned comparison per axis covers both ends. A source 10 wide has limitX 2048, so the
  // last interior position, 2047, reads columns 7 and 8; a source with a side of 2 or less has no
  // interior.
  auto inside = [&](const Entry& e) {
    return static_cast<uint64_t>(e.x) < limitX && static_cast<uint64_t>(e.y) < limitY;
  };

  // Rows in 32-bit positions with the AVX2 kernels where the source allows it.
  const bool wide = interpolate && warprow::UseAvx2() &&
                    warprow::Addressable(source->pixels, source->pitch, sourceHeight);
  const warprow::Source sampled{rows.data(), source->pitch / 4, sourceWidth, sourceHeight};
  warprow::Buffers buffers(wide ? width : 0);

  // Only the sampled row is shifted by correction, not the written one, so in field mode 1 row 5
  // takes the positions of row 4.
  auto band = [&](int32_t first, int32_t bound, int32_t step, int32_t correction) {
    for (int32_t r = first; r < bound; r += step) {
      const warprow::Walk walk = RowStart(inv, r + rowOffset + correction, height, columnOffset, width);
      uint32_t* out = reinterpret_cast<uint32_t*>(destination->pixels + static_cast<int64_t>(r) * destination->pitch);
      // When PositionsAvx2 returns false, just this row falls through to the code below; the next
      // row tries again.
      if (wide && warprow::PositionsAvx2(walk, width, &buffers)) {
        warprow::SampleRowAvx2(sampled, &buffers, width, out);
        continue;
      }
      RowCoordinates(walk, width, &entries);
      for (int32_t c = 0; c < width; ++c) {
        if (interpolate && (c & 3) == 0 && c + 3 < width) {
          // Four interior pixels: sampled together. From a multiple of 4 the
          // positions run monotonically in each axis (halved between exact
          // ones, or a linear walk), so the ends being inside suffices.
          const Entry* e = &entries[c];
          if (inside(e[0]) && inside(e[3])) {
            const uint32_t* t4[4];
            const uint32_t* b4[4];
            int32_t fx4[4], fy4[4];
            for (int k = 0; k < 4; ++k) {
              t4[k] = rows[e[k].y >> 8] + (e[k].x >> 8);
              b4[k] = rows[(e[k].y >> 8) + 1] + (e[k].x >> 8);
              fx4[k] = static_cast<int32_t>(e[k].x & 255);
              fy4[k] = static_cast<int32_t>(e[k].y & 255);
            }
            BilinearFourSse2(t4, b4, fx4, fy4, out + c);
            // Together with the loop's own increment this moves on four columns.
            c += 3;
            continue;
          }
        }
        const int64_t x = entries[c].x, y = entries[c].y;
        if (interpolate && (c & 1) == 0 && c + 1 < width) {
          // Two interior pixels: sampled together (from even columns, so
          // that the walk comes back to multiples of 4).
          const int64_t x2 = entries[c + 1].x, y2 = entries[c + 1].y;
          // Both pixels are tested, because a run of four that straddles the source edge can still
          // hold an interior pair.
          if (x >= 0 && y >= 0 && x < (sw - 2) * 256 && y < (sh - 2) * 256 && x2 >= 0 && y2 >= 0 &&
              x2 < (sw - 2) * 256 && y2 < (sh - 2) * 256) {
            const uint32_t* a0 = rows[y >> 8] + (x >> 8);
            const uint32_t* a1 = rows[(y >> 8) + 1] + (x >> 8);
            const uint32_t* b0 = rows[y2 >> 8] + (x2 >> 8);
            const uint32_t* b1 = rows[(y2 >> 8) + 1] + (x2 >> 8);
            BilinearPairSse2(a0, a1, static_cast<int32_t>(x & 255), static_cast<int32_t>(y & 255), b0, b1,
                             static_cast<int32_t>(x2 & 255), static_cast<int32_t>(y2 & 255), out + c);
            ++c;
            continue;
          }
        }
        if (interpolate) {
          warprow::SamplePixel(sampled, x, y, out + c);
        } else {
          // Without interpolation the pixel containing the position is copied, and columns that
          // fall outside the source keep what the destination already held.
          const int64_t X = x >> 8, Y = y >> 8;
          if (X >= 0 && Y >= 0 && X < sw && Y < sh) out[c] = rows[Y][X];
        }
      }
    }
  };
  // The odd split k keeps each field's parity across its two bands. For height 8, half is 4 and k
  // is 5: mode 0 draws 0, 2, 4 and then 6, mode 1 draws 1, 3 and then 5, 7. Other modes draw every
  // row.
  const int32_t half = height / 2, k = half | 1;
  if (fieldMode == 0) {
    band(0, std::min(k, height), 2, 0);
    band(k + 1, height, 2, 0);
  } else if (fieldMode == 1) {
    band(1, half & ~1, 2, -1);
    band(k, height, 2, -1);
  } else {
    band(0, half, 1, 0);
    band(half, height, 1, 0);
  }
  return 1;
}

// Returns a new bitmap for the caller to Delete, or null when the corners, the sizes or the
// drawing fail. left and top may be null and are written only on success.
CGBitmap* CGWarp::Perspective(const CGBitmap* source, double sourceWidth, double sourceHeight, double x0, double y0,
                              double x1, double y1, double x2, double y2, double x3, double y3, int32_t band,
                              int32_t fieldMode, int32_t* left, int32_t* top) {
  const double x[4] = {x0, x1, x2, x3}, y[4] = {y0, y1, y2, y3};
  double lf = 9999999, rc = -9999999, tf = 9999999, bc = -9999999;
  for (int k = 0; k < 4; ++k) {
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return nullptr;
    // Floor and ceil widen the box to whole pixels: corners from 10.3 to 20.7 give 10 and 21, a
    // bitmap 11 wide placed at 10.
    lf = std::min(lf, std::floor(x[k]));
    rc = std::max(rc, std::ceil(x[k]));
    tf = std::min(tf, std::floor(y[k]));
    bc = std::max(bc, std::ceil(y[k]));
  }
  const double w = rc - lf, h = bc - tf;
  // The area is checked in double before the casts to int32_t below; the other limits keep lf and
  // tf castable for the offsets.
  if (!(w >= 1 && h >= 1 && w * h <= static_cast<double>(kBitmapMaxPixels)) || lf < INT32_MIN || tf < INT32_MIN ||
      rc > INT32_MAX || bc > INT32_MAX)
    return nullptr;
  double nx[4], ny[4];
  // The corners are scaled but not moved to the box; lf and tf go along as column and row offsets
  // instead. With w = 11 and lf = 10, a corner at x = 12 becomes 12/11, which column 2 meets as (2
  // + 10) / 11.
  for (int k = 0; k < 4; ++k) nx[k] = x[k] / w, ny[k] = y[k] / h;
  if (!source || !(sourceWidth >= 1 && sourceHeight >= 1 && sourceWidth < 2147483648.0 && sourceHeight < 2147483648.0))
    return nullptr;
  CGBitmap* out = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "Persp");
  if (!out->pixels) {
    out->Delete();
    return nullptr;
  }
  const int32_t sw = static_cast<int32_t>(sourceWidth), sh = static_cast<int32_t>(sourceHeight);
  const int drawn = band ? QuadToBitmap(source, sw, sh, nx, ny, out->width, out->height, 256.0, static_cast<int32_t>(lf),
                                        static_cast<int32_t>(tf), out, fieldMode, 1)
                         : QuadToBitmapSpans(source, sw, sh, nx, ny, out->width, out->height, 65536.0,
                                             static_cast<int32_t>(lf), static_cast<int32_t>(tf), out, fieldMode);
  if (!drawn) {
    out->Delete();
    return nullptr;
  }
  if (left) *left = static_cast<int32_t>(lf);
  if (top) *top = static_cast<int32_t>(tf);
  return out;
}
