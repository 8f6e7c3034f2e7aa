// The controller's preview arithmetic without an engine: the input number of
// camera file names, the script position a scrub through an effect gives,
// and the queries on actions at the end of the list.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"
#include "studio/properties/Property.h"
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/StoredContent.h"
#include "studio/show/ShowNames.h"

namespace {

TEST(CameraIndexFromFileName, OneToThreeDigitsAfterTheSixCharacterPrefix) {
  const struct {
    std::u16string path;
    int32_t index;
  } cases[] = {
      {u"", -1},
      {u"Camera3.png", 2},
      {u"Camera.png", 0},
      {u"Camera1.bmp", 0},
      {u"Camera12.png", 11},
      {u"Camera999.png", 998},
      {u"Camera1000.png", -1},  // more than three digits
      {u"Camera2b.png", -1},
      {u"CameraX.png", -1},
      {u"Cam.png", -1},         // the '.' inside the prefix
      {u"Camera3", -1},         // no '.'
      {u"/shows/Camera2.png", 1},
      {u"C:\\Shows\\Camera2.png", 1},
      {u"Camera2.png.jpg", 1},  // up to the first '.'
      {u"/shows/", -1},
      {u"Camera1" + std::u16string(300, u'x') + u".png", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CQBTavCtrl::CameraIndexFromFileName(c.path), c.index) << std::string(c.path.begin(), c.path.end());
}

class ControllerPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShowPropertyNames();
    controller = new CQBTavCtrl();
    auto show = std::make_unique<CQBShow>(controller);
    show->SetScrollSpeed(10);  // 30 ms a script unit
    first = AddAction(show.get(), 100, 60);
    last = AddAction(show.get(), 300, 60);
    controller->ReplaceShow(std::move(show));
  }
  void TearDown() override { controller->Release(); }
  // An effect with FXId 1001 of `length` show frames at `offset`.
  CQBAction* AddAction(CQBShow* show, float offset, int32_t length) {
    auto effect = std::make_unique<CQBEffect>(controller);
    IQBPropertySet* set = effect->GetPropertySet();
    const int32_t id = 1001;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &id, sizeof(id));
    set->Release();
    effect->SetLength(length);
    auto action = std::make_unique<CQBAction>(controller);
    action->SetActOffset(offset);
    action->SetEffect(std::move(effect));
    CQBAction* added = action.get();
    show->Actions().Add(std::move(action));
    return added;
  }

  CQBTavCtrl* controller = nullptr;
  CQBAction* first = nullptr;
  CQBAction* last = nullptr;
};

TEST_F(ControllerPreview, ScrubFractionsAreClampedAndTheEndGoesJustPastIt) {
  // 60 show frames at 60 a second are 30 engine frames: half a second at the
  // "RenderFramerate" of 60. The effect starts at offset 100 less the
  // look-ahead of 20 units.
  const struct {
    float fraction;
    double used;
  } cases[] = {{0.5f, 0.5}, {1.0f, 1.01}, {1.5f, 1.0}, {-0.2f, 0.0}, {0.0f, 0.0}, {NAN, 0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(controller->ScrubAction(first, c.fraction), 0) << c.fraction;
    EXPECT_DOUBLE_EQ(controller->LastScrubFraction(), c.used) << c.fraction;
    const double seconds = 80 * 0.030 + 0.5 * c.used;
    EXPECT_NEAR(controller->PreviewScriptPosition(), seconds / 0.030, 1e-3) << c.fraction;
    EXPECT_EQ(controller->SelectionKind(), 1);
    EXPECT_EQ(controller->SelectedIndex(), 0);
  }
  EXPECT_EQ(controller->ScrubAction(nullptr, 0.5f), E_FAIL);
}

TEST_F(ControllerPreview, ControlAndSoundEffectsAreNotScrubbed) {
  for (int32_t id : {1003, 1005, 1006, 1010}) {
    IQBPropertySet* set = last->Effect()->GetPropertySet();
    set->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &id, sizeof(id));
    set->Release();
    EXPECT_EQ(controller->ScrubAction(last, 0.5f), E_FAIL) << id;
  }
}

