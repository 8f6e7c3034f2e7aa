/*
 * Provides element-by-element arithmetic on float and int32 arrays, a few sums over them, and an
 * in-place FFT of real data. The element-wise functions hand a small lambda to Each, which drives
 * the loop; those with a stride after each array step through interleaved data. RealFft packs its
 * input into a complex transform of half the length, runs the butterflies with twiddles from
 * tables built once and then only read, and separates the result into the real signal's spectrum.
 * PowerSpectrum takes the same layout of real and imaginary pairs.
 */
#include "flvlib/mp3encoder/core/mathlib/VectorMath.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mp3vec {
namespace {

// d[i] = f(i) over n elements, two per round.
template <typename F>
inline void Each(int32_t n, F f) {
  // For n = 5 the rounds handle 0-1 and 2-3, and the last line handles 4; n of zero or less does
  // nothing. Indexes rise one by one and each element is read before it is written, so d may be
  // the same array as a or b.
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    f(i);
    f(i + 1);
  }
  if (i < n) f(i);
}

template <typename T>
inline T SignOf(T v) {
  // Zero counts as positive, so the result is never 0.
  return v < 0 ? T(-1) : T(1);
}

}  // namespace

void Add(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] + b[i]; }); }
void Sub(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] - b[i]; }); }
void Mul(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] * b[i]; }); }
void Div(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] / b[i]; }); }
// Element i of an array lies at i times its stride. A stride of 2 takes every second value, and a
// source stride of 0 uses the same value throughout.
void AddS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = a[i * sa] + b[i * sb]; });
}
void SubS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = a[i * sa] - b[i * sb]; });
}
void MulS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = a[i * sa] * b[i * sb]; });
}
void DivS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = a[i * sa] / b[i * sb]; });
}
// If either value is a NaN, std::min and std::max return their first argument, here the element of
// a.
void Min(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::min(a[i], b[i]); }); }
void Max(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::max(a[i], b[i]); }); }
void Min(const int32_t* a, const int32_t* b, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::min(a[i], b[i]); }); }
void Max(const int32_t* a, const int32_t* b, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::max(a[i], b[i]); }); }
void MinS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = std::min(a[i * sa], b[i * sb]); });
}
void MaxS(const float* a, int32_t sa, const float* b, int32_t sb, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = std::max(a[i * sa], b[i * sb]); });
}

void Scale(const float* a, float k, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = k * a[i]; }); }
void Scale(const int32_t* a, int32_t k, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = k * a[i]; }); }
void ScaleS(const float* a, int32_t sa, float k, float* d, int32_t sd, int32_t n) {
  Each(n, [&](int32_t i) { d[i * sd] = k * a[i * sa]; });
}
void ScaleInPlace(float* a, float k, int32_t n) { Each(n, [&](int32_t i) { a[i] *= k; }); }
void ScaleInPlace(int32_t* a, int32_t k, int32_t n) { Each(n, [&](int32_t i) { a[i] *= k; }); }

void Copy(const float* a, float* d, int32_t n) {
  // memmove allows the two ranges to overlap. The guard keeps a negative n from turning into a
  // huge size_t.
  if (n > 0) std::memmove(d, a, sizeof(float) * static_cast<size_t>(n));
}
void Copy(const int32_t* a, int32_t* d, int32_t n) {
  if (n > 0) std::memmove(d, a, sizeof(int32_t) * static_cast<size_t>(n));
}
void CopyS(const float* a, int32_t sa, float* d, int32_t sd, int32_t n) { Each(n, [&](int32_t i) { d[i * sd] = a[i * sa]; }); }
void Fill(float* d, float k, int32_t n) { Each(n, [&](int32_t i) { d[i] = k; }); }
void Fill(int32_t* d, int32_t k, int32_t n) { Each(n, [&](int32_t i) { d[i] = k; }); }
void FillS(float* d, int32_t sd, float k, int32_t n) { Each(n, [&](int32_t i) { d[i * sd] = k; }); }

void Abs(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::fabs(a[i]); }); }
void Abs(const int32_t* a, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] < 0 ? -a[i] : a[i]; }); }
void Clip(const float* a, float lo, float hi, float* d, int32_t n) {
  // The upper limit is applied last, so hi wins if lo is above it. A NaN passes through unchanged.
  Each(n, [&](int32_t i) { d[i] = std::min(std::max(a[i], lo), hi); });
}
void Clip(const int32_t* a, int32_t lo, int32_t hi, int32_t* d, int32_t n) {
  Each(n, [&](int32_t i) { d[i] = std::min(std::max(a[i], lo), hi); });
}
void Sign(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = SignOf(a[i]); }); }
void Sign(const int32_t* a, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = SignOf(a[i]); }); }

