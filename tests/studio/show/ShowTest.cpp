// Actions and the show: the sorted list, stored forms, open and save in both
// forms (checked by xmllint and by reading the saved sets back), states,
// keywords and timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/ui/DialogService.h"
#include "studio/core/Undo.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/ShowResults.h"
#include "tests/common/TempFolder.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/show/BinaryFormReader.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Builds an action that owns its effect, ready for a list. The id goes straight into the effect's
// set, and the length decides how far the action's end lies behind its start.
std::unique_ptr<CQBAction> ActionAt(IQBShowHost* host, float offset, int32_t fxId = 1100, int32_t length = 15) {
  auto action = std::make_unique<CQBAction>(host);
  auto effect = std::make_unique<CQBEffect>(host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, fxId);
  set->Release();
  effect->SetLength(length);
  action->SetActOffset(offset);
  action->SetEffect(std::move(effect));
  return action;
}

TEST(Actions, SortedByAnchorEqualAnchorsKeepTheirOrder) {
  HeadlessShowHost host;
  CQBActions list(&host);
  for (float offset : {5.0f, 1.0f, 3.0f}) list.Add(ActionAt(&host, offset));
  // With 1, 3 and 5 in the list this is the first 3. The second 3 is added afterwards and must
  // land behind it, at index 2.
  CQBAction* firstThree = list.GetAction(1);
  list.Add(ActionAt(&host, 3.0f));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetAction(0)->GetActOffset(), 1.0f);
  EXPECT_EQ(list.GetAction(1), firstThree);
  EXPECT_EQ(list.GetAction(3)->GetActOffset(), 5.0f);
  // "After" is strict: both actions at 3.0 are passed over and the one at 5.0 is found. The search
  // by offset starts at index 2 and so finds the second 3.
  EXPECT_EQ(list.FindFirstAfter(3.0f, 0), 3);
  EXPECT_EQ(list.FindByActOffset(3.0f, 2), 2);
  EXPECT_EQ(list.FindFirstAfter(9.0f, 0), -1);
  // An index outside the list removes nothing and gives null.
  EXPECT_EQ(list.RemoveAt(7), nullptr);
}

// The second argument is only a hint where to start. Hints outside the list, such as -9 and 99,
// must still lead to the owner, and an effect of no action ends in -1 after the whole list has
// been searched.
TEST(Actions, TheOwnerOfAnEffectIsFoundFromAnyStartingIndex) {
  HeadlessShowHost host;
  CQBActions list(&host);
  for (int i = 0; i < 7; ++i) list.Add(ActionAt(&host, static_cast<float>(i)));
  CQBEffect stray(&host);
  const struct {
    int32_t owner;  // -1: an effect of no action
    int32_t near;
  } cases[] = {{0, 0}, {0, 6}, {6, 0}, {6, 6}, {3, 3}, {2, 5}, {5, 2}, {4, -9}, {1, 99}, {-1, 3}, {-1, -1}};
  for (const auto& c : cases) {
    const CQBEffect* effect = c.owner >= 0 ? list.GetAction(c.owner)->Effect() : &stray;
    EXPECT_EQ(list.FindByEffect(effect, c.near), c.owner) << c.owner << " from " << c.near;
  }
  EXPECT_EQ(list.FindByEffect(nullptr, 0), -1);
  EXPECT_EQ(CQBActions(&host).FindByEffect(&stray, 0), -1) << "an empty list";
}

