// The finders of the end pass over a snapshot of effect timings, and the end
// of a hold action decided by the next one taking over its layer.
#include <gtest/gtest.h>

#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/TimingFinders.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtiming;
using namespace showtest;

namespace {

// Runs the search functions over hand-made lists of effect timings and then checks their effect on
// the end times of a real show. T builds one timing, by default a plain effect that comes in on
// layer 2 and goes out on layer 1; tests override just the fields that a search looks at. The
// searches take an index into the list and answer with another index, or -1 when nothing fits. The
// last test builds actions, turns two into holds and lets RecalculateTimes settle the ends.
EffectTiming T(int64_t start, int64_t end, bool keyed = false, bool hold = false, bool overlay = false,
               int32_t in = 2, int32_t out = 1, int32_t keyedLayer = 0) {
  EffectTiming t;
  t.present = true;
  t.start = start;
  t.end = end;
  t.keyed = keyed;
  t.hold = hold;
  t.overlay = overlay;
  t.incoming = in;
  t.outgoing = out;
  t.keyedLayer = keyedLayer;
  return t;
}

TEST(TimingFinders, LaterAndEarlierActionsByKindLayerAndSpan) {
  const std::vector<EffectTiming> keyedRun = {T(0, 50), EffectTiming{}, T(20, 60, true, false, false, 2),
                                              T(30, 70, true, false, false, 1)};
  // The layer is matched against the incoming one: index 2 comes in on layer 2 and is passed over,
  // index 3 comes in on layer 1. The search begins after the given index, so starting at 3 finds
  // nothing although 3 itself would match.
  EXPECT_EQ(FindNextKeyedOnLayer(keyedRun, 0, 1), 3);
  EXPECT_EQ(FindNextKeyedOnLayer(keyedRun, 0, 2), 2);
  EXPECT_EQ(FindNextKeyedOnLayer(keyedRun, 3, 1), -1);

  // Overlays spanning the end (100) of the last action's effect.
  const std::vector<EffectTiming> overlays = {T(10, 150, false, false, true), T(10, 90, false, false, true),
                                              T(10, 200), T(40, 100)};
  // This search wants the overlay flag; the keyed flag is false throughout this list. Index 2 also
  // spans 100 but is no overlay, and index 1 stops at 90, which leaves index 0.
  EXPECT_EQ(FindEarlierKeyedOverlap(overlays, 3), 0) << "ending at or before 100 does not span it";
  EXPECT_EQ(FindEarlierOverlap(overlays, 3), 2);
  const std::vector<EffectTiming> firstOnly = {T(0, 500), T(40, 100)};
  EXPECT_EQ(FindEarlierOverlap(firstOnly, 1), -1) << "never the first action";

  const std::vector<EffectTiming> holds = {T(0, 10, false, true, false, 2, 1), T(0, 10, true, true),
                                           T(0, 10, false, true, false, 2, 2), T(0, 10)};
  // Layer -1 accepts any layer, so the nearest earlier hold wins. With layer 1 index 2 drops out
  // because it goes out on layer 2.
  EXPECT_EQ(FindPreviousHold(holds, 3, -1), 2);
  EXPECT_EQ(FindPreviousHold(holds, 3, 1), 0) << "the keyed hold is passed over";
  EXPECT_EQ(FindPreviousHold(holds, 0, -1), -1);
}

// The search starts from action 0, which ends at 100. In the first case the holds end at 300 and
// 250, so index 2 wins; index 3 ends at 200 but is no hold. In the third both candidates start
// before 100 and must go out on layer 2, where action 0 comes in: index 1 goes out on 1 and loses
// despite its earlier end. The fourth and fifth cases differ only in the keyed layer of action 0,
// and that alone changes the answer.
TEST(TimingFinders, TheNextHoldTakingOverTheLayerEndingEarliest) {
  struct Case {
    const char* what;
    std::vector<EffectTiming> t;
    int32_t found;
  } cases[] = {
      {"plain candidates always take over; the earliest end wins",
       {T(0, 100, false, true), T(120, 300, false, true), T(130, 250, false, true), T(140, 200)},
       2},
      {"a keyed candidate after the end comes in on the outgoing layer",
       {T(0, 100, false, true, false, 2, 1), T(120, 300, true, true, false, 1, 2),
        T(130, 350, true, true, false, 2, 1)},
       1},
      {"a keyed candidate before the end goes out on the incoming layer",
       {T(0, 100, false, true, false, 2, 1), T(50, 300, true, true, false, 1, 1), T(60, 350, true, true, false, 1, 2)},
       2},
      {"keyed on layer 1: a plain candidate after the end by its outgoing layer",
       {T(0, 100, true, true, false, 2, 1, 1), T(120, 200, false, true, false, 1, 2),
        T(130, 250, false, true, false, 2, 1)},
       2},
      {"keyed elsewhere: a plain candidate after the end by its incoming layer",
       {T(0, 100, true, true, false, 2, 1, 2), T(120, 200, false, true, false, 1, 2),
        T(130, 250, false, true, false, 2, 1)},
       1},
      {"no later hold", {T(0, 100, false, true), T(120, 300)}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindNextOnSameLayer(c.t, 0), c.found) << c.what;
}

TEST(TimingFinders, AHoldEndsWhenTheNextHoldEndsAndFallsBackToTheFirstLaterAction) {
  HeadlessShowHost host;
  CQBShow show(&host);
  show.SetScrollSpeed(10);
  for (float offset : {10.0f, 20.0f, 30.0f}) {
    auto action = std::make_unique<CQBAction>(&host);
    auto effect = std::make_unique<CQBEffect>(&host);
    IQBPropertySet* set = effect->GetPropertySet();
    Write(set, "FXId", QBATOM_INT32, int32_t{1100});
    set->Release();
    effect->SetLength(30);
    action->SetActOffset(offset);
    action->SetEffect(std::move(effect));
    show.Actions().Add(std::move(action));
  }
  // The first two are holds; the last is a plain transition.
  for (int32_t i = 0; i < 2; ++i) {
    CQBEffect* e = show.Actions().GetAction(i)->Effect();
    // Fixed length without the two-way and overlay flags makes the effect a hold. The flags must
    // be set before the times are recalculated, since the end of a hold depends on them.
    e->SetFlags((e->Flags() | kEffectFixedLength) & ~(kEffectTwoWay | kEffectOverlay));
  }
  show.RecalculateTimes(0, -1);
  CQBEffect* second = show.Actions().GetAction(1)->Effect();
  CQBEffect* third = show.Actions().GetAction(2)->Effect();
  ASSERT_TRUE(show.Actions().GetAction(0)->Effect()->IsHoldEffect());
  // The next hold is the second action, so the first lasts until that effect ends, and never less
  // than 0.
  EXPECT_EQ(show.Actions().GetAction(0)->EndTime(), std::max(second->EndTime(), int64_t{0}));
  // No hold follows the second action, so its end falls back to the plain third one and must reach
  // at least that effect's end.
  EXPECT_GE(show.Actions().GetAction(1)->EndTime(), third->EndTime());
}

}  // namespace
