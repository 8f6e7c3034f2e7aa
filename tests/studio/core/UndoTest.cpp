/*
 * Drives an undo manager with items that write their calls to a journal, so tests can check both
 * the order of calls and the net value. Begin and End bracket a step, and Add runs an item at
 * once, recording it only if a transaction is open. Undo walks a step backwards and Redo walks it
 * forwards, moving it between the two lists. Other items edit through the manager while it is
 * running them, or name an owner that is told when a step begins and ends.
 */
#include "studio/core/Undo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Items that log their Do and Undo calls into a shared journal.
struct Journal {
  std::vector<std::string> calls;
  int value = 0;
};

// Has no destructor that logs, and should not get one: mgr is declared before the journal in these
// tests, so the journal is destroyed first.
class LogItem : public UndoRedoable::UndoRedoItem {
 public:
  LogItem(Journal* journal, std::string name, int delta, bool failDo = false)
      : m_failDo(failDo), m_journal(journal), m_name(std::move(name)), m_delta(delta) {}
  HRESULT Do() override {
    m_journal->calls.push_back("do " + m_name);
    // The call is logged but the value is left alone, so an item whose Do failed has nothing to
    // undo.
    if (m_failDo) return E_FAIL;
    m_journal->value += m_delta;
    return S_OK;
  }
  void Undo() override {
    m_journal->calls.push_back("undo " + m_name);
    m_journal->value -= m_delta;
  }
  // Public so that a test can make an item fail or succeed after it has become part of a step.
  bool m_failDo;

 private:
  Journal* m_journal;
  std::string m_name;
  int m_delta;
};

// An item whose Do makes an edit of its own through the same manager.
class NestingItem : public UndoRedoable::UndoRedoItem {
 public:
  NestingItem(UndoRedoable* manager, Journal* journal) : m_manager(manager), m_journal(journal) {}
  HRESULT Do() override {
    m_manager->Begin(u"inner");
    m_manager->Add(new LogItem(m_journal, "inner", 100));
    m_manager->End();
    return S_OK;
  }
  // Reverts by running a new edit of -100 through the manager instead of subtracting directly, so
  // the value returns from 100 to 0 only if nested edits still run during an undo.
  void Undo() override {
    m_manager->Begin(u"inner undo");
    m_manager->Add(new LogItem(m_journal, "inner-undo", -100));
    m_manager->End();
  }

 private:
  UndoRedoable* m_manager;
  Journal* m_journal;
};

class Participant : public UndoRedoable {
 public:
  void ParticipantBegin() override { ++begins; }
  void ParticipantEnd() override { ++ends; }
  int begins = 0;
  int ends = 0;
};

class ItemWithOwner : public LogItem {
 public:
  ItemWithOwner(Journal* journal, UndoRedoable* owner, bool fail = false) : LogItem(journal, "owned", 1, fail) {
    SetOwner(owner);
  }
};

TEST(UndoTest, NestedTransactionsMakeOneStepUndoneBackwards) {
  UndoRedoable mgr;
  Journal j;
  mgr.Begin(u"outer");
  mgr.Add(new LogItem(&j, "A", 1));
  mgr.Begin(u"ignored name");
  mgr.Add(new LogItem(&j, "B", 10));
  mgr.End();
  // The inner End only lowers the depth from 2 to 1; the step appears when the outer one closes.
  EXPECT_FALSE(mgr.CanUndo());
  mgr.End();
  ASSERT_EQ(mgr.GetUndoCount(), 1u);
  EXPECT_EQ(mgr.GetUndoName(), u"outer");
  EXPECT_TRUE(mgr.IsDirty());
  // Both items already ran in Add, 1 + 10; End does not run them again.
  EXPECT_EQ(j.value, 11);

  j.calls.clear();
  mgr.Undo();
  EXPECT_EQ(j.calls, (std::vector<std::string>{"undo B", "undo A"}));
  EXPECT_EQ(j.value, 0);
  EXPECT_FALSE(mgr.IsDirty());
  EXPECT_TRUE(mgr.CanRedo());
  EXPECT_EQ(mgr.GetRedoName(), u"outer");

  j.calls.clear();
  mgr.Redo();
  EXPECT_EQ(j.calls, (std::vector<std::string>{"do A", "do B"}));
  EXPECT_EQ(j.value, 11);
  EXPECT_TRUE(mgr.IsDirty());
  EXPECT_FALSE(mgr.CanRedo());
}

