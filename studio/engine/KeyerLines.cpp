// The plain per-line routines of both keyers, and the first generation's
// SSE and (emulated) 3DNow! forms, which differ in rounding and in their
// approximate reciprocals.
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include <algorithm>

#include "studio/engine/KeyerKernels.h"

namespace {

// The smallest normal float, added to divisors so that none of them is zero: a black pixel has the
// mean kTiny, and its ratios come out as 0 / kTiny = 0. Beside the mean of a lit pixel it is lost
// in rounding.
constexpr float kTiny = 1.1754944e-38f;

inline int32_t Trunc(float v) { return static_cast<int32_t>(v); }
// NaN fails the first test and gives 0, and 511 or more gives 511, so the result fits a table of
// 512 entries. The fraction is dropped: 510.9 gives 510.
inline int32_t Index511Trunc(float v) { return v > 0 ? (v < 511 ? Trunc(v) : 511) : 0; }
// nearbyint follows the current rounding mode, by default halves to even (2.5 gives 2), which is
// also what _mm_cvtps_epi32 does in the four-pixel form.
inline int32_t Round(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
inline uint8_t Saturate(float v) { return v > 0 ? (v < 255 ? static_cast<uint8_t>(Round(v)) : 255) : 0; }
inline uint8_t SaturateTrunc(float v) { return v > 0 ? (v < 255 ? static_cast<uint8_t>(Trunc(v)) : 255) : 0; }
// The processor's estimate, good to about 12 bits, so results differ slightly from those of a true
// division.
inline float Rcp(float v) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(v))); }

// Walks the line in block-wide spans, the grid reference stepping across
// each span; `pixel` keys one pixel against (luma, red, blue, green).
template <typename Pixel>
void WalkSpans(const Keyer1Line& line, Pixel pixel) {
  // Span j runs from grid column j towards column j + 1. With a block width of 16 and 3 columns,
  // pixels 16 to 31 move from column 1 to column 2; from pixel 32 on, j and j1 are both 2, the
  // step is 0 and the last column holds. The block width has to be above 0, since it divides x0
  // and advances the loop.
  const float* ref = line.reference;
  const int32_t last = line.columns - 1;
  for (uint32_t x0 = 0; x0 < line.count; x0 += static_cast<uint32_t>(line.blockWidth)) {
    int32_t j = static_cast<int32_t>(x0 / static_cast<uint32_t>(line.blockWidth));
    if (j > last) j = last;
    int32_t j1 = j + 1 > last ? last : j + 1;
    float r[4], step[4];
    for (int c = 0; c < 4; ++c) {
      r[c] = ref[j * 4 + c];
      step[c] = (ref[j1 * 4 + c] - r[c]) * line.blockWidthReciprocal;
    }
    uint32_t end = x0 + static_cast<uint32_t>(line.blockWidth);
    if (end > line.count) end = line.count;
    for (uint32_t x = x0; x < end; ++x) {
      pixel(line.src + x * 4, line.dst + x * 4, r);
      // Adding up the step carries its rounding along the span, unlike Keyer1LineSse, which works
      // out r0 + t * step afresh.
      for (int c = 0; c < 4; ++c) r[c] += step[c];
    }
  }
}

inline void BlackOpaque(uint8_t* d) {
  d[0] = d[1] = d[2] = 0;
  d[3] = 255;
}

}  // namespace

// Infinity, NaN and zero go back as they are. Otherwise the low 9 of the 23 mantissa bits are
// cleared, which moves the value towards zero: 1 / 3 comes back as about 0.333328.
float Approx3DNowReciprocal(float x) {
  float r = 1.0f / x;
  if (!std::isfinite(r) || r == 0) return r;
  uint32_t bits = 0;
  std::memcpy(&bits, &r, 4);
  bits &= ~((1u << 9) - 1);  // 23 - 14 bits dropped
  std::memcpy(&r, &bits, 4);
  return r;
}

