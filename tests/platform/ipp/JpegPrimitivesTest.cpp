/*
 * Checks the JPEG transforms, quantisers, Huffman coder and nonzero masks in two ways: against
 * exact or independently computed results, with a small tolerance where rounding enters, and
 * between processor levels, where the output must match byte for byte. SelectIppCpuVariant sets
 * the process-wide level that the ippi calls then run on, with 0 for the plain code and 2 for SSE2
 * or better. The later tests call the individual kernels directly, and then check which one the
 * selected level puts in its slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "platform/ipp/IppJpeg.h"
#include "platform/ipp/JpegKernels.h"

namespace {

// The T.81 A.3.3 transforms in double precision.
void ReferenceForward(const int16_t* in, double* out) {
  // Sums straight from the definition, 64 products for each of 64 terms. This is slow, but shares
  // no shortcut with the kernels under test. Rows are y and v, columns x and u.
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      // A block of all 8s sums to 512 at u = v = 0, and 0.25 * 0.5 * 512 = 64, so the DC term is
      // eight times the mean.
      out[v * 8 + u] = 0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * s;
    }
}

// The result is neither shifted by 128 nor clamped; callers do both before they compare it with
// pixels.
void ReferenceInverse(const double* in, double* out) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
          s += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * in[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
      out[y * 8 + x] = 0.25 * s;
    }
}

// Noise of up to spread either way around one random base, clamped to the signed 8-bit range. A
// small spread gives a nearly flat block, a large one a busy block. With base 120, noise of +12
// makes 132, which becomes 127.
std::vector<int16_t> RandomSamples(std::mt19937& rng, int spread) {
  std::vector<int16_t> b(64);
  // The cast comes before the subtraction, as an unsigned remainder below 128 would wrap.
  const int base = static_cast<int>(rng() % 256) - 128;
  for (auto& s : b) s = static_cast<int16_t>(std::clamp(base + static_cast<int>(rng() % (2 * spread + 1)) - spread, -128, 127));
  return b;
}

// Index 0 holds the DC tables and index 1 the AC ones. The object owns all four specs and frees
// them, so it must not be copied.
struct Tables {
  IppiEncodeHuffmanSpec* enc[2] = {};
  IppiDecodeHuffmanSpec* dec[2] = {};
  Tables() {
    // T.81 K.3 and K.5.
    static const Ipp8u dcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    static const Ipp8u dcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Entry i counts the codes of length i + 1. The counts add up to 162, which has to equal the
    // number of symbols filled in below.
    static const Ipp8u acBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    static Ipp8u acVals[162];
    // Every run/size symbol of the baseline, in an order of our own: the table need not be K.5's.
    int n = 0;
    // Symbols take codes in list order, so the two 2-bit codes go to end of block (0x00) and a
    // skip of sixteen zeros (0xF0).
    acVals[n++] = 0x00;
    acVals[n++] = 0xF0;
    // The high four bits hold the run of zeros and the low four the size: run 3 with size 5 is
    // 0x35.
    for (int run = 0; run < 16; ++run)
      for (int size = 1; size <= 10; ++size) acVals[n++] = static_cast<Ipp8u>((run << 4) | size);
    EXPECT_EQ(n, 162);
    EXPECT_EQ(ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(dcBits, dcVals, &enc[0]), ippStsNoErr);
    EXPECT_EQ(ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(acBits, acVals, &enc[1]), ippStsNoErr);
    // Built from the same lists as the encoder's specs; the round trip depends on both sides
    // assigning the same codes.
    EXPECT_EQ(ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(dcBits, dcVals, &dec[0]), ippStsNoErr);
    EXPECT_EQ(ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(acBits, acVals, &dec[1]), ippStsNoErr);
  }
  ~Tables() {
    for (auto* s : enc) ippiEncodeHuffmanSpecFree_JPEG_8u(s);
    for (auto* s : dec) ippiDecodeHuffmanSpecFree_JPEG_8u(s);
  }
};

class JpegPrimitives : public ::testing::Test {
 protected:
  // The selected level outlives a test, so it goes back to plain here, also after a failed ASSERT.
  void TearDown() override { SelectIppCpuVariant(0); }
};

TEST_F(JpegPrimitives, QualityScalingFollowsTheStandardFormula) {
  Ipp8u t[64];
  // The call scales the table in place, so it is filled afresh before each quality.
  std::memset(t, 16, 64);
  ippiQuantFwdRawTableInit_JPEG_8u(t, 100);
  EXPECT_EQ(t[0], 1);  // s = 0: every entry limited to 1
  std::memset(t, 99, 64);
  ippiQuantFwdRawTableInit_JPEG_8u(t, 50);
  EXPECT_EQ(t[63], 99);
  std::memset(t, 16, 64);
  ippiQuantFwdRawTableInit_JPEG_8u(t, 30);
  // Quality 30 gives a scale of 5000 / 30 = 166, and (2656 + 50) / 100 = 27 in whole numbers.
  EXPECT_EQ(t[5], (166 * 16 + 50) / 100);
  std::memset(t, 200, 64);
  ippiQuantFwdRawTableInit_JPEG_8u(t, 1);
  // Quality 1 scales by 5000 percent: 200 would become 10000 and is limited to 255, the most a
  // baseline entry holds.
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(ippiQuantFwdRawTableInit_JPEG_8u(t, 0), ippStsBadArgErr);
}

TEST_F(JpegPrimitives, TransformsAgreeWithTheDefinitionAndAcrossProcessorLevels) {
  std::mt19937 rng(7);
  Ipp16u ones[64];
  // Steps of 1 leave the terms as they are, so the inverse is tested without any effect of
  // quantisation.
  for (auto& q : ones) q = 1;
  int worstForward = 0, worstInverse = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<int16_t> samples = RandomSamples(rng, trial % 2 ? 127 : 12);
    double ref[64];
    ReferenceForward(samples.data(), ref);
    int16_t levels[2][64];
    uint8_t pixels[2][64];
    for (int level = 0; level < 2; ++level) {
      // Index 1 of the result arrays stands for level 2; level 1 is not run.
      ASSERT_EQ(SelectIppCpuVariant(level * 2), 1);
      // The forward transform works in place, so each level needs its own copy of the samples: 64
      // values of two bytes.
      std::memcpy(levels[level], samples.data(), 128);
      ASSERT_EQ(ippiDCT8x8Fwd_16s_C1I(levels[level]), ippStsNoErr);
      // Each level inverts its own forward result. The terms are compared first below, so a
      // difference in the pixels then points to the inverse.
      ASSERT_EQ(ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(levels[level], pixels[level], 8, ones), ippStsNoErr);
    }
    ASSERT_EQ(0, std::memcmp(levels[0], levels[1], 128)) << "trial " << trial;
    ASSERT_EQ(0, std::memcmp(pixels[0], pixels[1], 64)) << "trial " << trial;
    double coeff[64], back[64];
    for (int i = 0; i < 64; ++i) {
      // Counts whole units beyond the half that rounding allows: an error of 0.5 gives 0, 0.9 and
      // 1.5 give 1, and 1.6 gives 2.
      worstForward = std::max(worstForward, static_cast<int>(std::ceil(std::fabs(levels[0][i] - ref[i]) - 0.5)));
      // The reference inverse starts from the rounded terms, not from ref, so the forward rounding
      // is not counted against the inverse.
      coeff[i] = levels[0][i];
    }
    ReferenceInverse(coeff, back);
    for (int i = 0; i < 64; ++i) {
      // Adding 128 turns signed samples back into pixels. A value of -130.2 becomes -2 and is
      // clamped to 0.
      const int expected = std::clamp(static_cast<int>(std::lround(back[i] + 128)), 0, 255);
      worstInverse = std::max(worstInverse, std::abs(pixels[0][i] - expected));
    }
  }
  // Within rounding of the exact transforms (the inverse as T.81's accuracy test asks).
  EXPECT_LE(worstForward, 1);
  EXPECT_LE(worstInverse, 1);
}

TEST_F(JpegPrimitives, InverseOfVerticalTermsOnlyAgreesAcrossProcessorLevels) {
  // A horizontal edge: terms only in the first column (k = 8, 16, ... 56).
  Ipp16u ones[64];
  for (auto& q : ones) q = 1;
  int16_t block[64] = {};
  block[0] = -300;
  block[8] = 200;
  block[24] = -60;
  uint8_t pixels[2][64];
  for (int level = 0; level < 2; ++level) {
    ASSERT_EQ(SelectIppCpuVariant(level * 2), 1);
    ASSERT_EQ(ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(block, pixels[level], 8, ones), ippStsNoErr);
  }
  EXPECT_EQ(0, std::memcmp(pixels[0], pixels[1], 64));
  // Guards against both levels agreeing on a flat block. By the definition the top row comes to
  // about 116 and the bottom row to about 65, since the odd vertical terms change sign between
  // them.
  EXPECT_NE(pixels[1][0], pixels[1][56]);
}

TEST_F(JpegPrimitives, InverseOfQuantisedBlocksAgreesAcrossProcessorLevelsAndWithTheDefinition) {
  // Quantised terms as a decoder meets them: few low ones, a full block, and
  // values whose products leave 16 bits; quality-85 style steps.
  Ipp8u raw[64];
  // Steps from 3 to 34, in zig-zag order; the table call moves them to natural order for the
  // inverse.
  for (int k = 0; k < 64; ++k) raw[k] = static_cast<Ipp8u>(3 + k / 2);
  Ipp16u inv[64];
  ippiQuantInvTableInit_JPEG_8u16u(raw, inv);
  std::mt19937 rng(11);
  int worst = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int kind = trial % 3;
    int16_t block[64] = {};
    block[0] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
    // These are draws, not distinct places: a position can come up twice, where the later value
    // wins, and position 0 can replace the DC term set above.
    const int terms = kind == 0 ? 4 : kind == 1 ? 64 : 10;
    for (int t = 0; t < terms; ++t) {
      // Kind 0 picks a row and a column below 4, so its terms stay in the top left quarter; the
      // others draw from the whole block.
      const int k = kind == 0 ? (rng() % 4) * 8 + rng() % 4 : static_cast<int>(rng() % 64);
      // 4096 times a step of 34 is 139264, far beyond 16 bits, while 40 * 34 = 1360 fits easily.
      const int range = kind == 2 ? 4096 : 40;
      block[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
    }
    uint8_t pixels[2][64];
    for (int level = 0; level < 2; ++level) {
      ASSERT_EQ(SelectIppCpuVariant(level * 2), 1);
      ASSERT_EQ(ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(block, pixels[level], 8, inv), ippStsNoErr);
    }
    ASSERT_EQ(0, std::memcmp(pixels[0], pixels[1], 64)) << "trial " << trial;
    if (kind == 2) continue;  // out of range: only the agreement counts
    double coeff[64], back[64];
    // Multiplies in int and then widens, so the reference never sees a wrapped product.
    for (int i = 0; i < 64; ++i) coeff[i] = block[i] * inv[i];
    ReferenceInverse(coeff, back);
    for (int i = 0; i < 64; ++i)
      worst = std::max(worst, std::abs(pixels[0][i] - std::clamp(static_cast<int>(std::lround(back[i] + 128)), 0, 255)));
  }
  EXPECT_LE(worst, 1);
}

TEST_F(JpegPrimitives, QuantisationRoundsAndAgreesAcrossProcessorLevels) {
  Ipp8u raw[64];
  // Steps 1, 5, 9 up to 253, which still fits a byte.
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<Ipp8u>(1 + i * 4);
  Ipp16u fwd[64], inv[64];
  ippiQuantFwdTableInit_JPEG_8u16u(raw, fwd);
  ippiQuantInvTableInit_JPEG_8u16u(raw, inv);
  // The raw table is in zig-zag order and the finished one in natural order, so entry 5 has to be
  // looked up through the index table.
  EXPECT_EQ(inv[kIppZigZagToNatural[5]], raw[5]);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    int16_t in[64], out[2][64];
    for (auto& c : in) c = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
    if (trial == 0) {  // the ends of the range, the DC one with a step of 1
      in[0] = -32768;
      in[1] = 32767;
      in[8] = -32768;
    }
    for (int level = 0; level < 2; ++level) {
      SelectIppCpuVariant(level * 2);
      std::memcpy(out[level], in, 128);
      ippiQuantFwd8x8_JPEG_16s_C1I(out[level], fwd);
    }
    ASSERT_EQ(0, std::memcmp(out[0], out[1], 128));
    // The one-pass form equals the transform followed by the quantiser.
    for (int level = 0; level < 2; ++level) {
      SelectIppCpuVariant(level * 2);
      int16_t apart[64], fused[64];
      // The remainder keeps its sign and lies in -127 to 127, so these are valid samples for the
      // transform, unlike the wide terms quantised above.
      for (int i = 0; i < 64; ++i) apart[i] = fused[i] = static_cast<int16_t>(in[i] % 128);
      ippiDCT8x8Fwd_16s_C1I(apart);
      ippiQuantFwd8x8_JPEG_16s_C1I(apart, fwd);
      ASSERT_EQ(ippiDCTQuantFwd8x8_JPEG_16s_C1I(fused, fwd), ippStsNoErr);
      ASSERT_EQ(0, std::memcmp(apart, fused, 128)) << "level " << level;
    }
    for (int i = 0; i < 64; ++i) {
      // inv holds the plain steps in natural order, so this is the true quotient that the
      // reciprocal approximates.
      const double exact = static_cast<double>(in[i]) / inv[i];
      // The quantiser limits its results: -32768 with step 1 at DC must give -2047, and 32767 / 5
      // = 6553.4 at position 1 must give 1023.
      const double limit = i == 0 ? 2047 : 1023;
      // Nearest, but for quotients within 1/32 of a half (the reciprocal keeps 15 bits).
      EXPECT_LE(std::fabs(out[0][i] - std::clamp(exact, -limit, limit)), 0.5 + 1.0 / 32) << in[i] << "/" << inv[i];
    }
  }
}

TEST_F(JpegPrimitives, BlocksRoundTripThroughTheEntropyCoderWithStuffing) {
  Tables t;
  IppiEncodeHuffmanState* enc = nullptr;
  IppiDecodeHuffmanState* dec = nullptr;
  ASSERT_EQ(ippiEncodeHuffmanStateInitAlloc_JPEG_8u(&enc), ippStsNoErr);
  ASSERT_EQ(ippiDecodeHuffmanStateInitAlloc_JPEG_8u(&dec), ippStsNoErr);
  std::mt19937 rng(11);
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < 300; ++b) {
    std::vector<int16_t> block(64, 0);
    // Eighths of the AC terms to fill: 0 leaves them all zero, 1 to 3 make sparse blocks with runs
    // of zeros, and 4 fills every place.
    const int density = b % 5;
    for (int i = 0; i < 64; ++i)
      if (density == 4 || rng() % 8 < static_cast<unsigned>(density)) {
        // AC values stay within 1023 either way, which needs at most ten bits, the largest size in
        // the AC symbol list.
        block[i] = static_cast<int16_t>(static_cast<int>(rng() % 2047) - 1023);
      }
    // The coder stores the difference from the previous DC. From -1024 to 1023 that is 2047, which
    // takes eleven bits, the largest category in dcVals.
    block[0] = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
    if (b % 7 == 0) block.assign(64, -1);  // long runs of ones: 0xFF bytes to stuff
    blocks.push_back(block);
  }
  std::vector<uint8_t> outputs[2];
  int pos = 0;
  Ipp16s dc = 0;
  for (int level = 0; level < 2; ++level) {  // the plain and the SSE2 symbol preparation
    ASSERT_EQ(SelectIppCpuVariant(2 * level), 1);
    std::vector<uint8_t>& out = outputs[level];
    out.assign(200000, 0);
    // The state, pos and dc all carry over from block to block, so each level starts with all
    // three reset; otherwise the two streams could not be compared.
    ippiEncodeHuffmanStateInit_JPEG_8u(enc);
    pos = 0;
    dc = 0;
    for (const auto& block : blocks)
      ASSERT_EQ(ippiEncodeHuffman8x8_JPEG_16s1u_C1(block.data(), out.data(), static_cast<int>(out.size()), &pos, &dc,
                                                   t.enc[0], t.enc[1], enc, 0),
                ippStsNoErr);
    // A null block with the last argument 1 flushes the bits that do not yet fill a byte. Only
    // after this is pos the full length of the stream.
    ASSERT_EQ(ippiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, out.data(), static_cast<int>(out.size()), &pos, nullptr,
                                                 nullptr, nullptr, enc, 1),
              ippStsNoErr);
    out.resize(static_cast<size_t>(pos));
  }
  ASSERT_EQ(outputs[0], outputs[1]);
  const std::vector<uint8_t>& out = outputs[0];
  bool sawStuffing = false;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == 0xFF) {
      // In entropy-coded data a 0xFF must be followed by a zero byte, or a decoder would take it
      // for a marker.
      ASSERT_EQ(out[i + 1], 0) << "unstuffed 0xFF at " << i;
      sawStuffing = true;
    }
  }
  EXPECT_TRUE(sawStuffing);
  int in = 0, marker = 0;
  // The decoder adds each difference to this value, so it has to start from the same 0 as the
  // encoder.
  dc = 0;
  for (const auto& block : blocks) {
    Ipp16s got[64];
    ASSERT_EQ(ippiDecodeHuffman8x8_JPEG_1u16s_C1(out.data(), static_cast<int>(out.size()), &in, got, &dc, &marker,
                                                 t.dec[0], t.dec[1], dec),
              ippStsNoErr);
    ASSERT_EQ(0, std::memcmp(got, block.data(), 128));
  }
  EXPECT_EQ(marker, 0);
  // One more block reads past the data.
  Ipp16s extra[64];
  EXPECT_EQ(ippiDecodeHuffman8x8_JPEG_1u16s_C1(out.data(), static_cast<int>(out.size()), &in, extra, &dc, &marker,
                                               t.dec[0], t.dec[1], dec),
            ippStsJPEGBadCodeErr);

  // A destination that fills up is an error, never a write past it.
  std::vector<uint8_t> small(300, 0xAB);
  // Only 200 of the 300 bytes are offered to the encoder; the last 100 keep 0xAB and show any
  // write past the end.
  ippiEncodeHuffmanStateInit_JPEG_8u(enc);
  pos = 0;
  dc = 0;
  IppStatus st = ippStsNoErr;
  // Stops at the first error, so st holds the status of the block that no longer fitted.
  for (size_t b = 0; b < blocks.size() && st == ippStsNoErr; ++b)
    st = ippiEncodeHuffman8x8_JPEG_16s1u_C1(blocks[b].data(), small.data(), 200, &pos, &dc, t.enc[0], t.enc[1], enc, 0);
  EXPECT_EQ(st, ippStsJPEGOutOfBufErr);
  EXPECT_LE(pos, 200);
  for (size_t i = 200; i < small.size(); ++i) ASSERT_EQ(small[i], 0xAB);
  ippiEncodeHuffmanStateFree_JPEG_8u(enc);
  ippiDecodeHuffmanStateFree_JPEG_8u(dec);
}

TEST_F(JpegPrimitives, MarkersAndBadTablesAreRefused) {
  Tables t;
  IppiDecodeHuffmanState* dec = nullptr;
  ippiDecodeHuffmanStateInitAlloc_JPEG_8u(&dec);
  // A marker right at the start: the decoder reads zero bits behind it and fails.
  const uint8_t data[] = {0xFF, 0xD9};
  int pos = 0, marker = 0;
  Ipp16s dc = 0, block[64];
  EXPECT_EQ(ippiDecodeHuffman8x8_JPEG_1u16s_C1(data, 2, &pos, block, &dc, &marker, t.dec[0], t.dec[1], dec),
            ippStsJPEGBadCodeErr);
  // The marker is reported by its second byte alone, and the position stays in front of it so that
  // the caller can still read it.
  EXPECT_EQ(marker, 0xD9);
  EXPECT_EQ(pos, 0);
  ippiDecodeHuffmanStateFree_JPEG_8u(dec);
  // More codes of length 1 than one bit holds.
  const Ipp8u bits[16] = {3};
  const Ipp8u values[3] = {0, 1, 2};
  IppiDecodeHuffmanSpec* spec = nullptr;
  EXPECT_EQ(ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(bits, values, &spec), ippStsJPEGHuffTableErr);
  // The failed call leaves no spec behind, so there is nothing to free.
  EXPECT_EQ(spec, nullptr);
}

TEST_F(JpegPrimitives, UnknownProcessorLevelsAreReported) {
  // Static because the reporter is a plain function pointer: the lambda cannot capture a local,
  // but it can use a static.
  static std::u16string seen;
  SetIppErrorReporter([](const char16_t* text, const char16_t* title) { seen = std::u16string(title) + u"|" + text; });
  EXPECT_EQ(SelectIppCpuVariant(3), 0);
  EXPECT_EQ(seen, u"Set ipp library error| No ipp matching to CPU was found during the Waterfall");
  SetIppErrorReporter(nullptr);
  // A refused level must not keep a later valid one from being selected.
  EXPECT_EQ(SelectIppCpuVariant(2), 1);
  EXPECT_EQ(IppSelectedVariant(), 2);
}

// The SSE2 level's slot holds the AVX2 form with AVX2 and the SSE2 one without.
template <typename Fn>
void ExpectAvx2FormOnlyWithAvx2(Fn ippjpeg::Kernels::*slot, Fn avx2, Fn sse2) {
  ASSERT_EQ(SelectIppCpuVariant(2), 1);
  EXPECT_EQ(ippjpeg::CurrentKernels().*slot, avx2);
  // Starts from the detected flags and takes away AVX2 alone, so the rest of the selection sees
  // the real processor. The copy stays alive until the override is cleared.
  CpuFeatureFlags without = GetCpuFeatures();
  without.avx2 = false;
  SetCpuFeaturesForTesting(&without);
  // Selects the level again, so that the slot is chosen under the changed flags.
  ASSERT_EQ(SelectIppCpuVariant(2), 1);
  EXPECT_EQ(ippjpeg::CurrentKernels().*slot, sse2);
  SetCpuFeaturesForTesting(nullptr);
}

// The AVX2 one-pass kernel against the plain and SSE2 ones: sample blocks,
// blocks whose sums wrap in 16 bits and saturate in the packs, and the
// quantiser's limits; the SSE2 level takes the AVX2 form only with AVX2.
TEST_F(JpegPrimitives, VectorOnePassKernelsAgreeWithThePlainOne) {
  // The AVX2 kernel is called directly below, past any dispatch, and would stop the process on a
  // processor without it.
  if (!GetCpuFeatures().avx2) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(17);
  uint16_t reciprocals[3][64];
  for (int i = 0; i < 64; ++i) {
    // A step is stored as a 15-bit fraction: step 1 is 32768 and step 3 is 10922.
    reciprocals[0][i] = static_cast<uint16_t>(32768 / (1 + i % 13));
    reciprocals[1][i] = 32768;  // a step of 1: every term reaches its limit
    reciprocals[2][i] = static_cast<uint16_t>(1 + rng() % 65535);
  }
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t in[64];
    const int kind = trial % 4;
    for (auto& c : in) {
      if (kind == 0) c = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
      else if (kind == 1) c = static_cast<int16_t>(rng());
      else if (kind == 2) c = static_cast<int16_t>(rng() & 1 ? 32767 : -32768);
      else c = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
    }
    // 3 and 4 share no factor, so every kind of block meets every table, each pair 250 times in
    // 3000 trials.
    const uint16_t* r = reciprocals[trial % 3];
    int16_t plain[64], sse2[64], avx2[64];
    std::memcpy(plain, in, 128);
    std::memcpy(sse2, in, 128);
    std::memcpy(avx2, in, 128);
    ippjpeg::ForwardDctQuantizePlain(plain, r);
    ippjpeg::ForwardDctQuantizeSse2(sse2, r);
    ippjpeg::ForwardDctQuantizeAvx2(avx2, r);
    ASSERT_EQ(0, std::memcmp(plain, sse2, 128)) << "trial " << trial;
    ASSERT_EQ(0, std::memcmp(plain, avx2, 128)) << "trial " << trial;
  }
  ExpectAvx2FormOnlyWithAvx2(&ippjpeg::Kernels::forwardDctQuantize, ippjpeg::ForwardDctQuantizeAvx2,
                             ippjpeg::ForwardDctQuantizeSse2);
}

// The inverse kernels side by side on the kinds of blocks that take their
// different paths (a lone DC term, terms in the top left 4 x 4 or in one
// column, full blocks, products that wrap and packs that saturate), written
// with a row step wider than the block; the SSE2 level takes the AVX2 form
// only with AVX2.
TEST_F(JpegPrimitives, VectorInverseKernelsAgreeWithThePlainOne) {
  if (!GetCpuFeatures().avx2) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(23);
  uint16_t quant[3][64];
  for (int i = 0; i < 64; ++i) {
    quant[0][i] = static_cast<uint16_t>(3 + i / 2);
    quant[1][i] = 1;
    quant[2][i] = static_cast<uint16_t>(1 + rng() % 255);
  }
  // Each row has eight pixels and then five bytes that no kernel may touch.
  constexpr int kStep = 13;
  for (int trial = 0; trial < 6000; ++trial) {
    int16_t block[64] = {};
    const int kind = trial % 6;
    // Symmetric around zero: value(60) gives -60 to 60, and value(32767) still fits 16 bits.
    const auto value = [&](int range) { return static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range); };
    // Kind 0 gets no further terms in the loop below, so it is the block with a lone DC term.
    block[0] = value(kind == 5 ? 32767 : 1024);
    for (int k = 1; k < 64; ++k) {
      const int row = k / 8, column = k % 8;
      if (kind == 1 && row < 4 && column < 4 && rng() % 2) block[k] = value(60);
      if (kind == 2 && column == 0) block[k] = value(200);
      if (kind == 3 && rng() % 3 == 0) block[k] = value(100);
      if (kind == 4) block[k] = value(1023);
      if (kind == 5) block[k] = static_cast<int16_t>(rng());
    }
    const uint16_t* q = quant[trial % 3];
    uint8_t plain[8 * kStep], sse2[8 * kStep], avx2[8 * kStep];
    // All three buffers start with the same filler, so comparing them whole also covers the gaps
    // between rows: a stray write by one kernel shows up as a difference.
    std::memset(plain, 0xA5, sizeof(plain));
    std::memset(sse2, 0xA5, sizeof(sse2));
    std::memset(avx2, 0xA5, sizeof(avx2));
    ippjpeg::InverseDctPlain(block, plain, kStep, q);
    ippjpeg::InverseDctSse2(block, sse2, kStep, q);
    ippjpeg::InverseDctAvx2(block, avx2, kStep, q);
    ASSERT_EQ(0, std::memcmp(plain, sse2, sizeof(plain))) << "trial " << trial;
    ASSERT_EQ(0, std::memcmp(plain, avx2, sizeof(plain))) << "trial " << trial;
  }
  ExpectAvx2FormOnlyWithAvx2(&ippjpeg::Kernels::inverseDct, ippjpeg::InverseDctAvx2, ippjpeg::InverseDctSse2);
}

// The nonzero masks in zig-zag order: bit k for the term at zig-zag index k,
// the same from every form on sparse, dense and saturating blocks.
TEST_F(JpegPrimitives, NonzeroMasksAreInZigZagOrderAtEveryLevel) {
  if (!GetCpuFeatures().avx2) GTEST_SKIP() << "no AVX2";
  int16_t single[64] = {};
  single[8] = -1;  // natural 8 is zig-zag index 2
  // The term is negative on purpose: a mask that tested for values above zero would miss it.
  EXPECT_EQ(ippjpeg::NonzeroMaskPlain(single), uint64_t{1} << 2);
  std::mt19937 rng(29);
  for (int trial = 0; trial < 4000; ++trial) {
    int16_t block[64] = {};
    // One term in every 1 to 9 is filled, from a full block to a sparse one. Even trials use 1 to
    // 3, odd ones any 16-bit value, zero included, so the expected mask is read from the finished
    // block.
    const int every = 1 + trial % 9;
    for (auto& c : block)
      if (rng() % every == 0) c = static_cast<int16_t>(trial % 2 ? rng() : rng() % 3 + 1);
    // Walks the zig-zag order and looks up each natural position, one term at a time, as an
    // independent model for the three kernels.
    uint64_t expected = 0;
    for (int k = 0; k < 64; ++k)
      if (block[kIppZigZagToNatural[k]]) expected |= uint64_t{1} << k;
    ASSERT_EQ(ippjpeg::NonzeroMaskPlain(block), expected) << "trial " << trial;
    ASSERT_EQ(ippjpeg::NonzeroMaskSse2(block), expected) << "trial " << trial;
    ASSERT_EQ(ippjpeg::NonzeroMaskAvx2(block), expected) << "trial " << trial;
  }
  ExpectAvx2FormOnlyWithAvx2(&ippjpeg::Kernels::nonzeroMask, ippjpeg::NonzeroMaskAvx2, ippjpeg::NonzeroMaskSse2);
}

}  // namespace
