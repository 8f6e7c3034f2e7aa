#include "flvlib/mp3encoder/core/mathlib/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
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

bool RealFft(float* data, int32_t n) {
  if (n < 4 || (n & (n - 1))) return false;
  // A complex radix-2 transform of the n real samples, then the packed
  // half spectrum.
  std::vector<std::complex<double>> x(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = data[i];
  for (int32_t i = 1, j = 0; i < n; ++i) {
    int32_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[static_cast<size_t>(i)], x[static_cast<size_t>(j)]);
  }
  for (int32_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * M_PI / len;
    const std::complex<double> w(std::cos(angle), std::sin(angle));
    for (int32_t i = 0; i < n; i += len) {
      std::complex<double> t(1.0, 0.0);
      for (int32_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = x[static_cast<size_t>(i + k)], v = x[static_cast<size_t>(i + k + len / 2)] * t;
        x[static_cast<size_t>(i + k)] = u + v;
        x[static_cast<size_t>(i + k + len / 2)] = u - v;
        t *= w;
      }
    }
  }
  data[0] = static_cast<float>(x[0].real());
  data[1] = static_cast<float>(x[static_cast<size_t>(n / 2)].real());
  for (int32_t k = 1; k < n / 2; ++k) {
    data[2 * k] = static_cast<float>(x[static_cast<size_t>(k)].real());
    data[2 * k + 1] = static_cast<float>(x[static_cast<size_t>(k)].imag());
  }
  return true;
}

}  // namespace mp3vec