void Floor(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::floor(a[i]); }); }
void Ceil(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::ceil(a[i]); }); }
// Halves go up: 2.5 gives 3 and -2.5 gives -2. RoundToInteger treats halves differently.
void Round(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::floor(a[i] + 0.5f); }); }
void Trunc(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::trunc(a[i]); }); }
void Exp(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::exp(a[i]); }); }
void Pow(const float* a, float e, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::pow(a[i], e); }); }
void Ln(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log(a[i]); }); }
void Log2(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log2(a[i]); }); }
void Log10(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log10(a[i]); }); }
void ScaledLn(const float* a, float k, float c, float* d, int32_t n) {
  // With k = 10 / ln 10 (about 4.343) and c = 1 this gives decibels of a power: 100 becomes 20.
  Each(n, [&](int32_t i) { d[i] = k * std::log(c * a[i]); });
}
void Sqrt(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::sqrt(a[i]); }); }

float Dot(const float* a, const float* b, int32_t n) {
  // The terms are added strictly in index order in single precision; another order could change
  // the last bits of the result.
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}
float SquaredDistance(const float* a, const float* b, int32_t n) {
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}
float SquaredDistanceS(const float* a, int32_t sa, const float* b, int32_t sb, int32_t n) {
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) s += (a[i * sa] - b[i * sb]) * (a[i * sa] - b[i * sb]);
  return s;
}
float Energy(const float* a, int32_t n) { return Dot(a, a, n); }

void PowerSpectrum(const float* p, float* d, int32_t n) {
  // Reads 2n floats as n pairs, so the pair 3, 4 gives 25. On RealFft's output the first element
  // mixes two bins, since data[0] and data[1] hold the real values of bin 0 and bin n/2.
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int u = 0; u < 4; ++u) d[i + u] = p[2 * (i + u)] * p[2 * (i + u)] + p[2 * (i + u) + 1] * p[2 * (i + u) + 1];
  for (; i < n; ++i) d[i] = p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1];
}

double RoundToInteger(double x) { return std::nearbyint(x); }

namespace {

// The tables of one transform length n: the bit reversal of the n/2-point
// complex transform, the twiddles of each of its radix-2 stages (stage of
// half-size h: e^(-2 pi i k / (2h)), k < h, stored from index h, so every
// stage reads them contiguously) and the split twiddles e^(-2 pi i k / n).
struct FftTables {
  std::vector<int32_t> reverse;
  std::vector<float> wr, wi;         // by stage
  std::vector<float> splitC, splitS;  // cos, -sin of 2 pi k / n, k < n/2
  explicit FftTables(int32_t n) {
    const int32_t m = n / 2;
    reverse.resize(static_cast<size_t>(m));
    // j counts upwards with its bits mirrored: the inner loop carries from the top bit down. For m
    // = 8 the table is 0, 4, 2, 6, 1, 5, 3, 7.
    for (int32_t i = 0, j = 0; i < m; ++i) {
      reverse[static_cast<size_t>(i)] = j;
      int32_t bit = m >> 1;
      for (; bit && (j & bit); bit >>= 1) j ^= bit;
      j |= bit;
    }
    wr.resize(static_cast<size_t>(m));
    wi.resize(static_cast<size_t>(m));
    // The stage of half-size h fills the slots h to 2h - 1, so the stages 1, 2, 4 and so on pack
    // into m slots without overlap, and slot 0 stays unused.
    for (int32_t h = 1; h < m; h <<= 1)
      for (int32_t k = 0; k < h; ++k) {
        wr[static_cast<size_t>(h + k)] = static_cast<float>(std::cos(M_PI * k / h));
        wi[static_cast<size_t>(h + k)] = static_cast<float>(-std::sin(M_PI * k / h));
      }
    splitC.resize(static_cast<size_t>(m));
    splitS.resize(static_cast<size_t>(m));
    for (int32_t k = 0; k < m; ++k) {
      splitC[static_cast<size_t>(k)] = static_cast<float>(std::cos(2.0 * M_PI * k / n));
      splitS[static_cast<size_t>(k)] = static_cast<float>(-std::sin(2.0 * M_PI * k / n));
    }
  }
};

// Sets the longest transform, 4096 samples, and with it the size of RealFft's two stack arrays,
// 2048 floats each.
constexpr int32_t kMaxTableLog = 12;

const FftTables& Tables(int32_t log2n) {
  // The first call builds the tables of all lengths, and C++ makes that initialisation safe
  // between threads. Slots 0 and 1 hold tables for length 4 merely to keep the index equal to
  // log2n; RealFft refuses such short lengths.
  static const struct All {
    std::vector<FftTables> t;
    All() {
      for (int32_t l = 0; l <= kMaxTableLog; ++l) t.emplace_back(l < 2 ? 4 : 1 << l);
    }
  } all;
  return all.t[static_cast<size_t>(log2n)];
}

// One radix-2 stage of half-size h >= 4 over split real and imaginary
// arrays; the butterflies of a group run side by side (they vectorise).
inline void Stage(float* __restrict re, float* __restrict im, int32_t m, int32_t h, const float* __restrict wr,
           const float* __restrict wi) {
  // Each group of 2h values holds two finished transforms of length h side by side. The second is
  // turned by the twiddles, then sum and difference replace both halves in place. The old a values
  // are saved first because both results need them.
  for (int32_t i = 0; i < m; i += 2 * h) {
    float* __restrict ar = re + i;
    float* __restrict ai = im + i;
    float* __restrict br = ar + h;
    float* __restrict bi = ai + h;
    for (int32_t k = 0; k < h; ++k) {
      const float vr = br[k] * wr[k] - bi[k] * wi[k];
      const float vi = br[k] * wi[k] + bi[k] * wr[k];
      const float ur = ar[k], ui = ai[k];
      ar[k] = ur + vr;
      ai[k] = ui + vi;
      br[k] = ur - vr;
      bi[k] = ui - vi;
    }
  }
}

}  // namespace

