// The MPEG-2 primitives: IEEE 1180 accuracy of the inverse DCT, the plain and
// SSE2 kernels agreeing, prediction against a direct evaluation, and the
// coefficient decoders on hand-made bit strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ipp/IppMpeg2.h"
#include "platform/ipp/Mpeg2Kernels.h"

namespace {

// The 1180 pseudo-random generator.
struct Ieee1180Random {
  int64_t state = 1;
  int Next(int low, int high) {
    state = (state * 1103515245 + 12345) & 0xFFFFFFFFll;
    int64_t i = state & 0x7FFFFFFEll;
    double x = static_cast<double>(i) / static_cast<double>(0x7FFFFFFF);
    x *= (low + high + 1);
    return static_cast<int>(x) - low;
  }
};

// c(k) / 2 cos((2n + 1) k pi / 16), in double precision.
struct ReferenceBasis {
  double m[8][8];
  ReferenceBasis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) m[k][n] = (k ? 1.0 : M_SQRT1_2) / 2.0 * std::cos((2 * n + 1) * k * M_PI / 16.0);
  }
};
const ReferenceBasis kBasis;

// The separable double-precision transforms: out = B in B^T (forward) or B^T in B (inverse).
void Transform(const double in[64], double out[64], bool inverse) {
  double t[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int n = 0; n < 8; ++n) s += in[r * 8 + n] * (inverse ? kBasis.m[n][k] : kBasis.m[k][n]);
      t[r * 8 + k] = s;
    }
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int n = 0; n < 8; ++n) s += t[n * 8 + c] * (inverse ? kBasis.m[n][k] : kBasis.m[k][n]);
      out[k * 8 + c] = s;
    }
}

void ForwardReference(const int in[64], int16_t out[64]) {
  double a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = in[i];
  Transform(a, b, false);
  for (int i = 0; i < 64; ++i) {
    double r = std::floor(b[i] + 0.5);
    out[i] = static_cast<int16_t>(r < -2048 ? -2048 : (r > 2047 ? 2047 : r));
  }
}

void InverseReference(const int16_t in[64], int out[64]) {
  double a[64], b[64];
  for (int i = 0; i < 64; ++i) a[i] = in[i];
  Transform(a, b, true);
  for (int i = 0; i < 64; ++i) {
    double r = std::floor(b[i] + 0.5);
    out[i] = static_cast<int>(r < -256 ? -256 : (r > 255 ? 255 : r));
  }
}

class Mpeg2Kernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#if !defined(__SSE2__)
    if (GetParam()) GTEST_SKIP() << "no SSE2 build";
#endif
    ippmpeg2::UseSse2KernelsForTesting(GetParam());
  }
  void TearDown() override { ippmpeg2::UseSse2KernelsForTesting(true); }
};

// IEEE 1180-1990: 10,000 blocks for each range and sign; peak, per-sample and
// overall error limits.
TEST_P(Mpeg2Kernels, InverseDctMeetsIeee1180) {
  struct Range {
    int low, high;
  } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const Range& range : ranges)
    for (int sign : {1, -1}) {
      Ieee1180Random rng;
      double sumErr[64] = {}, sumSq[64] = {};
      int peak = 0;
      const int blocks = 10000;
      for (int b = 0; b < blocks; ++b) {
        int samples[64];
        for (int& s : samples) s = rng.Next(range.low, range.high) * sign;
        int16_t coefficients[64];
        ForwardReference(samples, coefficients);
        int expected[64];
        InverseReference(coefficients, expected);
        alignas(16) int16_t got[64];
        ippmpeg2::CurrentKernels().idct(coefficients, got);
        for (int i = 0; i < 64; ++i) {
          int e = got[i] - expected[i];
          peak = std::max(peak, std::abs(e));
          sumErr[i] += e;
          sumSq[i] += e * e;
        }
      }
      double totalErr = 0, totalSq = 0;
      for (int i = 0; i < 64; ++i) {
        EXPECT_LE(std::fabs(sumErr[i]) / blocks, 0.015) << "mean error at " << i;
        EXPECT_LE(sumSq[i] / blocks, 0.06) << "mean square error at " << i;
        totalErr += sumErr[i];
        totalSq += sumSq[i];
      }
      EXPECT_LE(peak, 1) << range.low << " sign " << sign;
      EXPECT_LE(std::fabs(totalErr) / (64.0 * blocks), 0.0015);
      EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
    }
  int16_t zero[64] = {};
  alignas(16) int16_t out[64];
  ippmpeg2::CurrentKernels().idct(zero, out);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

