// The show editor: the documented cases of contents, effect changes,
// snapping and moves in one table, then the placement rules and the tracks
// of dragged contents, the default effects and the bad-input forms.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <string>

#include "studio/properties/PropertySetFile.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/EffectSet.h"
#include "studio/show/StoredContent.h"
#include "studio/show/SyncMedia.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/EditorWorld.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;
namespace fs = std::filesystem;

namespace {

// Show times count units of 100 ns, ten million to the second.
constexpr int64_t kSecond = 10000000;

class EditorTest : public plvtest::TempFolderTest {
 protected:
  std::u16string Path(const char* name) { return Utf8ToUtf16((dir_ / name).string()); }
  // An action of a 5-second still on track 1 at `offset`; its index.
  int32_t FiveSecondStill(EditorWorld& w, const char* name, float offset) {
    EXPECT_TRUE(MakePicture(dir_ / name, "64x48", "xc:red"));
    // Add answers with the new action's index, or -1 when the editor refuses the file.
    const int32_t i = w.Add(dir_ / name, offset, 1);
    EXPECT_GE(i, 0);
    // EXPECT lets the helper run on, and ASSERT can't be used in a function that returns a value,
    // so a failed add has to leave here before its index is used.
    if (i < 0) return i;
    // Written straight to the content, so the show's times have to be worked out again before a
    // test asks for a start.
    w.At(i)->MainContent()->SetStoredLength(5 * kSecond);
    w.show->RecalculateTimes(0, -1);
    return i;
  }
};

TEST_F(EditorTest, DocumentedCases) {
  // An ASSERT inside a check leaves only that lambda, so the cases after a failed one still run.
  struct Case {
    const char* name;
    std::function<void(EditorWorld&)> check;
  };
  const Case cases[] = {
      {"a file named Go To Black.bmp lasts 1.5 s",
       [&](EditorWorld& w) {
         ASSERT_TRUE(MakePicture(dir_ / "Go To Black.bmp", "64x48", "xc:black"));
         CQBContent* content = nullptr;
         // No action is passed, so the content comes back through the pointer alone and the test
         // has to delete it.
         ASSERT_EQ(w.editor->CreateContent(0, Path("Go To Black.bmp"), nullptr, 1, -1, &content, true, 0, nullptr), 0);
         ASSERT_NE(content, nullptr);
         EXPECT_EQ(content->ContentType(), 4);
         // 1.5 s is 15,000,000 units, and the length comes from the file's name alone: the picture
         // is an ordinary black one.
         EXPECT_EQ(content->StoredLength(), 15000000);
         delete content;
         // The name must follow at least one character of the path.
         ASSERT_EQ(w.editor->CreateContent(4, u"Go To Black.bmp", nullptr, 1, -1, &content, true, 0, nullptr), 0);
         EXPECT_NE(content->StoredLength(), 15000000);
         delete content;
       }},
      {"a Cut replacing an overlay whose Pause is 0 takes the Pause setting and lies on track 2",
       [&](EditorWorld& w) {
         ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
         const int32_t i = w.Add(dir_ / "a.png", 1.0f);
         ASSERT_GE(i, 0);
         CQBAction* action = w.At(i);
         ASSERT_EQ(action->Effect()->FXId(), 1001);
         // Both values are set on the old effect before the change: the overlay flag has to carry
         // over to the Cut, while the pause of 0 has to give way to the setting, which is 2 in
         // this world.
         action->Effect()->SetOverlay(true);
         action->Effect()->SetPause(0.0f);
         ASSERT_EQ(w.editor->ChangeEffect(9, ProgramEffect(defaulteffects::kCut), action), 0);
         // Fetched after the change, since the action now has another effect object.
         CQBEffect* cut = action->Effect();
         EXPECT_EQ(cut->FXId(), 1000);
         EXPECT_EQ(cut->Pause(), 2.0f);
         EXPECT_TRUE(cut->Flags() & kEffectOverlay);
         // The track follows from the overlay flag that was carried over.
         EXPECT_EQ(action->Track(), 2);
         // The picture came along into the Cut's incoming layer.
         ASSERT_NE(action->MainContent(), nullptr);
         EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));
       }},
      {"web links dropped on an action with an effect add an item and keep the effect",
       [&](EditorWorld& w) {
         ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
         const int32_t i = w.Add(dir_ / "a.png", 1.0f);
         ASSERT_GE(i, 0);
         CQBAction* action = w.At(i);
         ASSERT_EQ(w.ops->DropFile(ProgramEffect(defaulteffects::kWebLinks), 1.0f, -1, action), 0);
         // The effect keeps id 1001; had the links effect replaced it, this would be 1010.
         EXPECT_EQ(action->Effect()->FXId(), 1001);
         EXPECT_NE(action->Effect()->GetSyncMedia(), nullptr);
         EXPECT_TRUE(action->HasSyncMedia(false));
         // A second drop does not add another item.
         ASSERT_EQ(w.ops->DropFile(ProgramEffect(defaulteffects::kWebLinks), 1.0f, -1, action), 0);
         EXPECT_EQ(action->Effect()->FXId(), 1001);
       }},
      {"a still dropped 0.2 s into a track-1 action targets it; 0.05 s gives mode 2",
       [&](EditorWorld& w) {
         const int32_t i = FiveSecondStill(w, "a.png", 4.0f);
         ASSERT_GE(i, 0);
         CQBAction* action = w.At(i);
         // Later times are counted from the real start, not from the anchor, which is in other
         // units.
         const int64_t start = action->StartTime();
         CQBContentStored still(&w.host, nullptr, 5);
         w.editorHost->dragContent = &still;
         // Targeting an action must not depend on the Snap setting, so both values run through the
         // same checks.
         for (bool snap : {true, false}) {
           w.editorHost->snap = snap;
           int32_t mode = -1;
           CQBAction* target = nullptr;
           // 2,000,000 units are 0.2 s. The drop is far enough into the action to pick it as the
           // target, and the time returned is the action's start.
           EXPECT_EQ(w.editor->SnapToActions(start + 2000000, 1, 0, &mode, &target, nullptr), start) << snap;
           EXPECT_EQ(mode, 1);
           EXPECT_EQ(target, action);
           // At 0.05 s the call must also clear the target: the variable still holds the action
           // from the call before, so the null check below proves that it was written.
           w.editor->SnapToActions(start + 500000, 1, 0, &mode, &target, nullptr);
           EXPECT_EQ(mode, 2);
           EXPECT_EQ(target, nullptr);
         }
       }},
      {"moving to 0.2 s after another start gives that start plus a sixth of a second, Snap on or off",
       [&](EditorWorld& w) {
         const int32_t other = FiveSecondStill(w, "a.png", 4.0f);
         // Placed at 200, far from the first action, so that the moved one's old place has no part
         // in the result.
         const int32_t moving = FiveSecondStill(w, "b.png", 200.0f);
         ASSERT_GE(other, 0);
         ASSERT_GE(moving, 0);
         const int64_t start = w.At(other)->StartTime();
         for (bool snap : {true, false}) {
           w.editorHost->snap = snap;
           int32_t mode = -1;
           CQBAction* target = nullptr;
           // Passing the action being moved changes the outcome: the same 0.2 s that made a
           // dropped still target the action now gives a place just after its start. A sixth of
           // 10,000,000 is 1,666,666.67, cut to 1,666,666.
           EXPECT_EQ(w.editor->SnapToActions(start + 2000000, 1, 0, &mode, &target, w.At(moving)), start + 1666666)
               << snap;
           EXPECT_EQ(mode, 0);
           EXPECT_EQ(target, nullptr);
         }
         // Far from every action nothing snaps.
         w.editorHost->snap = true;
         // Three seconds in is well away from both ends of the five-second still. The mode and
         // target pointers may be null when the caller doesn't need them.
         EXPECT_EQ(w.editor->SnapToActions(start + 3 * kSecond, 1, 0, nullptr, nullptr, w.At(moving)),
                   start + 3 * kSecond);
       }},
      {"a move by 2.5 undone restores the float anchor exactly",
       [&](EditorWorld& w) {
         ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
         const int32_t i = w.Add(dir_ / "a.png", 0.0f);
         ASSERT_GE(i, 0);
         CQBAction* action = w.At(i);
         // 0.1 has no exact float form, so adding 2.5 and taking it off again gives a slightly
         // different number, as the check further down makes sure.
         const float old = 0.1f;
         ASSERT_EQ(w.editor->MoveAction(action, old), 0);
         w.Undo()->Reset();
         w.ops->BeginMove(action);
         ASSERT_EQ(w.ops->MoveStep(action, old + 2.5f), 0);
         w.ops->EndMove();
         EXPECT_EQ(action->GetActOffset(), old + 2.5f);
         ASSERT_NE((old + 2.5f) - 2.5f, old);  // the sum does not give the old anchor back
         w.Undo()->Undo();
         // Compares the bits, so even the smallest rounding difference fails. Undo therefore has
         // to store the old anchor, not subtract the distance moved.
         EXPECT_EQ(std::bit_cast<uint32_t>(action->GetActOffset()), std::bit_cast<uint32_t>(old));
         w.Undo()->Redo();
         EXPECT_EQ(action->GetActOffset(), old + 2.5f);
       }},
      {"MoveAction of an action not in the show is E_FAIL and refreshes the command state",
       [&](EditorWorld& w) {
         CQBAction stray(&w.host);
         // A marker value: the refresh overwrites it with 0, which shows that the refresh runs
         // even though the move fails.
         w.editorHost->transport[0] = 7;
         EXPECT_EQ(w.editor->MoveAction(&stray, 3.0f), E_FAIL);
         EXPECT_EQ(w.editorHost->transport[0], 0);
         EXPECT_EQ(w.Actions().Count(), 0);
       }},
      {"a still with alpha on track 1 is refused with message 11126 when the advanced window is on",
       [&](EditorWorld& w) {
         // "xc:none" makes a fully transparent picture, which gives the content its alpha flag.
         ASSERT_TRUE(MakePicture(dir_ / "alpha.png", "64x48", "xc:none"));
         w.editorHost->showAdvActionWnd = true;
         EXPECT_EQ(w.Add(dir_ / "alpha.png", 1.0f, 1), -1);
         ASSERT_EQ(w.editorHost->messages.size(), 1u);
         EXPECT_EQ(w.editorHost->messages[0].text, 11126u);
         EXPECT_EQ(w.editorHost->messages[0].caption, 11042u);
         EXPECT_EQ(w.editorHost->messages[0].flags, 0x40010u);
         w.editorHost->showAdvActionWnd = false;
         // The same file on the same track is accepted once the setting is off, so the refusal
         // came from the setting and not from the picture.
         EXPECT_GE(w.Add(dir_ / "alpha.png", 1.0f, 1), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps settings such as snap and the advanced window from reaching
    // the next one. The folder is shared, so pictures of the same name are simply written again.
    EditorWorld world(dir_);
    c.check(world);
  }
}

TEST_F(EditorTest, TrackPlacementFollowsTheAdvancedWindowSetting) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "alpha.png", "64x48", "xc:none"));
  ASSERT_TRUE(MakePicture(dir_ / "plain.png", "64x48", "xc:red"));
  // Belongs to the test, which deletes both contents at the end.
  CQBContent* alpha = CQBEditor::BuildContentFromFile(&w.host, Path("alpha.png"));
  CQBContent* plain = CQBEditor::BuildContentFromFile(&w.host, Path("plain.png"));
  ASSERT_TRUE(alpha && plain);
  // The rows below rely on this difference between the two pictures, so it is checked first.
  ASSERT_TRUE(alpha->HasAlphaFlag());
  ASSERT_FALSE(plain->HasAlphaFlag());
  struct Row {
    bool advanced;
    int32_t type;
    CQBContent* content;
    int32_t track;
    bool allowed;
  };
  // With the advanced window on, a plain picture may go on tracks 0, 1 and 9, one with alpha on 2
  // but not on 1, and type 8 on 6 but not on 0 or 1. With it off, the alpha picture and type 8 are
  // allowed on track 1 and a plain picture on 4, but the plain one is still refused on 2 and 6.
  const Row rows[] = {
      {true, 5, plain, 0, true},   {true, 8, nullptr, 0, false}, {true, 5, plain, 1, true},
      {true, 5, alpha, 1, false},  {true, 8, nullptr, 1, false}, {true, 5, alpha, 2, true},
      {true, 5, plain, 2, false},  {true, 8, nullptr, 6, true},  {true, 1, nullptr, 7, true},
      {true, 5, plain, 6, false},  {true, 5, plain, 4, false},   {true, 5, plain, 8, false},
      {true, 5, plain, 9, true},   {false, 5, alpha, 2, true},   {false, 5, plain, 2, false},
      {false, 8, nullptr, 6, true}, {false, 5, plain, 6, false}, {false, 8, nullptr, 1, true},
      {false, 5, alpha, 1, true},  {false, 5, plain, 4, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "advanced " << r.advanced << " type " << r.type << " track " << r.track);
    w.editorHost->showAdvActionWnd = r.advanced;
    // Emptied for each row, so the count below belongs to one check: one message for a refusal,
    // none otherwise.
    w.editorHost->messages.clear();
    const HRESULT hr = w.editor->CheckTrackPlacement(r.type, r.track, r.content);
    EXPECT_EQ(hr, r.allowed ? 0 : E_FAIL);
    EXPECT_EQ(w.editorHost->messages.size(), r.allowed ? 0u : 1u);
  }
  delete alpha;
  delete plain;
}