// Reading a stored action also tidies its set: the start time is taken over and "ActFrame"
// removed, and an integer "ActOffset" is replaced by a float of the same value, 120 to 120.0.
TEST(Actions, StoredFormsOfAnAction) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "ActFrame", QBATOM_INT64, int64_t{12345678});
  Write(stored.get(), "ActOffset", QBATOM_INT32, int32_t{120});
  Set effect;
  Write(effect.get(), "FXId", QBATOM_INT32, int32_t{1006});
  IQBPropertySet* raw = effect.get();
  ASSERT_EQ(stored->SetProp(QBATOM_PROPERTYSET, 0, A("Effect"), &raw, sizeof(raw)), 0);
  CQBAction action(&host, nullptr);
  ASSERT_EQ(action.SetPropertySet(stored.get()), 0);
  EXPECT_EQ(action.StartTime(), 12345678);
  // Type 0 means that the set has no such entry.
  EXPECT_EQ(Read(stored.get(), "ActFrame").type, 0);
  EXPECT_EQ(action.GetActOffset(), 120.0f);
  EXPECT_EQ(Read(stored.get(), "ActOffset").type, QBATOM_FLOAT32);
  EXPECT_EQ(action.CheckEffectAvailable(), QBSHOW_E_NOT_ALLOWED);
  // Deleting the effect has to clear the lowest flag and the stored reference together; otherwise
  // the action would still claim an effect that it no longer has.
  action.DeleteEffect();
  EXPECT_EQ(action.Flags() & 1, 0);
  EXPECT_EQ(Read(stored.get(), "Effect").type, 0);

  Set empty;
  CQBAction none(&host, nullptr);
  // A set that holds no effect is refused, which is what lets opening a show skip such an action.
  EXPECT_EQ(none.SetPropertySet(empty.get()), E_FAIL);
}

// Each row starts from one state and follows two separate paths: marking as modified, and
// committing. From 3, for instance, a change gives 4 and a commit stays at 3; from 7 a change
// gives 8 and a commit gives 5.
TEST(Show, StateTransitions) {
  HeadlessShowHost host;
  CQBShow show(&host);
  struct Case {
    int32_t from, modified, committed, rerecordZeroCommitted;
  } cases[] = {{0, 1, 3, 3}, {1, 1, 3, 3}, {2, 1, 5, 5}, {3, 4, 3, 3}, {4, 4, 3, 3},
               {5, 6, 5, 5}, {6, 6, 5, 3}, {7, 8, 5, 5}, {8, 8, 5, 3}};
  for (const Case& c : cases) {
    show.SetState(c.from);
    show.MarkModified(true, false);
    EXPECT_EQ(show.State(), c.modified) << c.from;
    // Set back because the first path has already changed the state. Marking with false must then
    // leave it alone, so the commit starts from the row's own state.
    show.SetState(c.from);
    show.MarkModified(false, false);
    EXPECT_EQ(show.State(), c.from);
    show.CommitState();
    EXPECT_EQ(show.State(), c.committed) << c.from;
  }
  CQBShow second(&host);
  IQBPropertySet* set = second.GetPropertySet();
  set->Release();
  second.SetState(8);
  second.BeginRecording();
  EXPECT_EQ(second.State(), 7);
  second.SetState(1);
  second.BeginRecording();
  EXPECT_EQ(second.State(), 2);
}

// Stop words go whatever their case ("The", "YOU"), while kept words keep theirs ("WORLD"). Each
// kept word is followed by one space, so the result ends in a space.
TEST(Show, KeywordsDropStopWordsAndSeparators) {
  HeadlessShowHost host;
  CQBShow show(&host);
  show.SetScript(u"The quick, brown fox (and I)");
  EXPECT_EQ(show.CollectKeywords(), u"quick brown fox ");
  show.SetScript(u"\"Hello\";WORLD!\tyou\nYOU");
  EXPECT_EQ(show.CollectKeywords(), u"Hello WORLD ");
}

TEST(Show, StartTimesFromAnchorsPausesAndLookAhead) {
  HeadlessShowHost host;
  CQBShow show(&host);
  show.SetScrollSpeed(10);
  show.SetLookAhead(12);
  EXPECT_EQ(show.ScrollStep(), 30);
  show.Actions().Add(ActionAt(&host, 100.0f));
  show.RecalculateTimes(0, -1);
  // Speed 10 takes 30 ms a unit and the action starts 12 units ahead of its anchor: (100 - 12) *
  // 30 ms is 2640 ms, or 26400000 in steps of 100 ns.
  EXPECT_EQ(show.Actions().GetAction(0)->StartTime(), 26400000);
  EXPECT_EQ(show.Actions().GetAction(0)->Effect()->StartTime(), 26400000);
  const int64_t end = show.Actions().GetAction(0)->EndTime();
  show.AddPauseRecord(50.0f, 20000000);
  show.AddPauseRecord(150.0f, 7);
  show.RecalculateTimes(0, -1);
  // Only the pause at 50 lies before the action, so 20000000 is added; the 7 at 150 does not
  // count. The end moves by the same amount, which keeps the length.
  EXPECT_EQ(show.Actions().GetAction(0)->StartTime(), 46400000);
  EXPECT_EQ(show.Actions().GetAction(0)->EndTime(), end + 20000000);
  // A negative position asks for the total of all pauses, wherever they lie.
  EXPECT_EQ(show.GetPauseTotalBefore(-1.0f), 20000007);
  struct Speed {
    int32_t speed, step;
  } speeds[] = {{1, 44}, {20, 15}, {0, 44}, {99, 15}, {-4, 44}};
  // Speeds outside 1 to 20 take the step of the nearer end: 0 and -4 give 44 like 1, and 99 gives
  // 15 like 20.
  for (const Speed& s : speeds) {
    show.SetScrollSpeed(s.speed);
    EXPECT_EQ(show.ScrollStep(), s.step) << s.speed;
  }
}

