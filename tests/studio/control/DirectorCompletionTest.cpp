// A finished effect marks the action that owns it completed, whichever
// action finished before it, and no other action.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "studio/control/RecordingTavUIMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Show.h"
#include "tests/studio/control/ControllerStatics.h"

namespace {

// Gives a started controller a show of nine actions with one effect each, reports effects as
// finished one at a time and checks the run state of every action after each report. Nothing is
// played: the test calls the director's OnEffectCompleted itself. The set `done` collects the
// owners reported so far, so a check fails when the right action is missed as well as when another
// one is marked.
class DirectorCompletion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterControllerTestStatics(); }
  void SetUp() override {
    c = StartTestController(&view);
    ASSERT_NE(c, nullptr);
    auto show = std::make_unique<CQBShow>(c);
    for (int32_t i = 0; i < kActions; ++i) {
      auto effect = std::make_unique<CQBEffect>(c);
      IQBPropertySet* set = effect->GetPropertySet();
      psetf(set, "FXId%i", 1000);
      set->Release();
      auto action = std::make_unique<CQBAction>(c);
      action->SetActOffset(static_cast<float>(30 + 2 * i));
      action->SetEffect(std::move(effect));
      show->Actions().Add(std::move(action));
    }
    c->ReplaceShow(std::move(show));
  }
  void TearDown() override {
    if (c) c->Release();
  }

  static constexpr int32_t kActions = 9;
  RecordingTavUIMgr view;
  CQBTavCtrl* c = nullptr;
};

TEST_F(DirectorCompletion, EachFinishedEffectMarksOnlyItsOwnAction) {
  CQBActions& actions = c->Show()->Actions();
  CQBEffect stray(c);
  // Owners in the order their effects finish; -1 an effect of no action.
  const int32_t finished[] = {4, 5, 0, 8, -1, 7, 1, 1, 3};
  std::set<int32_t> done;
  for (int32_t owner : finished) {
    c->Director()->OnEffectCompleted(owner >= 0 ? actions.GetAction(owner)->Effect() : &stray);
    if (owner >= 0) done.insert(owner);
    for (int32_t i = 0; i < kActions; ++i)
      EXPECT_EQ(actions.GetAction(i)->RunState() == kActionCompleted, done.count(i) == 1)
          << "action " << i << " after the effect of " << owner;
  }
}

}  // namespace