TEST_F(EditorTest, DraggedContentsAndEffectsLandOnTheirTracks) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "alpha.png", "64x48", "xc:none"));
  CQBContent* alpha = CQBEditor::BuildContentFromFile(&w.host, Path("alpha.png"));
  ASSERT_NE(alpha, nullptr);
  // The effects stay owned by the test, as the host is handed bare pointers to them; they have to
  // live until the loop is over.
  auto effect = [&](const char16_t* stored) {
    auto e = std::make_unique<CQBEffect>(&w.host);
    EXPECT_EQ(e->LoadFromFile(ProgramEffect(stored)), 0);
    return e;
  };
  auto cut = effect(defaulteffects::kCut);
  auto audio = effect(defaulteffects::kBackgroundAudio);
  auto links = effect(defaulteffects::kWebLinks);
  auto vscreen = effect(defaulteffects::kVScreenBackground);
  struct Row {
    int32_t type;
    int32_t dropKind;
    CQBContent* dragged;
    CQBEffect* draggedEffect;
    int32_t track, tab;
    HRESULT result;
  };
  // For type 9 the dragged effect decides: with drop kind 2 the Cut goes to track 2, tab 5, and
  // the background audio to track 6, tab 0. With no effect to look at, type 9 fails like the
  // unknown type 40. A dragged picture with alpha turns track 0 into track 2, and type 36 lands on
  // track 6 even with drop kind 1.
  const Row rows[] = {
      {5, 0, nullptr, nullptr, 0, 0, 0},          {5, 1, nullptr, nullptr, 1, 0, 0},
      {5, 0, alpha, nullptr, 2, 0, 0},            {2, 0, nullptr, nullptr, 0, 0, 0},
      {3, 4, nullptr, nullptr, 1, 0, 0},          {8, 7, nullptr, nullptr, 7, 0, 0},
      {36, 1, nullptr, nullptr, 6, 0, 0},         {9, 0, nullptr, cut.get(), 1, 2, 0},
      {9, 2, nullptr, cut.get(), 2, 5, 0},        {9, 2, nullptr, audio.get(), 6, 0, 0},
      {16, 0, nullptr, links.get(), 8, 0, 0},     {9, 0, nullptr, vscreen.get(), 0, 0, 0},
      {38, 0, nullptr, nullptr, 2, 0, 0},         {10, 0, nullptr, nullptr, 1, 0, 0},
      {17, 0, nullptr, nullptr, 1, 0, 0},         {27, 0, nullptr, nullptr, 1, 0, 0},
      {40, 0, nullptr, nullptr, -1, -1, QBSHOW_E_NO_TRACK_FOR_TYPE},
      {9, 0, nullptr, nullptr, -1, -1, QBSHOW_E_NO_TRACK_FOR_TYPE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " drop kind " << r.dropKind);
    // Both fields are set for every row, null included, so nothing dragged in one row is left for
    // the next.
    w.editorHost->dragContent = r.dragged;
    w.editorHost->dragEffect = r.draggedEffect;
    // 99 is no valid answer here, so the -1 expected on failure must have been written by the
    // call.
    int32_t track = 99, tab = 99;
    EXPECT_EQ(w.editor->GetTrackForContentType(r.type, u"", r.dropKind, &track, &tab), r.result);
    EXPECT_EQ(track, r.track);
    EXPECT_EQ(tab, r.tab);
  }
  delete alpha;
}