// Pause durations as a file gives them: the sums saturate at the int64 ends
// and come back from there, and the show's length does too.
TEST(Show, PauseTotalsSaturateInsteadOfWrapping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::vector<int64_t> durations;
    int64_t total;
  };
  // The sum is held at the limit at each step, not just at the end: kMax and kMax stay at kMax,
  // and -5 then gives kMax - 5. Opposite ends simply add up, so kMax and kMin give -1.
  const Case cases[] = {
      {{kMax, 1}, kMax},
      {{kMax, kMax, -5}, kMax - 5},
      {{kMin, -1}, kMin},
      {{kMin, kMin, 10}, kMin + 10},
      {{kMax, kMin}, -1},
      {{20000000, -30000000}, -10000000},
  };
  for (const Case& c : cases) {
    HeadlessShowHost host;
    CQBShow show(&host);
    float position = 10.0f;
    // The position grows before it is passed on, so the first pause lies at 20, the next at 30.
    for (int64_t d : c.durations) show.AddPauseRecord(position += 10.0f, d);
    EXPECT_EQ(show.GetPauseTotalBefore(-1.0f), c.total);
    EXPECT_EQ(show.GetPauseTotalBefore(1000.0f), c.total);
    // A pause exactly at the asked position is not before it, so the first one, at 20, is left
    // out.
    EXPECT_EQ(show.GetPauseTotalBefore(20.0f), 0);
  }
  HeadlessShowHost host;
  CQBShow show(&host);
  // The length is added to the pauses with the same limits: 10 below the maximum plus 100 stops at
  // the maximum. The other end is reached but not passed, since 10 + kMin still fits.
  show.SetShowLength(kMax - 10);
  show.AddPauseRecord(10.0f, 100);
  EXPECT_EQ(show.GetTotalLength(), kMax);
  show.SetShowLength(10);
  show.ClearPauseRecords();
  show.AddPauseRecord(10.0f, kMin);
  EXPECT_EQ(show.GetTotalLength(), kMin + 10);
}

// After a recording with pauses the actions after each pause move by its
// script length (15 ms a unit here), last pause first; a jump never moves an
// action before the one ahead of it; the pauses go and the times follow.
TEST(Show, ScriptOffsetsTakeThePausesOfARecording) {
  struct Case {
    std::vector<QBPauseRecord> pauses;
    std::vector<float> offsets;
  };
  // In the first case the pause at 80 takes 10 units from the action at 100, then the one at 50
  // adds 66.67 to the last two. The other order would first push 60 past 80 and so shift it twice.
  // In the second case the huge jump is held at -20, which puts 60 on 40, and 100 follows by the
  // same -20.
  const Case cases[] = {
      {{{50.0f, 10000000}, {80.0f, -1500000}}, {40.0f, 60.0f + 10000000 / 150000.0f, 90.0f + 10000000 / 150000.0f}},
      {{{50.0f, -1000000000000}}, {40.0f, 40.0f, 80.0f}},
      {{{200.0f, 10000000}}, {40.0f, 60.0f, 100.0f}},
      {{}, {40.0f, 60.0f, 100.0f}},
  };
  for (const Case& c : cases) {
    plvui::ScriptedDialogService dialogs;
    HeadlessShowHost host;
    CQBShow show(&host);
    show.SetScrollSpeed(20);
    show.SetLookAhead(20);
    for (float offset : {40.0f, 60.0f, 100.0f}) show.Actions().Add(ActionAt(&host, offset));
    for (const QBPauseRecord& p : c.pauses) show.AddPauseRecord(p.position, p.duration);
    show.RecalculateTimes(0, -1);
    show.ApplyScriptOffsets();
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      CQBAction* action = show.Actions().GetAction(static_cast<int32_t>(i));
      EXPECT_NEAR(action->GetActOffset(), c.offsets[i], 1e-3) << i;
      // The pauses are used up, so a start time follows from the offset alone, less the look-ahead
      // of 20 and never below position 0.
      EXPECT_EQ(action->StartTime(), show.PositionToTime(std::max(0.0f, action->GetActOffset() - 20.0f))) << i;
    }
    EXPECT_TRUE(show.PauseRecords().empty());
    // The user is told once, when there was something to move.
    EXPECT_EQ(dialogs.Asked().size(), c.pauses.empty() ? 0u : 1u);
  }
}

