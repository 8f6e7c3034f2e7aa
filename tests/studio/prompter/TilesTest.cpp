// Tiles over show-model actions, trims, the line-timing export, the takes
// list and the script's undo items, on a teleprompter without a window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "studio/app/TeleprompterSpeed.h"
#include "studio/core/Undo.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/prompter/ActionTile.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/show/Action.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"

namespace {

using Quelbrook::Action;
using Quelbrook::CD3DTeleprompter;
using Quelbrook::StoreTeleprompterSpeed;

// The show model's part: a moved tile moves its action.
class Prompter : public CD3DTeleprompter {
 public:
  void OnMoveAction(CQBAction* action, float anchor) override {
    action->SetActOffset(anchor);
    moves.push_back(anchor);
  }
  void OnDeleteAction(CQBAction* action) override { deleted.push_back(action); }
  std::vector<float> moves;
  std::vector<CQBAction*> deleted;
};

struct Shows {
  HeadlessShowHost host;
  std::vector<std::unique_ptr<CQBAction>> actions;

  // An action at `offset` whose main content has `type` and lasts `seconds`.
  CQBAction* Add(float offset, int32_t type = 5, double seconds = 0) {
    auto action = std::make_unique<CQBAction>(&host);
    auto effect = std::make_unique<CQBEffect>(&host);
    QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
    entry->SetContent(new CQBContentStored(&host, nullptr, type));
    action->SetEffect(std::move(effect));
    action->SetActOffset(offset);
    SetTime(action.get(), "Length", static_cast<int64_t>(seconds * 1e7));
    actions.push_back(std::move(action));
    return actions.back().get();
  }
  static void SetTime(CQBAction* a, const char* name, int64_t v) {
    IQBPropertySet* set = nullptr;
    ASSERT_EQ(a->GetContent(&set), 0);
    set->SetProp(QBATOM_INT64, 0, AtomFromName(name), &v, sizeof(v));
    set->Release();
  }
  static void SetRate(CQBAction* a, double rate) {
    IQBPropertySet* set = nullptr;
    ASSERT_EQ(a->GetContent(&set), 0);
    set->SetProp(QBATOM_FLOAT64, 0, AtomFromName("Framerate"), &rate, sizeof(rate));
    set->Release();
  }
};

class Tiles : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreTeleprompterSpeed(10);
    TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  }
  Prompter p;
  Shows shows;
};

TEST_F(Tiles, MakeRoomMovesTheNewTileAndPushesTheOthers) {
  p.AddAction(shows.Add(100), false);
  CQBAction* below = shows.Add(120);
  p.AddAction(below, false);
  CQBAction* added = shows.Add(105);
  ASSERT_EQ(p.AddAction(added, true), 0);
  // 5 below a top goes to 10 below it; a tile less than 20 below the new top goes to 20 below.
  EXPECT_EQ(p.FindTile(added)->Anchor(), 110);
  EXPECT_EQ(p.FindTile(below)->Anchor(), 130);
  EXPECT_EQ(added->GetActOffset(), 110);
  EXPECT_FALSE(p.FindTile(added)->Has(Action::kLifted | Action::kSelected));
  // Both moves are undo items of one step each (no transaction was open).
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
}

TEST_F(Tiles, ADroppedGroupStaysBelowTheTopMargin) {
  CQBAction* a = shows.Add(200);
  p.AddAction(a, false);
  Action* t = p.FindTile(a);
  t->Lift(0, 200, -11, 1e7f, 0);
  float top = 0, bottom = 0;
  // A pointer that would put the tile at 5 is moved down until its top is 20.
  const float y = p.ClampLifted(5, &top, &bottom);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(top, 20);
  EXPECT_EQ(bottom, 30);
  EXPECT_EQ(t->Drop(y, 0), 20);
}

