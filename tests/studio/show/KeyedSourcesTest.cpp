// A keyed action takes the mesh and the environment picture of the action it
// is keyed over: the media check before every performance copies them from
// the nearest earlier action that is not keyed and is an overlay exactly when
// the keyed one is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/show/Action.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Builds small shows from tables of steps, runs the media check on them, and compares the mesh and
// environment paths of one source entry with the expected names. A step turns into one action of
// the show, and its sources into entries of that action's effect. Tables hold bare file names;
// they become absolute paths on the way in and backslash paths when the stored form is compared.
// The show must be built before the check runs, and the check must run before the comparison,
// since all of them work on the one show the fixture holds.
struct Source {
  int32_t layer;
  int32_t slot;
  const char* mesh;     // "" for none
  const char* environ;  // "" for none
};

struct Step {
  // 0 for a plain transition, otherwise kEffectKeyed, kEffectOverlay or both combined.
  int32_t flags;
  int32_t incoming;
  int32_t outgoing;
  std::vector<Source> sources;
};

// An empty name demands full absence: an empty stored text, no property key and, for the
// environment, no picture object.
struct Expected {
  const char* mesh;
  const char* environ;
};

class KeyedSources : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    host_ = std::make_unique<HeadlessShowHost>(dir_.u16string() + u"/");
    picture_ = (dir_ / "shown.png").string();
    // A fatal failure here ends SetUp, and gtest then skips the test body but still runs TearDown,
    // which copes with a show_ that was never built.
    ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "16x12", "xc:green", picture_}), 0);
    for (const char* name : {"sky.png", "room.png", "hall.png"})
      ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "8x8", "xc:blue", (dir_ / name).string()}), 0);
  }
  void TearDown() override {
    // The show, its effects and its contents were built with a raw pointer to the host, so they
    // have to go before it.
    show_.reset();
    host_.reset();
    TempFolderTest::TearDown();
  }

  // An absolute path in the application folder ("" stays "").
  std::u16string InFolder(const char* name) const {
    // Looks at the first character, so name may be empty but must not be null.
    return *name ? (dir_ / name).u16string() : std::u16string();
  }

  // A path of the application folder as the show stores it.
  static std::string Stored(const char* name) { return *name ? std::string("\\") + name : std::string(); }

  // One action per step at offsets 100, 200, ...; every source shows the picture.
  void Build(const std::vector<Step>& steps) {
    // Each call replaces the former show, so the cases of a loop cannot key over actions left by
    // the case before.
    show_ = std::make_unique<CQBShow>(host_.get());
    float offset = 100;
    for (const Step& step : steps) {
      auto effect = std::make_unique<CQBEffect>(host_.get());
      IQBPropertySet* set = effect->GetPropertySet();
      Write(set, "FXId", QBATOM_INT32, int32_t{1100});
      Write(set, "IncomingLayer", QBATOM_INT32, step.incoming);
      Write(set, "OutgoingLayer", QBATOM_INT32, step.outgoing);
      set->Release();
      effect->SetFlags(step.flags);
      for (const Source& s : step.sources) {
        QBEffectSet* entry = effect->AddEntry(s.layer, s.slot);
        // The content is handed to the entry below and is not deleted here.
        auto* content = new CQBContentStored(host_.get(), nullptr, 4);
        const std::u16string path = Utf8ToUtf16(picture_);
        content->SetPath(&path, false);
        entry->SetContent(content);
        const std::u16string mesh = InFolder(s.mesh), environ = InFolder(s.environ);
        // An empty name is not set at all, so such an entry starts without the key instead of with
        // an empty value.
        if (!mesh.empty()) entry->Set3DObjectSource(&mesh);
        if (!environ.empty()) entry->SetEnvironSource(&environ);
      }
      auto action = std::make_unique<CQBAction>(host_.get());
      // The effect has to be complete by now, because the move leaves the local pointer empty.
      action->SetEffect(std::move(effect));
      action->SetActOffset(offset);
      offset += 100;
      show_->Actions().Add(std::move(action));
    }
  }

  // The source entry of action `index`: its incoming layer at its source index.
  QBEffectSet* SourceEntry(int32_t index) const {
    CQBEffect* effect = show_->Actions().GetAction(index)->Effect();
    return effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex());
  }

  void ExpectSources(int32_t index, const Expected& expected) const {
    SCOPED_TRACE(index);
    QBEffectSet* entry = SourceEntry(index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Utf16ToUtf8(entry->Stored3DObjectSource()), Stored(expected.mesh)) << "stored without the folder";
    EXPECT_EQ(Utf16ToUtf8(entry->StoredEnvironSource()), Stored(expected.environ));
    EXPECT_EQ(entry->Get3DObjectFullPath(), InFolder(expected.mesh));
    IQBPropertySet* set = entry->GetPropertySet();
    // A type of 0 from Read means that the set has no such key.
    EXPECT_EQ(Read(set, "3DObjectSource").type != 0, *expected.mesh != 0) << "the key goes with its value";
    EXPECT_EQ(Read(set, "EnvironSource").type != 0, *expected.environ != 0);
    // Released before the ASSERT below, which can leave the function early.
    set->Release();
    // The environment picture shows the inherited file.
    if (*expected.environ) {
      ASSERT_NE(entry->Environment(), nullptr);
      EXPECT_EQ(entry->Environment()->GetFullPath(), InFolder(expected.environ));
    } else {
      EXPECT_EQ(entry->Environment(), nullptr);
    }
  }

  std::unique_ptr<HeadlessShowHost> host_;
  std::unique_ptr<CQBShow> show_;
  std::string picture_;
};

