// The mid/side decision: identical channels go mid/side with an all-zero
// side, a tone beside silence stays left/right, the decision holds for the
// frame from its first granule, and one channel builds no stereo module.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flvlib/mp3encoder/core/psych/MidSide.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

namespace {

std::vector<float> Tone(int granule, double gain) {
  std::vector<float> x(576);
  for (int i = 0; i < 576; ++i) x[i] = static_cast<float>(gain * std::sin(2 * M_PI * 1000.0 * (576 * granule + i) / 44100.0));
  return x;
}

TEST(MidSideTest, IdenticalChannelsGoMidSideWithASilentSide) {
  PsyModel* m = nullptr;
  ASSERT_EQ(CreatePsyModel(&m, 2, 2, 44100, 128000, 1, 0), nullptr);
  ASSERT_NE(m->midSideModule, nullptr);
  std::vector<float> both(1152);
  for (int g = 0; g < 8; ++g) {
    std::vector<float> x = Tone(g, 12000);
    std::copy(x.begin(), x.end(), both.begin());
    std::copy(x.begin(), x.end(), both.begin() + 576);
    AnalysePsyModel(m, both.data());
  }
  EXPECT_EQ(m->midSideModule->decision, 1);
  EXPECT_EQ(m->midSideModule->peSide, 0.0f);
  EXPECT_EQ(m->transform[0].midSide, 1);
  EXPECT_EQ(m->transform[1].midSide, 1);
  double mid = 0.0;
  for (int i = 0; i < 576; ++i) {
    ASSERT_EQ(m->transform[1].lines[i], 0.0f) << i;
    mid += std::fabs(m->transform[0].lines[i]);
  }
  EXPECT_GT(mid, 0.0);
  ReleasePsyModel(m);
}

TEST(MidSideTest, ToneBesideSilenceStaysLeftRightAndFramesHoldTheirDecision) {
  PsyModel* m = nullptr;
  ASSERT_EQ(CreatePsyModel(&m, 2, 2, 44100, 128000, 1, 0), nullptr);
  std::vector<float> both(1152, 0.0f);
  for (int g = 0; g < 8; ++g) {
    std::vector<float> x = Tone(g, 12000);
    std::copy(x.begin(), x.end(), both.begin());
    AnalysePsyModel(m, both.data());
    EXPECT_EQ(m->midSideModule->decision, 0) << g;
    EXPECT_EQ(m->transform[0].midSide, 0);
  }
  // Identical channels from granule 9, the second of a frame: its own
  // preference changes, the frame's decision does not; a later frame's does once
  // the long FFT (read 1264 behind) holds only the identical part.
  for (int g = 8; g < 14; ++g) {
    std::vector<float> x = Tone(g, 12000);
    std::copy(x.begin(), x.end(), both.begin());
    if (g >= 9) std::copy(x.begin(), x.end(), both.begin() + 576);
    AnalysePsyModel(m, both.data());
    if (g == 9) {
      EXPECT_EQ(m->granuleIndex, 1);
      EXPECT_EQ(m->midSideModule->decision, 0);
    }
  }
  EXPECT_EQ(m->granuleIndex, 1);
  EXPECT_EQ(m->midSideModule->decision, 1);
  ReleasePsyModel(m);

  ASSERT_EQ(CreatePsyModel(&m, 1, 2, 44100, 64000, 1, 1), nullptr);
  EXPECT_EQ(m->midSideModule, nullptr);
  EXPECT_EQ(m->midSide, 0);
  ReleasePsyModel(m);
}

TEST(MidSideTest, EntropyCountsOnlyAudiblePartitions) {
  PartitionTable t{};
  t.count = 3;
  t.width[0] = 1;
  t.width[1] = 4;
  t.width[2] = 2;
  const float e[3] = {1000.0f, 0.5f, 64.0f};
  const float nb[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_NEAR(PartitionEntropy(e, nb, t), std::log2(1000.1) + 2 * std::log2(64.1) - 2 * 2.32, 1e-3);
  const float quiet[3] = {2000.0f, 1.0f, 100.0f};
  EXPECT_EQ(PartitionEntropy(e, quiet, t), 0.0f);
}

}  // namespace