TEST_F(EditorTest, DefaultEffectsFollowTheRequestAndTheSetting) {
  struct Row {
    int32_t contentType;
    int32_t request;
    const char16_t* setting;
    int32_t fxId;  // 0: no effect
  };
  // A request of 1 gives the Cut (1000) although the setting names the Dissolve, and 2 gives the
  // Dissolve (1001) although it names the Cut. A request of 0 follows the setting, and without a
  // setting, or with one naming a missing file, type 5 gets no effect. Types 8, 24 and 40 get
  // their own effects without any setting.
  const Row rows[] = {
      {5, 1, u"\\Effects\\Dissolve.tfx", 1000}, {5, 2, u"\\Effects\\Cut.tfx", 1001},
      {5, 0, u"\\Effects\\Cut.tfx", 1000},      {5, 0, nullptr, 0},
      {8, 1, nullptr, 1004},                     {24, 0, nullptr, 1010},
      {40, 2, nullptr, 1005},                    {5, 0, u"\\Effects\\Missing.tfx", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.contentType << " request " << r.request);
    EditorWorld w(dir_);
    w.editorHost->defaultEffectRequest = r.request;
    w.editorHost->hasDefaultEffect = r.setting != nullptr;
    if (r.setting) w.editorHost->defaultEffect = r.setting;
    CQBAction action(&w.host);
    // The new effect is placed in the action, so the test doesn't delete it.
    CQBEffect* made = w.editor->CreateDefaultEffect(r.contentType, &action);
    EXPECT_EQ(made ? made->FXId() : 0, r.fxId);
    // A request counts once: it is back at 0 after the call, even when no effect was made.
    EXPECT_EQ(w.editorHost->defaultEffectRequest, 0);
  }
}

