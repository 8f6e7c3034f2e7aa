// The controller's drops, file opening, snapping and action-list edits on a
// running controller: where drops land, what an effect file dropped on an
// action becomes, the content factory, moves with ripple, and undo and redo
// of every edit giving back the saved show byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/Action.h"
#include "studio/show/CameraContent.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"
#include "studio/show/SyncMedia.h"
#include "tests/common/RunProgram.h"
#include "tests/studio/control/StartedController.h"
#include "tests/common/TempFolder.h"

namespace {

// Adjacent string literals are joined at compile time, so PLV_BINARY_DIR has to be a literal and
// not a variable.
const std::u16string kBin = PLV_BINARY_DIR u"/bin";

// A saved property-set file with the save time of every block blanked.
std::string Bytes(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as they are on disk; the save times are blanked because two saves
  // of an equal show would otherwise differ.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The signature is 16 bytes long, and the four bytes blanked are those at offsets 20 to 23 from
  // its start. The size check keeps the replacement inside the data when a file ends early.
  const std::string signature = "QBPROPST        ";
  for (size_t at = bytes.find(signature); at != std::string::npos && at + 24 <= bytes.size();
       at = bytes.find(signature, at + 1)) {
    // Four bytes replace four bytes, so the length and the positions of later blocks stay the
    // same.
    bytes.replace(at + 20, 4, 4, '\0');
  }
  return bytes;
}

class ControllerEdits : public StartedControllerTest {
 protected:
  // Goes to the temp folder's SetUp directly, because the pictures need the folder and are made
  // before the controller starts.
  void SetUp() override {
    TempFolderTest::SetUp();
    MakePictures();
    StartController();
  }
  // Fixes the settings the expected results rest on: new actions get the Dissolve effect, ripple
  // is off and snapping is on. Child hands out a reference, which is released after each group is
  // filled.
  void FillSettings(IQBPropertySet* settings) override {
    IQBPropertySet* app = Child(settings, "Application");
    psetf(app, "DefaultEffect%S", u"\\Effects\\Dissolve.tfx");
    app->Release();
    IQBPropertySet* timeline = Child(settings, "Timeline");
    psetf(timeline, "Ripple%i Snap%i SnapDistance%f", 0, 1, 0.5f);
    timeline->Release();
  }
  // The offsets in list order, so a comparison checks the order of the actions as well as their
  // places.
  std::vector<float> Offsets() {
    std::vector<float> out;
    for (int32_t i = 0; i < Actions().Count(); ++i) out.push_back(At(i)->GetActOffset());
    return out;
  }
  UndoRedoable* Undo() { return TAVISHUTILS::UndoRedoMgr::Get(); }
  // Changes the running controller's own Timeline group, so it takes effect for the next move
  // without a restart.
  void SetRipple(int32_t on) { psetf(c->Group(CQBTavCtrl::kTimeline), "Ripple%i", on); }
};

TEST_F(ControllerEdits, SpecialDropOffsetsLandAheadOfTheScriptAndSetTheDropKind) {
  // -5001 and -5002 are requests for a place ahead of the script and differ in the drop kind they
  // leave. -4999 is an ordinary offset although negative, and 150.5 loses its fraction.
  struct Case {
    float offset, lands;
    int32_t kind;
  };
  // Script position 0 and the default look-ahead of 20: position + 20 + 8;
  // a new action's anchor is a whole unit.
  for (const Case& k : {Case{-5001, 28, 1}, Case{-5002, 28, 2}, Case{-4999, -4999, 2}, Case{150.5f, 150, 2}}) {
    SCOPED_TRACE(k.offset);
    CQBAction* made = Drop("a.png", k.offset);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetActOffset(), k.lands);
    EXPECT_EQ(c->DropKind(), k.kind);
  }
  // A drop at an offset two actions use already hands out the new action, after them.
  EXPECT_EQ(Offsets(), (std::vector<float>{-4999, 28, 28, 150}));
  // The two actions at 28 have the indexes 1 and 2. The new drop also lands at 28 and must come
  // after both, at index 3, ahead of the one at 150.
  CQBAction* second = At(2);
  CQBAction* again = Drop("b.jpg", -5001);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Actions().IndexOf(again), 3);
  EXPECT_EQ(Actions().IndexOf(second), 2);
  // Type 7 belongs to b.jpg, while the a.png actions have type 5, so the pointer handed out is the
  // new action and not a neighbour at the same offset.
  EXPECT_EQ(again->MainContent()->ContentType(), 7);
}