TEST(UndoTest, MaximumTrimsOldestAndMinusOneKeepsAll) {
  UndoRedoable mgr;
  Journal j;
  for (int i = 0; i < 3; ++i) {
    // One-letter names a, b and c show which steps survive the trimming.
    mgr.Begin(std::u16string(1, static_cast<char16_t>(u'a' + i)).c_str());
    mgr.Add(new LogItem(&j, "x", 1));
    mgr.End();
  }
  EXPECT_EQ(mgr.GetUndoCount(), 3u);
  mgr.SetMaximum(2);
  EXPECT_EQ(mgr.GetUndoCount(), 2u);
  // Trimming takes the oldest, so a is gone and b and c remain.
  EXPECT_EQ(mgr.GetUndoName(), u"c");
  mgr.Undo();
  EXPECT_EQ(mgr.GetUndoName(), u"b");

  UndoRedoable unlimited;
  unlimited.SetMaximum(-1);
  // One step more than the limit of 5000 set below, which then has to drop exactly one.
  for (int i = 0; i < 5001; ++i) {
    unlimited.Begin(u"s");
    unlimited.Add(new LogItem(&j, "x", 1));
    unlimited.End();
  }
  EXPECT_EQ(unlimited.GetUndoCount(), 5001u);
  unlimited.SetMaximum(5000);
  EXPECT_EQ(unlimited.GetUndoCount(), 5000u);
}

TEST(UndoTest, NewStepAfterUndoEmptiesRedo) {
  UndoRedoable mgr;
  Journal j;
  mgr.Begin(u"one");
  mgr.Add(new LogItem(&j, "A", 1));
  mgr.End();
  mgr.Undo();
  ASSERT_TRUE(mgr.CanRedo());
  mgr.Begin(u"two");
  mgr.Add(new LogItem(&j, "B", 1));
  mgr.End();
  EXPECT_FALSE(mgr.CanRedo());
  EXPECT_EQ(mgr.GetRedoName(), u"");
}

TEST(UndoTest, AddOutsideTransactionRunsOnceAndRecordsNothing) {
  UndoRedoable mgr;
  Journal j;
  mgr.Add(new LogItem(&j, "A", 1));
  // The item runs although no transaction is open, but there is no step to hold it, so it can't be
  // undone.
  EXPECT_EQ(j.calls, std::vector<std::string>{"do A"});
  EXPECT_FALSE(mgr.CanUndo());
  EXPECT_FALSE(mgr.IsDirty());
  EXPECT_EQ(mgr.GetUndoName(), u"");
}

TEST(UndoTest, FailedDoIsDroppedAndEmptyTransactionDiscarded) {
  UndoRedoable mgr;
  Journal j;
  mgr.Begin(u"fails");
  mgr.Add(new LogItem(&j, "bad", 1, true));
  // The only item failed, so this closes an empty transaction, which leaves no step, just like the
  // one below without items.
  mgr.End();
  EXPECT_FALSE(mgr.CanUndo());
  EXPECT_FALSE(mgr.IsDirty());
  EXPECT_EQ(mgr.GetDepth(), 0);

  mgr.Begin(u"nothing");
  mgr.End();
  EXPECT_FALSE(mgr.CanUndo());
}

TEST(UndoTest, EditsMadeByRunningItemsAreRunNotRecorded) {
  UndoRedoable mgr;
  Journal j;
  mgr.Begin(u"outer");
  mgr.Add(new NestingItem(&mgr, &j));
  mgr.End();
  // The single step is the outer one; the nested Begin and End added none, though their edit
  // brought the value to 100.
  ASSERT_EQ(mgr.GetUndoCount(), 1u);
  EXPECT_EQ(j.value, 100);
  // Undo's nested edit runs at once and does not become a step either.
  mgr.Undo();
  EXPECT_EQ(mgr.GetUndoCount(), 0u);
  EXPECT_EQ(mgr.GetRedoCount(), 1u);
  EXPECT_EQ(j.value, 0);
  EXPECT_EQ(mgr.GetDepth(), 0);
  EXPECT_TRUE(mgr.IsRecording());
}