TEST_F(EditorTest, EntriesHoldingOnlyAPathGetTheirContent) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  Set entrySet;
  Write(entrySet.get(), "FXLayer", QBATOM_INT32, int32_t{2});
  Write(entrySet.get(), "VidNdx", QBATOM_INT32, int32_t{1});
  const std::u16string path = Path("a.png");
  ASSERT_EQ(entrySet->SetProp(QBATOM_WCSTRING, 0, A("Path"), path.data(), static_cast<uint32_t>(path.size() * 2)), 0);
  // The set names a layer, a slot and a path but no content type. Building the entry has to work
  // out type 5 from the picture itself.
  QBEffectSet entry(&w.host, entrySet.get());
  ASSERT_NE(entry.MainContent(), nullptr);
  EXPECT_EQ(entry.MainContent()->ContentType(), 5);
  EXPECT_EQ(entry.MainContent()->GetFullPath(), path);
}

// A camera input counting its deletion.
class CountedCamera : public CQBContentStored {
 public:
  // The counter is borrowed and has to outlive the camera, since the destructor still writes to
  // it.
  CountedCamera(IQBShowHost* host, int* deletions) : CQBContentStored(host, nullptr, 10), deletions_(deletions) {}
  ~CountedCamera() override { ++*deletions_; }