TEST_F(ControllerPreview, TheLastActionHasNoGapToANextOne) {
  double gap = 7.0;
  EXPECT_EQ(controller->GetGapToNextAction(last, &gap), E_FAIL);
  EXPECT_EQ(gap, -1.0);
  gap = 7.0;
  EXPECT_EQ(controller->GetGapToNextAction(nullptr, &gap), E_FAIL);
  EXPECT_EQ(gap, -1.0);
  int32_t index = 9;
  EXPECT_EQ(controller->GetMainSourceIndex(nullptr, &index), 1);
  EXPECT_EQ(index, 1);
}

TEST_F(ControllerPreview, TimesAndOffsetsConvertWithTheScrollStep) {
  EXPECT_EQ(controller->ScriptOffsetToTime(100.0f), 30000000);
  EXPECT_FLOAT_EQ(controller->TimeToScriptOffset(30000000), 100.0f);
  // Beyond the 64-bit range the time saturates.
  EXPECT_EQ(controller->ScriptOffsetToTime(1e30f), INT64_MAX);
  EXPECT_EQ(controller->ScriptOffsetToTime(-1e30f), INT64_MIN);
}

TEST_F(ControllerPreview, SelectionKindsFollowTheTileSelected) {
  EXPECT_EQ(controller->GetCurrentActionType(), 5);  // no current action
  EXPECT_EQ(controller->SelectActionEffect(last), 0);
  EXPECT_EQ(controller->SelectionKind(), 1);
  EXPECT_EQ(controller->SelectedIndex(), 1);
  EXPECT_EQ(controller->SelectActionSound(first), 0);
  EXPECT_EQ(controller->SelectionKind(), 3);
  EXPECT_EQ(controller->SelectedIndex(), 0);
  EXPECT_EQ(controller->GetCurrentActionType(), first->ActType());
  EXPECT_EQ(controller->ClearSoundSelection(), 0);
  EXPECT_EQ(controller->SelectionKind(), 0);
  EXPECT_EQ(controller->SelectedIndex(), -1);
  // An action whose effect is a link (FXId 1010) is selected as its link tile.
  IQBPropertySet* set = last->Effect()->GetPropertySet();
  const int32_t link = 1010;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &link, sizeof(link));
  set->Release();
  EXPECT_EQ(controller->SelectActionEffect(last), 0);
  EXPECT_EQ(controller->SelectionKind(), 4);
  EXPECT_EQ(controller->SelectedIndex(), 1);
  EXPECT_EQ(controller->ClearSelection(), 0);
  EXPECT_EQ(controller->SelectionKind(), 0);
  EXPECT_EQ(controller->GetCurrentActionType(), 5);
}

}  // namespace

TEST_F(ControllerPreview, TheShowsInputIsTheShowsContentForThatInputNotItsCamera) {
  EXPECT_EQ(controller->GetShowInput(0), nullptr) << "no background and no default picture";
  auto* background = new CQBContentStored(controller, nullptr, 21);
  controller->CurrentShow()->SetBackgroundContent(background, 1);
  EXPECT_EQ(controller->GetShowInput(1), background);
  EXPECT_EQ(controller->GetShowInput(0), nullptr);
  // Outside 0-2 the current input (0 without an input control) is meant.
  controller->CurrentShow()->SetBackgroundContent(new CQBContentStored(controller, nullptr, 21), 0);
  EXPECT_EQ(controller->GetShowInput(-1), controller->CurrentShow()->BackgroundContent(0));
  EXPECT_NE(controller->GetShowInput(-1), nullptr);
}

