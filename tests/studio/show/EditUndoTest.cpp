// Undo and redo of action-list edits: the same objects come back, anchors
// exactly, contents and effects rebuilt from the sets the first Do kept
// (never from the file), the show's modified state as each edit leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "studio/properties/PropertySetFile.h"
#include "studio/show/EffectSet.h"
#include "studio/show/SyncMedia.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/EditorWorld.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

// These tests call the editor in process through an EditorWorld, so they can compare object
// pointers, which the plvtool scripts can't.
class EditUndoTest : public plvtest::TempFolderTest {
 protected:
  std::u16string Path(const char* name) { return Utf8ToUtf16((dir_ / name).string()); }
};

TEST_F(EditUndoTest, DeletingAndUndoingPutsTheSameActionBackAtItsAnchor) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_TRUE(MakePicture(dir_ / "b.png", "64x48", "xc:blue"));
  ASSERT_GE(w.Add(dir_ / "a.png", 1.0f), 0);
  ASSERT_GE(w.Add(dir_ / "b.png", 4.0f), 0);
  CQBAction* b = w.At(1);
  // An add puts an action on a whole unit, so the fraction has to come from a move. 4.7 has no
  // exact float form, which makes a recomputed anchor likely to show.
  ASSERT_EQ(w.editor->MoveAction(b, 4.7f), 0);
  // Forgets the adds and the move, so the undo below can only reach the delete.
  w.Undo()->Reset();
  ASSERT_EQ(w.ops->DeleteAction(b), 0);
  EXPECT_EQ(w.Actions().Count(), 1);
  // Sets the state a saved show has, so that the 4 expected after the undo must have been set by
  // the undo itself.
  w.show->SetState(3);
  w.Undo()->Undo();
  ASSERT_EQ(w.Actions().Count(), 2);
  // Pointer equality: the undo history has to keep the deleted action alive and put back that
  // object, not a copy of it.
  EXPECT_EQ(w.At(1), b);
  EXPECT_EQ(b->GetActOffset(), 4.7f);
  EXPECT_EQ(w.show->State(), 4) << "undoing a delete marks the show modified";
  w.show->SetState(3);
  w.Undo()->Redo();
  EXPECT_EQ(w.Actions().Count(), 1);
  EXPECT_EQ(w.Actions().IndexOf(b), -1);
  EXPECT_EQ(w.show->State(), 4);
  // A second round after the redo shows that the object outlives repeated deletes.
  w.Undo()->Undo();
  EXPECT_EQ(w.At(1), b);
}

TEST_F(EditUndoTest, UndoingAnAddLeavesTheModifiedStateAndRedoPutsTheHeldActionBack) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_EQ(w.Add(dir_ / "a.png", 2.75f), 0);
  CQBAction* added = w.At(0);
  // The position of an add is a whole scroll unit.
  EXPECT_EQ(added->GetActOffset(), 2.0f);
  // Undoing an add leaves this 3 as it is, unlike undoing a delete, which sets 4.
  w.show->SetState(3);
  w.Undo()->Undo();
  EXPECT_EQ(w.Actions().Count(), 0);
  EXPECT_EQ(w.show->State(), 3);
  // With the picture gone, redo can't load it again and must use the action it held on to.
  fs::remove(dir_ / "a.png");
  w.Undo()->Redo();
  ASSERT_EQ(w.Actions().Count(), 1);
  EXPECT_EQ(w.At(0), added);
  EXPECT_EQ(added->MainContent()->GetFullPath(), Path("a.png"));
}