TEST(UndoTest, FailedRedoUndoesWhatRanAndKeepsTheStepForRedo) {
  UndoRedoable mgr;
  Journal j;
  // The pointers are kept so that b can be changed while it waits in the redo list; the manager
  // has to keep the item alive until then.
  auto* a = new LogItem(&j, "A", 1);
  auto* b = new LogItem(&j, "B", 10);
  auto* c = new LogItem(&j, "C", 100);
  mgr.Begin(u"three");
  mgr.Add(a);
  mgr.Add(b);
  mgr.Add(c);
  mgr.End();
  mgr.SetDirty(false);
  mgr.Undo();
  ASSERT_EQ(j.value, 0);
  // Stored rather than assumed: the test only requires that a failed redo leaves the flag as it
  // was.
  const bool dirtyBefore = mgr.IsDirty();

  b->m_failDo = true;
  j.calls.clear();
  mgr.Redo();
  // A is rolled back, B is not undone because its own Do failed, and C is never reached.
  EXPECT_EQ(j.calls, (std::vector<std::string>{"do A", "do B", "undo A"}));
  EXPECT_EQ(j.value, 0);
  EXPECT_TRUE(mgr.CanRedo());
  EXPECT_FALSE(mgr.CanUndo());
  EXPECT_EQ(mgr.IsDirty(), dirtyBefore);

  b->m_failDo = false;
  mgr.Redo();
  EXPECT_EQ(j.value, 111);
  EXPECT_TRUE(mgr.CanUndo());
}

TEST(UndoTest, ParticipantsAreToldOncePerStep) {
  UndoRedoable mgr;
  Participant owner;
  Journal j;
  mgr.Begin(u"p");
  mgr.Add(new ItemWithOwner(&j, &owner));
  mgr.Add(new ItemWithOwner(&j, &owner));
  // The owner hears of the step when its first item is added, and the second item with the same
  // owner brings no further call.
  EXPECT_EQ(owner.begins, 1);
  EXPECT_EQ(owner.ends, 0);
  mgr.End();
  EXPECT_EQ(owner.ends, 1);
  mgr.Undo();
  // An undo counts as a step of its own for the owner, with one more begin and end.
  EXPECT_EQ(owner.begins, 2);
  EXPECT_EQ(owner.ends, 2);
  // A failing item takes its owner out of the participants again.
  mgr.Begin(u"f");
  mgr.Add(new ItemWithOwner(&j, &owner, true));
  // Both calls come from inside Add, raising each count from 2 to 3, so the End below has nobody
  // left to tell.
  EXPECT_EQ(owner.begins, 3);
  EXPECT_EQ(owner.ends, 3);
  mgr.End();
  EXPECT_EQ(owner.ends, 3);
}

TEST(UndoTest, ClearAndResetAndUnbalancedEnd) {
  UndoRedoable mgr;
  Journal j;
  mgr.Begin(u"a");
  mgr.Add(new LogItem(&j, "A", 1));
  mgr.End();
  mgr.Begin(u"b");
  mgr.Add(new LogItem(&j, "B", 1));
  mgr.End();
  // Leaves a in the undo list and b in the redo list before the third transaction opens.
  mgr.Undo();
  mgr.Begin(u"open");
  mgr.Add(new LogItem(&j, "C", 1));
  mgr.ClearUndo();
  EXPECT_FALSE(mgr.CanUndo());
  // Step b survives because the open transaction never became a step; ClearUndo dropped it
  // together with the undo list, and only a finished step empties redo.
  EXPECT_TRUE(mgr.CanRedo());
  EXPECT_EQ(mgr.GetDepth(), 0);
  mgr.End();  // nothing open: no step, no negative depth
  EXPECT_EQ(mgr.GetDepth(), 0);
  mgr.Reset();
  EXPECT_FALSE(mgr.CanRedo());
}

TEST(UndoTest, GlobalManagerIsCreatedOnceAndDestroyed) {
  UndoRedoable* first = TAVISHUTILS::UndoRedoMgr::Get();
  EXPECT_EQ(first, TAVISHUTILS::UndoRedoMgr::Get());
  Journal j;
  first->Begin(u"g");
  first->Add(new LogItem(&j, "A", 1));
  first->End();
  // The pointer in first is dead from here on. The new manager could get the same address, so the
  // test looks for an empty undo list instead of comparing pointers.
  TAVISHUTILS::UndoRedoMgr::Destroy();
  UndoRedoable* second = TAVISHUTILS::UndoRedoMgr::Get();
  EXPECT_FALSE(second->CanUndo());
  TAVISHUTILS::UndoRedoMgr::Destroy();
}

}  // namespace