void Keyer1LinePlain(const Keyer1Line& line) {
  const QBAVS_CKS& s = *line.settings;
  const Keyer1Tables& t = *line.tables;
  WalkSpans(line, [&](const uint8_t* p, uint8_t* d, const float* ref) {
    float B = p[0], G = p[1], R = p[2];
    float Y = 0.299f * R + 0.587f * G + 0.114f * B;
    if (!(Y > 0)) return BlackOpaque(d);
    // Dividing by luma takes brightness out of the comparison: (200, 100, 50) and (100, 50, 25)
    // have the same ratios and so the same distance. The weights set how much each channel counts.
    float dR = (R / Y - ref[1]) * s.RedWeight, dG = (G / Y - ref[3]) * s.GreenWeight,
          dB = (B / Y - ref[2]) * s.BlueWeight;
    float dist = dR * dR + dG * dG + dB * dB;
    dist = dist < 1 ? dist : 1;  // NaN gives 1
    int32_t index = Index511Trunc(dist * 511);
    float k = t.desaturation[index];
    // Folded below so that darker and lighter than the reference count alike: a reference luma of
    // 50 or of 200 against a pixel of 100 gives 0.5 both times.
    float ratio = ref[0] / Y;
    if (ratio > 1) ratio = 1 / ratio;
    if (!(ratio >= 0)) ratio = 0;
    // With a table value of 1 and a ratio of 0.5, alpha is 255 - 127 = 128. A ratio of 0 leaves
    // the pixel opaque.
    int32_t alpha = 255 - Trunc(t.transparency[index] * ratio * 255);
    // k moves each channel towards luma: 0 keeps the colour, 1 gives grey. Nothing clamps here, so
    // the table values have to lie within 0 to 1 for the bytes to fit.
    d[0] = static_cast<uint8_t>(Trunc(B + k * (Y - B)));
    d[1] = static_cast<uint8_t>(Trunc(G + k * (Y - G)));
    d[2] = static_cast<uint8_t>(Trunc(R + k * (Y - R)));
    d[3] = static_cast<uint8_t>(alpha);
  });
}

namespace {

// One pixel of the SSE form; `ref` is (luma, red, blue, green).
inline void Key1SsePixel(const Keyer1Line& line, const uint8_t* p, uint8_t* d, const float* ref) {
  const QBAVS_CKS& s = *line.settings;
  const Keyer1Tables& t = *line.tables;
  // The weights add up to 50000 and 0.00002 brings that back to 1. White sums to 12,750,000, below
  // 2^24, so the conversion to float is exact.
  float Y = static_cast<float>(5700 * p[0] + 29350 * p[1] + 14950 * p[2]) * 0.00002f;
  if (!(Y > 0)) return BlackOpaque(d);
  float B = p[0], G = p[1], R = p[2], A = p[3];
  float rY = Rcp(Y);
  float dR = (R * rY - ref[1]) * s.RedWeight, dG = (G * rY - ref[3]) * s.GreenWeight,
        dB = (B * rY - ref[2]) * s.BlueWeight, dL = (A * rY - ref[0]) * s.LumaWeight;
  float dist = dR * dR + dG * dG + dB * dB + dL * dL;
  dist = dist < 1 ? dist : 1;
  if (!(dist > 0)) dist = 0;
  int32_t index = Round(dist * 511);
  float k = t.desaturation[index];
  float ratio = ref[0] * rY;
  if (ratio > 1) ratio = Rcp(ratio);
  if (!(ratio >= 0)) ratio = 0;
  d[0] = Saturate(B + k * (Y - B));
  d[1] = Saturate(G + k * (Y - G));
  d[2] = Saturate(R + k * (Y - R));
  d[3] = Saturate(255 - t.transparency[index] * ratio * 255);
}

// _mm_max_ps returns its second operand for NaN, so NaN ends as 0. The conversion rounds to
// nearest, and with each lane within 0 to 255 the bytes can be shifted together without
// overlapping.
inline __m128i Clamp255(__m128 v) {
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

// Four pixels of one span, lanes t .. t + 3 along the span's reference.
inline void Key1SseGroup(const Keyer1Line& line, const uint8_t* src, uint8_t* dst, const float* r0, const float* step,
                         float t) {
  const QBAVS_CKS& s = *line.settings;
  const Keyer1Tables& tables = *line.tables;
  const __m128 lanes = _mm_add_ps(_mm_set1_ps(t), _mm_setr_ps(0, 1, 2, 3));
  __m128 ref[4];
  for (int c = 0; c < 4; ++c) ref[c] = _mm_add_ps(_mm_set1_ps(r0[c]), _mm_mul_ps(lanes, _mm_set1_ps(step[c])));
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128 B = _mm_cvtepi32_ps(_mm_and_si128(px, mask));
  const __m128 G = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), mask));
  const __m128 R = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), mask));
  const __m128 A = _mm_cvtepi32_ps(_mm_srli_epi32(px, 24));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 Y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(B, _mm_set1_ps(5700.0f)), _mm_mul_ps(G, _mm_set1_ps(29350.0f))),
                        _mm_mul_ps(R, _mm_set1_ps(14950.0f)));
  Y = _mm_mul_ps(Y, _mm_set1_ps(0.00002f));
  // A black lane has an infinite reciprocal, and 0 times infinity is NaN. Such lanes run on
  // through the arithmetic and are replaced at the end through this mask.
  const __m128 lit = _mm_cmpgt_ps(Y, zero);
  const __m128 rY = _mm_rcp_ps(Y);
  const __m128 dR = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(R, rY), ref[1]), _mm_set1_ps(s.RedWeight));
  const __m128 dG = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(G, rY), ref[3]), _mm_set1_ps(s.GreenWeight));
  const __m128 dB = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(B, rY), ref[2]), _mm_set1_ps(s.BlueWeight));
  const __m128 dL = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(A, rY), ref[0]), _mm_set1_ps(s.LumaWeight));
  __m128 dist = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dR, dR), _mm_mul_ps(dG, dG)),
                           _mm_add_ps(_mm_mul_ps(dB, dB), _mm_mul_ps(dL, dL)));
  // NaN gives 1, as the single-pixel form.
  dist = _mm_max_ps(_mm_min_ps(dist, one), zero);
  dist = _mm_or_ps(_mm_and_ps(_mm_cmpord_ps(dist, dist), dist), _mm_andnot_ps(_mm_cmpord_ps(dist, dist), one));
  // SSE2 has no table lookup by lane, so the indices go through memory; the aligned store needs
  // the alignas(16).
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_cvtps_epi32(_mm_mul_ps(dist, _mm_set1_ps(511.0f))));
  const __m128 k = _mm_setr_ps(tables.desaturation[index[0]], tables.desaturation[index[1]],
                               tables.desaturation[index[2]], tables.desaturation[index[3]]);
  const __m128 tr = _mm_setr_ps(tables.transparency[index[0]], tables.transparency[index[1]],
                                tables.transparency[index[2]], tables.transparency[index[3]]);
  __m128 ratio = _mm_mul_ps(ref[0], rY);
  const __m128 above = _mm_cmpgt_ps(ratio, one);
  ratio = _mm_or_ps(_mm_and_ps(above, _mm_rcp_ps(ratio)), _mm_andnot_ps(above, ratio));
  ratio = _mm_max_ps(ratio, zero);
  const __m128i ob = Clamp255(_mm_add_ps(B, _mm_mul_ps(k, _mm_sub_ps(Y, B))));
  const __m128i og = Clamp255(_mm_add_ps(G, _mm_mul_ps(k, _mm_sub_ps(Y, G))));
  const __m128i orr = Clamp255(_mm_add_ps(R, _mm_mul_ps(k, _mm_sub_ps(Y, R))));
  const __m128i oa = Clamp255(_mm_sub_ps(_mm_set1_ps(255.0f), _mm_mul_ps(_mm_mul_ps(tr, ratio), _mm_set1_ps(255.0f))));
  __m128i out = _mm_or_si128(_mm_or_si128(ob, _mm_slli_epi32(og, 8)),
                             _mm_or_si128(_mm_slli_epi32(orr, 16), _mm_slli_epi32(oa, 24)));
  // Black pixels: black and opaque.
  const __m128i keep = _mm_castps_si128(lit);
  out = _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, _mm_set1_epi32(static_cast<int32_t>(0xFF000000u))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}

}  // namespace