// Every prediction shape and half-sample mode against the 7.7 formulas, put and average.
TEST_P(Mpeg2Kernels, PredictionMatchesTheFormulas) {
  std::mt19937 rng(7);
  std::vector<uint8_t> src(40 * 40);
  for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
  for (int w : {16, 8})
    for (int h : {16, 8, 4})
      for (int mode = 0; mode < 4; ++mode)
        for (bool average : {false, true}) {
          int hx = mode & 1, hy = mode >> 1;
          uint8_t dst[16 * 16], before[16 * 16];
          for (uint8_t& v : dst) v = static_cast<uint8_t>(rng());
          std::memcpy(before, dst, sizeof dst);
          const uint8_t* s = src.data() + 3 * 40 + 5;
          if (average)
            ippiMCPredAvg_MPEG2(s, 40, dst, 16, w, h, hx, hy);
          else
            ippiMCPredPut_MPEG2(s, 40, dst, 16, w, h, hx, hy);
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
              if (x >= w || y >= h) {
                ASSERT_EQ(dst[y * 16 + x], before[y * 16 + x]) << "written outside the block";
                continue;
              }
              int a = s[y * 40 + x], b = s[y * 40 + x + hx], c = s[(y + hy) * 40 + x], d = s[(y + hy) * 40 + x + hx];
              int p = (hx && hy) ? (a + b + c + d + 2) >> 2 : (a + (hx ? b : c) + 1) >> 1;
              if (!hx && !hy) p = a;
              if (average) p = (before[y * 16 + x] + p + 1) >> 1;
              ASSERT_EQ(dst[y * 16 + x], p) << w << "x" << h << " mode " << mode << " at " << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSse2, Mpeg2Kernels, ::testing::Bool());

TEST(Mpeg2Kernels, VectorAndPlainInverseDctAgreeOnSparseAndDenseBlocks) {
#if defined(__SSE2__)
  std::mt19937 rng(11);
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t block[64] = {};
    int count = n % 3 == 0 ? 64 : 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; ++k) block[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
    alignas(16) int16_t a[64], b[64];
    ippmpeg2::IdctPlain(block, a);
    ippmpeg2::IdctSse2(block, b);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "block " << n;
  }
#else
  GTEST_SKIP() << "no SSE2 build";
#endif
}

// A bit string from '0'/'1' characters (others ignored), padded with zeros.
std::vector<uint8_t> Bits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  out.resize(out.size() + 4, 0);
  return out;
}

IppMpeg2BlockParams FlatParams(const uint8_t* flat) { return {flat, flat, 2, 0, 0, 0}; }

