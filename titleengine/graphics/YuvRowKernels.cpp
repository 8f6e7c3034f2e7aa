/*
 * Converts packed 4:2:2 rows to 32-bit pixels with one fixed-point formula, written in scalar form
 * and again in SSE2 and AVX2 form. ConvertRow asks ActiveLevel for the kernel; a vector kernel
 * takes whole blocks and hands the rest to ConvertScalar. A change to the formula must therefore
 * reach Pixel and both vector loops, or a row would change colour at its tail. The level limit is
 * an atomic, so it may be set while other threads convert.
 */
#include "titleengine/graphics/YuvRowKernels.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__)
#include <immintrin.h>
// Builds a single function for AVX2 while the rest keeps the build's own target, so such a
// function may run only after a processor check.
#define PLV_AVX2 __attribute__((target("avx2")))
#endif

namespace yuvrow {
namespace {

// 1.164, 1.596, -0.813, -0.392 and 2.017 times 8192, rounded.
constexpr int32_t kShift = 13, kRound = 1 << (kShift - 1);
// Each factor must fit a signed 16-bit value, because the vector kernels multiply with madd.
constexpr int32_t kY = 9535, kCrR = 13074, kCrG = -6660, kCbG = -3211, kCbB = 16523;

inline uint32_t Limit(int32_t v) { return static_cast<uint32_t>(std::clamp(v >> kShift, 0, 255)); }

// cb and cr arrive with 128 already taken off. For Y 81, Cb 90, Cr 240, l is 65 * 9535 + 4096 =
// 623871; red is (623871 + 13074 * 112) >> 13 = 254, while green sums to -31, shifts to -1 and is
// limited to 0.
inline uint32_t Pixel(int32_t y, int32_t cb, int32_t cr) {
  const int32_t l = kY * std::max(0, y - 16) + kRound;
  return 0xFF000000u | Limit(l + kCrR * cr) << 16 | Limit(l + kCrG * cr + kCbG * cb) << 8 | Limit(l + kCbB * cb);
}

std::atomic<int> g_limit{static_cast<int>(Level::kAvx2)};

Level Detected() {
#if defined(__SSE2__)
  static const Level level = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Level::kAvx2 : Level::kSse2;
  }();
  return level;
#else
  return Level::kScalar;
#endif
}

}  // namespace

// from must be even, since Cb and Cr are read at the start of a pair. With an odd count the last
// pixel still reads its pair's Cr: count 3 reads source bytes 4, 5 and 6.
void ConvertScalar(const uint8_t* s, uint32_t* d, int32_t from, int32_t count) {
  int32_t x = from;
  s += static_cast<int64_t>(x) * 2;
  for (; x + 1 < count; x += 2, s += 4) {
    const int32_t cb = s[0] - 128, cr = s[2] - 128;
    d[x] = Pixel(s[1], cb, cr);
    d[x + 1] = Pixel(s[3], cb, cr);
  }
  if (x < count) d[x] = Pixel(s[1], s[0] - 128, s[2] - 128);
}

#if defined(__SSE2__)

namespace {

// One colour of 8 pixels as 16-bit values: the Y terms (rounding included)
// plus the pair's chroma term, shifted.
inline __m128i Channel(__m128i c, __m128i w, __m128i yl, __m128i yh) {
  const __m128i t = _mm_madd_epi16(c, w);  // one term per pair, for both of its pixels
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(yl, _mm_unpacklo_epi32(t, t)), kShift);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(yh, _mm_unpackhi_epi32(t, t)), kShift);
  // The shifted sums stay within -258 .. 534, so this signed pack loses nothing; the caller's
  // packus does the limiting to 0 .. 255.
  return _mm_packs_epi32(lo, hi);
}

// Unpack and pack work inside each 128-bit lane, so pixels 0-7 and 8-15 stay in their own lanes.
PLV_AVX2 inline __m256i Channel(__m256i c, __m256i w, __m256i yl, __m256i yh) {
  const __m256i t = _mm256_madd_epi16(c, w);
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(yl, _mm256_unpacklo_epi32(t, t)), kShift);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(yh, _mm256_unpackhi_epi32(t, t)), kShift);
  return _mm256_packs_epi32(lo, hi);
}

}  // namespace

