// Seeking actions: the effect placed at a time into the action, finished
// when the time lies beyond it, its contents placed while they play.
#include <gtest/gtest.h>

#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// A 1-second action (30 frames at 30 per second) from show time 0 with one incoming content.
std::unique_ptr<CQBAction> SecondLongAction(IQBShowHost* host, int32_t flags, CQBContent** content) {
  auto action = std::make_unique<CQBAction>(host);
  auto effect = std::make_unique<CQBEffect>(host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, int32_t{1100});
  set->Release();
  effect->SetFlags(flags);
  effect->SetLength(30);
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  *content = new CQBContentStored(host, nullptr, 4);
  entry->SetContent(*content);
  action->SetEffect(std::move(effect));
  action->SetStartTime(0);
  // Times are in units of 100 nanoseconds, so 10000000 is one second. The contents get twice that,
  // so they do not run out within the action.
  action->SetEndTime(10000000);
  // Reached through the action, because the local effect pointer is empty after the move.
  action->Effect()->SetContentTimes(0, 20000000);
  return action;
}

TEST(ActionSeek, WithinTheActionTheEffectAndItsContentsArePlaced) {
  HeadlessShowHost host;
  CQBContent* content = nullptr;
  auto action = SecondLongAction(&host, 0, &content);
  bool positioned = false;
  // 5000000 of 10000000 is half of the 30 frames, so the effect is placed at frame 15 and its
  // progress is 0.5.
  ASSERT_EQ(action->Seek(5000000, false, &positioned), 0);
  EXPECT_TRUE(positioned);
  EXPECT_EQ(action->RunState(), kActionSeeking);
  EXPECT_EQ(action->Effect()->PlayState(), 3);
  EXPECT_FLOAT_EQ(action->Effect()->Progress(), 0.5f);
  EXPECT_EQ(content->RunState(), kContentExecutedAt);

  int32_t layer = -1, source = -1;
  EXPECT_EQ(action->PositionEffect(7500000, false, &layer, &source, &positioned), 0);
  EXPECT_EQ(layer, action->Effect()->IncomingLayer());
  EXPECT_EQ(source, action->Effect()->GetSourceVidIndex());
  EXPECT_FLOAT_EQ(action->Effect()->Progress(), 22.0f / 30.0f) << "22.5 frames truncated";

  // Starting the performance takes the action out of the seeking state into the executed one.
  EXPECT_EQ(action->StartPerf(0), 0);
  EXPECT_EQ(action->RunState(), kActionExecuted);
}

TEST(ActionSeek, BeyondTheActionOnlyHoldAndKeyedEffectsAreFinished) {
  struct Case {
    int32_t flags;
    float expected;  // progress after seeking past the end of a half-run effect
    int32_t finished;
  } cases[] = {
      {kEffectFixedLength, 1.0f, 1},            // hold effect: the end picture
      {kEffectKeyed, 1.0f, 1},                  // keyed
      {kEffectKeyed | kEffectTwoWay, 0.0f, 1},  // keyed two-way: back at the start
      {0, 0.5f, 0},                             // fitted: untouched
  };
  for (const Case& c : cases) {
    // A new host for each case starts the count of finished effects at zero again.
    HeadlessShowHost host;
    CQBContent* content = nullptr;
    auto action = SecondLongAction(&host, c.flags, &content);
    // Half-running the effect first gives a progress of 0.5 that differs from both end values, so
    // an untouched effect can be told from a finished one. The flag pointer may be null.
    ASSERT_EQ(action->Seek(5000000, false, nullptr), 0);
    ASSERT_FLOAT_EQ(action->Effect()->Progress(), 0.5f) << c.flags;
    int32_t layer = -1, source = -1;
    bool positioned = true;
    // The end time itself already counts as beyond the action. The flag starts as true so that the
    // false below shows it was written.
    EXPECT_EQ(action->PositionEffect(10000000, false, &layer, &source, &positioned), 0);
    EXPECT_FALSE(positioned);
    EXPECT_EQ(layer, action->Effect()->OutgoingLayer());
    EXPECT_EQ(source, 1);
    EXPECT_FLOAT_EQ(action->Effect()->Progress(), c.expected) << c.flags;
    EXPECT_EQ(host.FinishedEffects(), c.finished) << c.flags;
  }
}

TEST(ActionSeek, AFinishedHoldEffectIsShownAtItsEndOnlyWhenAsked) {
  HeadlessShowHost host;
  CQBContent* content = nullptr;
  auto action = SecondLongAction(&host, kEffectFixedLength, &content);
  action->Effect()->ResetToStart();  // state 4: finished before
  // The effect has already finished, so without the second argument the call succeeds and leaves
  // it alone. With true, the call below finishes it again and shows the end picture.
  EXPECT_EQ(action->PositionEffect(20000000, false, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(host.FinishedEffects(), 0);
  EXPECT_EQ(action->PositionEffect(20000000, true, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(host.FinishedEffects(), 1);
  EXPECT_FLOAT_EQ(action->Effect()->Progress(), 1.0f);
}

TEST(ActionSeek, StopSeekFinishesARunningEffect) {
  HeadlessShowHost host;
  CQBContent* content = nullptr;
  auto action = SecondLongAction(&host, 0, &content);
  CQBEffect* effect = action->Effect();
  effect->StopSeek();
  EXPECT_EQ(host.FinishedEffects(), 0) << "only a running effect is stopped";
  // Frame 12 of 30 is a progress of 0.4, so the 1.0 below can only come from StopSeek.
  ASSERT_EQ(effect->PositionAt(12), 0);
  effect->StopSeek();
  EXPECT_FLOAT_EQ(effect->Progress(), 1.0f);
  EXPECT_EQ(effect->PlayState(), 0);
  EXPECT_EQ(host.FinishedEffects(), 1);
}

TEST(ActionSeek, WithoutAnEffectNothingHappens) {
  HeadlessShowHost host;
  CQBAction action(&host);
  bool positioned = true;
  // Even with true as the second argument there is nothing to show. The call succeeds, clears the
  // flag and leaves the action idle.
  EXPECT_EQ(action.Seek(5000000, true, &positioned), 0);
  EXPECT_FALSE(positioned);
  EXPECT_EQ(action.RunState(), kActionIdle);
  EXPECT_EQ(action.StartPerf(3), 0);
}

}  // namespace
