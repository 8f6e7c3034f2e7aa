// The plain forward DCT kernel and its scaling table.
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

}  // namespace ippjpeg