TEST_F(EditUndoTest, ChangingMediaRebuildsTheOldContentAndRedoUsesTheKeptSet) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_TRUE(MakePicture(dir_ / "b.png", "64x48", "xc:blue"));
  ASSERT_EQ(w.Add(dir_ / "a.png", 1.0f), 0);
  CQBAction* action = w.At(0);
  w.Undo()->Reset();
  // Passing an action makes the drop replace that action's picture instead of adding a new one.
  ASSERT_EQ(w.ops->DropFile(Path("b.png"), 1.0f, -1, action), 0);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("b.png"));
  w.Undo()->Undo();
  // The content is rebuilt on each undo and redo, so it is fetched anew from the action; a pointer
  // kept from before the undo must not be used.
  ASSERT_NE(action->MainContent(), nullptr);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
  // The dropped file is gone: redo rebuilds from the set its first Do kept.
  fs::remove(dir_ / "b.png");
  w.Undo()->Redo();
  ASSERT_NE(action->MainContent(), nullptr);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("b.png"));
  // Each stop of rendering during the drop, the undo and the redo was matched by a restart.
  EXPECT_EQ(w.editorHost->renderStopped, 0);
}

TEST_F(EditUndoTest, AStoredContentFileDroppedOnAnActionBringsItsSet) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_TRUE(MakePicture(dir_ / "b.jpg", "64x48", "xc:blue"));
  ASSERT_EQ(w.Add(dir_ / "a.png", 1.0f), 0);
  CQBAction* action = w.At(0);
  Set stored;
  Write(stored.get(), "FILE_TYPE", QBATOM_GUID, kStoredVideoContentFile);
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{7});
  const std::u16string jpg = Path("b.jpg");
  // The size is given in bytes without a closing zero: two for each UTF-16 unit.
  ASSERT_EQ(stored->SetProp(QBATOM_WCSTRING, 0, A("Path"), jpg.data(), static_cast<uint32_t>(jpg.size() * 2)), 0);
  ASSERT_EQ(SavePropertySetBinary(Path("stored.qbp").c_str(), stored.get()), 0);
  w.Undo()->Reset();
  ASSERT_EQ(w.ops->DropFile(Path("stored.qbp"), 1.0f, -1, action), 0);
  ASSERT_NE(action->MainContent(), nullptr);
  // A plain picture dropped here gets type 5, so the 7 can only have come from the stored set.
  EXPECT_EQ(action->MainContent()->ContentType(), 7);
  EXPECT_EQ(action->MainContent()->GetFullPath(), jpg);
  w.Undo()->Undo();
  EXPECT_EQ(action->MainContent()->ContentType(), 5);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
  // Just the stored file goes; the b.jpg it names stays. Redo has to work from the set it kept.
  fs::remove(dir_ / "stored.qbp");
  w.Undo()->Redo();
  EXPECT_EQ(action->MainContent()->GetFullPath(), jpg);
}

TEST_F(EditUndoTest, ChangingTheEffectKeepsTheOldEffectSetForUndo) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_EQ(w.Add(dir_ / "a.png", 1.0f), 0);
  CQBAction* action = w.At(0);
  // This pause was set on the live effect and is in no file. Finding 1.25 again after the undo
  // proves that the old effect came from its kept set.
  action->Effect()->SetPause(1.25f);
  w.Undo()->Reset();
  // An effect file swaps the effect and leaves the picture: a.png has to survive the drop, the
  // undo and the redo.
  ASSERT_EQ(w.ops->DropFile(ProgramEffect(defaulteffects::kCut), 1.0f, -1, action), 0);
  EXPECT_EQ(action->Effect()->FXId(), 1000);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
  w.Undo()->Undo();
  EXPECT_EQ(action->Effect()->FXId(), 1001);
  EXPECT_EQ(action->Effect()->Pause(), 1.25f);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
  w.Undo()->Redo();
  EXPECT_EQ(action->Effect()->FXId(), 1000);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
}