TEST(Mpeg2Blocks, NonIntraCodesEscapesAndMismatchControl) {
  uint8_t flat[64];
  std::memset(flat, 16, sizeof flat);
  IppMpeg2BlockParams p = FlatParams(flat);
  struct Case {
    const char* bits;
    int position;  // natural index checked
    int value;
    int nextBit;  // bits consumed
  } cases[] = {
      // First coefficient "1s": level +1 -> (2 + 1) * 16 * 2 / 32 = 3 (odd sum: no toggle); then EOB "10".
      {"10 10", 0, 3, 4},
      // "011s" run 1 level -1 at scan 1 (natural 1): (-2 - 1) * 16 * 2 / 32 = -3.
      {"0111 10", 1, -3, 6},
      // Escape: run 2, level +5 -> (10 + 1) * 2 / 2 = 11 at scan 2 (natural 8).
      {"000001 000010 000000000101 10", 8, 11, 26},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = Bits(c.bits);
    IppMpeg2Bits bits;
    bits.Init(data.data(), data.size());
    alignas(16) int16_t block[64];
    int last = -1;
    ASSERT_EQ(ippiDecodeInterBlock_MPEG2(&bits, &p, block, &last), ippStsNoErr) << c.bits;
    EXPECT_EQ(block[c.position], c.value) << c.bits;
    EXPECT_EQ(static_cast<int>(bits.pos), c.nextBit) << c.bits;
  }
  // Two coefficients summing to an even value toggle the last one's LSB.
  {
    std::vector<uint8_t> data = Bits("10 11 0 10");  // +1 (3) then run 0 +1 (3): sum 6
    IppMpeg2Bits bits;
    bits.Init(data.data(), data.size());
    alignas(16) int16_t block[64];
    int last = 0;
    ASSERT_EQ(ippiDecodeInterBlock_MPEG2(&bits, &p, block, &last), ippStsNoErr);
    EXPECT_EQ(block[63], 1);
    EXPECT_EQ(last, 63);
  }
  // Forbidden escape levels, a run past the block and a code no table holds are errors.
  for (const char* bad : {"000001 000000 000000000000", "000001 000000 100000000000", "000001 111111 000000000001",
                          "0000000000000000"}) {
    std::vector<uint8_t> data = Bits(bad);
    IppMpeg2Bits bits;
    bits.Init(data.data(), data.size());
    alignas(16) int16_t block[64];
    int last = 0;
    EXPECT_NE(ippiDecodeInterBlock_MPEG2(&bits, &p, block, &last), ippStsNoErr) << bad;
  }
  // Data that end inside the block.
  {
    std::vector<uint8_t> data = {0x6D};  // "011 0 110 1": never an end of block
    IppMpeg2Bits bits;
    bits.Init(data.data(), data.size());
    alignas(16) int16_t block[64];
    int last = 0;
    EXPECT_NE(ippiDecodeInterBlock_MPEG2(&bits, &p, block, &last), ippStsNoErr);
  }
}

TEST(Mpeg2Blocks, IntraDcPredictionAndBothTables) {
  IppMpeg2BlockParams p = {kIppMpeg2DefaultIntraMatrix, kIppMpeg2DefaultIntraMatrix, 8, 0, 0, 0};
  // Luma size 2 "01", differential "11" = +3; then B.14 "0100 0" (0, +2) and EOB "10".
  std::vector<uint8_t> data = Bits("01 11 0100 0 10");
  IppMpeg2Bits bits;
  bits.Init(data.data(), data.size());
  alignas(16) int16_t block[64];
  int dc = 128, last = 0;
  ASSERT_EQ(ippiDecodeIntraBlock_MPEG2(&bits, &p, 0, &dc, block, &last), ippStsNoErr);
  EXPECT_EQ(dc, 131);
  EXPECT_EQ(block[0], 131 * 8);
  EXPECT_EQ(block[1], 2 * 16 * 8 * 2 / 32);
  // The same coefficient in table B.15 is "110 0", its end of block "0110"; chroma size 1 "01", "0" = -1.
  p.intraVlcFormat = 1;
  data = Bits("01 0 110 0 0110");
  bits.Init(data.data(), data.size());
  ASSERT_EQ(ippiDecodeIntraBlock_MPEG2(&bits, &p, 1, &dc, block, &last), ippStsNoErr);
  EXPECT_EQ(dc, 130);
  EXPECT_EQ(block[1], 16);
  EXPECT_EQ(static_cast<int>(bits.pos), 11);
  // A differential that leaves the DC range is refused.
  dc = 0;
  data = Bits("01 00 10");
  bits.Init(data.data(), data.size());
  EXPECT_NE(ippiDecodeIntraBlock_MPEG2(&bits, &p, 0, &dc, block, &last), ippStsNoErr);
}

}  // namespace