// Built for AVX2 as well (the library is built without contraction, so both
// forms give the same values).
MP3_KERNEL_CLONES
bool RealFft(float* data, int32_t n) {
  // Takes powers of two from 4 to 4096; otherwise it returns false with data untouched (12 fails
  // because 12 & 11 is 8). On success data holds bin 0, bin n/2, then the real and imaginary parts
  // of bins 1 to n/2 - 1, without scaling: n ones give data[0] = n.
  if (n < 4 || (n & (n - 1)) || n > (1 << kMaxTableLog)) return false;
  int32_t log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  const FftTables& t = Tables(log2n);
  const int32_t m = n / 2;
  // The n real samples as n/2 complex ones (even + i odd), bit-reversed,
  // real and imaginary parts apart.
  alignas(32) float re[1 << (kMaxTableLog - 1)];
  alignas(32) float im[1 << (kMaxTableLog - 1)];
  const int32_t* rev = t.reverse.data();
  for (int32_t i = 0; i < m; ++i) {
    re[rev[i]] = data[2 * i];
    im[rev[i]] = data[2 * i + 1];
  }
  // The first two stages together: radix-4 butterflies without products.
  if (m >= 4) {
    for (int32_t i = 0; i < m; i += 4) {
      const float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
      const float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
      const float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
      const float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
      re[i] = r0 + r2;
      im[i] = i0 + i2;
      re[i + 2] = r0 - r2;
      im[i + 2] = i0 - i2;
      // (r3 + i i3) e^(-i pi / 2) = i3 - i r3
      re[i + 1] = r1 + i3;
      im[i + 1] = i1 - r3;
      re[i + 3] = r1 - i3;
      im[i + 3] = i1 + r3;
    }
  } else {
    // Reached only for n = 4, where m is 2 and a single butterfly completes the complex transform.
    for (int32_t i = 0; i < m; i += 2) {
      const float ur = re[i], ui = im[i];
      re[i] = ur + re[i + 1];
      im[i] = ui + im[i + 1];
      re[i + 1] = ur - re[i + 1];
      im[i + 1] = ui - im[i + 1];
    }
  }
  // The radix-4 pass has already done half-sizes 1 and 2, so this starts at 4 and does not run at
  // all for m = 4.
  for (int32_t h = 4; h < m; h <<= 1) Stage(re, im, m, h, t.wr.data() + h, t.wi.data() + h);
  // X[k] = (Z[k] + conj Z[m - k]) / 2 - i e^(-2 pi i k / n) (Z[k] - conj Z[m - k]) / 2.
  const float* sc = t.splitC.data();
  const float* ss = t.splitS.data();
  // re[0] is the sum of the even samples and im[0] that of the odd ones. Bins 0 and n/2 are their
  // sum and difference, both purely real, so they share the first pair: 1, 2, 3, 4 gives 4 + 6 =
  // 10 and 4 - 6 = -2.
  data[0] = re[0] + im[0];
  data[1] = re[0] - im[0];
  // Bin k needs both Z[k] and Z[m - k], which stay intact because results go to data and not to re
  // and im. For the samples 1, 2, 3, 4, k = 1 has Z[1] = -2 - 2i and yields -2 + 2i.
  for (int32_t k = 1; k < m; ++k) {
    const float ar = re[k], ai = im[k];
    const float br = re[m - k], bi = -im[m - k];
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    // -i (c + i s)(dr + i di) = (s dr + c di) + i (s di - c dr)
    const float c = sc[k], sn = ss[k];
    data[2 * k] = er + (sn * dr + c * di);
    data[2 * k + 1] = ei + (sn * di - c * dr);
  }
  return true;
}

}  // namespace mp3vec
