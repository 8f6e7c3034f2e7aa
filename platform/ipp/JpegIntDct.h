// Fixed-point constants and scalar steps of the integer 8-point DCTs:
// cos(k pi / 16) sqrt 2 in 13 fraction bits. Each output of a line's odd part is the sum of one pair
// of products over (in1, in3) and one over (in5, in7), its even part pairs over
// (in0, in4) and (in2, in6); the plain kernels and the SSE2 ones (pairs through
// pmaddwd) use the same pairs and the same wrapping 32-bit sums, so they give
// identical results.
#pragma once

#include <cstdint>

namespace ippjpeg::intdct {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr int kOne = 1 << kConstBits;
constexpr int kC1 = 11363, kC2 = 10703, kC3 = 9633, kC5 = 6436, kC6 = 4433, kC7 = 2260;

// Odd outputs of the inverse line, o[i] feeding outputs i and 7 - i:
// o[i] = in1 x a + in3 x b + in5 x c + in7 x d. Read as rows, the same
// pairs give the forward line's odd outputs 1, 3, 5, 7 from the differences
// x0 - x7, x1 - x6, x2 - x5, x3 - x4.
struct OddPairs {
  int16_t a, b, c, d;
};
constexpr OddPairs kInverseOdd[4] = {
    {kC1, kC3, kC5, kC7}, {kC3, -kC7, -kC1, -kC5}, {kC5, -kC1, kC7, kC3}, {kC7, -kC5, kC3, -kC1}};

// Inverse pass shifts: the first keeps kPass1Bits more bits, the second takes
// them and the 1/8 of both passes' scale, and adds the level shift of 128.
constexpr int kInverseShift1 = kConstBits - kPass1Bits;
constexpr int kInverseShift2 = kConstBits + kPass1Bits + 3;
constexpr int32_t kInverseBias1 = 1 << (kInverseShift1 - 1);
constexpr int32_t kInverseBias2 = (1 << (kInverseShift2 - 1)) + (128 << kInverseShift2);

// Forward pass shifts: the first keeps kPass1Bits more bits, the second takes
// them and the 1/8 of both passes' scale (T.81: the DC term is 8 x the mean).
constexpr int kForwardShift1 = kConstBits - kPass1Bits;
constexpr int kForwardShift2 = kConstBits + kPass1Bits + 3;
constexpr int32_t kForwardBias1 = 1 << (kForwardShift1 - 1);
constexpr int32_t kForwardBias2 = 1 << (kForwardShift2 - 1);

// a x ca + b x cb as pmaddwd forms it (exact: the constants keep it in 32 bits).
inline uint32_t Pair(int a, int b, int ca, int cb) { return static_cast<uint32_t>(a * ca + b * cb); }
// (sum + bias) >> shift on wrapping 32-bit sums.
inline int32_t Descale(uint32_t sum, int32_t bias, int shift) {
  return static_cast<int32_t>(sum + static_cast<uint32_t>(bias)) >> shift;
}
inline int16_t Saturate16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// 16-bit wrapping sums, as paddw and psubw.
inline int16_t Add16(int a, int b) { return static_cast<int16_t>(a + b); }
inline int16_t Sub16(int a, int b) { return static_cast<int16_t>(a - b); }

}  // namespace ippjpeg::intdct
