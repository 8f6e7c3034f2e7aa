// Effect playback without an engine: frames to progress through pause
// points and two-way holds, the easing curve and the run states.
#include <gtest/gtest.h>

#include <cmath>

#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// At 30 frames per second the 2-second pause lasts 60 frames, so progress stands at 0.5 from frame
// 30 to 90. Later frames subtract the pause: frame 105 gives (105 - 60) / 60 = 0.75. Past frame
// 120 progress stays at 1.
TEST(EffectPlayback, PausePointHoldsTheProgress) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  effect.SetLength(60);
  IQBPropertySet* set = effect.GetPropertySet();
  Write(set, "PausePoint", QBATOM_FLOAT32, 0.5f);
  Write(set, "PausePointDuration", QBATOM_FLOAT32, 2.0f);
  set->Release();
  struct Case {
    int64_t frame;
    double progress;
  } cases[] = {{0, 0.0}, {15, 0.25}, {29, 29.0 / 60}, {30, 0.5}, {60, 0.5}, {89, 0.5}, {90, 0.5}, {105, 0.75},
               {120, 1.0}, {150, 1.0}};
  for (const Case& c : cases) {
    effect.PositionAt(c.frame);
    EXPECT_FLOAT_EQ(effect.Progress(), static_cast<float>(c.progress)) << c.frame;
    EXPECT_EQ(effect.EasedProgress(), effect.Progress()) << "linear at " << c.frame;
  }
  EXPECT_EQ(effect.PlayState(), 3);
}

TEST(EffectPlayback, TwoWayHoldsThenRunsBack) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  effect.SetLength(30);
  effect.SetPause(1.0f);
  effect.SetFlags(kEffectTwoWay);
  // 30 frames forward plus a 1-second hold of 30; the run back is not part of the total.
  EXPECT_EQ(effect.GetTotalFrames(), 60);
  // Running back, the progress counts the frames past the total and the
  // picture shows 1 minus it.
  struct Case {
    int64_t frame;
    float progress;
    float shown;
    bool reversing;
  } cases[] = {{15, 0.5f, 0.5f, false}, {30, 1.0f, 1.0f, false}, {59, 1.0f, 1.0f, false},
               {60, 1.0f, 1.0f, false}, {66, 0.2f, 0.8f, true},  {90, 1.0f, 0.0f, true},
               {10, 1.0f / 3, 1.0f / 3, false}};
  // Frame 66 is 6 past the total, so progress is 6 / 30 = 0.2 and 0.8 is shown. Frame 60 itself
  // still belongs to the hold. The last case jumps back to frame 10 to show that reversing is
  // cleared again.
  for (const Case& c : cases) {
    effect.PositionAt(c.frame);
    EXPECT_FLOAT_EQ(effect.Progress(), c.progress) << c.frame;
    EXPECT_FLOAT_EQ(effect.EasedProgress(), c.shown) << c.frame;
    EXPECT_EQ(effect.Reversing(), c.reversing) << c.frame;
  }
}

TEST(EffectPlayback, EasingCurve) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  IQBPropertySet* set = effect.GetPropertySet();
  Write(set, "EaseIn", QBATOM_FLOAT32, 2.5f);
  Write(set, "EaseOut", QBATOM_FLOAT32, 2.5f);
  set->Release();
  effect.SetLength(300);  // 10 s at 30 frames per second
  EXPECT_NEAR(effect.Ease(0.25f), 0.1261292f, 1e-6);
  const double h = 1.75;
  // The same value from the formula: a tanh curve scaled to run from 0 to 1. At 0.25 the inner
  // term is 0.875 - 1.75 = -0.875.
  EXPECT_NEAR(effect.Ease(0.25f), (std::tanh(3.5 * 0.25 - h) + std::tanh(h)) / (2 * std::tanh(h)), 1e-6);
  EXPECT_EQ(effect.Ease(0.5f), 0.5f);
  EXPECT_EQ(effect.Ease(0.0f), 0.0f);
  EXPECT_EQ(effect.Ease(1.0f), 1.0f);
  // The curve is symmetric about its middle, so 0.75 mirrors 0.25.
  EXPECT_NEAR(effect.Ease(0.75f), 1.0f - 0.1261292f, 1e-6);
  effect.SetProgress(0.25f, false);
  EXPECT_NEAR(effect.EasedProgress(), 0.1261292f, 1e-6);

  // With no easing times set, the progress comes back unchanged.
  CQBEffect linear(&host);
  linear.SetLength(300);
  EXPECT_EQ(linear.Ease(0.3f), 0.3f);
}

TEST(EffectPlayback, ResetsReturnTheProgressToUnset) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  effect.SetLength(30);
  effect.PositionAt(15);
  effect.ResetForSeek();
  // -1 lies outside the range 0 to 1, so unset cannot be confused with standing at the start.
  EXPECT_EQ(effect.Progress(), -1.0f);
  effect.ResetToStart();
  EXPECT_EQ(effect.PlayState(), 4);
  effect.ResetSources();
  EXPECT_EQ(effect.PlayState(), 4);
  // Positioning works again straight after the resets, with no other call between.
  effect.PositionAt(30);
  EXPECT_EQ(effect.Progress(), 1.0f);
}

}  // namespace
