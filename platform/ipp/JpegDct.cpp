// The plain integer forward DCT; the twin of ForwardDctSse2 (JpegDctSse2.cpp),
// step for step.
#include "platform/ipp/JpegIntDct.h"
#include "platform/ipp/JpegKernels.h"

namespace ippjpeg {

namespace {

using namespace intdct;

// One line from in[0], in[step] ... in[7 step] into out[0], out[step] ...
inline void ForwardLine(const int16_t* in, int step, int16_t* out, int32_t bias, int shift) {
  int16_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = in[i * step];
  const int16_t s07 = Add16(x[0], x[7]), s16 = Add16(x[1], x[6]), s25 = Add16(x[2], x[5]), s34 = Add16(x[3], x[4]);
  const int16_t d[4] = {Sub16(x[0], x[7]), Sub16(x[1], x[6]), Sub16(x[2], x[5]), Sub16(x[3], x[4])};
  const int16_t a0 = Add16(s07, s34), a1 = Add16(s16, s25), b0 = Sub16(s07, s34), b1 = Sub16(s16, s25);
  uint32_t g[8];
  g[0] = Pair(a0, a1, kOne, kOne);
  g[4] = Pair(a0, a1, kOne, -kOne);
  g[2] = Pair(b0, b1, kC2, kC6);
  g[6] = Pair(b0, b1, kC6, -kC2);
  for (int i = 0; i < 4; ++i) {
    const OddPairs& c = kInverseOdd[i];
    g[2 * i + 1] = Pair(d[0], d[1], c.a, c.b) + Pair(d[2], d[3], c.c, c.d);
  }
  for (int k = 0; k < 8; ++k) out[k * step] = Saturate16(Descale(g[k], bias, shift));
}

}  // namespace

void ForwardDctPlain(int16_t* block) {
  int16_t w[64];
  for (int x = 0; x < 8; ++x) ForwardLine(block + x, 8, w + x, kForwardBias1, kForwardShift1);  // columns
  for (int y = 0; y < 8; ++y) ForwardLine(w + y * 8, 1, block + y * 8, kForwardBias2, kForwardShift2);  // rows
}

}  // namespace ippjpeg
