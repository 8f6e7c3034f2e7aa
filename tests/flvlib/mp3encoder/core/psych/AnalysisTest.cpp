// The model's analysis of one channel: the input ring's read positions seen
// through an impulse, the FIFOs, the sin^2 windows and where a 1 kHz sine
// peaks in the long and short spectra.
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