namespace {

// A content that is always present and notes the places it is executed at.
class PlacedContent : public CQBContentStored {
 public:
  PlacedContent(IQBShowHost* host, std::vector<std::string>* log) : CQBContentStored(host, nullptr, 21), log_(log) {}
  bool FileExists() override { return true; }
  HRESULT Execute(int32_t layer, int32_t slot, int32_t mode) override {
    log_->push_back(std::to_string(layer) + "," + std::to_string(slot) + "," + std::to_string(mode));
    return CQBContentStored::Execute(layer, slot, mode);
  }

 private:
  std::vector<std::string>* log_;
};

void SetInt(CQBEffect* effect, const char* name, int32_t value) {
  IQBPropertySet* set = effect->GetPropertySet();
  set->SetProp(QBATOM_INT32, 0, AtomFromName(name), &value, sizeof(value));
  set->Release();
}

TEST_F(ControllerPreview, PerformingAnActionRunsItsEffectOverTheActionThatFormsItsBackground) {
  VirtualClock clock(0, true);  // the half-second settle passes at once
  ScopedClock scoped(&clock);
  std::vector<std::string> log;
  CQBEffect* under = first->Effect();
  constexpr int32_t kTwoWay = 0x1, kOverlay = 0x4, kKeyed = 0x10;
  const struct {
    const char* name;
    int32_t id, flags;            // the performed action's effect
    int32_t underId, underFlags;  // the earlier action's
    bool background;
  } cases[] = {
      {"a plain effect over a plain one", 1001, 0, 1001, 0, true},
      {"not over an overlay", 1001, 0, 1001, kOverlay, false},
      {"not over a two-way effect", 1001, 0, 1001, kTwoWay, false},
      {"not over an input switch", 1001, 0, 1005, 0, false},
      {"a keyed effect over a plain one", 1801, kKeyed, 1001, 0, true},
      {"a keyed 1801 not over a two-way one", 1801, kKeyed, 1001, kTwoWay, false},
      {"a keyed effect over one of its own kind", 1802, kKeyed, 1802, kKeyed, true},
      {"not over another keyed kind", 1802, kKeyed, 1801, kKeyed, false},
      {"a keyed 1803 only over an overlay", 1803, kKeyed, 1001, kOverlay, true},
      {"a keyed 1803 not over a plain one", 1803, kKeyed, 1001, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetInt(last->Effect(), "FXId", c.id);
    SetInt(last->Effect(), "Flags", c.flags);
    SetInt(under, "FXId", c.underId);
    SetInt(under, "Flags", c.underFlags);
    // The earlier action's main content: its entry on its incoming layer at its source index.
    if (!under->FindEffectSet(under->IncomingLayer(), under->GetSourceVidIndex())) {
      QBEffectSet* entry = under->AddEntry(under->IncomingLayer(), under->GetSourceVidIndex());
      ASSERT_NE(entry, nullptr);
      entry->SetContent(new PlacedContent(controller, &log));
    }
    log.clear();
    EXPECT_EQ(controller->PerformActionNow(last), 0);
    // The earlier action's picture starts on the performed effect's outgoing layer.
    const std::vector<std::string> expected =
        c.background ? std::vector<std::string>{std::to_string(last->Effect()->OutgoingLayer()) + ",1,1"}
                     : std::vector<std::string>{};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(controller->RunningEffect(), last->Effect());
    EXPECT_EQ(controller->SelectionKind(), 1);
    EXPECT_EQ(controller->SelectedIndex(), 1);
  }
  // Performing another action finishes the running one first.
  SetInt(under, "FXId", 1001);
  SetInt(under, "Flags", 0);
  EXPECT_EQ(controller->PerformActionNow(first), 0);
  EXPECT_EQ(controller->RunningEffect(), first->Effect());
  EXPECT_EQ(controller->SelectedIndex(), 0);
  EXPECT_EQ(controller->PerformActionNow(nullptr), E_INVALIDARG);
  controller->FinishCurrentAction(false, false);
  EXPECT_EQ(controller->RunningEffect(), nullptr);
}

}  // namespace