TEST_F(EditUndoTest, SyncMediaForAllSkipsWebLinksAndUndoRestoresTheState) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  ASSERT_EQ(w.Add(dir_ / "a.png", 1.0f), 0);
  ASSERT_GE(w.Add(dir_ / "a.png", 5.0f), 0);
  // A web-links action of its own.
  ASSERT_GE(w.Add(fs::path(Utf16ToUtf8(ProgramEffect(defaulteffects::kWebLinks))), 9.0f), 0);
  ASSERT_EQ(w.Actions().Count(), 3);
  CQBAction* links = w.At(2);
  ASSERT_EQ(links->Effect()->FXId(), 1010);
  // The links are this action's own effect, not an added item. They count when the argument is
  // true and are left out when it is false.
  EXPECT_FALSE(links->HasSyncMedia(false));
  EXPECT_TRUE(links->HasSyncMedia(true));
  w.Undo()->Reset();
  w.show->SetState(3);
  ASSERT_EQ(w.ops->LinksForAll(), 0);
  EXPECT_NE(w.At(0)->Effect()->GetSyncMedia(), nullptr);
  EXPECT_NE(w.At(1)->Effect()->GetSyncMedia(), nullptr);
  EXPECT_EQ(w.show->State(), 4);
  w.Undo()->Undo();
  EXPECT_EQ(w.At(0)->Effect()->GetSyncMedia(), nullptr);
  EXPECT_EQ(w.At(1)->Effect()->GetSyncMedia(), nullptr);
  // Undoing the links puts back the state from before the command, 3, where undoing a delete would
  // set 4.
  EXPECT_EQ(w.show->State(), 3);
  w.Undo()->Redo();
  EXPECT_NE(w.At(0)->Effect()->GetSyncMedia(), nullptr);
  // Removing one item and undoing it brings the same item's text back.
  const std::u16string text = u"https://example.org/";
  // Set directly on the item, outside the undo history, so the text can come back below only if
  // removing the item kept it.
  w.At(0)->Effect()->GetSyncMedia()->SetContentString(&text);
  ASSERT_EQ(w.ops->ClearLink(w.At(0)), 0);
  EXPECT_EQ(w.At(0)->Effect()->GetSyncMedia(), nullptr);
  w.Undo()->Undo();
  ASSERT_NE(w.At(0)->Effect()->GetSyncMedia(), nullptr);
  EXPECT_EQ(w.At(0)->Effect()->GetSyncMedia()->GetContentString(), text);
}

TEST_F(EditUndoTest, RippleMovesFollowersWithoutCrossingAndClearAllIsOneStep) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  for (float offset : {1.0f, 3.0f, 4.0f, 6.0f}) ASSERT_GE(w.Add(dir_ / "a.png", offset), 0);
  // Index 1, the action at 3.0; one action lies before it and two behind.
  CQBAction* first = w.At(1);
  w.editorHost->ripple = true;
  w.Undo()->Reset();
  // The steps between BeginMove and EndMove make up one undo entry, as the count of 1 below
  // checks.
  w.ops->BeginMove(first);
  ASSERT_EQ(w.ops->MoveStep(first, 5.0f), 0);
  ASSERT_EQ(w.ops->MoveStep(first, 5.5f), 0);
  w.ops->EndMove();
  // From 3.0 to 5.5 is a shift of 2.5, so the followers go from 4 to 6.5 and from 6 to 8.5, while
  // the action in front stays at 1. Had they stayed, the moved action would have passed the one at
  // 4.
  float expected[] = {1.0f, 5.5f, 6.5f, 8.5f};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(w.At(i)->GetActOffset(), expected[i]) << i;
  EXPECT_EQ(w.Undo()->GetUndoCount(), 1u);
  w.Undo()->Undo();
  float before[] = {1.0f, 3.0f, 4.0f, 6.0f};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(w.At(i)->GetActOffset(), before[i]) << i;

  ASSERT_EQ(w.ops->ClearAll(), 0);
  EXPECT_EQ(w.Actions().Count(), 0);
  // The host's bulk flag must be down again once the command is over.
  EXPECT_FALSE(w.editorHost->bulkEdit);
  EXPECT_EQ(w.Undo()->GetUndoName(), Quelbrook::String(u"Clear All Items"));
  // One undo brings back all four actions with their anchors, in order.
  w.Undo()->Undo();
  ASSERT_EQ(w.Actions().Count(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(w.At(i)->GetActOffset(), before[i]) << i;
}

}  // namespace
