/*
 * Converts one 16-pixel row from B, G, R, x bytes to level-shifted luma with one Cb and one Cr
 * sample per pixel pair, and from unsigned 8-bit samples back to pixels. Each direction exists as
 * plain integer code and as SSE2 code, paired in a table of function pointers that the getters at
 * the end hand out. Both versions must agree bit for bit, roundings included, so a changed weight
 * has to change in both. The kernels keep no state and handle exactly 16 pixels, so callers must
 * deal with narrower edges themselves.
 */
#include "studio/imaging/FrameCodecColour.h"

#include "platform/ipp/CpuFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void ToYccPlain(const uint8_t* p, int16_t* yLeft, int16_t* yRight, int16_t* cb, int16_t* cr) {
  for (int x = 0; x < 16; ++x) {
    const uint8_t* q = p + 4 * x;
    // The weights add up to 65535, not 65536, so white gives 254 - 128 = 126 and black gives -128.
    const int y = ((19595 * q[2] + 38469 * q[1] + 7471 * q[0]) >> 16) - 128;
    (x < 8 ? yLeft : yRight)[x & 7] = static_cast<int16_t>(y);
  }
  for (int k = 0; k < 8; ++k) {
    const uint8_t* a = p + 8 * k;
    const int b = a[0] + a[4], g = a[1] + a[5], r = a[2] + a[6];
    // Signed division truncates toward zero, where a shift would round negatives down. The weights
    // add up to 1, so grey gives 0 and needs no level shift; a pure blue pair gives 16384 x 510 /
    // 65536 = 127.
    cb[k] = static_cast<int16_t>((16384 * b - 10854 * g - 5529 * r) / 65536);
    cr[k] = static_cast<int16_t>((16384 * r - 13719 * g - 2664 * b) / 65536);
  }
}

// (65536 Y + d) / 65536 truncated and clamped is Y + floor(d / 65536) clamped.
void ToBgrxPlain(const uint8_t* yLeft, const uint8_t* yRight, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
  for (int k = 0; k < 8; ++k) {
    const int b = cb[k] - 128, r = cr[k] - 128;
    // These shifts round down, unlike the division in ToYccPlain. Truncating the full sum would
    // differ only for negative results, and Clamp255 turns those into 0 either way.
    const int db = (116129 * b) >> 16, dg = (-22553 * b - 46801 * r) >> 16, dr = (91881 * r) >> 16;
    for (int j = 0; j < 2; ++j) {
      const int x = 2 * k + j;
      const int y = x < 8 ? yLeft[x] : yRight[x - 8];
      uint8_t* q = out + 4 * x;
      q[0] = Clamp255(y + db);
      q[1] = Clamp255(y + dg);
      q[2] = Clamp255(y + dr);
      q[3] = 255;
    }
  }
}

const YccRowKernels kPlain{ToYccPlain, ToBgrxPlain};

#if defined(__SSE2__)

// The sums of adjacent 32-bit lanes of a and then b.
inline __m128i PairSums(__m128i a, __m128i b) {
  // 0x88 takes lanes 0 and 2 of each input and 0xDD lanes 1 and 3, so the sums come out as a0+a1,
  // a2+a3, b0+b1, b2+b3.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)), _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
}

// Division by 65536 truncated toward zero.
inline __m128i DivideTruncated(__m128i x) {
  // Negative lanes get 65535 added before the shift: -1 becomes 65534 and gives 0, while -65536
  // becomes -1 and stays -1.
  return _mm_srai_epi32(_mm_add_epi32(x, _mm_and_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(65535))), 16);
}

