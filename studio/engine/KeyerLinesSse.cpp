// The second keyer's vector line routines: four pixels at a time, the
// reference rows mixed on bytes with rounded averages, the reference colour
// interpolated across each group of four, and approximate reciprocals. The
// SSE and SSE2 forms differ in how they form the mean.
#include <emmintrin.h>

#include <cstring>

#include "studio/engine/KeyerKernels.h"

namespace {

// Keeps the reciprocals finite where a mean or a distance would otherwise be zero.
constexpr float kTiny = 1.1754944e-38f;

// Vertical mix of the two reference rows by the line's phase, per byte.
void MixRows(const Keyer2Line& line, uint8_t* out) {
  // The averages round up: with 10 above and 20 below, phase 1 gives 15 and then 13, where the
  // exact mix is 12.5; phase 3 gives 18 for 17.5. The byte loop at the end repeats the same
  // rounding, so the tail of a row matches its vector part.
  const uint32_t bytes = line.quarterWidth * 4;
  uint32_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.upper + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.lower + i));
    __m128i r = a;
    switch (line.phase) {
      case 1: r = _mm_avg_epu8(_mm_avg_epu8(a, b), a); break;
      case 2: r = _mm_avg_epu8(a, b); break;
      case 3: r = _mm_avg_epu8(_mm_avg_epu8(a, b), b); break;
      default: break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), r);
  }
  for (; i < bytes; ++i) {
    uint32_t a = line.upper[i], b = line.lower[i], ab = (a + b + 1) >> 1;
    uint32_t r = line.phase == 1 ? (ab + a + 1) >> 1 : line.phase == 2 ? ab : line.phase == 3 ? (ab + b + 1) >> 1 : a;
    out[i] = static_cast<uint8_t>(r);
  }
}

struct Channels {
  __m128 b, g, r, a;
};

inline Channels Unpack(__m128i px) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  return {_mm_cvtepi32_ps(_mm_and_si128(px, mask)), _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), mask)),
          _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), mask)), _mm_cvtepi32_ps(_mm_srli_epi32(px, 24))};
}

template <bool kDotMean>
inline __m128 Mean(const Channels& c) {
  const __m128 third = _mm_set1_ps(0.33333334f);
  // The two forms differ in the order of the sum and in the small extra term. Here it is alpha
  // scaled to almost nothing, which keeps the mean of a black pixel above zero when its alpha is;
  // the other form adds a constant.
  if (kDotMean)
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(c.b, c.g), c.r), third),
                      _mm_mul_ps(c.a, _mm_set1_ps(1.604239e-38f)));
  return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(c.r, c.g), c.b), third), _mm_set1_ps(kTiny));
}

// Rounds to nearest, where Keyer2LinePlain drops the fraction. NaN ends as 0, because _mm_max_ps
// then returns its second operand.
inline __m128i Clamp255(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvtps_epi32(v);
}