// A host with its own undo manager whose view either moves the actions
// itself (recording its move on the manager) or leaves them to the show.
class UndoHost : public HeadlessShowHost {
 public:
  UndoRedoable* UndoManager() override { return &undo; }
  HRESULT ExportTeleprompterLines(IQBPropertySet* set) override {
    // Adds one only when a set is passed, so a call with null would show up as a missing export.
    exported += set != nullptr;
    return 0;
  }
  HRESULT ShiftTeleprompterActions(CQBAction* action, float dy) override {
    // This answer tells the show that the view does not move actions, and the show then moves them
    // itself.
    if (!viewMoves) return E_NOTIMPL;
    class Moved : public UndoRedoable::UndoRedoItem {
     public:
      explicit Moved(int* count) : count_(count) {}
      // Adding the item to the manager runs this, so the counter holds the moves in force: up with
      // each add or redo, down with each undo.
      HRESULT Do() override { return ++*count_, 0; }
      void Undo() override { --*count_; }
      int* count_;
    };
    undo.Add(new Moved(&viewShifts));
    return 0;
  }
  UndoRedoable undo;
  bool viewMoves = false;
  int exported = 0;
  int viewShifts = 0;
};

// The moves are one undo step "Action Adjustments": undone, every action is
// back at its recorded offset; redone, they move again.
TEST(Show, ScriptOffsetMovesAreOneUndoStep) {
  for (bool viewMoves : {false, true}) {
    SCOPED_TRACE(viewMoves);
    plvui::ScriptedDialogService dialogs;
    UndoHost host;
    host.viewMoves = viewMoves;
    CQBShow show(&host);
    show.SetScrollSpeed(20);
    show.SetLookAhead(20);
    const std::vector<float> before = {40.0f, 60.0f, 100.0f};
    for (float offset : before) show.Actions().Add(ActionAt(&host, offset));
    show.AddPauseRecord(50.0f, 10000000);
    show.AddPauseRecord(80.0f, 3000000);
    show.ApplyScriptOffsets();
    EXPECT_EQ(host.exported, 1) << "the view's script lines are taken before the moves";
    // Two pauses cause two rounds of moves, yet the user must be able to take them back at once.
    ASSERT_EQ(host.undo.GetUndoCount(), 1u);
    EXPECT_EQ(host.undo.GetUndoName(), Quelbrook::String(u"Action Adjustments"));
    EXPECT_EQ(host.undo.GetDepth(), 0) << "the step is closed";
    std::vector<float> after;
    for (int32_t i = 0; i < 3; ++i) after.push_back(show.Actions().GetAction(i)->GetActOffset());
    if (viewMoves) {
      // One shift for each pause. The view here only counts and moves nothing, so the offsets must
      // still be the old ones; a change would mean that the show moved the actions as well.
      EXPECT_EQ(host.viewShifts, 2);
      EXPECT_EQ(after, before) << "the view moved them, not the show";
    } else {
      // The action at 60 lies behind the first pause only and moves by 10000000 / 150000. The one
      // at 100 lies behind both and takes the sum, 13000000 / 150000.
      EXPECT_NEAR(after[1], 60.0f + 10000000 / 150000.0f, 1e-3);
      EXPECT_NEAR(after[2], 100.0f + 13000000 / 150000.0f, 1e-3);
    }
    host.undo.Undo();
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(show.Actions().GetAction(i)->GetActOffset(), before[i], 1e-3) << i;
    EXPECT_EQ(host.viewShifts, 0);
    host.undo.Redo();
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(show.Actions().GetAction(i)->GetActOffset(), after[i], 1e-3) << i;
  }
  // Nothing to move: no step.
  UndoHost host;
  // A show without pauses must leave no trace: an empty step would give the user an undo that does
  // nothing.
  CQBShow show(&host);
  show.Actions().Add(ActionAt(&host, 40.0f));
  show.ApplyScriptOffsets();
  EXPECT_EQ(host.undo.GetUndoCount(), 0u);
  EXPECT_EQ(host.exported, 0);
}

