// The controller answers the show model's effect-name lookups from its view:
// the view's text whole (a long one cut at the 1,024-character buffer), none
// for a key the view does not know; an effect built over the controller
// lists its properties under the view's labels.
#include <gtest/gtest.h>

#include "studio/control/SplineFactory.h"
#include "studio/show/Effect.h"
#include "tests/studio/control/StartedController.h"

namespace {

class ControllerEffectNames : public StartedControllerTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(RegisterSplineFactory(), 0);
    StartController();
  }
  void FillSettings(IQBPropertySet*) override {}
};

TEST_F(ControllerEffectNames, TheViewsTranslationsReachAnEffectsEditableList) {
  view.SetEffectName(u"Wipe Tiling", u"Bandes");
  view.SetEffectName(u"Wipe Pattern", std::u16string(1500, u'p'));
  struct Case {
    const char16_t* key;
    HRESULT result;
    std::u16string text;
  } cases[] = {{u"Wipe Tiling", S_OK, u"Bandes"},
               {u"Wipe Pattern", S_OK, std::u16string(1023, u'p')},
               {u"Wipe Transform", E_FAIL, u"unchanged"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(k.key)));
    std::u16string text = u"unchanged";
    EXPECT_EQ(c->LookupEffectName(k.key, &text), k.result);
    EXPECT_EQ(text, k.text);
  }

  MakePictures();
  IQBPropertySet* stored = nullptr;
  IQBPropertySet* entry = nullptr;
  ASSERT_EQ(CreateRegisteredPropertySet(&stored), 0);
  ASSERT_EQ(CreateRegisteredPropertySet(&entry), 0);
  const int32_t layer = 2, slot = 1, entries = 1;
  const std::u16string wipe = W("a.png");
  entry->SetProp(QBATOM_INT32, 0, AtomFromName("FXLayer"), &layer, 4);
  entry->SetProp(QBATOM_INT32, 0, AtomFromName("VidNdx"), &slot, 4);
  entry->SetProp(QBATOM_WCSTRING, 0, AtomFromName("WipeSource"), wipe.data(), static_cast<uint32_t>(wipe.size() * 2));
  stored->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("EffectSet"), &entry, sizeof(entry));
  stored->SetProp(QBATOM_INT32, 0, AtomFromName("Entries"), &entries, 4);
  {
    CQBEffect effect(c, stored);
    QBEffectParameterList list;
    effect.GetEditableProperties(&list);
    std::vector<std::u16string> labels;
    for (const auto& p : list) labels.push_back(p->Label());
    EXPECT_EQ(labels, (std::vector<std::u16string>{std::u16string(63, u'p'), u"Wipe Transform", u"Bandes"}));
  }
  entry->Release();
  stored->Release();
}

}  // namespace