TEST_F(ControllerEdits, AnEffectFileDroppedOnAnActionReplacesItsEffectUnlessItIsALink) {
  struct Case {
    std::u16string effect;
    bool link;
  };
  for (const Case& k : {Case{u"/Effects/Cut.tfx", false}, Case{u"/Effects/Advanced/Web Links.tfx", true}}) {
    SCOPED_TRACE(Utf16ToUtf8(k.effect));
    CQBAction* action = Drop("a.png", 100);
    ASSERT_NE(action, nullptr);
    const int32_t before = action->Effect()->FXId();
    // The pointer works in both directions: an existing action in it makes this a drop onto that
    // action, whereas null asks for a new one, which is handed back through it.
    CQBAction* target = action;
    const std::u16string path = kBin + k.effect;
    ASSERT_EQ(c->AddFileAtPosition(path.c_str(), &target, 0, 100, 1, -1), 0);
    EXPECT_EQ(action->HasSyncMedia(false), k.link);
    // A link effect is attached as sync media and leaves the action's own effect in place; the cut
    // takes the place of the default dissolve and attaches nothing.
    if (k.link) {
      EXPECT_EQ(action->Effect()->FXId(), before);
    } else {
      EXPECT_NE(action->Effect()->FXId(), before);
    }
    // Empties the list again so that the second case does not meet the first one's action at
    // offset 100.
    ASSERT_EQ(c->DeleteAction(action), 0);
  }
}

TEST_F(ControllerEdits, RefusedDropsChangeNothing) {
  ASSERT_NE(Drop("a.png", 10), nullptr);
  // A stored set of another kind: a property-set file whose file type is no content's.
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  set->SetProp(QBATOM_GUID, 0, AtomFromName("FILE_TYPE"), &other, sizeof(other));
  // 5 is a valid content type, the one a.png has, so the refusal has to come from the FILE_TYPE
  // value.
  psetf(set, "ContentType%i", 5);
  ASSERT_EQ(SavePropertySetFile(W("other.qbp").c_str(), set), 0);
  set->Release();
  const std::string longName = std::string(300, 'x') + ".png";
  // Each path is tried twice: on an empty place, where no action may be handed out, and on the
  // existing action, which must keep its picture.
  for (const std::u16string& path : {W("other.qbp"), W(longName)}) {
    CQBAction* made = nullptr;
    c->AddFileAtPosition(path.c_str(), &made, 0, 50, 1, -1);
    EXPECT_EQ(made, nullptr);
    CQBAction* target = At(0);
    c->AddFileAtPosition(path.c_str(), &target, 0, 10, 1, -1);
    EXPECT_EQ(Actions().Count(), 1);
    EXPECT_EQ(At(0)->MainContent()->ContentType(), 5);
  }
  // Reviewing: a message and nothing else.
  c->SetDirectorMode(kDirectorReview);
  EXPECT_EQ(Drop("a.png", 70), nullptr);
  c->SetDirectorMode(kDirectorIdle);
  EXPECT_EQ(Actions().Count(), 1);
  // Stops the test here if no message was shown, since back() on an empty list is undefined.
  ASSERT_FALSE(dialogs.Asked().empty());
  EXPECT_EQ(dialogs.Asked().back().text, ControlString(11078));
}

TEST_F(ControllerEdits, OpeningAPictureShowsItWithoutTouchingTheShowsState) {
  ASSERT_NE(Drop("a.png", 10), nullptr);
  // Set after the drop, so a different state below could only come from opening the file.
  c->Show()->SetState(2);
  ASSERT_EQ(c->OpenFile(W("b.jpg")), 0);
  EXPECT_EQ(c->Show()->State(), 2);
  ASSERT_NE(c->LoadedContent(), nullptr);
  EXPECT_EQ(c->LoadedContent()->ContentType(), 7);
  EXPECT_EQ(c->LoadedContent()->GetFullPath(), W("b.jpg"));
}

TEST_F(ControllerEdits, DocumentsOpenAsAFileAddressThatIsNeverAnOption) {
  // The starter is replaced by one that records the arguments and reports success, so no program
  // is really started.
  std::vector<std::vector<std::string>> started;
  plvui::SetProgramStarterForTesting([&](const std::vector<std::string>& argv, const std::string&) {
    started.push_back(argv);
    return true;
  });
  std::ofstream(dir_ / "-x y%.htm") << "<p>";
  c->Show()->SetState(3);
  EXPECT_EQ(c->OpenFile(W("-x y%.htm")), 0);
  // Must happen before the test returns, as the starter holds a reference to the local list.
  plvui::SetProgramStarterForTesting(nullptr);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "file://" + dir_.string() + "/-x%20y%25.htm"}));
  EXPECT_EQ(c->Show()->State(), 3);
}