class ShowFiles : public plvtest::TempFolderTest {
 protected:
  // A saved show with three actions.
  void MakeShow(const std::string& name) {
    CQBShow show(&host_);
    ASSERT_EQ(show.Load(W(name)), 0);
    show.SetScript(u"quick brown");
    // Added out of order, so a reopened show that begins with 10 proves that the sorted order was
    // saved.
    for (float offset : {30.0f, 10.0f, 20.0f}) show.Actions().Add(ActionAt(&host_, offset));
    show.AddPauseRecord(5.0f, 20000000);
    show.RecalculateTimes(0, -1);
    ASSERT_EQ(show.Save(), 0);
    IQBPropertySet* set = show.GetPropertySet();
    // The action sets belong to the file only. A save puts them into the show's set for writing
    // and must take them out again.
    EXPECT_EQ(Read(set, "Action").type, 0);
    set->Release();
  }
  bool XmlLint(const std::string& name) {
    // An exit status of 0 means well-formed XML. The check needs xmllint on the path; without it
    // the test fails just as it does for a broken file.
    const std::string command = "xmllint --noout '" + (dir_ / name).string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  HeadlessShowHost host_;
};

TEST_F(ShowFiles, SavedOpenedAndSavedAgainIsUnchangedInBothForms) {
  RegisterShowPropertyNames();
  MakeShow("a.tsh");
  Set file;
  // Read with the property set loader instead of a show, so an error that saving and opening share
  // cannot cancel itself out.
  ASSERT_EQ(LoadPropertySetBinary(W("a.tsh").c_str(), file.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  EXPECT_EQ(ReadAs<int32_t>(file.get(), "Entries"), 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Read(file.get(), "Action", i).type, QBATOM_PROPERTYSET) << i;
  Raw pause = Read(file.get(), "PauseRecord");
  // The record is a 4-byte float, 4 bytes of padding and an 8-byte duration. The padding must be
  // zero, or equal shows would give different files.
  ASSERT_EQ(pause.bytes.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(pause.bytes.begin() + 4, pause.bytes.begin() + 8), std::vector<uint8_t>(4, 0));
  // 11 characters of two bytes each, with no terminator.
  EXPECT_EQ(Read(file.get(), "TPScript").bytes.size(), 22u);
  EXPECT_EQ(ReadAs<int32_t>(file.get(), "State"), 3);

  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("a.tsh")), 0);
    EXPECT_EQ(show.Actions().Count(), 3);
    EXPECT_EQ(show.Actions().GetAction(0)->GetActOffset(), 10.0f);
    EXPECT_EQ(show.PauseRecords().size(), 1u);
    EXPECT_EQ(show.Script(), u"quick brown");
    const std::u16string xml = W("b.xml");
    ASSERT_EQ(show.Save(&xml), 0);
  }
  EXPECT_TRUE(XmlLint("b.xml"));
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("b.xml")), 0);
    EXPECT_EQ(show.Actions().Count(), 3);
    const std::u16string xml = W("c.xml");
    ASSERT_EQ(show.Save(&xml), 0);
  }
  std::string b = Get("b.xml");
  std::string c = Get("c.xml");
  // The two differ only in the file name they record, as the file name and as
  // the publisher's show name (UTF-16 text).
  const std::string bName(">\0b\0<\0", 6);
  int names = 0;
  for (size_t at = b.find(bName); at != std::string::npos; at = b.find(bName, at)) {
    b.replace(at, 6, std::string(">\0c\0<\0", 6));
    ++names;
  }
  EXPECT_EQ(names, 2);
  EXPECT_EQ(b, c);
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("a.tsh")), 0);
    ASSERT_EQ(show.Save(), 0);
  }
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("a.tsh")), 0);
    ASSERT_EQ(show.Save(), 0);
  }
  Set first;
  Set second;
  ASSERT_EQ(LoadPropertySetBinary(W("a.tsh").c_str(), first.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  // The file has been opened and saved again twice by now. One more round must not change its
  // content, which is compared through the XML form of both sets.
  ASSERT_EQ(SavePropertySetXml(W("a1.xml").c_str(), first.get()), 0);
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Open(W("a.tsh")), 0);
    ASSERT_EQ(show.Save(), 0);
  }
  ASSERT_EQ(LoadPropertySetBinary(W("a.tsh").c_str(), second.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  ASSERT_EQ(SavePropertySetXml(W("a2.xml").c_str(), second.get()), 0);
  EXPECT_EQ(Get("a1.xml"), Get("a2.xml"));
}

TEST_F(ShowFiles, UnreadableFilesLeaveTheOpenShowUnchanged) {
  MakeShow("a.tsh");
  CQBShow show(&host_);
  ASSERT_EQ(show.Open(W("a.tsh")), 0);
  // Three ways to fail, one for each form and one for an absent file. All give the same code, and
  // the open show must not be half replaced by what was read before the error.
  Put("bad.tsh", "not a property set");
  Put("bad.xml", "<Show><x");
  for (const char* name : {"bad.tsh", "bad.xml", "missing.tsh"}) {
    EXPECT_EQ(show.Open(W(name)), QBSHOW_E_UNREADABLE) << name;
    EXPECT_EQ(show.Actions().Count(), 3);
    EXPECT_EQ(show.GetFilename(), u"a");
  }
}

// The file names a foreign folder and show as its own and claims five actions it does not have.
// Opening it and saving under a new name must not touch the files it points to.
TEST_F(ShowFiles, OpeningWritesStateOnlyIntoTheNewSetAndNeverDeletes) {
  Set stored;
  Write(stored.get(), "Entries", QBATOM_INT32, int32_t{5});
  const std::u16string victimFolder = W("other/");
  stored->SetProp(QBATOM_WCSTRING, 0, A("Path"), victimFolder.data(), static_cast<uint32_t>(victimFolder.size() * 2));
  // 12 bytes are the six characters of "victim".
  stored->SetProp(QBATOM_WCSTRING, 0, A("Filename"), u"victim", 12);
  Put("other/victim.tsh", "keep");
  Put("other/victim_files/take.source", "keep");
  ASSERT_EQ(SavePropertySetBinary(W("odd.tsh").c_str(), stored.get()), 0);
  CQBShow show(&host_);
  IQBPropertySet* before = show.GetPropertySet();
  ASSERT_EQ(show.Open(W("odd.tsh")), 0);
  // The state belongs to the newly opened set; the one held before must not receive it.
  EXPECT_EQ(Read(before, "State").type, 0);
  before->Release();
  EXPECT_EQ(show.State(), 3);
  EXPECT_EQ(show.Actions().Count(), 0);
  // State 1 is the one in which a save under another name moves the earlier files, as the renaming
  // test shows, so here it gives the foreign files every chance to be lost.
  show.SetState(1);
  const std::u16string moved = W("moved.tsh");
  ASSERT_EQ(show.Save(&moved), 0);
  EXPECT_EQ(Get("other/victim.tsh"), "keep");
  EXPECT_EQ(Get("other/victim_files/take.source"), "keep");
  EXPECT_EQ(Get("odd.tsh").empty(), false);
}

TEST_F(ShowFiles, RenamingANewShowMovesItsMediaFolder) {
  CQBShow show(&host_);
  ASSERT_EQ(show.Load(W("first.tsh")), 0);
  show.SetState(1);
  ASSERT_EQ(show.Save(), 0);
  Put("first_files/pic.png", "p");
  // The first save committed the state to 3. It is set to 1 again because the move of the old
  // files is tested for a show that is still new.
  show.SetState(1);
  const std::u16string renamed = W("second.tsh");
  ASSERT_EQ(show.Save(&renamed), 0);
  EXPECT_EQ(Get("second_files/pic.png"), "p");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "first.tsh"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "first_files"));
  EXPECT_EQ(show.GetFilesFolder(), W("second_files/"));
}

