// The synthesis filterbank: a 32-point DCT (Lee's recursive factorisation)
// gives the new vector, windowed over the ring of the last 16.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "studio/imaging/MpegAudioDecoder.h"
#include "studio/imaging/MpegAudioSynthesis.h"

const int32_t kMpegAudioWindow[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};

namespace {

// 1 / (2 cos((2n + 1) pi / 2N)) for the halving steps N = 32, 16, 8, 4, 2.
struct DctFactors {
  float f32[16], f16[8], f8[4], f4[2], f2[1];
  DctFactors() {
    Fill(f32, 32);
    Fill(f16, 16);
    Fill(f8, 8);
    Fill(f4, 4);
    Fill(f2, 2);
  }
  static void Fill(float* f, int n) {
    for (int i = 0; i < n / 2; ++i) f[i] = static_cast<float>(0.5 / std::cos((2 * i + 1) * M_PI / (2.0 * n)));
  }
  const float* For(int n) const {
    switch (n) {
      case 32: return f32;
      case 16: return f16;
      case 8: return f8;
      case 4: return f4;
      default: return f2;
    }
  }
};

const DctFactors& Factors() {
  static const DctFactors f;
  return f;
}

// out[k] = sum in[n] cos((2n + 1) k pi / 2N).
template <int N>
[[gnu::always_inline]] inline void DctScalarN(const DctFactors& factors, const float* in, float* out) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    const float* f = factors.For(N);
    float a[N / 2], b[N / 2], ea[N / 2], eb[N / 2];
    for (int n = 0; n < N / 2; ++n) {
      a[n] = in[n] + in[N - 1 - n];
      b[n] = (in[n] - in[N - 1 - n]) * f[n];
    }
    DctScalarN<N / 2>(factors, a, ea);
    DctScalarN<N / 2>(factors, b, eb);
    for (int k = 0; k < N / 2; ++k) {
      out[2 * k] = ea[k];
      out[2 * k + 1] = eb[k] + (k + 1 < N / 2 ? eb[k + 1] : 0.0f);
    }
  }
}

#if defined(__SSE2__)
// The same steps four lanes at a time for N = 32 and 16: each lane does the
// scalar twin's operations in its order, so the results are equal bit for
// bit. Values move between steps in registers (a scalar store read back by a
// vector load would stall the store forwarding).

// [v1, v2, v3, next0]
inline __m128 ShiftInNext(__m128 v, __m128 next) {
  const __m128 t = _mm_move_ss(v, next);
  return _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1));
}

template <int N>
[[gnu::always_inline]] inline void DctVectorN(const DctFactors& factors, const __m128* in, __m128* out) {
  constexpr int H = N / 2;
  constexpr int V = H / 4;  // vectors in a half
  const float* f = factors.For(N);
  __m128 a[V], b[V], ea[V], eb[V];
  for (int i = 0; i < V; ++i) {
    const __m128 lo = in[i];
    const __m128 hi = _mm_shuffle_ps(in[2 * V - 1 - i], in[2 * V - 1 - i], 0x1B);
    a[i] = _mm_add_ps(lo, hi);
    b[i] = _mm_mul_ps(_mm_sub_ps(lo, hi), _mm_loadu_ps(f + 4 * i));
  }
  if constexpr (H == 8) {
    // The 8-point steps in scalars, their inputs and outputs in registers.
    alignas(16) float sa[8], sb[8], xa[8], xb[8];
    _mm_store_ps(sa, a[0]);
    _mm_store_ps(sa + 4, a[1]);
    _mm_store_ps(sb, b[0]);
    _mm_store_ps(sb + 4, b[1]);
    DctScalarN<8>(factors, sa, xa);
    DctScalarN<8>(factors, sb, xb);
    ea[0] = _mm_setr_ps(xa[0], xa[1], xa[2], xa[3]);
    ea[1] = _mm_setr_ps(xa[4], xa[5], xa[6], xa[7]);
    eb[0] = _mm_setr_ps(xb[0], xb[1], xb[2], xb[3]);
    eb[1] = _mm_setr_ps(xb[4], xb[5], xb[6], xb[7]);
  } else {
    DctVectorN<H>(factors, a, ea);
    DctVectorN<H>(factors, b, eb);
  }
  for (int i = 0; i < V; ++i) {
    const __m128 next = i + 1 < V ? eb[i + 1] : _mm_setzero_ps();
    const __m128 odd = _mm_add_ps(eb[i], ShiftInNext(eb[i], next));
    out[2 * i] = _mm_unpacklo_ps(ea[i], odd);
    out[2 * i + 1] = _mm_unpackhi_ps(ea[i], odd);
  }
}
#endif

// The whole window D[0..511] as floats scaled for 16-bit output, in the order
// the windowing loop reads it.
struct Window {
  float d[512];
  Window() {
    for (int i = 0; i < 512; ++i) {
      int32_t v;
      if (i <= 256)
        v = kMpegAudioWindow[i];
      else
        v = (i % 64 == 0) ? kMpegAudioWindow[512 - i] : -kMpegAudioWindow[512 - i];
      d[i] = static_cast<float>(v) / 65536.0f * 32767.0f;
    }
  }
};

const Window& GetWindow() {
  static const Window w;
  return w;
}

}  // namespace

void MpegAudioDct32Scalar(const float* in, float* out) { DctScalarN<32>(Factors(), in, out); }

void MpegAudioDct32(const float* in, float* out) {
#if defined(__SSE2__)
  __m128 x[8], y[8];
  for (int i = 0; i < 8; ++i) x[i] = _mm_loadu_ps(in + 4 * i);
  DctVectorN<32>(Factors(), x, y);
  for (int i = 0; i < 8; ++i) _mm_storeu_ps(out + 4 * i, y[i]);
#else
  DctScalarN<32>(Factors(), in, out);
#endif
}

// With X the DCT of the sub-band samples, the 64-value vector of 11172-3 is
// V[j] = X[16 + j] (j < 16), 0 (j = 16), -X[48 - j] (j < 48), -X[j - 48].
// Output j sums, over the eight vector pairs, V_2i[j] and V_2i+1[32 + j]
// weighted by the window.
void CMP3File::Synthesis::Run(const float* subbands, float* out) {
  position = (position + 15) & 15;
  float x[32];
  MpegAudioDct32(subbands, x);
  float* nv = v[position];
  for (int j = 0; j < 16; ++j) nv[j] = x[16 + j];
  nv[16] = 0.0f;
  for (int j = 17; j < 48; ++j) nv[j] = -x[48 - j];
  for (int j = 48; j < 64; ++j) nv[j] = -x[j - 48];
  const float* d = GetWindow().d;
  float acc[32] = {};
  for (int i = 0; i < 8; ++i) {
    const float* even = v[(position + 2 * i) & 15];
    const float* odd = v[(position + 2 * i + 1) & 15] + 32;
    const float* de = d + 64 * i;
    const float* dodd = de + 32;
    for (int j = 0; j < 32; ++j) acc[j] += even[j] * de[j] + odd[j] * dodd[j];
  }
  for (int j = 0; j < 32; ++j) out[j] = acc[j];
}