TEST_F(Tiles, RemovingTilesAndTheTilesBottom) {
  CQBAction* video = shows.Add(300, 1, 10);
  CQBAction* picture = shows.Add(50);
  p.AddAction(video, false);
  p.AddAction(picture, false);
  // The largest anchor plus the media's length in pixels, plus 35.
  EXPECT_FLOAT_EQ(p.GetTilesBottom(), 300 + 10000.0f / 30 + 35);
  EXPECT_EQ(p.GetTopTile()->ShowAction(), picture);
  EXPECT_EQ(p.GetBottomTile()->ShowAction(), video);
  ASSERT_EQ(p.RemoveAction(picture), 0);
  EXPECT_TRUE(p.deleted.empty());
  EXPECT_EQ(p.RemoveAction(picture), E_INVALIDARG);
  p.RemoveAllActions(true);
  EXPECT_EQ(p.deleted, std::vector<CQBAction*>{video});
  EXPECT_EQ(p.GetTilesBottom(), 35);
  // A media length past 2^31 ticks (about 214 s) still counts whole.
  CQBAction* longVideo = shows.Add(0, 2, 300);
  p.AddAction(longVideo, false);
  EXPECT_FLOAT_EQ(p.GetTilesBottom(), 300 * 1000 / 30.0f + 35);
}

TEST_F(Tiles, FlagsFollowTheActionAndItsContent) {
  CQBAction* video = shows.Add(10, 1, 4);
  p.AddAction(video, false);
  Action* t = p.FindTile(video);
  EXPECT_TRUE(t->Has(Action::kHasLength));
  EXPECT_FALSE(t->Has(Action::kHasSound | Action::kHasSync | Action::kOverlay));
  p.ToggleCollapse(t);
  EXPECT_TRUE(t->Has(Action::kCollapsed));
  EXPECT_EQ(t->GetHeight(), 16);
  p.ToggleCollapse(t);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(video->GetContent(&set), 0);
  int32_t tray = -1, type = 0;
  uint32_t size = sizeof(tray);
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("CollapseTray"), &tray, &size), 0);
  EXPECT_EQ(tray, 0);
  set->Release();
  // The frame rate decides PAL timecodes: nearer to 25 than to 29.97.
  struct Rate {
    double rate;
    bool pal;
  } rates[] = {{27.48, true}, {27.49, false}, {25, true}, {0, false}, {-1, false}};
  for (const Rate& r : rates) {
    Shows::SetRate(video, r.rate);
    EXPECT_EQ(t->IsPal(), r.pal) << r.rate;
  }
}

TEST_F(Tiles, TrimValuesAreClampedToTheMedia) {
  CQBAction* video = shows.Add(0, 1, 10);
  p.AddAction(video, false);
  Action* t = p.FindTile(video);
  // An OutPoint of 0 means up to the end.
  EXPECT_EQ(t->ClampIndicator(), 1);
  EXPECT_FLOAT_EQ(t->OutPixels(), t->LengthPixels());
  // Stored values outside the media: negative in-point, out-point past the end.
  Shows::SetTime(video, "InPoint", -50000000);
  Shows::SetTime(video, "OutPoint", 900000000);
  EXPECT_EQ(t->InPoint(), 0);
  EXPECT_EQ(t->OutPoint(), 100000000);
  Shows::SetTime(video, "Length", -5);
  EXPECT_EQ(t->Length(), 0);
  EXPECT_EQ(t->OutPoint(), 0);
  Shows::SetTime(video, "Length", 100000000);
  Shows::SetTime(video, "OutPoint", 0);
  // Dragging the out-point: 30 px at speed 10 is 0.9 s before the end.
  t->BeginOutTrim(100);
  EXPECT_EQ(t->TrackOutTrim(200), 0);
  EXPECT_EQ(t->ClampIndicator(), 1);  // down past the end: held at the end
  t->TrackOutTrim(70);
  EXPECT_EQ(t->ClampIndicator(), 0);
  t->TrackOutTrim(-1000);
  EXPECT_EQ(t->ClampIndicator(), 2);  // above the in-point: held there
  // Releasing above the in-point's level records nothing.
  t->EndOutTrim(-1000);
  EXPECT_FALSE(TAVISHUTILS::UndoRedoMgr::Get()->CanUndo());
  // A nudge is one frame at 30 per second, undoable.
  Shows::SetTime(video, "OutPoint", 50000000);
  t->NudgeOutPoint(-1);
  EXPECT_EQ(t->OutPoint(), 50000000 - 333333);
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_EQ(t->OutPoint(), 50000000);
}