TEST_F(ShowFiles, AFailedSaveRestoresTheStateAndKeepsTheTakes) {
  CQBShow show(&host_);
  ASSERT_EQ(show.Load(W("rec.tsh")), 0);
  ASSERT_EQ(show.Save(), 0);
  Put("rec_files/RawCamera.source", "take");
  Put("rec_files/RawCamera.stream0", "take");
  show.Actions().Add(ActionAt(&host_, 1.0f));
  // State 6 with "RerecordState" 0 is the combination whose commit ends in 3 and drops the raw
  // takes, so a failure at the wrong moment would lose them.
  show.SetState(6);
  IQBPropertySet* set = show.GetPropertySet();
  Write(set, "RerecordState", QBATOM_INT32, int32_t{0});
  // A folder where the show file should be: the write fails.
  std::filesystem::create_directories(dir_ / "rec.tsh.blocked");
  std::filesystem::remove(dir_ / "rec.tsh");
  std::filesystem::create_directories(dir_ / "rec.tsh");
  // The takes may go only after the file has been written. Until then the state must return to 6
  // and the set must be free of the action entries added for writing.
  EXPECT_NE(show.Save(), 0);
  EXPECT_EQ(show.State(), 6);
  EXPECT_EQ(Read(set, "Action").type, 0);
  EXPECT_EQ(Get("rec_files/RawCamera.source"), "take");
  std::filesystem::remove(dir_ / "rec.tsh");
  // With the folder out of the way the same save succeeds, which shows that the failed one left
  // the show fit for another try.
  ASSERT_EQ(show.Save(), 0);
  EXPECT_EQ(show.State(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rec_files/RawCamera.source"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rec_files/RawCamera.stream0"));
  set->Release();
}

