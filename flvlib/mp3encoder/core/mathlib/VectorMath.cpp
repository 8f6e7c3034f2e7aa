#include "flvlib/mp3encoder/core/mathlib/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mp3vec {
namespace {

// d[i] = f(i) over n elements, two per round.
template <typename F>
inline void Each(int32_t n, F f) {
  int32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    f(i);
    f(i + 1);
  }
  if (i < n) f(i);
}

template <typename T>
inline T SignOf(T v) {
  return v < 0 ? T(-1) : T(1);
}

}  // namespace

void Add(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] + b[i]; }); }
void Sub(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] - b[i]; }); }
void Mul(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] * b[i]; }); }
void Div(const float* a, const float* b, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = a[i] / b[i]; }); }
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
  Each(n, [&](int32_t i) { d[i] = std::min(std::max(a[i], lo), hi); });
}
void Clip(const int32_t* a, int32_t lo, int32_t hi, int32_t* d, int32_t n) {
  Each(n, [&](int32_t i) { d[i] = std::min(std::max(a[i], lo), hi); });
}
void Sign(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = SignOf(a[i]); }); }
void Sign(const int32_t* a, int32_t* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = SignOf(a[i]); }); }

void Floor(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::floor(a[i]); }); }
void Ceil(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::ceil(a[i]); }); }
void Round(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::floor(a[i] + 0.5f); }); }
void Trunc(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::trunc(a[i]); }); }
void Exp(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::exp(a[i]); }); }
void Pow(const float* a, float e, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::pow(a[i], e); }); }
void Ln(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log(a[i]); }); }
void Log2(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log2(a[i]); }); }
void Log10(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::log10(a[i]); }); }
void ScaledLn(const float* a, float k, float c, float* d, int32_t n) {
  Each(n, [&](int32_t i) { d[i] = k * std::log(c * a[i]); });
}
void Sqrt(const float* a, float* d, int32_t n) { Each(n, [&](int32_t i) { d[i] = std::sqrt(a[i]); }); }

float Dot(const float* a, const float* b, int32_t n) {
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
  int32_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int u = 0; u < 4; ++u) d[i + u] = p[2 * (i + u)] * p[2 * (i + u)] + p[2 * (i + u) + 1] * p[2 * (i + u) + 1];
  for (; i < n; ++i) d[i] = p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1];
}

double RoundToInteger(double x) { return std::nearbyint(x); }

namespace {

// The tables of one transform length n: the bit reversal and twiddles of the
// n/2-point complex transform and the split twiddles e^(-2 pi i k / n).
struct FftTables {
  std::vector<int32_t> reverse;
  std::vector<float> w;      // cos, sin pairs of e^(-2 pi i j / (n/2)), j < n/4
  std::vector<float> split;  // cos, sin pairs of e^(-2 pi i k / n), k < n/2
  explicit FftTables(int32_t n) {
    const int32_t m = n / 2;
    reverse.resize(static_cast<size_t>(m));
    for (int32_t i = 0, j = 0; i < m; ++i) {
      reverse[static_cast<size_t>(i)] = j;
      int32_t bit = m >> 1;
      for (; bit && (j & bit); bit >>= 1) j ^= bit;
      j |= bit;
    }
    w.resize(static_cast<size_t>(m));
    for (int32_t j = 0; j < m / 2; ++j) {
      w[2 * static_cast<size_t>(j)] = static_cast<float>(std::cos(2.0 * M_PI * j / m));
      w[2 * static_cast<size_t>(j) + 1] = static_cast<float>(-std::sin(2.0 * M_PI * j / m));
    }
    split.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < m; ++k) {
      split[2 * static_cast<size_t>(k)] = static_cast<float>(std::cos(2.0 * M_PI * k / n));
      split[2 * static_cast<size_t>(k) + 1] = static_cast<float>(-std::sin(2.0 * M_PI * k / n));
    }
  }
};

constexpr int32_t kMaxTableLog = 12;

const FftTables& Tables(int32_t log2n) {
  static const struct All {
    std::vector<FftTables> t;
    All() {
      for (int32_t l = 0; l <= kMaxTableLog; ++l) t.emplace_back(l < 2 ? 4 : 1 << l);
    }
  } all;
  return all.t[static_cast<size_t>(log2n)];
}

}  // namespace

bool RealFft(float* data, int32_t n) {
  if (n < 4 || (n & (n - 1)) || n > (1 << kMaxTableLog)) return false;
  int32_t log2n = 0;
  while ((1 << log2n) < n) ++log2n;
  const FftTables& t = Tables(log2n);
  const int32_t m = n / 2;
  // The n real samples as n/2 complex ones (even + i odd), bit-reversed.
  float z[2 << kMaxTableLog];
  for (int32_t i = 0; i < m; ++i) {
    int32_t r = t.reverse[static_cast<size_t>(i)];
    z[2 * r] = data[2 * i];
    z[2 * r + 1] = data[2 * i + 1];
  }
  const float* w = t.w.data();
  for (int32_t half = 1, stride = m / 2; half < m; half <<= 1, stride >>= 1) {
    for (int32_t i = 0; i < m; i += 2 * half) {
      float* a = z + 2 * i;
      float* b = a + 2 * half;
      for (int32_t k = 0; k < half; ++k) {
        const float wr = w[2 * k * stride], wi = w[2 * k * stride + 1];
        const float vr = b[2 * k] * wr - b[2 * k + 1] * wi;
        const float vi = b[2 * k] * wi + b[2 * k + 1] * wr;
        const float ur = a[2 * k], ui = a[2 * k + 1];
        a[2 * k] = ur + vr;
        a[2 * k + 1] = ui + vi;
        b[2 * k] = ur - vr;
        b[2 * k + 1] = ui - vi;
      }
    }
  }
  // X[k] = (Z[k] + conj Z[m - k]) / 2 - i e^(-2 pi i k / n) (Z[k] - conj Z[m - k]) / 2.
  const float* s = t.split.data();
  data[0] = z[0] + z[1];
  data[1] = z[0] - z[1];
  for (int32_t k = 1; k < m; ++k) {
    const float ar = z[2 * k], ai = z[2 * k + 1];
    const float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1];
    const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
    const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
    // -i (c + i s)(dr + i di) = (s dr + c di) + i (s di - c dr)
    const float c = s[2 * k], sn = s[2 * k + 1];
    data[2 * k] = er + (sn * dr + c * di);
    data[2 * k + 1] = ei + (sn * di - c * dr);
  }
  return true;
}

}  // namespace mp3vec
