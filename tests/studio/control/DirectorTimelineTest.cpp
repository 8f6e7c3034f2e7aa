// The director's timeline arithmetic: the scroll step, offsets to show time
// and the smart trigger's delays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "studio/control/Director.h"
#include "studio/control/DirectorTimeline.h"
#include "studio/properties/Atom.h"
#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"

namespace {

TEST(DirectorTimeline, StepPerScrollSpeed) {
  struct Case {
    int32_t speed;
    int32_t step;
  };
  // Speeds of 30 and more would give 0 or less: the step stays at least 1.
  const Case cases[] = {{10, 30}, {20, 15}, {21, 14}, {1, 44}, {0, 45}, {29, 2}, {30, 1}, {100, 1}, {-1000, 1545}};
  for (const Case& c : cases) EXPECT_EQ(QBScrollStep(c.speed), c.step) << c.speed;
}

TEST(DirectorTimeline, OffsetsToTimeTruncateTowardZero) {
  struct Case {
    int32_t step;
    float offset;
    int64_t time;
  };
  const Case cases[] = {
      {30, 80.0f, 24000000},         {30, 47.9f, 14370000},  {15, 0.33f, 49500},
      {30, -1.5f, -450000},          {44, 1e-7f, 0},         {30, std::numeric_limits<float>::quiet_NaN(), 0},
      {30, std::numeric_limits<float>::infinity(), 0}, {1000000, 3e38f, static_cast<int64_t>(9.0e18)},
  };
  for (const Case& c : cases) EXPECT_EQ(QBScriptOffsetToTime(c.step, c.offset), c.time) << c.offset;
  EXPECT_FLOAT_EQ(QBTimeToScriptOffset(30, 24000000), 80.0f);
  EXPECT_FLOAT_EQ(QBTimeToScriptOffset(30, 14370000), 47.9f);
  EXPECT_EQ(QBTimeToScriptOffset(0, 24000000), 0.0f);
}

// Two cut-free effects of known length one after the other; no "Framerate"
// (a director without a controller) leaves the frame terms at 0.
class SmartTrigger : public ::testing::Test {
 protected:
  std::unique_ptr<CQBAction> Action(float offset, int32_t frames, float pause) {
    auto effect = std::make_unique<CQBEffect>(&host);
    IQBPropertySet* set = effect->GetPropertySet();
    const int32_t wipe = 1001;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &wipe, sizeof(wipe));
    set->Release();
    effect->SetLength(frames);
    effect->SetPause(pause);
    auto action = std::make_unique<CQBAction>(&host);
    action->SetActOffset(offset);
    action->SetEffect(std::move(effect));
    return action;
  }
  HeadlessShowHost host;
  CQBDirector director{nullptr};
};

TEST_F(SmartTrigger, AdvancesAfterTheLongerRunOrResumesForTheGap) {
  struct Case {
    float offsetA, offsetB;
    int64_t advance, resume;
  };
  // A runs 1 s (30 frames at 30/s), B 0.5 s: D = 0.5, G = 1; 30 ms a unit.
  const Case cases[] = {
      {0, 100, 1000, -1},   // gap 3 s > G: advance after max(D, tA)
      {0, 20, -1, 400},     // gap 0.6 s: resume after |trunc(1000 (max(D, tA) - gap))|
      {100, 0, -1, 4000},   // a gap below 0 counts in full
  };
  for (const Case& c : cases) {
    auto a = Action(c.offsetA, 30, 0.0f);
    auto b = Action(c.offsetB, 15, 0.0f);
    ASSERT_NEAR(a->Effect()->GetTotalSeconds(), 1.0, 1e-9);
    const QBSmartTriggerTimes t = director.ComputeSmartTriggerTimes(a.get(), b.get());
    EXPECT_EQ(t.advanceMs, c.advance) << c.offsetB;
    EXPECT_EQ(t.resumeMs, c.resume) << c.offsetB;
  }
  EXPECT_EQ(director.ComputeSmartTriggerTimes(nullptr, nullptr).advanceMs, -1);
}

}  // namespace