TEST_F(ShowFiles, OnlyTheFirstEntriesActionsAreReadAndBrokenOnesSkipped) {
  MakeShow("a.tsh");
  Set file;
  ASSERT_EQ(LoadPropertySetBinary(W("a.tsh").c_str(), file.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  // The file still holds three actions, but the count says two, and the count decides how many are
  // read.
  Write(file.get(), "Entries", QBATOM_INT32, int32_t{2});
  ASSERT_EQ(SavePropertySetBinary(W("two.tsh").c_str(), file.get()), 0);
  Set noEffect;
  IQBPropertySet* raw = noEffect.get();
  // Index 0 now holds a set without an effect. With the count back at 3, one action is skipped and
  // two are kept.
  ASSERT_EQ(file->SetProp(QBATOM_PROPERTYSET, 0, A("Action"), &raw, sizeof(raw)), 0);
  Write(file.get(), "Entries", QBATOM_INT32, int32_t{3});
  ASSERT_EQ(SavePropertySetBinary(W("broken.tsh").c_str(), file.get()), 0);
  CQBShow show(&host_);
  ASSERT_EQ(show.Open(W("two.tsh")), 0);
  EXPECT_EQ(show.Actions().Count(), 2);
  ASSERT_EQ(show.Open(W("broken.tsh")), 0);
  EXPECT_EQ(show.Actions().Count(), 2);
  IQBPropertySet* set = show.GetPropertySet();
  // The stored count of 3 has been corrected to the actions really taken over.
  EXPECT_EQ(ReadAs<int32_t>(set, "Entries"), 2);
  set->Release();
}

}  // namespace

namespace {

// Gives the low n bytes, lowest first, so 7 in four bytes is 7, 0, 0, 0. The cast to unsigned
// makes the shifts well defined for negative values, and n must not exceed 8.
std::vector<uint8_t> Le(int64_t v, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

TEST_F(ShowFiles, AnIndependentReaderFindsTheSavedKeysTypesAndLengths) {
  {
    CQBShow show(&host_);
    ASSERT_EQ(show.Load(W("r.tsh")), 0);
    show.SetScript(u"abc");
    auto action = ActionAt(&host_, 4.0f);
    QBEffectSet* entry = action->Effect()->AddEntry(2, 1);
    ASSERT_NE(entry, nullptr);
    // The entry takes the content over, so it is not deleted here.
    entry->SetContent(new CQBContentStored(&host_, nullptr, 4));
    show.Actions().Add(std::move(action));
    show.AddPauseRecord(3.0f, 20000000);
    ASSERT_EQ(show.Save(), 0);
  }
  const std::string bytes = Get("r.tsh");
  size_t at = 0;
  auto root = ReadFormBlock(bytes, at);
  ASSERT_NE(root, nullptr);
  // The reader moves the position along, and ending exactly at the file's size proves that no
  // bytes are left over or missing.
  EXPECT_EQ(at, bytes.size());
  const FormEntry* script = root->Find("TPSCRIPT");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->type, 43);
  EXPECT_EQ(script->value.size(), 6u);
  const FormEntry* pause = root->Find("PAUSERECORD");
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(pause->type, 42);
  ASSERT_EQ(pause->value.size(), 16u);
  // The duration fills the second half of the 16 bytes, lowest byte first.
  EXPECT_EQ(std::vector<uint8_t>(pause->value.begin() + 8, pause->value.end()), Le(20000000, 8));
  const FormBlock* action = root->Child("ACTION");
  ASSERT_NE(action, nullptr);
  const FormBlock* effect = action->Child("EFFECT");
  ASSERT_NE(effect, nullptr);
  // "GUID" is a predefined name (atom 47): it is written as its number.
  const FormEntry* guid = effect->Find("#47");
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(guid->type, 42);
  EXPECT_EQ(guid->value.size(), 32u);
  const FormBlock* entrySet = effect->Child("EFFECTSET");
  ASSERT_NE(entrySet, nullptr);
  const FormBlock* content = entrySet->Child("CONTENT");
  ASSERT_NE(content, nullptr);
  const std::pair<const char*, size_t> blocks[] = {{"CKS", 36}, {"CKS2", 108}, {"BCCS", 40}, {"MEDIASERVERSETTING", 112}};
  for (const auto& [name, length] : blocks) {
    const FormEntry* e = content->Find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->type, 42) << name;
    EXPECT_EQ(e->value.size(), length) << name;
  }
  std::vector<uint8_t> mss(112, 0);
  mss[1] = 1;
  mss[2] = 1;
  mss[4] = 30;
  // The whole block is compared, so a default that changes at any place is noticed, including
  // those that must be zero.
  EXPECT_EQ(content->Find("MEDIASERVERSETTING")->value, mss);
}

TEST_F(ShowFiles, TheShowOpensAFileOfTheIndependentWriter) {
  std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>> values = {
      {"SCROLLSPEED", 16, Le(7, 4)}, {"LENGTH", 18, Le(123456789, 8)}, {"PAUSERECORD", 42, {}},
      {"TPSCRIPT", 43, {'H', 0, 'i', 0}}, {"ENTRIES", 16, Le(4, 4)}};
  std::vector<uint8_t> pause(16, 0);
  const float position = 9.0f;
  std::memcpy(pause.data(), &position, 4);
  const std::vector<uint8_t> duration = Le(5000000, 8);
  std::copy(duration.begin(), duration.end(), pause.begin() + 8);
  // Index 2 is the place of "PAUSERECORD" in the table above, which was left empty there;
  // reordering the rows means changing this index.
  std::get<2>(values[2]) = pause;
  Put("w.tsh", WriteFormBlock(values));
  CQBShow show(&host_);
  ASSERT_EQ(show.Open(W("w.tsh")), 0);
  EXPECT_EQ(show.ScrollSpeed(), 7);
  EXPECT_EQ(show.GetLength(), 123456789);
  EXPECT_EQ(show.Script(), u"Hi");
  ASSERT_EQ(show.PauseRecords().size(), 1u);
  EXPECT_EQ(show.PauseRecords()[0].position, 9.0f);
  // The total is the stored length plus the pause: 128456789.
  EXPECT_EQ(show.GetTotalLength(), 123456789 + 5000000);
  // The file claims four entries but holds no action, and opening it must still succeed.
  EXPECT_EQ(show.Actions().Count(), 0);
  EXPECT_EQ(show.State(), 3);
}

}  // namespace