TEST_F(KeyedSources, TheMediaCheckCopiesTheNearestMatchingActionsSources) {
  const int32_t keyed = kEffectKeyed, overlay = kEffectOverlay;
  // A plain transition: incoming (2,1), outgoing (1,1).
  const Step plainSky{0, 2, 1, {{2, 1, "sky.x", "sky.png"}, {1, 1, "hall.x", "hall.png"}}};
  // Has the same entries as plainSky but no names. A keyed action over it must lose own.x and
  // room.png, so an empty source is copied like any other.
  const Step plainBare{0, 2, 1, {{2, 1, "", ""}, {1, 1, "", ""}}};
  const Step overlayRoom{overlay, 2, 1, {{2, 1, "room.x", "room.png"}}};
  // Keyed pairs with a mesh and picture of their own.
  const Step keyedOn2{keyed, 2, 2, {{2, 1, "", ""}, {2, 2, "own.x", "room.png"}}};
  // Keyed over plainSky, this pair reads layer 1 and so gets hall.x from the outgoing entry (1,1),
  // where keyedOn2 gets sky.x from (2,1).
  const Step keyedOn1{keyed, 1, 1, {{1, 1, "", ""}, {1, 2, "own.x", "room.png"}}};
  // Carries both flags, so the search passes plain actions and stops at overlayRoom.
  const Step keyedOverlay{keyed | overlay, 2, 2, {{2, 1, "", ""}, {2, 2, "", ""}}};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Expected last;
  } cases[] = {
      {"pair on layer 2: the earlier incoming source", {plainSky, keyedOn2}, {"sky.x", "sky.png"}},
      {"pair on layer 1: the earlier outgoing source", {plainSky, keyedOn1}, {"hall.x", "hall.png"}},
      {"an earlier source without them clears them", {plainBare, keyedOn2}, {"", ""}},
      {"overlays and keyed actions are passed over", {plainSky, overlayRoom, keyedOn2, keyedOn2}, {"sky.x", "sky.png"}},
      {"a keyed overlay keys over an overlay", {plainSky, overlayRoom, keyedOverlay}, {"room.x", "room.png"}},
      {"only the nearest matching action counts", {plainSky, plainBare, keyedOn2}, {"", ""}},
      {"nothing earlier to key over", {overlayRoom, keyedOn2}, {"own.x", "room.png"}},
      {"the first action keeps its own", {keyedOn2}, {"own.x", "room.png"}},
  };
  // In the four-step case the last action passes its keyed neighbour and the overlay before that,
  // and reaches plainSky at offset 100. Only the last action of each show is compared.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Build(k.steps);
    ASSERT_TRUE(show_->CheckMissingMedia(2));
    ExpectSources(show_->Actions().Count() - 1, k.last);
  }
}

TEST_F(KeyedSources, EarlierActionsKeepTheirOwnSources) {
  // The keyed action starts with a mesh but no environment, so the check has to replace one value
  // and add the other.
  Build({{0, 2, 1, {{2, 1, "sky.x", "sky.png"}}}, {kEffectKeyed, 2, 2, {{2, 1, "", ""}, {2, 2, "own.x", ""}}}});
  ASSERT_TRUE(show_->CheckMissingMedia(16));
  // Copying goes only from the earlier action to the keyed one, so the first keeps what it was
  // built with.
  ExpectSources(0, {"sky.x", "sky.png"});
  ExpectSources(1, {"sky.x", "sky.png"});
  // A second check finds nothing to change.
  ASSERT_TRUE(show_->CheckMissingMedia(16));
  ExpectSources(1, {"sky.x", "sky.png"});
}

}  // namespace
