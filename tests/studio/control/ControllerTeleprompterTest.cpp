// The controller's operations the teleprompter calls, over a show of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "studio/control/Controller.h"
#include "studio/core/ClassRegistry.h"
#include "studio/show/Actions.h"
#include "studio/show/Show.h"

namespace {

// Runs a controller over a show of three actions, at offsets 100, 200 and 300, and checks moving,
// deleting and selecting them, batch nesting and the start offset. SetUp gets the controller as an
// interface pointer and keeps the same object as a class pointer, so a test acts through the
// interface and looks at the outcome through the class. The one reference belongs to `controller`,
// which TearDown releases; `c` must not be released as well.
class ControllerTeleprompter : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterControllerFactory();
    ASSERT_EQ(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&controller)), S_OK);
    c = static_cast<CQBTavCtrl*>(controller);
    c->ReplaceShow(std::make_unique<CQBShow>(c));
    for (float offset : {100.0f, 200.0f, 300.0f}) {
      auto action = std::make_unique<CQBAction>(c);
      action->SetActOffset(offset);
      c->Show()->Actions().Add(std::move(action));
    }
  }
  void TearDown() override {
    if (controller) controller->Release();
  }
  CQBAction* At(int32_t i) { return c->Show()->Actions().GetAction(i); }
  IQBTavCtrl* controller = nullptr;
  CQBTavCtrl* c = nullptr;
};

TEST_F(ControllerTeleprompter, MovingKeepsTheListInScriptOrder) {
  CQBAction* first = At(0);
  // Going from 100 to 250 puts the action between 200 and 300, so its index changes from 0 to 1
  // and the action at 200 becomes the first.
  ASSERT_EQ(controller->MoveAction(first, 250, false), 0);
  EXPECT_EQ(first->GetActOffset(), 250);
  EXPECT_EQ(c->Show()->Actions().IndexOf(first), 1);
  EXPECT_EQ(At(0)->GetActOffset(), 200);
  // An action of no list, and a position that is not a number, change nothing.
  HeadlessShowHost host;
  CQBAction stranger(&host);
  EXPECT_EQ(controller->MoveAction(&stranger, 10, false), E_INVALIDARG);
  EXPECT_EQ(controller->MoveAction(At(0), std::nanf(""), false), E_INVALIDARG);
  EXPECT_EQ(At(0)->GetActOffset(), 200);
}

TEST_F(ControllerTeleprompter, DeletingForgetsTheSelectionAndTheStartOffsetStaysInRange) {
  CQBAction* second = At(1);
  ASSERT_EQ(controller->SelectAction(second), 0);
  CQBAction* current = nullptr;
  ASSERT_EQ(controller->GetCurrentAction(&current), 0);
  EXPECT_EQ(current, second);
  ASSERT_EQ(controller->DeleteAction(second), 0);
  EXPECT_EQ(c->Show()->Actions().Count(), 2);
  EXPECT_EQ(c->SelectedAction(), nullptr);
  EXPECT_EQ(controller->DeleteAction(second), E_INVALIDARG);  // already gone: only its pointer is compared
  // Brackets nest and never go below zero.
  controller->EndBatch();
  // The EndBatch before this has no matching begin. If it took the depth to -1, the two begins and
  // one end here would give 0 instead of 1.
  controller->BeginBatch();
  controller->BeginBatch();
  controller->EndBatch();
  EXPECT_EQ(c->BatchDepth(), 1);
  struct Case {
    float in, stored;
  } cases[] = {{120.5f, 120.5f}, {-4, 0}, {std::nanf(""), 0}};
  for (const Case& k : cases) {
    controller->SetStartOffset(k.in);
    EXPECT_EQ(c->StartOffset(), k.stored) << k.in;
  }
}

}  // namespace
