// The model's analysis of one channel: the input ring's read positions seen
// through an impulse, the FIFOs, the sin^2 windows and where a 1 kHz sine
// peaks in the long and short spectra; the filterbank's fast forms against
// the standard's direct sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/ModuleRing.h"
#include "flvlib/mp3encoder/core/psych/FftFifo.h"

namespace {

float Magnitude(const float* s, int32_t k) { return std::hypot(s[2 * k], s[2 * k + 1]); }

int32_t PeakBin(const float* s, int32_t n) {
  int32_t best = 1;
  for (int32_t k = 1; k < n / 2; ++k)
    if (Magnitude(s, k) > Magnitude(s, best)) best = k;
  return best;
}

TEST(AnalysisTest, RingAndFifoKeepTheirOrder) {
  FloatModuleRing* ring = nullptr;
  ASSERT_EQ(CreateFloatModuleRing(&ring, 8), nullptr);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  PushFloatModuleRing(ring, a, 6);
  PushFloatModuleRing(ring, a, 4);  // wraps
  float d[6];
  ReadFloatModuleRing(ring, d, 6, 6);
  const float expect[6] = {5, 6, 1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(d, expect, sizeof d));
  ZeroFloatModuleRing(ring, 3);
  ReadFloatModuleRing(ring, d, 4, 4);
  EXPECT_EQ(d[0], 4.0f);
  EXPECT_EQ(d[1] + d[2] + d[3], 0.0f);
  ReleaseFloatModuleRing(ring);

  SpectrumFifo* fifo = nullptr;
  ASSERT_EQ(CreateSpectrumFifo(&fifo, 3, 2), nullptr);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) {
    const float item[2] = {v, -v};
    PushSpectrumFifo(fifo, item);
  }
  EXPECT_EQ(SpectrumFifoItem(fifo, 0)[0], 4.0f);
  EXPECT_EQ(SpectrumFifoItem(fifo, 1)[1], -3.0f);
  EXPECT_EQ(SpectrumFifoItem(fifo, 2)[0], 2.0f);
  // Rotating hands out the oldest slot with its contents.
  EXPECT_EQ(RotateSpectrumFifo(fifo)[0], 2.0f);
  EXPECT_EQ(SpectrumFifoItem(fifo, 1)[0], 4.0f);
  ReleaseSpectrumFifo(fifo);

  for (int32_t depth : {0, -1}) {
    Mp3EncError* e = CreateSpectrumFifo(&fifo, depth, 256);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->message), "invalid function parameters");
    EXPECT_EQ(fifo, nullptr);
    Mp3EncFreeError(e);
  }
}

TEST(AnalysisTest, WindowsAreSquaredSines) {
  std::vector<float> w(1024, -1.0f);
  ASSERT_TRUE(CalculateWindow(0, w.data()));
  for (int i : {0, 100, 511, 777}) EXPECT_NEAR(w[i], std::pow(std::sin(M_PI * (i + 0.5) / 1024), 2), 1e-6) << i;
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(w[i], w[1023 - i], 1e-6) << i;
  ASSERT_TRUE(CalculateWindow(2, w.data()));
  EXPECT_NEAR(w[127], 1.0, 1e-4);
  EXPECT_NEAR(w[0], std::pow(std::sin(M_PI * 0.5 / 256), 2), 1e-7);
  std::vector<float> keep(w);
  for (int type : {1, 3, -1}) {
    EXPECT_FALSE(CalculateWindow(type, w.data()));
    EXPECT_EQ(w, keep);
  }
}