void Keyer1LineSse(const Keyer1Line& line) {
  const float* ref = line.reference;
  const int32_t last = line.columns - 1;
  const uint32_t bw = static_cast<uint32_t>(line.blockWidth);
  for (uint32_t x0 = 0; x0 < line.count; x0 += bw) {
    int32_t j = static_cast<int32_t>(x0 / bw);
    if (j > last) j = last;
    int32_t j1 = j + 1 > last ? last : j + 1;
    float r0[4], step[4];
    for (int c = 0; c < 4; ++c) {
      r0[c] = ref[j * 4 + c];
      step[c] = (ref[j1 * 4 + c] - r0[c]) * line.blockWidthReciprocal;
    }
    const uint32_t end = std::min(x0 + bw, line.count);
    uint32_t x = x0;
    // Groups stay inside one span, because the reference changes slope at its end. A block width
    // of 10 gives two groups of four and two single pixels.
    for (; x + 4 <= end; x += 4)
      Key1SseGroup(line, line.src + x * 4, line.dst + x * 4, r0, step, static_cast<float>(x - x0));
    for (; x < end; ++x) {
      const float t = static_cast<float>(x - x0);
      float r[4];
      for (int c = 0; c < 4; ++c) r[c] = r0[c] + t * step[c];
      Key1SsePixel(line, line.src + x * 4, line.dst + x * 4, r);
    }
  }
}

void Keyer1Line3DNow(const Keyer1Line& line) {
  const QBAVS_CKS& s = *line.settings;
  const Keyer1Tables& t = *line.tables;
  WalkSpans(line, [&](const uint8_t* p, uint8_t* d, const float* ref) {
    float B = p[0], G = p[1], R = p[2];
    float Y = 0.299f * R + 0.587f * G + 0.114f * B;
    if (!(Y > 0)) return BlackOpaque(d);
    float rY = Approx3DNowReciprocal(Y);
    float dR = (R * rY - ref[1]) * s.RedWeight, dG = (G * rY - ref[3]) * s.GreenWeight,
          dB = (B * rY - ref[2]) * s.BlueWeight;
    // The distance needs no limit of its own here, since Index511Trunc caps the index at 511.
    int32_t index = Index511Trunc((dR * dR + dG * dG + dB * dB) * 511);
    float k = t.paired[2 * index];
    float ratio = ref[0] * rY;
    if (ratio > 1) ratio = Approx3DNowReciprocal(ratio);
    if (!(ratio >= 0)) ratio = 0;
    d[0] = SaturateTrunc(B + k * (Y - B));
    d[1] = SaturateTrunc(G + k * (Y - G));
    d[2] = SaturateTrunc(R + k * (Y - R));
    d[3] = SaturateTrunc(255 - Trunc(t.transparency[index] * ratio * 255));
  });
}

