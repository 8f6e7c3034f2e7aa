// Intensity positions from band energies, and the bands a stereo granule
// moves to intensity at a low rate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flvlib/mp3encoder/core/psych/Intensity.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

namespace {

TEST(IntensityTest, PositionsFromTheBalance) {
  const struct {
    double left, right;
    int position;
  } cases[] = {
      {1.0, 1.0, 3},        // equal: the middle
      {1.0, 0.0, 6},        // silent right: all left
      {0.0, 1.0, 0},        // silent left
      {3.0, 1.0, 4},        // tan 60 degrees squared
      {1.0, 3.0, 2},
      {1000.0, 1.0, 5},     // y = 31.6 < 33: not all left
      {2000.0, 1.0, 6},     // y = 44.7
      {0.0004, 1.0, 0},     // y = 0.02
      {0.0016, 1.0, 1},     // y = 0.04 rounds to 0, lifted to 1
  };
  for (const auto& c : cases) EXPECT_EQ(c.position, IntensityPosition(c.left, c.right)) << c.left << " / " << c.right;
  // MPEG-2: k = 2 log2(E_L / E_R); 2k when the left is louder, -2k - 1 when
  // the right is.
  const struct {
    double left, right;
    int position;
  } lsf[] = {
      {1.0, 1.0, 0}, {2.1, 1.0, 4}, {4.5, 1.0, 6}, {100.0, 1.0, 6}, {1.0, 2.1, 3}, {1.0, 1.5, 1},
      {1.0, 4.5, 5}, {1.0, 100.0, 5}, {1.0, 0.0, 6}, {1.45, 1.0, 2},
  };
  for (const auto& c : lsf) EXPECT_EQ(c.position, IntensityPosition(c.left, c.right, 1)) << c.left << " / " << c.right;
}

// A stereo tone with a loud, correlated upper band at 96 kbit/s: the upper
// bands (never below band 10) go to intensity, the right channel's lines
// there are cleared, and the left carries both channels' energy.
TEST(IntensityTest, UpperBandsMoveToIntensityAtALowRate) {
  PsyModel* m = nullptr;
  ASSERT_EQ(CreatePsyModel(&m, 2, 2, 44100.0f, 96000, 1, 1), nullptr);
  ASSERT_NE(m->intensityModule, nullptr);
  std::vector<float> x(1152);
  uint32_t seed = 9;
  int intensityGranules = 0;
  for (int g = 0; g < 40; ++g) {
    for (int i = 0; i < 576; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 8) / 16777216.0 - 0.5) * 12000;
      const double tone = 8000 * std::sin(2 * M_PI * 440.0 * (576.0 * g + i) / 44100.0);
      x[size_t(i)] = float(tone + noise);
      x[576 + size_t(i)] = float(tone + 0.5 * noise);
    }
    AnalysePsyModel(m, x.data());
    if (g < 4 || !m->transform[0].intensity) continue;
    ++intensityGranules;
    const IntensityModule& is = *m->intensityModule;
    EXPECT_GE(is.start, 10);
    const int32_t from = IntensityLine(m->config, m->transform[0].blockType, is.start);
    for (int i = from; i < 576; ++i) EXPECT_EQ(m->transform[1].lines[i], 0.0f) << i;
    EXPECT_EQ(m->coding[1].intensityStart, is.start);
    for (int b = is.start; b < is.bands; ++b) EXPECT_GE(m->coding[1].position[b], 3) << b;  // left louder
  }
  EXPECT_GT(intensityGranules, 20);
  ReleasePsyModel(m);
}

TEST(IntensityTest, NotMadeForOneChannel) {
  PsyModel* m = nullptr;
  ASSERT_EQ(CreatePsyModel(&m, 1, 2, 44100.0f, 64000, 1, 1), nullptr);
  EXPECT_EQ(m->intensityModule, nullptr);
  ReleasePsyModel(m);
  ASSERT_EQ(CreatePsyModel(&m, 2, 1, 22050.0f, 48000, 1, 1), nullptr);
  ASSERT_NE(m->intensityModule, nullptr);
  EXPECT_EQ(m->intensityModule->version, 1);
  ReleasePsyModel(m);
}

}  // namespace
