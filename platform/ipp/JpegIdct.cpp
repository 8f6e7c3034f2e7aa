// The plain integer inverse DCT with dequantisation and level shift; the twin
// of InverseDctSse2 (JpegIdctSse2.cpp), step for step.
#include <cstring>

#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"

namespace ippjpeg {

namespace {

using namespace intdct;

// One line from in[0], in[step] ... in[7 step] into out[0..7]: (sum + bias) >> shift.
inline void Line(const int16_t* in, int step, int32_t* out, int32_t bias, int shift) {
  const int i0 = in[0], i1 = in[step], i2 = in[2 * step], i3 = in[3 * step], i4 = in[4 * step], i5 = in[5 * step],
            i6 = in[6 * step], i7 = in[7 * step];
  const uint32_t e0 = Pair(i0, i4, kOne, kOne), e1 = Pair(i0, i4, kOne, -kOne);
  const uint32_t e3 = Pair(i2, i6, kC2, kC6), e2 = Pair(i2, i6, kC6, -kC2);
  const uint32_t even[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
  for (int i = 0; i < 4; ++i) {
    const OddPairs& c = kInverseOdd[i];
    const uint32_t odd = Pair(i1, i3, c.a, c.b) + Pair(i5, i7, c.c, c.d);
    out[i] = Descale(even[i] + odd, bias, shift);
    out[7 - i] = Descale(even[i] - odd, bias, shift);
  }
}

inline uint8_t Pixel(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

uint8_t InverseDcOnlyPixel(int16_t dc, uint16_t quant) {
  // Pass 1 gives every line of column 0 the value dc x q x 4; pass 2 spreads it.
  const int16_t d = static_cast<int16_t>(dc * quant);
  const int16_t s = Saturate16(static_cast<int32_t>(d) * (kOne >> kInverseShift1));
  return Pixel((s * kOne + kInverseBias2) >> kInverseShift2);
}

void InverseDctPlain(const int16_t* block, uint8_t* dst, int dstStep, const uint16_t* quant) {
  bool acZero = true;
  for (int i = 1; i < 64 && acZero; ++i) acZero = block[i] == 0;
  if (acZero) {
    const uint8_t b = InverseDcOnlyPixel(block[0], quant[0]);
    for (int y = 0; y < 8; ++y) std::memset(dst + y * dstStep, b, 8);
    return;
  }
  int16_t d[64], w[64];
  for (int i = 0; i < 64; ++i) d[i] = static_cast<int16_t>(block[i] * quant[i]);  // 16 bits, as pmullw
  int32_t line[8];
  for (int x = 0; x < 8; ++x) {  // columns
    Line(d + x, 8, line, kInverseBias1, kInverseShift1);
    for (int y = 0; y < 8; ++y) w[y * 8 + x] = Saturate16(line[y]);
  }
  for (int y = 0; y < 8; ++y) {  // rows
    Line(w + y * 8, 1, line, kInverseBias2, kInverseShift2);
    for (int x = 0; x < 8; ++x) dst[y * dstStep + x] = Pixel(line[x]);
  }
}

}  // namespace ippjpeg