 private:
  int* deletions_;
};

TEST_F(EditorTest, BadInputIsRefusedAndChangesNothing) {
  EditorWorld w(dir_);
  ASSERT_TRUE(MakePicture(dir_ / "a.png", "64x48", "xc:red"));
  const int32_t i = w.Add(dir_ / "a.png", 1.0f);
  ASSERT_GE(i, 0);
  CQBAction* action = w.At(i);
  // The file name alone has 274 characters, and each of the three entry points has to turn it
  // down.
  const std::u16string longPath = Utf8ToUtf16((dir_ / std::string(270, 'x')).string() + ".png");
  EXPECT_EQ(w.ops->DropFile(longPath, 2.0f, -1, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.editor->CreateContent(5, longPath, action, 1, -1, nullptr, true, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.editor->ApplyFile(action, longPath, 1, -1, 1), E_INVALIDARG);
  EXPECT_EQ(w.Actions().Count(), 1);
  EXPECT_EQ(action->MainContent()->GetFullPath(), Path("a.png"));

  // A dropped file that cannot be read fails inside the render bracket, which is closed again.
  EXPECT_LT(w.ops->DropFile(Path("missing.tfx"), 1.0f, -1, action), 0);
  EXPECT_EQ(w.editorHost->renderStopped, 0);
  // Shows that rendering really was stopped on the way; otherwise the 0 above could mean that the
  // bracket was never entered.
  EXPECT_GT(w.editorHost->renderStops, 0);
  EXPECT_EQ(action->Effect()->FXId(), 1001);

  // Stored action files count only with a stored content's FILE_TYPE.
  for (const GUID& kind : {GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, kStoredVideoContentFile}) {
    Set stored;
    Write(stored.get(), "FILE_TYPE", QBATOM_GUID, kind);
    Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{5});
    ASSERT_EQ(stored->SetProp(QBATOM_WCSTRING, 0, A("Path"), Path("a.png").data(),
                              static_cast<uint32_t>(Path("a.png").size() * 2)),
              0);
    ASSERT_EQ(SavePropertySetBinary(Path("stored.qbp").c_str(), stored.get()), 0);
    const int32_t before = w.Actions().Count();
    const HRESULT hr = w.ops->DropFile(Path("stored.qbp"), 5.0f, -1, nullptr);
    if (IsEqualGUID(kind, kStoredVideoContentFile)) {
      EXPECT_EQ(hr, 0);
      EXPECT_EQ(w.Actions().Count(), before + 1);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(w.Actions().Count(), before);
    }
  }

  // A live camera carried over by an effect change is lent, never deleted.
  int deletions = 0;
  {
    // Declared before the action, so it is destroyed after it: the action's own clean-up also runs
    // while the camera is alive and must leave it alone.
    CountedCamera camera(&w.host, &deletions);
    CQBAction cameraAction(&w.host);
    ASSERT_NE(w.editor->CreateDefaultEffect(5, &cameraAction), nullptr);
    // Layer 2, slot 1 is where the default effect for type 5 keeps its main picture.
    QBEffectSet* entry = cameraAction.Effect()->FindEffectSet(2, 1);
    ASSERT_NE(entry, nullptr);
    entry->SetInputContent(&camera);
    // Two changes in a row: the camera has to pass through an effect whose entry has slot 0 and
    // then into the Cut, without being deleted on either way.
    ASSERT_EQ(w.editor->ChangeEffect(9, ProgramEffect(defaulteffects::kVScreenBackground), &cameraAction), 0);
    ASSERT_EQ(w.editor->ChangeEffect(9, ProgramEffect(defaulteffects::kCut), &cameraAction), 0);
    EXPECT_EQ(deletions, 0);
  }
  // Exactly one deletion, the one at the end of the block.
  EXPECT_EQ(deletions, 1);
}

}  // namespace