TEST_F(ControllerEdits, SnappingNeedsALoadedSource) {
  // A value SnapTime would not give, so the -1 below shows that the failing call wrote to it.
  int64_t time = 77;
  EXPECT_EQ(c->SnapTime(5000000, 0, 1, nullptr, nullptr, &time, nullptr, nullptr), QBSHOW_E_NO_TRACK_FOR_TYPE);
  EXPECT_EQ(time, -1);
  EXPECT_EQ(c->LoadSnapSource(nullptr), E_FAIL);
  const std::u16string picture = W("a.png");
  // Gives the snapping an action to snap to; loading the source alone would leave the timeline
  // empty.
  ASSERT_NE(Drop("a.png", 100), nullptr);
  ASSERT_EQ(c->LoadSnapSource(&picture), 0);
  int32_t track = -1, tab = -1, snapped = -1;
  CQBAction* target = nullptr;
  // The editor's snapped time, with the track the picture goes on.
  const int64_t start = At(0)->StartTime();
  int64_t editors = -1;
  // SnapToActions serves as the yardstick: SnapTime has to return the same time for the same
  // input, and one that differs from the input, which shows that snapping took place.
  ASSERT_EQ(c->SnapToActions(start + 1000000, 0, 1, nullptr, nullptr, &editors), 0);
  EXPECT_EQ(c->SnapTime(start + 1000000, 0, 1, &track, &tab, &time, &snapped, &target), 0);
  EXPECT_EQ(time, editors);
  EXPECT_NE(time, start + 1000000);
  EXPECT_EQ(track, 0);
  // Drops the loaded source, after which SnapTime fails just as it did at the start of the test.
  c->ResetSnap();
  time = 77;
  EXPECT_EQ(c->SnapTime(start, 0, 1, nullptr, nullptr, &time, nullptr, nullptr), QBSHOW_E_NO_TRACK_FOR_TYPE);
  EXPECT_EQ(time, -1);
}