void ConvertSse2(const uint8_t* s, uint32_t* d, int32_t count) {
  const __m128i low = _mm_set1_epi16(0xFF), c128 = _mm_set1_epi16(128), c16 = _mm_set1_epi16(16);
  const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi16(255), round = _mm_set1_epi32(kRound);
  // As 16-bit halves this is kY, 0, which matches Y interleaved with zero below: each madd yields
  // one 32-bit Y * kY.
  const __m128i wY = _mm_set1_epi32(kY);
  const __m128i wR = _mm_setr_epi16(0, kCrR, 0, kCrR, 0, kCrR, 0, kCrR);
  const __m128i wG = _mm_setr_epi16(kCbG, kCrG, kCbG, kCrG, kCbG, kCrG, kCbG, kCrG);
  const __m128i wB = _mm_setr_epi16(kCbB, 0, kCbB, 0, kCbB, 0, kCbB, 0);
  int32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * static_cast<int64_t>(x)));
    // Y is the high byte of each 16-bit word. The saturating subtraction stops at 0, as std::max
    // does in Pixel.
    const __m128i y = _mm_subs_epu16(_mm_srli_epi16(v, 8), c16);
    const __m128i c = _mm_sub_epi16(_mm_and_si128(v, low), c128);  // Cb, Cr of each pair
    const __m128i yl = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, zero), wY), round);
    const __m128i yh = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, zero), wY), round);
    // Blue fills the low 8 bytes and red the high 8; with green and alpha laid out alike, two
    // rounds of unpacking give B, G, R, A in memory, the little-endian form of Pixel's value.
    const __m128i br = _mm_packus_epi16(Channel(c, wB, yl, yh), Channel(c, wR, yl, yh));
    const __m128i ga = _mm_packus_epi16(Channel(c, wG, yl, yh), alpha);
    const __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), _mm_unpackhi_epi16(bg, ra));
  }
  // x is a multiple of 8 here, so the tail starts on a whole pair.
  ConvertScalar(s, d, x, count);
}

PLV_AVX2 void ConvertAvx2(const uint8_t* s, uint32_t* d, int32_t count) {
  const __m256i low = _mm256_set1_epi16(0xFF), c128 = _mm256_set1_epi16(128), c16 = _mm256_set1_epi16(16);
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi16(255), round = _mm256_set1_epi32(kRound);
  const __m256i wY = _mm256_set1_epi32(kY);
  const __m256i wR = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(kCrR) << 16));
  // The mask keeps the sign bits of the negative kCbG (-3211 becomes 0xF375) out of the upper
  // half, which holds kCrG.
  const __m256i wG = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(kCrG) << 16 | (kCbG & 0xFFFF)));
  const __m256i wB = _mm256_set1_epi32(kCbB);
  int32_t x = 0;
  // Each 128-bit lane converts 8 pixels exactly as the SSE2 kernel does.
  for (; x + 16 <= count; x += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * static_cast<int64_t>(x)));
    const __m256i y = _mm256_subs_epu16(_mm256_srli_epi16(v, 8), c16);
    const __m256i c = _mm256_sub_epi16(_mm256_and_si256(v, low), c128);
    const __m256i yl = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y, zero), wY), round);
    const __m256i yh = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y, zero), wY), round);
    const __m256i br = _mm256_packus_epi16(Channel(c, wB, yl, yh), Channel(c, wR, yl, yh));
    const __m256i ga = _mm256_packus_epi16(Channel(c, wG, yl, yh), alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    const __m256i first = _mm256_unpacklo_epi16(bg, ra), second = _mm256_unpackhi_epi16(bg, ra);
    // first holds pixels 0-3 and 8-11, second 4-7 and 12-15; 0x20 joins the low lanes into 0-7 and
    // 0x31 the high lanes into 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + 8), _mm256_permute2x128_si256(first, second, 0x31));
  }
  ConvertScalar(s, d, x, count);
}

#else

void ConvertSse2(const uint8_t* s, uint32_t* d, int32_t count) { ConvertScalar(s, d, 0, count); }
void ConvertAvx2(const uint8_t* s, uint32_t* d, int32_t count) { ConvertScalar(s, d, 0, count); }

#endif

// The limit can only lower the detected level, never raise it. Relaxed order is enough because no
// other data depends on the limit.
Level ActiveLevel() { return std::min(Detected(), static_cast<Level>(g_limit.load(std::memory_order_relaxed))); }

void LimitLevel(Level level) { g_limit.store(static_cast<int>(level), std::memory_order_relaxed); }

// The level is read anew for each row, so a new limit takes effect with the next row.
void ConvertRow(const uint8_t* source, uint32_t* target, int32_t count) {
  switch (ActiveLevel()) {
    case Level::kAvx2: ConvertAvx2(source, target, count); return;
    case Level::kSse2: ConvertSse2(source, target, count); return;
    case Level::kScalar: ConvertScalar(source, target, 0, count); return;
  }
}

}  // namespace yuvrow
