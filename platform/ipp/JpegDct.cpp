// The plain forward and inverse DCT kernels and their scaling tables.
#include <cmath>
#include <cstring>

#include "platform/ipp/JpegDctFlow.h"
#include "platform/ipp/JpegKernels.h"

namespace ippjpeg {

namespace {

// One float as the flow graphs' value type.
struct F {
  float v;
  F() = default;
  explicit F(float x) : v(x) {}
  F operator+(F o) const { return F(v + o.v); }
  F operator-(F o) const { return F(v - o.v); }
  F operator*(F o) const { return F(v * o.v); }
};

DctScales MakeScales() {
  DctScales s{};
  double aan[8];
  aan[0] = 1.0;
  for (int k = 1; k < 8; ++k) aan[k] = std::cos(k * M_PI / 16.0) * std::sqrt(2.0);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      s.forward[v * 8 + u] = static_cast<float>(1.0 / (8.0 * aan[v] * aan[u]));
      s.inverse[v * 8 + u] = static_cast<float>(aan[v] * aan[u] / 8.0);
    }
  return s;
}

inline int16_t RoundToShort(float x) {
  long r = std::lrint(x);  // round half to even, as the vector conversion
  if (r > 32767) r = 32767;
  if (r < -32768) r = -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

const DctScales& GetDctScales() {
  static const DctScales scales = MakeScales();
  return scales;
}

void ForwardDctPlain(int16_t* block) {
  const DctScales& scales = GetDctScales();
  F m[64];
  for (int i = 0; i < 64; ++i) m[i] = F(static_cast<float>(block[i]));
  F line[8];
  for (int x = 0; x < 8; ++x) {  // columns first
    for (int y = 0; y < 8; ++y) line[y] = m[y * 8 + x];
    ForwardFlow(line);
    for (int y = 0; y < 8; ++y) m[y * 8 + x] = line[y];
  }
  for (int y = 0; y < 8; ++y) ForwardFlow(m + y * 8);
  for (int i = 0; i < 64; ++i) block[i] = RoundToShort(m[i].v * scales.forward[i]);
}

void InverseDctPlain(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant) {
  const DctScales& scales = GetDctScales();
  bool acZero = true;
  for (int i = 1; i < 64 && acZero; ++i) acZero = block[i] == 0;
  if (acZero) {
    // The flow graphs turn a lone DC term into the same value everywhere.
    const float v = static_cast<float>(block[0]) * static_cast<float>(quant[0]) * scales.inverse[0] + 128.0f;
    long r = std::lrint(v);
    const uint8_t b = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    for (int y = 0; y < 8; ++y) std::memset(dst + y * dstStep, b, 8);
    return;
  }
  F m[64];
  for (int i = 0; i < 64; ++i)
    m[i] = F(static_cast<float>(block[i]) * static_cast<float>(quant[i]) * scales.inverse[i]);
  F line[8];
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) line[y] = m[y * 8 + x];
    InverseFlow(line);
    for (int y = 0; y < 8; ++y) m[y * 8 + x] = line[y];
  }
  for (int y = 0; y < 8; ++y) {
    InverseFlow(m + y * 8);
    for (int x = 0; x < 8; ++x) {
      const long r = std::lrint(m[y * 8 + x].v + 128.0f);
      dst[y * dstStep + x] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

}  // namespace ippjpeg