namespace {

TEST_F(EditorTest, LiveInputsAreLentFromTheInputsAndNeverDeleted) {
  EditorWorld w(dir_);
  int deletions = 0;
  auto* camera = new CountedCamera(&w.host, &deletions);
  w.editorHost->liveInputs[0] = camera;
  {
    // The block ends the actions before the camera is deleted, so the count after it covers their
    // destructors too.
    CQBAction action(&w.host);
    CQBContent* placed = nullptr;
    // File names count cameras from 1 and the inputs from 0, so Camera1 is liveInputs[0]. The
    // action gets that very object, not a copy.
    ASSERT_EQ(w.editor->CreateContent(0, u"Camera1.bmp", &action, 1, -1, &placed, true, 0, nullptr), 0);
    EXPECT_EQ(placed, camera);
    EXPECT_EQ(action.MainContent(), camera);
    // A clone of the input is a content of its own.
    CQBAction cloneAction(&w.host);
    ASSERT_EQ(w.editor->CreateContent(contenttype::kInputClone, u"Camera1.bmp", &cloneAction, 1, -1, &placed, true,
                                      0, nullptr),
              0);
    ASSERT_NE(placed, nullptr);
    EXPECT_NE(placed, camera);
    EXPECT_EQ(placed->ContentType(), contenttype::kInputClone);
    // An effect applied while a camera is live gets the current camera as its source.
    CQBAction effectAction(&w.host);
    ASSERT_EQ(w.editor->ApplyFile(&effectAction, ProgramEffect(defaulteffects::kCut), 1, -1, 1), 0);
    EXPECT_EQ(effectAction.MainContent(), camera);
    // No input 2: nothing is made.
    CQBAction missing(&w.host);
    EXPECT_EQ(w.editor->CreateContent(0, u"Camera2.bmp", &missing, 1, -1, nullptr, true, 0, nullptr), E_FAIL);
  }
  // Still 0 with every action gone, so none of them owned the camera; the test deletes it itself.
  EXPECT_EQ(deletions, 0);
  delete camera;
  EXPECT_EQ(deletions, 1);
}

}  // namespace