TEST_F(Tiles, ZonesOfTheHitTest) {
  CQBAction* a = shows.Add(0, 5);
  p.AddAction(a, false);
  const Action* t = p.FindTile(a);
  struct Case {
    float x, y;
    int32_t zone;
  } cases[] = {
      {31, 10, 1}, {94.9f, 57.9f, 1}, {95, 20, 0},  // no sound-effect zone without a sound effect
      {110, 10, 3}, {173.9f, 30, 3}, {174, 30, 0}, {10, 10, 0}, {31, 58, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(t->HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;
}

TEST(LineTimings, EntriesPerWrappedLine) {
  StoreTeleprompterSpeed(10);
  CD3DTeleprompter p;
  const std::u16string text = u"One line\n\nThird";
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(CreatePropertySet(&set), 0);
  set->AddRef();
  EXPECT_FALSE(p.ExportLineTimings(set));
  const auto wide = [&](uint32_t i) {
    char16_t buf[64] = {};
    int32_t type = 0;
    uint32_t size = sizeof(buf);
    EXPECT_EQ(set->GetProp(&type, i, AtomFromName("TEXTLINE"), buf, &size), 0);
    EXPECT_EQ(type, QBATOM_WCSTRING);
    return std::u16string(buf, size / 2);
  };
  const auto number = [&](uint32_t i, const char* name) {
    float v = -1;
    int32_t type = 0;
    uint32_t size = sizeof(v);
    set->GetProp(&type, i, AtomFromName(name), &v, &size);
    return v;
  };
  EXPECT_EQ(wide(0), u"One line\n");
  EXPECT_EQ(wide(1), u"\n");  // an empty line between paragraphs is its line feed
  EXPECT_EQ(wide(2), u"Third");
  EXPECT_FLOAT_EQ(number(0, "CHAROFFSET"), 14);
  // 14 pixels at 30 ms a pixel.
  EXPECT_FLOAT_EQ(number(0, "TIMEOFFSET"), 0.42f);
  EXPECT_FLOAT_EQ(number(2, "CHAROFFSET"), 14 + 2.0f * p.LineHeight());
  int32_t index = -1, type = 0;
  uint32_t size = sizeof(index);
  ASSERT_EQ(set->GetProp(&type, 2, AtomFromName("CHARINDEX"), &index, &size), 0);
  EXPECT_EQ(index, 10);
  // The speed changes only the times.
  StoreTeleprompterSpeed(20);
  set->AddRef();
  p.ExportLineTimings(set);
  EXPECT_FLOAT_EQ(number(0, "CHAROFFSET"), 14);
  EXPECT_FLOAT_EQ(number(0, "TIMEOFFSET"), 14 * 15 / 1000.0f);
  set->Release();
  StoreTeleprompterSpeed(10);
  // An empty script writes nothing.
  CD3DTeleprompter empty;
  IQBPropertySet* none = nullptr;
  ASSERT_EQ(CreatePropertySet(&none), 0);
  none->AddRef();
  const std::u16string nothing;
  Quelbrook::SetTeleprompterText(empty, &nothing, 22, u"Arial", 0);
  EXPECT_TRUE(empty.ExportLineTimings(none));
  uint32_t count = 0;
  size = sizeof(count);
  EXPECT_NE(none->GetProp(nullptr, 0, AtomFromName("TEXTLINE"), &count, &size), 0);
  none->Release();
}

TEST(Takes, OnlyWholeBlocksWithAnEndAfterTheStart) {
  CD3DTeleprompter p;
  IQBPropertySet* devices = nullptr;
  ASSERT_EQ(CreatePropertySet(&devices), 0);
  const auto add = [&](uint32_t i, int64_t start, int64_t end, uint32_t bytes) {
    uint8_t block[48] = {};
    std::memcpy(block + 8, &start, 8);
    std::memcpy(block + 16, &end, 8);
    devices->SetProp(QBATOM_DATA, i, AtomFromName("Take"), block, bytes);
  };
  add(0, 10000000, 30000000, 40);
  add(1, 50000000, 50000000, 40);  // ends where it starts
  add(2, 60000000, 90000000, 48);  // not a take block
  add(3, 70000000, 60000000, 40);  // ends before it starts
  add(4, 80000000, 95000000, 40);
  p.AttachAppSettings(nullptr, devices, nullptr);
  ASSERT_EQ(p.Takes().size(), 2u);
  EXPECT_EQ(p.Takes()[0].start, 10000000);
  EXPECT_EQ(p.Takes()[0].length, 20000000);
  EXPECT_EQ(p.Takes()[1].length, 15000000);
  // A change of "RefreshTakes" reads them again.
  add(1, 50000000, 51000000, 40);
  const int32_t one = 1;
  devices->SetProp(QBATOM_INT32, 0, AtomFromName("RefreshTakes"), &one, sizeof(one));
  EXPECT_EQ(p.Takes().size(), 3u);
  p.DetachAppSettings();
  devices->Release();
}

TEST(ScriptUndo, TypingOverASelectionUndoesAndRedoes) {
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  CD3DTeleprompter p;
  const std::u16string text = u"Hello world";
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  EXPECT_FALSE(TAVISHUTILS::UndoRedoMgr::Get()->CanUndo());  // loading is not undoable
  p.SetSelectionByIndex(6, 11);
  p.TypeCharacter(u'W');
  EXPECT_EQ(p.Text(), u"Hello W");
  EXPECT_EQ(p.Caret(), 7);
  auto* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Undo();
  EXPECT_EQ(p.Text(), u"Hello world");
  undo->Redo();
  EXPECT_EQ(p.Text(), u"Hello W");
  // A string insert and a delete, each one step.
  p.SetSelectionByIndex(0, 0);
  p.InsertText(u">> ", 3, true);
  EXPECT_EQ(p.Text(), u">> Hello W");
  p.DeleteRange(3, 9, true);
  EXPECT_EQ(p.Text(), u">> W");
  undo->Undo();
  EXPECT_EQ(p.Text(), u">> Hello W");
  undo->Undo();
  EXPECT_EQ(p.Text(), u"Hello W");
  // Read only: deleting the selection does nothing.
  p.SetSelectionByIndex(0, 5);
  p.SetReadOnly(true);
  p.DeleteSelection();
  EXPECT_EQ(p.Text(), u"Hello W");
  // A zero in the inserted text ends the copy; zeros fill the rest.
  p.SetReadOnly(false);
  p.SetRecording(false);
  p.SetSelectionByIndex(0, 0);
  const char16_t withZero[] = {u'a', 0, u'b'};
  p.InsertText(withZero, 3, true);
  EXPECT_EQ(p.Text().substr(0, 3), std::u16string(u"a\0\0", 3));
  p.SetRecording(true);
}

TEST(ActionQueries, WithoutEffectOrContent) {
  HeadlessShowHost host;
  CQBAction bare(&host);
  IQBPropertySet* set = reinterpret_cast<IQBPropertySet*>(1);
  EXPECT_EQ(bare.GetContent(&set), E_FAIL);
  EXPECT_EQ(set, nullptr);
  EXPECT_FALSE(bare.HasSoundEffect());
  EXPECT_FALSE(bare.HasSyncMedia(true));
  EXPECT_FALSE(bare.IsHidden());
  auto effect = std::make_unique<CQBEffect>(&host);
  effect->SetFlags(kEffectOverlay);
  bare.SetEffect(std::move(effect));
  EXPECT_TRUE(bare.IsHidden());
  EXPECT_EQ(bare.GetContent(&set), E_FAIL);
}

}  // namespace
