// Performing actions: prepare, execute (control effects run an earlier effect
// or pause the show), complete and reset.
#include <gtest/gtest.h>

#include "studio/show/Actions.h"
#include "studio/show/Content.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// An action at `offset` whose effect has FXId `fxId`, flags `flags` and one incoming content.
std::unique_ptr<CQBAction> ActionWith(IQBShowHost* host, float offset, int32_t fxId, int32_t flags,
                                      CQBContent** content) {
  // The content is also handed back through the pointer, so a test can watch its state and tell
  // whether this action's own effect ran or another's.
  auto action = std::make_unique<CQBAction>(host);
  auto effect = std::make_unique<CQBEffect>(host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, fxId);
  // GetPropertySet hands out a counted reference, which is given back once the property is
  // written.
  set->Release();
  effect->SetFlags(flags);
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  *content = new CQBContentStored(host, nullptr, 4);
  entry->SetContent(*content);
  action->SetActOffset(offset);
  // The effect moves into the action and the local pointer is empty afterwards, so its flags and
  // entry have to be set before this.
  action->SetEffect(std::move(effect));
  return action;
}

TEST(ActionPerform, ControlEffectsRunTheEarlierEffectOrPauseTheShow) {
  HeadlessShowHost host;
  CQBActions list(&host);
  CQBContent* mainContent = nullptr;
  CQBContent* overlayContent = nullptr;
  CQBContent* nextContent = nullptr;
  CQBContent* previousContent = nullptr;
  CQBContent* pauseContent = nullptr;
  list.Add(ActionWith(&host, 10, 1100, 0, &mainContent));
  list.Add(ActionWith(&host, 20, 1100, kEffectOverlay, &overlayContent));
  list.Add(ActionWith(&host, 30, 1006, 0, &nextContent));
  list.Add(ActionWith(&host, 40, 1007, 0, &previousContent));
  list.Add(ActionWith(&host, 50, 1009, 0, &pauseContent));

  CQBAction* next = list.GetAction(2);
  EXPECT_EQ(next->Prepare(), 0);
  EXPECT_EQ(next->RunState(), kActionPrepared);
  EXPECT_EQ(nextContent->RunState(), kContentUnloaded) << "go-to effects prepare nothing of their own";

  // The searches look backwards from the current index, so it has to be set before Execute. From 2
  // they find the main effect at 0 and the overlay at 1.
  list.SetCurrentIndex(2);
  EXPECT_EQ(list.FindPreviousMainEffect(), list.GetAction(0)->Effect());
  EXPECT_EQ(list.FindPreviousOverlayEffect(), list.GetAction(1)->Effect());
  EXPECT_EQ(next->Execute(0, &list), 0);
  EXPECT_EQ(next->RunState(), kActionExecuted);
  EXPECT_EQ(mainContent->RunState(), kContentExecuting) << "the earlier main effect runs instead";
  EXPECT_EQ(nextContent->RunState(), kContentUnloaded);

  list.SetCurrentIndex(3);
  EXPECT_EQ(list.GetAction(3)->Execute(0, &list), 0);
  EXPECT_EQ(overlayContent->RunState(), kContentExecuting);

  // Nothing lies before index 0, so the same action, executed again, has to fall back on its own
  // content.
  list.SetCurrentIndex(0);
  EXPECT_EQ(list.FindPreviousMainEffect(), nullptr);
  EXPECT_EQ(next->Execute(1, &list), 0);
  EXPECT_EQ(nextContent->RunState(), kContentExecuting) << "without an earlier effect its own runs";

  CQBAction* pause = list.GetAction(4);
  EXPECT_EQ(pause->Prepare(), 0);
  EXPECT_EQ(pause->Execute(0, &list), 0);
  // The host counts the pauses. The action still ends as executed, although its content is never
  // loaded.
  EXPECT_EQ(host.Pauses(), 1);
  EXPECT_EQ(pause->RunState(), kActionExecuted);
  EXPECT_EQ(pauseContent->RunState(), kContentUnloaded);

  // This action was never executed itself, but its content is running because the go-to action
  // started it, so the reset has something to undo.
  CQBAction* plain = list.GetAction(0);
  plain->MarkCompleted();
  EXPECT_EQ(plain->RunState(), kActionCompleted);
  plain->Reset(true);
  EXPECT_EQ(plain->RunState(), kActionIdle);
  EXPECT_EQ(mainContent->RunState(), kContentReset);

  // An action without an effect succeeds at every step and still reaches the executed state.
  CQBAction empty(&host);
  EXPECT_EQ(empty.Prepare(), 0);
  EXPECT_EQ(empty.Execute(0, &list), 0);
  EXPECT_EQ(empty.RunState(), kActionExecuted);
}

}  // namespace