void Keyer2LinePlain(const Keyer2Line& line) {
  const uint32_t qw = line.quarterWidth;
  const float w1 = static_cast<float>(line.phase) * 0.25f, w0 = 1.0f - w1;
  float* Q = line.scratch;
  for (uint32_t i = 0; i < qw; ++i) {
    const uint8_t *a = line.upper + i * 4, *b = line.lower + i * 4;
    float B = a[0] * w0 + b[0] * w1, G = a[1] * w0 + b[1] * w1, R = a[2] * w0 + b[2] * w1;
    float mean = 0.33333334f * (R + G + B) + kTiny;
    Q[i * 4] = B / mean;
    Q[i * 4 + 1] = G / mean;
    Q[i * 4 + 2] = R / mean;
    Q[i * 4 + 3] = mean;
  }
  const Keyer2Curves& c = *line.curves;
  const uint32_t groups = line.count / 4;
  // Fewer than four pixels, or a line longer than the reference: the last
  // quarter pixel there is.
  uint32_t lastQ = groups == 0 ? 0 : groups - 1;
  // quarterWidth has to be at least 1, as qw - 1 is unsigned.
  if (lastQ >= qw) lastQ = qw - 1;
  const float spill = 256.0f * line.spillStrength, pc = 4.0f * line.projectionCorrection;
  for (uint32_t x = 0; x < line.count; ++x) {
    uint32_t i = x / 4, k = x % 4;
    float ref[4];
    // Blending needs a next quarter pixel. With 16 pixels and a quarter width of 4, pixels 0 to 11
    // blend and 12 to 15 hold quarter pixel 3; with 18 pixels, 16 and 17 hold it too.
    if (i + 1 < groups && i + 1 < qw) {
      float f = static_cast<float>(k) * 0.25f;
      for (int n = 0; n < 4; ++n) ref[n] = (1.0f - f) * Q[i * 4 + n] + f * Q[(i + 1) * 4 + n];
    } else {
      for (int n = 0; n < 4; ++n) ref[n] = Q[lastQ * 4 + n];
    }
    const uint8_t* p = line.src + x * 4;
    uint8_t* d = line.dst + x * 4;
    float C[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    float m = 0.33333334f * (C[2] + C[1] + C[0]) + kTiny;
    float dv[3] = {C[0] / m - ref[0], C[1] / m - ref[1], C[2] / m - ref[2]};
    float dist = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
    float u[3] = {dv[0] / (dist + kTiny), dv[1] / (dist + kTiny), dv[2] / (dist + kTiny)};
    float refLen = std::sqrt(ref[0] * ref[0] + ref[1] * ref[1] + ref[2] * ref[2]) + kTiny;
    float proj = (u[0] * ref[0] + u[1] * ref[1] + u[2] * ref[2]) / refLen;
    if (!(proj > 0)) proj = 0;
    // The distance relative to the reference's length, reduced for pixels that lie further out
    // along the reference colour itself; projectionCorrection sets by how much, and 0 turns the
    // reduction off.
    float v = dist / refLen - pc * proj * dist * dist;
    int32_t index = Index511Trunc(v * 511);
    float kc = c.color[index];
    for (int n = 0; n < 3; ++n) {
      // The push along u comes first and the pull to the mean second, so at kc = 1 the channel
      // ends at m whatever the push was.
      C[n] = C[n] + kc * spill * u[n];
      C[n] = C[n] + kc * (m - C[n]);
    }
    float a = c.alpha[index];
    // Equal means land on 128. A pixel mean of 200 over a reference mean of 100 gives 178, and a
    // difference of 255 either way still lands within 1 to 255.
    float li = 128.0f + static_cast<float>(Trunc((m - ref[3]) / 2));
    int32_t lightIndex = li > 0 ? (li < 255 ? static_cast<int32_t>(li) : 255) : 0;
    float light = c.light[lightIndex];
    int32_t alpha = 255 - Trunc(a * light * 255);
    d[0] = SaturateTrunc(C[0]);
    d[1] = SaturateTrunc(C[1]);
    d[2] = SaturateTrunc(C[2]);
    d[3] = static_cast<uint8_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
  }
}