TEST(AnalysisTest, SpectraReadTheRingAtTheirPositions) {
  AnalysisChannel* ch = nullptr;
  ASSERT_EQ(CreateAnalysisChannel(&ch), nullptr);
  std::vector<float> granule(576, 0.0f);
  // Silence from the pre-filled rings: every spectrum stays zero.
  AnalyseGranule(ch, granule.data());
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(SpectrumFifoItem(ch->longSpectra, k)[i], 0.0f);
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(SpectrumFifoItem(ch->shortSpectra, k)[i], 0.0f);

  // An impulse at sample 100 of a granule lies 476 behind the write position
  // once pushed: the third short window (496 behind) sees it at its sample
  // 20, the second (688 behind) at 212, the first (880 behind) not at all;
  // the next granule's long window (1264 behind, read before the push) at 788.
  granule[100] = 1.0f;
  AnalyseGranule(ch, granule.data());
  for (int k : {1, 17, 90}) {
    EXPECT_NEAR(Magnitude(SpectrumFifoItem(ch->shortSpectra, 0), k), ch->shortWindow[20], 1e-6) << k;
    EXPECT_NEAR(Magnitude(SpectrumFifoItem(ch->shortSpectra, 1), k), ch->shortWindow[212], 1e-6) << k;
    EXPECT_EQ(Magnitude(SpectrumFifoItem(ch->shortSpectra, 2), k), 0.0f) << k;
    EXPECT_EQ(Magnitude(SpectrumFifoItem(ch->longSpectra, 0), k), 0.0f) << k;
  }
  granule[100] = 0.0f;
  AnalyseGranule(ch, granule.data());
  for (int k : {3, 200, 400}) EXPECT_NEAR(Magnitude(SpectrumFifoItem(ch->longSpectra, 0), k), ch->longWindow[788], 1e-6) << k;
  for (int k : {3, 100}) EXPECT_EQ(Magnitude(SpectrumFifoItem(ch->shortSpectra, 2), k), 0.0f) << k;
  ReleaseAnalysisChannel(ch);
}

TEST(AnalysisTest, OneKilohertzPeaksInLongBin23) {
  AnalysisChannel* ch = nullptr;
  ASSERT_EQ(CreateAnalysisChannel(&ch), nullptr);
  std::vector<float> granule(576);
  for (int g = 0; g < 6; ++g) {
    for (int i = 0; i < 576; ++i)
      granule[i] = static_cast<float>(16384 * std::sin(2 * M_PI * 1000.0 * (576 * g + i) / 44100.0));
    AnalyseGranule(ch, granule.data());
  }
  EXPECT_EQ(PeakBin(SpectrumFifoItem(ch->longSpectra, 0), 1024), 23);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(PeakBin(SpectrumFifoItem(ch->shortSpectra, w), 256), 6) << w;
  // The sin^2 window's gain is one half: the peak is about N / 4 of the amplitude.
  EXPECT_NEAR(Magnitude(SpectrumFifoItem(ch->longSpectra, 0), 23) / (16384.0 * 1024 / 4), 1.0, 0.3);
  ReleaseAnalysisChannel(ch);
}

}  // namespace

namespace {

// The filterbank's defining sums of 11172-3, evaluated directly in double.
double PolyphaseDirect(const std::vector<float>& input, size_t end, int32_t k) {
  const float* c = AnalysisWindow();
  double s = 0.0;
  for (int32_t i = 0; i < 64; ++i) {
    double y = 0.0;
    for (int32_t j = 0; j < 8; ++j) {
      const size_t back = static_cast<size_t>(i + 64 * j) + 1;
      if (back <= end) y += c[i + 64 * j] * static_cast<double>(input[end - back]);
    }
    s += std::cos((2 * k + 1) * (i - 16) * M_PI / 64) * y;
  }
  return s;
}

double Window(int32_t type, int32_t i) {
  auto longSine = [](int32_t n) { return std::sin(M_PI / 36 * (n + 0.5)); };
  auto shortSine = [](int32_t n) { return std::sin(M_PI / 12 * (n + 0.5)); };
  switch (type) {
    case 1: return i < 18 ? longSine(i) : i < 24 ? 1.0 : i < 30 ? shortSine(i - 18) : 0.0;
    case 2: return i < 12 ? shortSine(i) : 0.0;
    case 3: return i < 6 ? 0.0 : i < 12 ? shortSine(i - 6) : i < 18 ? 1.0 : longSine(i);
    default: return longSine(i);
  }
}

}  // namespace