namespace {

TEST_F(EditorTest, CameraPlaceholdersNameTheirInputByTheDigitsOfTheFileName) {
  EditorWorld w(dir_);
  int deletions = 0;
  CountedCamera* cameras[3] = {new CountedCamera(&w.host, &deletions), new CountedCamera(&w.host, &deletions),
                               new CountedCamera(&w.host, &deletions)};
  for (int i = 0; i < 3; ++i) w.editorHost->liveInputs[i] = cameras[i];
  // The number in the name, less one, is the input: Camera003 reads as 3 and gives index 2.
  // Folders in front don't matter, with either kind of slash. No digits means the first input, but
  // a letter in their place is an error, not the first input. 4 and 1000 have no input behind
  // them.
  const struct {
    std::u16string path;
    int input;  // -1: no content
  } cases[] = {
      {u"c:\\Camera.bmp", 0},  // no digits: the first input
      {u"Camera1.bmp", 0},
      {u"/shows/Camera2.bmp", 1},
      {u"C:\\Shows\\Camera3.bmp", 2},
      {u"Camera003.bmp", 2},
      {u"Camera4.bmp", -1},
      {u"CameraX.bmp", -1},
      {u"Camera1000.bmp", -1},
  };
  for (const auto& c : cases) {
    // Takes one char per UTF-16 unit, which is enough for these ASCII names and serves the failure
    // messages only.
    const std::string name(c.path.begin(), c.path.end());
    CQBAction action(&w.host);
    // Starts as null, so the refused names also show that no content was handed out.
    CQBContent* placed = nullptr;
    const HRESULT hr = w.editor->CreateContent(0, c.path, &action, 1, -1, &placed, true, 0, nullptr);
    if (c.input < 0) {
      EXPECT_EQ(hr, E_FAIL) << name;
      EXPECT_EQ(placed, nullptr) << name;
    } else {
      EXPECT_EQ(hr, 0) << name;
      EXPECT_EQ(placed, cameras[c.input]) << name;
    }
  }
  // Each round's action is gone by now, and none took its camera with it.
  EXPECT_EQ(deletions, 0);
  for (CountedCamera* camera : cameras) delete camera;
}

}  // namespace
