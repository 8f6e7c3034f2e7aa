// Deleting actions and clearing the show for a new one on a running
// controller: the engine's running list, the director's pending preview
// action and the controller's running effect and current action keep
// nothing of what was deleted, and the engine goes on making frames.
#include <gtest/gtest.h>

#include <string>

#include "studio/control/Controller.h"
#include "studio/control/Director.h"
#include "studio/control/Producer.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "tests/studio/control/StartedController.h"

namespace {

class ShowClear : public StartedControllerTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    MakePictures();
    StartController();
  }
  // The show's two picture actions, dropped again when they are gone.
  void DropTwo() {
    if (Actions().Count() >= 2) return;
    ASSERT_NE(Drop("a.png", 50), nullptr);
    ASSERT_NE(Drop("b.jpg", 150), nullptr);
    ASSERT_EQ(Actions().Count(), 2);
  }
  void FillSettings(IQBPropertySet* settings) override {
    IQBPropertySet* app = Child(settings, "Application");
    psetf(app, "DefaultEffect%S ManualStopPreview%i ShowAdvActionWnd%i", u"\\Effects\\Dissolve.tfx", 1, 1);
    app->Release();
  }
  // Engine frames made on this thread (the real-time loop stopped first).
  void RenderFrames(int n) {
    CQBAvsMgr* engine = c->EngineManager();
    engine->StopRendering();
    for (int i = 0; i < n; ++i) ASSERT_EQ(engine->RenderFrameNow(i * 333333), 0) << "frame " << i;
  }
};

TEST_F(ShowClear, ANewShowFindsNothingOfTheOldShowsActionsListedAnywhere) {
  const struct {
    const char* name;
    bool manualClip;  // a clip loaded with "ManualStopPreview" keeps its layer running
  } cases[] = {{"layers stopped", false}, {"a manually stopped clip keeps layer 2", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    DropTwo();
    CQBAction* performed = At(1);
    CQBEffect* effect = performed->Effect();
    ASSERT_NE(effect, nullptr);
    // The effect runs on the engine; with rendering stopped it stays listed.
    ASSERT_EQ(c->PerformActionNow(performed), 0);
    c->EngineManager()->StopRendering();
    c->EngineManager()->AddRunningEffect(effect);
    c->Director()->SetPendingPreviewAction(performed);
    ASSERT_EQ(c->RunningEffect(), effect);
    if (k.manualClip) {
      CQBContent* clip = nullptr;
      ASSERT_EQ(ContentFactory::CreateContent(c, nullptr, 5, &clip), 0);
      ASSERT_NE(clip, nullptr);
      const std::u16string path = W("b.jpg");
      clip->SetPath(&path, false);
      c->SetLoadedContent(clip);
      clip->Start(2, 1, 1);
      ASSERT_TRUE(c->IsClipLoadedManual());
    }
    c->Show()->SetState(3);  // unmodified: no close prompt
    ASSERT_EQ(c->NewShow(0), 0);
    EXPECT_EQ(c->EngineManager()->RunningEffectCount(), 0u);
    EXPECT_EQ(c->Director()->PendingPreviewAction(), nullptr);
    EXPECT_EQ(c->RunningEffect(), nullptr);
    EXPECT_EQ(c->CurrentAction(), nullptr);
    EXPECT_EQ(c->PositionedEffect(), nullptr);
    EXPECT_EQ(c->IsClipLoadedManual(), k.manualClip) << "the clip stays loaded";
    RenderFrames(3);
    c->SetLoadedContent(nullptr);
  }
}

TEST_F(ShowClear, ADeletedActionIsNoLongerThePendingPreviewNorRunning) {
  const struct {
    const char* name;
    bool all;  // every action cleared, else only the performed one deleted
  } cases[] = {{"all items cleared", true}, {"deleted", false}};
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    DropTwo();
    CQBAction* kept = At(0);
    CQBAction* performed = At(1);
    CQBEffect* effect = performed->Effect();
    if (k.all) {
      ASSERT_EQ(c->ClearAllItems(), 0);
    } else {
      ASSERT_EQ(c->DeleteAction(performed), 0);
    }
    // Out of the list but alive in the undo step, it is still performed;
    // the undo step's end deletes it.
    c->EngineManager()->StopRendering();
    c->EngineManager()->AddRunningEffect(effect);
    c->Director()->SetPendingPreviewAction(performed);
    c->SetRunningEffect(effect);
    c->SetRunningEffectAction(performed);
    ASSERT_EQ(c->EngineManager()->RunningEffectCount(), 1u);
    undo->Reset();
    EXPECT_EQ(c->Director()->PendingPreviewAction(), nullptr);
    EXPECT_EQ(c->EngineManager()->RunningEffectCount(), 0u);
    EXPECT_EQ(c->RunningEffect(), nullptr);
    EXPECT_EQ(Actions().Count(), k.all ? 0 : 1);
    if (!k.all) {
      EXPECT_EQ(At(0), kept);
    }
    RenderFrames(3);
  }
}

TEST_F(ShowClear, ADeletedContentIsNoLongerTheDirectorsLiveInput) {
  CQBContent* camera = nullptr;
  ASSERT_EQ(ContentFactory::CreateContent(c, nullptr, 5, &camera), 0);
  ASSERT_NE(camera, nullptr);
  c->Director()->SetLiveInput(camera);
  delete camera;
  EXPECT_EQ(c->Director()->LiveInput(), nullptr);
}

}  // namespace