// The folded matrixing of the polyphase filterbank equals the 64-term sum
// (with the odd subbands of odd slots negated), slot by slot.
TEST(AnalysisTest, PolyphaseMatchesTheDirectSum) {
  AnalysisChannel* ch = nullptr;
  ASSERT_EQ(CreateAnalysisChannel(&ch), nullptr);
  std::vector<float> input;
  uint32_t x = 11;
  for (int g = 0; g < 3; ++g) {
    std::vector<float> granule(576);
    for (float& v : granule) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    input.insert(input.end(), granule.begin(), granule.end());
    AnalyseGranule(ch, granule.data());
  }
  int32_t at = (ch->ringWrite - 576 + 1344) % 1344;
  double worst = 0.0;
  for (int32_t t = 0; t < 18; ++t)
    for (int32_t k = 0; k < 32; ++k, at = (at + 1) % 1344) {
      double want = PolyphaseDirect(input, input.size() - 576 + 32 * static_cast<size_t>(t + 1), k);
      if ((t & 1) && (k & 1)) want = -want;
      worst = std::max(worst, std::fabs(ch->subbandRing[at] - want));
    }
  EXPECT_LT(worst, 1e-5);
  ReleaseAnalysisChannel(ch);
}

// Every block type's transform equals the windowed 36- or 12-sample cosine
// sums of the standard, followed by the alias butterflies on the long
// subbands (mixed blocks: the two lowest subbands long).
TEST(AnalysisTest, TransformMatchesTheDirectSums) {
  const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  AnalysisChannel* ch = nullptr;
  ASSERT_EQ(CreateAnalysisChannel(&ch), nullptr);
  uint32_t x = 5;
  auto next = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
  };
  for (int32_t type = 0; type <= 6; ++type) {
    SCOPED_TRACE(type);
    for (float& v : ch->subbandRing) v = next();
    for (auto& row : ch->overlap)
      for (float& v : row) v = next();
    ch->ringWrite = 96;  // a slot border, as the analysis leaves it
    double z[32][36];
    int32_t at = (ch->ringWrite - 1152 + 1344) % 1344;
    for (int32_t sb = 0; sb < 32; ++sb)
      for (int32_t i = 0; i < 18; ++i) z[sb][i] = ch->overlap[sb][i];
    for (int32_t t = 0; t < 18; ++t)
      for (int32_t sb = 0; sb < 32; ++sb, at = (at + 1) % 1344) z[sb][18 + t] = ch->subbandRing[at];
    TransformChannel tr{};
    TransformGranule(&tr, ch, type);
    const bool mixed = type >= 4;
    const int32_t base = mixed ? type - 3 : type;
    double want[576];
    for (int32_t sb = 0; sb < 32; ++sb) {
      const int32_t shape = mixed && sb < 2 ? 0 : base;
      for (int32_t k = 0; k < 18; ++k) {
        double s = 0.0;
        if (shape != 2) {
          for (int32_t i = 0; i < 36; ++i)
            s += Window(shape, i) * z[sb][i] * std::cos(M_PI / 72 * (2 * i + 1 + 18) * (2 * k + 1)) / 9;
        } else {
          const int32_t w = k % 3, line = k / 3;
          for (int32_t i = 0; i < 12; ++i)
            s += Window(2, i) * z[sb][6 + 6 * w + i] * std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * line + 1)) / 3;
        }
        want[18 * sb + k] = s;
      }
    }
    const int32_t limit = base == 2 ? (mixed ? 2 : 0) : 32;
    for (int32_t sb = 1; sb < limit; ++sb)
      for (int32_t i = 0; i < 8; ++i) {
        const double cs = 1 / std::sqrt(1 + ci[i] * ci[i]), ca = ci[i] * cs;
        const double bu = want[18 * sb - 1 - i], bd = want[18 * sb + i];
        want[18 * sb - 1 - i] = bu * cs + bd * ca;
        want[18 * sb + i] = bd * cs - bu * ca;
      }
    double worst = 0.0;
    for (int32_t i = 0; i < 576; ++i) worst = std::max(worst, std::fabs(tr.lines[i] - want[i]));
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(tr.blockType, type);
  }
  ReleaseAnalysisChannel(ch);
}