template <bool kDotMean>
void KeyGroup(const Keyer2Line& line, const Channels& ref4, const uint8_t* src, uint8_t* dst) {
  const Keyer2Curves& curves = *line.curves;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(kTiny);
  // The reference colour and its ratios.
  Channels rc = {_mm_mul_ps(ref4.b, _mm_set1_ps(0.25f)), _mm_mul_ps(ref4.g, _mm_set1_ps(0.25f)),
                 _mm_mul_ps(ref4.r, _mm_set1_ps(0.25f)), _mm_mul_ps(ref4.a, _mm_set1_ps(0.25f))};
  // The colour is interpolated first and its ratios are formed from the result, while
  // Keyer2LinePlain interpolates ready-made ratios, so the two agree only approximately.
  __m128 rm = Mean<kDotMean>(rc);
  __m128 rmInv = _mm_rcp_ps(rm);
  __m128 qb = _mm_mul_ps(rc.b, rmInv), qg = _mm_mul_ps(rc.g, rmInv), qr = _mm_mul_ps(rc.r, rmInv);
  Channels p = Unpack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  __m128 m = Mean<kDotMean>(p);
  __m128 mInv = _mm_rcp_ps(m);
  __m128 db = _mm_sub_ps(_mm_mul_ps(p.b, mInv), qb), dg = _mm_sub_ps(_mm_mul_ps(p.g, mInv), qg),
         dr = _mm_sub_ps(_mm_mul_ps(p.r, mInv), qr);
  __m128 dist2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(db, db), _mm_mul_ps(dg, dg)), _mm_mul_ps(dr, dr));
  __m128 dist = _mm_sqrt_ps(dist2);
  __m128 distInv = _mm_rcp_ps(_mm_add_ps(dist, tiny));
  __m128 ub = _mm_mul_ps(db, distInv), ug = _mm_mul_ps(dg, distInv), ur = _mm_mul_ps(dr, distInv);
  __m128 ref2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(qb, qb), _mm_mul_ps(qg, qg)), _mm_mul_ps(qr, qr));
  // Estimates 1 / length directly, so that the later steps multiply where the plain form divides.
  __m128 refInv = _mm_rsqrt_ps(_mm_add_ps(ref2, tiny));
  __m128 proj = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ub, qb), _mm_mul_ps(ug, qg)), _mm_mul_ps(ur, qr)), refInv);
  proj = _mm_max_ps(proj, zero);
  __m128 v = _mm_sub_ps(_mm_mul_ps(dist, refInv),
                        _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(4.0f * line.projectionCorrection), proj), dist2));
  // Taking the maximum first turns NaN into 0, so the index stays within 0 to 511 even then.
  v = _mm_min_ps(_mm_max_ps(v, zero), one);
  alignas(16) int32_t index[4], lightIndex[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(_mm_mul_ps(v, _mm_set1_ps(511.0f))));
  // 127.5 with rounding takes the place of the plain form's 128 with truncation: equal means give
  // 127.5, which rounds to the even 128, and a difference of 100 gives 177.5 and so 178.
  __m128 li = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, rm), _mm_set1_ps(0.5f)), _mm_set1_ps(127.5f));
  li = _mm_min_ps(_mm_max_ps(li, zero), _mm_set1_ps(255.0f));
  _mm_store_si128(reinterpret_cast<__m128i*>(lightIndex), _mm_cvtps_epi32(li));
  __m128 kc = _mm_setr_ps(curves.color[index[0]], curves.color[index[1]], curves.color[index[2]], curves.color[index[3]]);
  __m128 ka = _mm_setr_ps(curves.alpha[index[0]], curves.alpha[index[1]], curves.alpha[index[2]], curves.alpha[index[3]]);
  __m128 kl = _mm_setr_ps(curves.light[lightIndex[0]], curves.light[lightIndex[1]], curves.light[lightIndex[2]],
                          curves.light[lightIndex[3]]);
  __m128 push = _mm_mul_ps(kc, _mm_set1_ps(256.0f * line.spillStrength));
  // Pushes a channel away from the reference, then pulls the pushed value towards the mean by kc;
  // a lane with kc = 1 ends at m.
  auto shape = [&](__m128 c, __m128 u) {
    c = _mm_add_ps(c, _mm_mul_ps(push, u));
    return _mm_add_ps(c, _mm_mul_ps(kc, _mm_sub_ps(m, c)));
  };
  __m128i ob = Clamp255(shape(p.b, ub)), og = Clamp255(shape(p.g, ug)), orr = Clamp255(shape(p.r, ur));
  __m128i oa = Clamp255(_mm_sub_ps(_mm_set1_ps(255.0f), _mm_mul_ps(_mm_mul_ps(ka, kl), _mm_set1_ps(255.0f))));
  __m128i out = _mm_or_si128(_mm_or_si128(ob, _mm_slli_epi32(og, 8)),
                             _mm_or_si128(_mm_slli_epi32(orr, 16), _mm_slli_epi32(oa, 24)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}

template <bool kDotMean>
void KeyLineVector(const Keyer2Line& line) {
  const uint32_t qw = line.quarterWidth;
  // The scratch floats serve as plain bytes here: the mixed row takes 4 bytes for each quarter
  // pixel, a quarter of the buffer's size.
  auto* mixed = reinterpret_cast<uint8_t*>(line.scratch);
  MixRows(line, mixed);
  const uint32_t groups = line.count / 4;
  uint32_t lastQ = groups == 0 ? 0 : groups - 1;
  if (lastQ >= qw) lastQ = qw - 1;
  // The weights of each lane add up to 4, which the 0.25 in KeyGroup undoes. With 100 here and 104
  // next, the lanes hold 400, 404, 408 and 412, that is 100 to 103.
  const __m128 wOwn = _mm_setr_ps(4, 3, 2, 1), wNext = _mm_setr_ps(0, 1, 2, 3), four = _mm_set1_ps(4.0f);
  auto channel = [&](uint32_t i, int c) { return static_cast<float>(mixed[i * 4 + c]); };
  for (uint32_t x = 0; x < line.count; x += 4) {
    uint32_t i = x / 4;
    Channels ref4;
    // The last whole group, a remainder of one to three pixels and whatever lies beyond the
    // reference take quarter pixel lastQ unblended, times four to match the scale of the blended
    // lanes.
    if (i + 1 < groups && i + 1 < qw) {
      ref4.b = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(channel(i, 0)), wOwn), _mm_mul_ps(_mm_set1_ps(channel(i + 1, 0)), wNext));
      ref4.g = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(channel(i, 1)), wOwn), _mm_mul_ps(_mm_set1_ps(channel(i + 1, 1)), wNext));
      ref4.r = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(channel(i, 2)), wOwn), _mm_mul_ps(_mm_set1_ps(channel(i + 1, 2)), wNext));
      ref4.a = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(channel(i, 3)), wOwn), _mm_mul_ps(_mm_set1_ps(channel(i + 1, 3)), wNext));
    } else {
      ref4.b = _mm_mul_ps(_mm_set1_ps(channel(lastQ, 0)), four);
      ref4.g = _mm_mul_ps(_mm_set1_ps(channel(lastQ, 1)), four);
      ref4.r = _mm_mul_ps(_mm_set1_ps(channel(lastQ, 2)), four);
      ref4.a = _mm_mul_ps(_mm_set1_ps(channel(lastQ, 3)), four);
    }
    if (x + 4 <= line.count) {
      KeyGroup<kDotMean>(line, ref4, line.src + x * 4, line.dst + x * 4);
    } else {
      // One to three pixels are left. They pass through a zero-padded block of four, so that
      // nothing beyond the line is read or written.
      alignas(16) uint8_t in[16] = {}, out[16];
      const uint32_t n = line.count - x;
      std::memcpy(in, line.src + x * 4, n * 4);
      KeyGroup<kDotMean>(line, ref4, in, out);
      std::memcpy(line.dst + x * 4, out, n * 4);
    }
  }
}

}  // namespace

void Keyer2LineSse(const Keyer2Line& line) { KeyLineVector<false>(line); }
void Keyer2LineSse2(const Keyer2Line& line) { KeyLineVector<true>(line); }