void ToYccSse2(const uint8_t* p, int16_t* yLeft, int16_t* yRight, int16_t* cb, int16_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  // B, G, R, G per pixel against 7471, 19234, 19595, 19235: the G weight 38469 split in two.
  const __m128i kY = _mm_setr_epi16(7471, 19234, 19595, 19235, 7471, 19234, 19595, 19235);
  // Against the B, G, R, x sums of a pixel pair.
  const __m128i kCb = _mm_setr_epi16(16384, -10854, -5529, 0, 16384, -10854, -5529, 0);
  const __m128i kCr = _mm_setr_epi16(-2664, -13719, 16384, 0, -2664, -13719, 16384, 0);
  const __m128i bias = _mm_set1_epi32(128);
  __m128i y[4], cbParts[4], crParts[4];
  for (int v = 0; v < 4; ++v) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
    const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);  // two pixels each
    // Shuffle 0x64 repeats G in the place of the fourth byte. The split is needed because madd
    // takes signed 16-bit weights, and 38469 exceeds 32767.
    const __m128i ylo = _mm_madd_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0x64), 0x64), kY);
    const __m128i yhi = _mm_madd_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0x64), 0x64), kY);
    y[v] = _mm_sub_epi32(_mm_srli_epi32(PairSums(ylo, yhi), 16), bias);
    // The pair sums of pixels 4v, 4v + 1 and 4v + 2, 4v + 3.
    const __m128i pairs = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
    // The zero fourth weight keeps the x or alpha sum out of the chroma.
    cbParts[v] = _mm_madd_epi16(pairs, kCb);
    crParts[v] = _mm_madd_epi16(pairs, kCr);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yLeft), _mm_packs_epi32(y[0], y[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(yRight), _mm_packs_epi32(y[2], y[3]));
  const __m128i cb0 = DivideTruncated(PairSums(cbParts[0], cbParts[1]));
  const __m128i cb1 = DivideTruncated(PairSums(cbParts[2], cbParts[3]));
  const __m128i cr0 = DivideTruncated(PairSums(crParts[0], crParts[1]));
  const __m128i cr1 = DivideTruncated(PairSums(crParts[2], crParts[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm_packs_epi32(cb0, cb1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm_packs_epi32(cr0, cr1));
}

void ToBgrxSse2(const uint8_t* yLeft, const uint8_t* yRight, const uint8_t* cbRow, const uint8_t* crRow, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbRow)), zero), c128);
  const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(crRow)), zero), c128);
  // floor(91881 c / 65536) = c + floor(26345 c / 65536); floor(116129 c / 65536) = 2c + floor(-14943 c / 65536).
  const __m128i dr = _mm_add_epi16(cr, _mm_mulhi_epi16(cr, _mm_set1_epi16(26345)));
  // 116129 and 91881 do not fit a signed 16-bit factor, so whole multiples of c are added outside
  // mulhi, which itself rounds down like the plain shift.
  const __m128i db = _mm_add_epi16(_mm_add_epi16(cb, cb), _mm_mulhi_epi16(cb, _mm_set1_epi16(-14943)));
  // -22553 cb - 46801 cr = madd(cb, cr; -22553, -14033) - 32768 cr, exact in 32 bits.
  const __m128i kG = _mm_setr_epi16(-22553, -14033, -22553, -14033, -22553, -14033, -22553, -14033);
  // Placing cr in the upper half of a 32-bit lane multiplies it by 65536; the arithmetic shift
  // halves that and keeps the sign.
  const __m128i crLo = _mm_srai_epi32(_mm_unpacklo_epi16(zero, cr), 1);  // 32768 cr
  const __m128i crHi = _mm_srai_epi32(_mm_unpackhi_epi16(zero, cr), 1);
  const __m128i gLo = _mm_srai_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), kG), crLo), 16);
  const __m128i gHi = _mm_srai_epi32(_mm_sub_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), kG), crHi), 16);
  const __m128i dg = _mm_packs_epi32(gLo, gHi);
  const __m128i d[3] = {db, dg, dr};
  const __m128i yl = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yLeft)), zero);
  const __m128i yr = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRight)), zero);
  __m128i channel[3];
  for (int c = 0; c < 3; ++c) {
    // Each chroma sample serves two pixels.
    const __m128i left = _mm_add_epi16(yl, _mm_unpacklo_epi16(d[c], d[c]));
    const __m128i right = _mm_add_epi16(yr, _mm_unpackhi_epi16(d[c], d[c]));
    // Unsigned saturation does the work of Clamp255: -5 becomes 0 and 300 becomes 255.
    channel[c] = _mm_packus_epi16(left, right);
  }
  // Interleaving bytes, then 16-bit pairs, turns the separate channels into B, G, R, 255 per
  // pixel.
  const __m128i bg0 = _mm_unpacklo_epi8(channel[0], channel[1]), bg1 = _mm_unpackhi_epi8(channel[0], channel[1]);
  const __m128i opaque = _mm_set1_epi8(-1);
  const __m128i ra0 = _mm_unpacklo_epi8(channel[2], opaque), ra1 = _mm_unpackhi_epi8(channel[2], opaque);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg0, ra0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg0, ra0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bg1, ra1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bg1, ra1));
}

const YccRowKernels kSse2{ToYccSse2, ToBgrxSse2};

#endif

}  // namespace

const YccRowKernels& GetPlainYccRowKernels() { return kPlain; }

const YccRowKernels& GetYccRowKernels() {
#if defined(__SSE2__)
  // The compile-time test only makes the SSE2 code available; the processor is still asked at run
  // time.
  if (GetCpuFeatures().sse2) return kSse2;
#endif
  return kPlain;
}