TEST_F(ControllerEdits, TheContentFactoryGivesTheInputsCameraItsCloneOrNothing) {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  psetf(set, "ID%i ContentType%i", 0, 0);
  // Non-null markers that are never dereferenced; they show that the factory clears both results
  // when it makes nothing.
  CQBContent* made = reinterpret_cast<CQBContent*>(1);
  CQBContentSyncMedia* item = reinterpret_cast<CQBContentSyncMedia*>(1);
  // Type 0 in the set: nothing, and still 0.
  EXPECT_EQ(c->CreateContent(set, 0, &made, &item), 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(item, nullptr);
  // The type passed in counts here, not the 0 stored in the set. Type 24 comes back as a sync
  // media item, which the caller owns and deletes.
  ASSERT_EQ(c->CreateContent(set, 24, &made, &item), 0);
  ASSERT_NE(item, nullptr);
  delete item;
  // The input's own camera for 10, a clone of it for 17.
  CQBContent* camera = c->GetActiveCamera(0);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(c->CreateContent(set, 10, &made, nullptr), 0);
  // This is the controller's own camera, so it is not deleted here; the clone made for 17 belongs
  // to the caller and is.
  EXPECT_EQ(made, camera);
  ASSERT_EQ(c->CreateContent(set, 17, &made, nullptr), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, camera);
  EXPECT_EQ(made->ContentType(), 17);
  delete made;
  set->Release();
}

TEST_F(ControllerEdits, RippleMovesFollowersPastTheAnchorOrAtItToo) {
  SetRipple(1);
  ASSERT_NE(Drop("a.png", 100), nullptr);
  ASSERT_NE(Drop("b.jpg", 100), nullptr);
  ASSERT_NE(Drop("a.png", 200), nullptr);
  // Kept as pointers because the indexes change once the dragged action passes its twin.
  CQBAction* moved = At(0);
  CQBAction* twin = At(1);
  CQBAction* later = At(2);
  // A drag: only actions strictly after the anchor follow.
  ASSERT_EQ(c->BeginMoveAction(moved, 100), 0);
  // The drag moves the anchor by 50, so the action at 200 follows to 250, while the twin at
  // exactly 100 is not past the anchor and stays.
  ASSERT_EQ(c->MoveAction(moved, 150, true), 0);
  ASSERT_EQ(c->EndMoveAction(moved, 150), 0);
  EXPECT_EQ(moved->GetActOffset(), 150);
  EXPECT_EQ(twin->GetActOffset(), 100);
  EXPECT_EQ(later->GetActOffset(), 250);
  // One undo step puts all back.
  Undo()->Undo();
  EXPECT_EQ(Offsets(), (std::vector<float>{100, 100, 200}));
  // The drop of the drag moves those at the anchor as well.
  moved = At(0);
  // With no MoveAction in between, the begin and end pair makes the whole shift of 30, and the
  // twin at the anchor now follows too.
  ASSERT_EQ(c->BeginMoveAction(moved, 130), 0);
  ASSERT_EQ(c->EndMoveAction(moved, 130), 0);
  EXPECT_EQ(Offsets(), (std::vector<float>{130, 130, 230}));
  // Without the setting only the action moves.
  SetRipple(0);
  ASSERT_EQ(c->BeginMoveAction(At(2), 230), 0);
  // The last action moves further to the end, so At(2) names the same action in all three calls.
  ASSERT_EQ(c->MoveAction(At(2), 300, true), 0);
  ASSERT_EQ(c->EndMoveAction(At(2), 300), 0);
  EXPECT_EQ(Offsets(), (std::vector<float>{130, 130, 300}));
}

TEST_F(ControllerEdits, UndoAndRedoOfEveryEditGiveBackTheSavedShow) {
  ASSERT_NE(Drop("a.png", 10), nullptr);
  ASSERT_NE(Drop("b.jpg", 200), nullptr);
  // Forgets the two drops of the set-up, so that undoing every edit ends exactly at the first
  // saved state.
  Undo()->Reset();
  const std::filesystem::path saved = dir_ / "show.tsh";
  ASSERT_EQ(c->Show()->Save(), 0);
  std::vector<std::string> states = {Bytes(saved)};
  const std::u16string web = kBin + u"/Effects/Advanced/Web Links.tfx";
  // Each entry has to make exactly one undo step, even the move with its three calls. The order
  // matters: the entries find their actions by index at the time they run, and the markers must
  // exist before they can be deleted.
  const std::vector<std::function<void()>> edits = {
      [&] { Drop("a.png", 100); },
      [&] {
        CQBAction* target = At(0);
        c->AddFileAtPosition(web.c_str(), &target, 0, 10, 1, -1);
      },
      [&] { c->CopyAction(At(1), 0, 300, 0); },
      [&] {
        c->BeginMoveAction(At(0), 10);
        c->MoveAction(At(0), 50, false);
        c->EndMoveAction(At(0), 50);
      },
      [&] { c->DeleteAction(At(1)); },
      [&] { c->AddAllTimeMarkers(); },
      [&] { c->DeleteAllTimeMarkers(); },
      [&] { c->ClearAllItems(); },
  };
  for (const auto& edit : edits) {
    // Equals the number of the edit, counted from 1, as the list starts with the unedited show.
    // states[k] is therefore the show after edit k.
    const size_t before = states.size();
    edit();
    ASSERT_EQ(c->Show()->Save(), 0);
    states.push_back(Bytes(saved));
    EXPECT_FALSE(states.back() == states[before - 1]) << "edit " << before << " changed nothing";
  }
  // Walks from the last edit down to the first; undoing edit k has to give states[k - 1]. The
  // saves in between must not add undo steps of their own.
  for (size_t k = states.size() - 1; k > 0; --k) {
    ASSERT_TRUE(Undo()->CanUndo()) << k;
    Undo()->Undo();
    ASSERT_EQ(c->Show()->Save(), 0);
    EXPECT_TRUE(Bytes(saved) == states[k - 1]) << "undo of edit " << k;
  }
  // No step is left over, so no edit recorded more than one.
  EXPECT_FALSE(Undo()->CanUndo());
  for (size_t k = 1; k < states.size(); ++k) {
    ASSERT_TRUE(Undo()->CanRedo()) << k;
    Undo()->Redo();
    ASSERT_EQ(c->Show()->Save(), 0);
    EXPECT_TRUE(Bytes(saved) == states[k]) << "redo of edit " << k;
  }
  // Clearing the now empty show leaves no undo step.
  Undo()->Reset();
  // Redoing every edit ended with ClearAllItems, so the list is empty again. Clearing it once more
  // still returns 0.
  ASSERT_EQ(Actions().Count(), 0);
  ASSERT_EQ(c->ClearAllItems(), 0);
  EXPECT_FALSE(Undo()->CanUndo());
}

}  // namespace
