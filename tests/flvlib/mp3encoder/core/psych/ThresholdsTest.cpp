// The configuration's rows, partitions and line limits, and the masking
// thresholds of a sine, of noise, of silence and of an onset after silence.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"
#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"
#include "flvlib/mp3encoder/core/psych/Thresholds.h"

namespace {

struct Model {
  PsyConfig* config = nullptr;
  AnalysisChannel* analysis = nullptr;
  ThresholdChannel* threshold = nullptr;
  Model(float rate, int32_t bitRate, int32_t two) {
    EXPECT_EQ(CreatePsyConfig(&config, rate, bitRate, two), nullptr);
    EXPECT_EQ(CreateAnalysisChannel(&analysis), nullptr);
    EXPECT_EQ(CreateThresholdChannel(&threshold, config), nullptr);
  }
  ~Model() {
    ReleaseThresholdChannel(threshold);
    ReleaseAnalysisChannel(analysis);
    ReleasePsyConfig(config);
  }
  void Granule(const std::vector<float>& x) {
    AnalyseGranule(analysis, x.data());
    Thresholds(threshold, analysis, 0);
  }
  int32_t PartitionOf(int32_t line) const {
    const PartitionTable& p = config->part[0];
    for (int32_t b = 0; b < p.count; ++b)
      if (line < p.start[b + 1]) return b;
    return -1;
  }
};

TEST(ThresholdsTest, RowsBandwidthsAndPartitions) {
  struct Case {
    float rate;
    int32_t perChannel, two;
    float bandwidth;
  } cases[] = {{44100, 64000, 1, 15500}, {44100, 64000, 0, 13000}, {48000, 256000, 1, 24000}};
  for (const Case& c : cases) {
    PsyConfig* cfg = nullptr;
    ASSERT_EQ(CreatePsyConfig(&cfg, c.rate, c.perChannel, c.two), nullptr);
    EXPECT_EQ(cfg->block[0].coding.bandwidth, c.bandwidth);
    const BlockParams& p = cfg->block[0];
    EXPECT_EQ(p.bandwidthLine, static_cast<int32_t>(576 * c.bandwidth * 2 / c.rate));
    EXPECT_EQ(p.codedLineLimit, std::min(512, static_cast<int32_t>(512.0 / 576 * p.bandwidthLine + 1)));
    for (int kind = 0; kind < 2; ++kind) {
      const PartitionTable& t = cfg->part[kind];
      EXPECT_GT(t.count, 20);
      EXPECT_EQ(t.start[t.count], kind == 0 ? 512 : 128);
      for (int32_t b = 0; b < t.count; ++b) {
        ASSERT_GE(t.width[b], 1);
        ASSERT_GT(t.quiet[b], 0.0f);
        ASSERT_GT(t.norm[b], 0.0f);
      }
      // Every band's partitions cover exactly its FFT lines.
      const AdaptationTable& a = cfg->adapt[kind];
      for (int32_t b = 0; b < a.bands; ++b) {
        double lines = 0.0;
        for (int32_t q = a.lo[b]; q < a.hi[b]; ++q) lines += a.weight[b][q] * t.width[q];
        EXPECT_NEAR(lines, a.fftLines[b], 1e-3) << b;
      }
    }
    ReleasePsyConfig(cfg);
  }
  // First match: 44,200 belongs to the 36,001-44,400 row, which lies between
  // the tuned rows at 24 and 62 kbit/s; the 44,001-52,000 row further on.
  ThresholdParams a{}, b{}, c{};
  ASSERT_TRUE(PsyThresholdRow(44200, 0, 0, &a));
  ASSERT_TRUE(PsyThresholdRow(40200, 0, 0, &b));
  ASSERT_TRUE(PsyThresholdRow(48000, 0, 0, &c));
  EXPECT_EQ(a.nmt, b.nmt);
  EXPECT_LT(a.nmt, c.nmt);
  EXPECT_FALSE(PsyThresholdRow(7999, 0, 0, &a));
  ASSERT_TRUE(PsyThresholdRow(64000, 2, 1, &a));
  EXPECT_EQ(a.nmt, 6.0f);
  EXPECT_EQ(a.rpre[3], 4.0f);
  EXPECT_EQ(a.bmax[0], 15.0f);
  EXPECT_EQ(a.bmax[5], 6.0f);
  EXPECT_EQ(a.bmax[6], 0.0f);
}

TEST(ThresholdsTest, TunablesReachTheConfiguration) {
  ASSERT_EQ(UciInit(), kUciOk);
  UciSet("bw", "5000");
  UciSet("NMT", "3");
  UciSet("TMN_S", "11");
  UciSet("rpre", "7");
  UciSet("nobmax", "");
  PsyConfig* cfg = nullptr;
  ASSERT_EQ(CreatePsyConfig(&cfg, 44100, 64000, 1), nullptr);
  UciExit();
  EXPECT_EQ(cfg->block[0].coding.bandwidth, 5000.0f);
  EXPECT_EQ(cfg->block[0].bandwidthLine, static_cast<int32_t>(576 * 5000.0 * 2 / 44100));
  EXPECT_EQ(cfg->block[0].thr.nmt, 3.0f);
  EXPECT_EQ(cfg->block[1].thr.tmn, 11.0f);
  EXPECT_EQ(cfg->block[0].thr.tmn, 18.0f);
  EXPECT_EQ(cfg->block[0].thr.rpre[24], 7.0f);
  EXPECT_EQ(cfg->block[0].thr.bmax[0], 0.0f);
  ReleasePsyConfig(cfg);

  // lp-adjust: 15,500 Hz at 44,100 is long line 404 and short line 134; the
  // nearest long border, 418, lies 3.5 % away, the short border 136 within 5 %.
  for (int adjust = 0; adjust < 2; ++adjust) {
    ASSERT_EQ(UciInit(), kUciOk);
    if (adjust) UciSet("lp-adjust", "");
    ASSERT_EQ(CreatePsyConfig(&cfg, 44100, 64000, 1), nullptr);
    UciExit();
    EXPECT_EQ(cfg->block[0].bandwidthLine, 404);
    EXPECT_EQ(cfg->block[1].bandwidthLine, adjust ? 136 : 134);
    ReleasePsyConfig(cfg);
  }
}

TEST(ThresholdsTest, ChaosOfSineAndNoise) {
  // 1 kHz at 44,100 Hz, method 0: near 0 at the tone's line; noise near 1.
  Model m(44100, 64000, 0);
  ASSERT_EQ(m.config->block[0].thr.chaosMethod, 0);
  std::vector<float> x(576);
  for (int g = 0; g < 8; ++g) {
    for (int i = 0; i < 576; ++i) x[i] = static_cast<float>(16384 * std::sin(2 * M_PI * 1000.0 * (576 * g + i) / 44100.0));
    m.Granule(x);
  }
  EXPECT_LT(m.threshold->longFft.chaos[23], 0.05f);
  const int32_t p = m.PartitionOf(23);
  EXPECT_GT(m.threshold->longFft.t[p], 0.9f);
  // The threshold sits about TMN below the spread energy.
  const double snr = 10 * std::log10(m.config->part[0].norm[p] * m.threshold->longFft.ec[p] / m.threshold->longFft.nb[p]);
  EXPECT_NEAR(snr, m.config->block[0].thr.tmn, 1.5);

  Model n(44100, 64000, 0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-8000, 8000);
  for (int g = 0; g < 8; ++g) {
    for (float& v : x) v = u(rng);
    n.Granule(x);
  }
  double mean = 0.0;
  for (int k = 10; k < 200; ++k) mean += n.threshold->longFft.chaos[k];
  EXPECT_GT(mean / 190, 0.4);
  const int32_t q = n.PartitionOf(100);
  EXPECT_LT(n.threshold->longFft.t[q], 0.3f);
  // Every method gives values in 0..1 for noise.
  for (int method = 0; method <= 4; ++method) {
    float chaos[512];
    CalculateChaosMeasure(method, SpectrumFifoItem(n.analysis->longSpectra, 0), SpectrumFifoItem(n.analysis->longSpectra, 1),
                          SpectrumFifoItem(n.analysis->longSpectra, 2), 512, 100, chaos);
    for (int k = 0; k < 512; ++k) ASSERT_TRUE(chaos[k] >= 0.0f && chaos[k] <= 1.0f) << method << " " << k;
    // The model measures only the lines it reads, plus 6: those lines are
    // the ones the whole spectrum gives.
    for (int32_t lines : {9, 57, 206}) {
      float part[512];
      CalculateChaosMeasure(method, SpectrumFifoItem(n.analysis->longSpectra, 0),
                            SpectrumFifoItem(n.analysis->longSpectra, 1), SpectrumFifoItem(n.analysis->longSpectra, 2),
                            lines, 100, part);
      for (int k = 0; k < lines - 6; ++k) ASSERT_EQ(part[k], chaos[k]) << method << " " << lines << " " << k;
    }
  }
}

TEST(ThresholdsTest, SilenceThenOnset) {
  Model m(44100, 64000, 0);
  std::vector<float> x(576, 0.0f);
  for (int g = 0; g < 4; ++g) m.Granule(x);
  const PartitionTable& p = m.config->part[0];
  for (int32_t b = 0; b < p.count; ++b) ASSERT_EQ(m.threshold->longFft.nb[b], p.quiet[b]) << b;
  EXPECT_EQ(m.threshold->longFft.pe, 0.0f);
  for (int w = 0; w < 3; ++w) EXPECT_EQ(m.threshold->shortFft[w].pe, 0.0f);
  for (int b = 0; b < 22; ++b) EXPECT_TRUE(std::isfinite(m.threshold->ratio[b]));
  // A loud onset: the threshold may rise to at most rpre times the last one
  // and 32 times the one before (the long FFT sees the onset one granule
  // late).
  const ThresholdParams& th = m.config->block[0].thr;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-20000, 20000);
  bool limited = false;
  for (int g = 0; g < 3; ++g) {
    for (float& v : x) v = u(rng);
    m.Granule(x);
    for (int32_t b = 0; b < p.count; ++b) {
      if (g == 1) {
        ASSERT_LE(m.threshold->longFft.nb[b], th.rpre[0] * p.quiet[b] * 1.0001f) << b;
      }
      if (g == 2) {
        ASSERT_LE(m.threshold->longFft.nb[b], th.rpre2 * p.quiet[b] * 1.0001f) << b;
      }
      if (g == 1 && m.threshold->longFft.nb[b] < m.threshold->longFft.e[b] * 1e-3f) limited = true;
    }
  }
  EXPECT_TRUE(limited);
  EXPECT_GT(m.threshold->longFft.pe, 100.0f);
}

}  // namespace
