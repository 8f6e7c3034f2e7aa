// The show's clearing for a new show: its actions are deleted (each telling
// the host while it is whole), its publisher set let go of and its input
// backgrounds deleted; a show that is not cleared keeps all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tests/common/TempFolder.h"

namespace {

// Records what it is told of deleted actions and effects; every input's
// default is a new picture.
class ForgettingHost : public HeadlessShowHost {
 public:
  void ForgetAction(CQBAction* action) override {
    forgotActions.push_back(action);
    wholeWhenForgotten.push_back(action->Effect() != nullptr);
  }
  void ForgetEffect(CQBEffect* effect) override {
    forgotEffects.push_back(effect);
    HeadlessShowHost::ForgetEffect(effect);
  }
  CQBContent* CreateDefaultInputContent() override {
    CQBContent* made = nullptr;
    ContentFactory::CreateContent(this, nullptr, contenttype::kTextPicture, &made);
    const std::u16string path = u"Images/Black";
    if (made) made->SetPath(&path, true);
    return made;
  }
  std::vector<CQBAction*> forgotActions;
  std::vector<bool> wholeWhenForgotten;
  std::vector<CQBEffect*> forgotEffects;
};

// The "Publisher" child of the show's set, with a reference; null when none.
IQBPropertySet* PublisherOf(CQBShow* show) {
  IQBPropertySet* set = show->GetPropertySet();
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (set->GetProp(&type, 0, AtomFromName("Publisher"), &child, &length) != 0 || type != QBATOM_PROPERTYSET)
    child = nullptr;
  if (child) child->AddRef();
  set->Release();
  return child;
}

TEST(ShowClearForNewShow, ActionsPublisherAndBackgroundsGoAndTheHostIsToldFirst) {
  RegisterShowPropertyNames();
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "not cleared");
    plvtest::TempFolder folder;
    ForgettingHost host;
    auto show = std::make_unique<CQBShow>(&host);
    ASSERT_EQ(show->Load(Utf8ToUtf16((folder.path() / "show.tsh").string())), 0);
    std::vector<CQBAction*> actions;
    std::vector<CQBEffect*> effects;
    for (float offset : {100.0f, 300.0f}) {
      auto effect = std::make_unique<CQBEffect>(&host);
      effects.push_back(effect.get());
      auto action = std::make_unique<CQBAction>(&host);
      action->SetActOffset(offset);
      action->SetEffect(std::move(effect));
      actions.push_back(action.get());
      show->Actions().Add(std::move(action));
    }
    host.HeadlessEngine()->AddRunningEffect(effects[1]);
    show->ResetActiveInputs();
    for (int32_t i = 0; i < 3; ++i) ASSERT_NE(show->BackgroundContent(i), nullptr);
    IQBPropertySet* publisher = PublisherOf(show.get());
    ASSERT_NE(publisher, nullptr);
    show->SetState(3);

    if (cleared) show->ClearForNewShow();
    EXPECT_EQ(show->Actions().Count(), cleared ? 0 : 2);
    // Each once (the list goes from its end).
    std::sort(host.forgotActions.begin(), host.forgotActions.end());
    std::sort(actions.begin(), actions.end());
    std::sort(host.forgotEffects.begin(), host.forgotEffects.end());
    std::sort(effects.begin(), effects.end());
    EXPECT_EQ(host.forgotActions, cleared ? actions : std::vector<CQBAction*>{});
    EXPECT_EQ(host.wholeWhenForgotten, std::vector<bool>(cleared ? 2 : 0, true)) << "told before the effect went";
    EXPECT_EQ(host.forgotEffects, cleared ? effects : std::vector<CQBEffect*>{});
    EXPECT_EQ(host.HeadlessEngine()->RunningEffects().size(), cleared ? 0u : 1u);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(show->BackgroundContent(i) == nullptr, cleared) << i;
      EXPECT_EQ(show->ActiveInputContent(i) == nullptr, cleared) << i;
    }
    IQBPropertySet* now = PublisherOf(show.get());
    EXPECT_EQ(now, cleared ? nullptr : publisher);
    if (now) now->Release();
    // An invalidated publication marks only a show that still follows its publisher.
    const int32_t invalidate = 1;
    publisher->SetProp(QBATOM_INT32, 0, AtomFromName("Invalidate"), &invalidate, sizeof(invalidate));
    EXPECT_EQ(show->State() == 3, cleared);
    show.reset();
    publisher->Release();
  }
}

}  // namespace
