// The show's background setting and its input references: "BkgdVideo"
// rebuilds the current input's background, a replaced background gives up
// its working copy, a destroyed show leaves null input references in its
// set; and the thumbnails contents and effects take from the host.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "studio/core/Path.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/HeadlessEngine.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "studio/show/StoredContent.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// A host whose current input is chosen by the test.
class InputHost : public HeadlessShowHost {
 public:
  // The show takes the input to rebuild from here when "BkgdVideo" changes, so the number a test
  // stores picks the slot: with 2, the new background goes to input 2 and inputs 0 and 1 stay
  // without one.
  int32_t GetCurrentInput() override { return current; }
  int32_t current = 0;
};

// A content that notes when it gives up its generated files.
class CopyHolder : public CQBContentStored {
 public:
  // The counter is borrowed, not owned. It has to stay in scope until the show has let go of the
  // content, because giving up the files writes through this pointer.
  CopyHolder(IQBShowHost* host, int* deletions) : CQBContentStored(host, nullptr, 5), deletions_(deletions) {}
  // Counts instead of calling the base, so no file is touched and a test can tell a single
  // clean-up from none or from a repeated one.
  void DeleteGeneratedFiles() override { ++*deletions_; }

 private:
  int* deletions_;
};

// The length is in bytes, two for each UTF-16 unit, and leaves out the terminator; an empty text
// is written with length 0. A failed ASSERT returns from this helper only, so the calling test
// goes on.
void WriteText(IQBPropertySet* set, const char* name, const std::u16string& text) {
  ASSERT_EQ(0, set->SetProp(QBATOM_WCSTRING, 0, A(name), text.data(), static_cast<uint32_t>(text.size() * 2)));
}

// The child set at `index`, or null; `present` tells whether the entry exists as a set reference.
IQBPropertySet* Child(IQBPropertySet* set, const char* name, uint32_t index, bool* present) {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  *present = set->GetProp(&type, index, A(name), &child, &length) == 0 && type == QBATOM_PROPERTYSET &&
             length == sizeof(child);
  // Three results must stay apart: no entry gives false and null, a stored null reference gives
  // true and null, and a stored set gives true and its pointer. A null result alone therefore
  // proves nothing about the entry.
  if (!*present) return nullptr;
  // Callers get a borrowed pointer. They must not release it, and may use it only while the parent
  // set or another owner still holds the child.
  if (child) child->Release();
  return child;
}

// Missing images and different sizes count as unequal. Rows are fetched one by one and compared
// over width times bytes per pixel, so padding at the end of a row does not matter.
bool SamePixels(const ImageBuffer* a, const ImageBuffer& b) {
  if (!a || !a->plane[0] || !b.plane[0] || a->width != b.width || a->height != b.height) return false;
  for (uint32_t y = 0; y < a->height; ++y) {
    if (std::memcmp(a->MemoryRow(y), b.MemoryRow(y), a->width * a->bytesPerPixel) != 0) return false;
  }
  return true;
}

// Expected types come from the path parser itself, so the tests compare the show's answer with the
// parser's and need no table of type numbers.
int32_t FileType(const std::u16string& path) {
  CQBPathCString parsed(path.c_str(), 0);
  return parsed.GetFileType();
}

// Each test starts with a loaded show on a host whose application folder lies inside the temporary
// folder. Property names and content kinds are registered before the show is made, since the show
// works with both.
class ShowBackgroundSetting : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterShowPropertyNames();
    RegisterContentKinds();
    // The slash at the end is needed because the expected paths are made by plain joining, as in
    // app_ + "Backgrounds/Sky.png".
    app_ = (dir_ / "app").u16string() + u"/";
    std::filesystem::create_directories(dir_ / "app" / "Backgrounds");
    host_.SetApplicationFolder(app_);
    show_ = std::make_unique<CQBShow>(&host_);
    // No show file has been written at this point, and loading still succeeds. A test that opens
    // "s.tsh" must save the show first.
    ASSERT_EQ(0, show_->Load((dir_ / "s.tsh").u16string()));
  }
  void TearDown() override {
    // The show goes while its folder and its host still exist. Some tests have already reset the
    // pointer; a second reset does nothing.
    show_.reset();
    TempFolderTest::TearDown();
  }
  // Writes the property rather than calling a setter on the show, so what is tested is the show's
  // reaction to a change in its own set.
  void SetBackground(const std::u16string& path) {
    IQBPropertySet* set = show_->GetPropertySet();
    WriteText(set, "BkgdVideo", path);
    set->Release();
  }

  InputHost host_;
  std::u16string app_;
  std::unique_ptr<CQBShow> show_;
};

// The cases share one show and build on each other: the sound is refused while the video of the
// case before is the background, and the empty path then clears that same video.
TEST_F(ShowBackgroundSetting, ANewPathRebuildsTheCurrentInputsBackground) {
  host_.current = 2;
  const struct {
    const char* name;
    std::u16string stored;
    std::u16string full;  // empty: no background is built
    bool keepsOld;        // a file that cannot be a background changes nothing
  } cases[] = {
      {"a picture below the program", u"\\Backgrounds\\Sky.png", u"Backgrounds/Sky.png", false},
      {"a video by its absolute path", (dir_ / "clip.avi").u16string(), (dir_ / "clip.avi").u16string(), false},
      {"a sound is no background", u"\\Backgrounds\\Hum.wav", u"", true},
      {"an empty path clears it", u"", u"", false},
  };
  // Runs on over the cases, from 1 to 4. The refused sound counts too, because the engine is
  // stopped before the file turns out to be unusable.
  int32_t stops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared only when the old background must survive. In the other cases it may point to a
    // deleted content and must not be followed.
    CQBContent* before = show_->BackgroundContent(2);
    // Set back for every case; otherwise the 4 left by the previous write would hide a write that
    // did not mark the show.
    show_->SetState(3);
    SetBackground(c.stored);
    EXPECT_EQ(host_.BackgroundStops(), ++stops) << "the engine stops before every rebuild";
    EXPECT_EQ(host_.RestartedPreview(), -1) << "the current input's preview starts again";
    EXPECT_EQ(show_->State(), 4) << "the show is modified";
    CQBContent* background = show_->BackgroundContent(2);
    IQBPropertySet* showSet = show_->GetPropertySet();
    bool present = false;
    IQBPropertySet* stored = Child(showSet, "ShowBkgd", 2, &present);
    if (c.keepsOld) {
      EXPECT_EQ(background, before);
    } else if (c.full.empty()) {
      EXPECT_EQ(background, nullptr);
      EXPECT_EQ(show_->ActiveInputContent(2), nullptr);
      EXPECT_TRUE(present);
      EXPECT_EQ(stored, nullptr) << "a null reference is stored";
    } else {
      ASSERT_NE(background, nullptr);
      // A leading slash marks a path that was absolute from the start. Others are taken below the
      // application folder, so the stored "\Backgrounds\Sky.png" must come back as app_ +
      // "Backgrounds/Sky.png", with its separators turned.
      const std::u16string expected = c.full[0] == u'/' ? c.full : app_ + c.full;
      EXPECT_EQ(background->GetFullPath(), expected);
      EXPECT_EQ(background->ContentType(), FileType(expected));
      EXPECT_EQ(show_->ActiveInputContent(2), background);
      IQBPropertySet* own = background->GetPropertySet();
      EXPECT_EQ(stored, own) << "the background's set is the stored one";
      EXPECT_EQ(ReadAs<int32_t>(own, "IsKeyBkgd"), 1);
      own->Release();
      // Lower inputs keep their place with null references.
      for (uint32_t i = 0; i < 2; ++i) {
        // The index of an entry is its input number. Storing input 2 therefore needs entries 0 and
        // 1 to exist, even though they hold nothing.
        EXPECT_EQ(Child(showSet, "ShowBkgd", i, &present), nullptr);
        EXPECT_TRUE(present) << i;
      }
      EXPECT_EQ(show_->BackgroundContent(0), nullptr);
    }
    showSet->Release();
  }
}

TEST_F(ShowBackgroundSetting, TheStoredBackgroundComesBackWithTheShow) {
  host_.current = 1;
  SetBackground(u"\\Backgrounds\\Sky.png");
  ASSERT_NE(show_->BackgroundContent(1), nullptr);
  ASSERT_EQ(0, show_->Save());
  // A second show on the same host, so the host's stop counter covers both shows: the 1 expected
  // below comes from SetBackground alone.
  CQBShow opened(&host_);
  ASSERT_EQ(0, opened.Open((dir_ / "s.tsh").u16string()));
  CQBContent* background = opened.BackgroundContent(1);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->GetFullPath(), app_ + u"Backgrounds/Sky.png");
  EXPECT_EQ(opened.BackgroundContent(0), nullptr);
  // Reading the file is no change of the setting: nothing was stopped for it.
  EXPECT_EQ(host_.BackgroundStops(), 1);
}

TEST_F(ShowBackgroundSetting, OnlyTheShowsCurrentSetIsFollowed) {
  ASSERT_EQ(0, show_->Save());
  // This reference keeps the old set alive after the show has moved to the set it opened, so that
  // the late write below has a valid target.
  IQBPropertySet* old = show_->GetPropertySet();
  ASSERT_EQ(0, show_->Open((dir_ / "s.tsh").u16string()));
  // The set the show read before is no longer the show's: its changes are ignored.
  WriteText(old, "BkgdVideo", u"\\Backgrounds\\Sky.png");
  old->Release();
  EXPECT_EQ(host_.BackgroundStops(), 0);
  EXPECT_EQ(show_->BackgroundContent(0), nullptr);
  SetBackground(u"\\Backgrounds\\Sky.png");
  EXPECT_EQ(host_.BackgroundStops(), 1);
  EXPECT_NE(show_->BackgroundContent(0), nullptr);
  // A failed open keeps following the same set.
  EXPECT_NE(0, show_->Open((dir_ / "missing.tsh").u16string()));
  // The stop count going from 1 to 2 proves that the show still listens after the failed open; a
  // show that had dropped its set would stay at 1.
  SetBackground(u"");
  EXPECT_EQ(host_.BackgroundStops(), 2);
  EXPECT_EQ(show_->BackgroundContent(0), nullptr);
}

// Replacing a background deletes it, and its generated files are given up first only if it uses a
// working copy. The show owns what it is handed, so the test never deletes these contents itself.
TEST_F(ShowBackgroundSetting, AReplacedBackgroundGivesUpItsWorkingCopy) {
  const struct {
    bool workingCopy;
    int deletions;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workingCopy);
    int deletions = 0;
    auto* old = new CopyHolder(&host_, &deletions);
    old->SetResourceCopyUse(c.workingCopy);
    show_->SetBackgroundContent(old, 0);
    show_->SetBackgroundContent(nullptr, 0);
    EXPECT_EQ(deletions, c.deletions);
  }
  // The show's end deletes its backgrounds without touching their files.
  int deletions = 0;
  auto* kept = new CopyHolder(&host_, &deletions);
  kept->SetResourceCopyUse(true);
  show_->SetBackgroundContent(kept, 0);
  // The same flag that gave one deletion on replacement must give none here: ending the show is
  // not a replacement.
  show_.reset();
  EXPECT_EQ(deletions, 0);
}

// The set can be held by others after the show is gone, so the show has to empty the input
// references in it; otherwise they would keep the contents' sets alive.
TEST_F(ShowBackgroundSetting, TheShowsEndLeavesNullInputReferencesInItsSet) {
  SetBackground(u"\\Backgrounds\\Sky.png");
  IQBPropertySet* showSet = show_->GetPropertySet();
  IQBPropertySet* background = show_->BackgroundContent(0)->GetPropertySet();
  Set camera;
  IQBPropertySet* cameraSet = camera.get();
  // Put in by hand at index 1, so the check also covers a camera reference that the show did not
  // create through its background setting.
  ASSERT_EQ(0, showSet->SetProp(QBATOM_PROPERTYSET, 1, A("CQBContentCam"), &cameraSet, sizeof(cameraSet)));
  show_.reset();
  for (const char* name : {"ShowBkgd", "CQBContentCam", "CQBContentMic"}) {
    // Nothing was written at most of these places, yet each must exist and be null: the show
    // writes all three inputs for each name.
    for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(name) + "[" + std::to_string(i) + "]");
      bool present = false;
      EXPECT_EQ(Child(showSet, name, i, &present), nullptr);
      EXPECT_TRUE(present);
    }
  }
  // The set that outlives the show holds the contents' sets no longer.
  EXPECT_EQ(background->Release(), 0u);
  showSet->Release();
}

TEST_F(ShowBackgroundSetting, ContentsAndEffectsTakeTheirThumbnailsFromTheHost) {
  const struct {
    const char* name;
    int32_t type;
    std::u16string path;
  } cases[] = {
      {"a picture", 5, app_ + u"Backgrounds/Sky.png"},
      {"a video", 2, (dir_ / "clip.avi").u16string()},
      {"a sound", 8, (dir_ / "hum.wav").u16string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQBContent* made = nullptr;
    ASSERT_EQ(0, ContentFactory::CreateContent(&host_, nullptr, c.type, &made));
    std::unique_ptr<CQBContent> content(made);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->GetThumbnail(), nullptr);
    // The flag asks for a thumbnail. None of these files is created here, so the picture can only
    // be the host's stock one for the file type.
    content->SetPath(&c.path, true);
    ImageBuffer stock;
    ASSERT_EQ(0, host_.GetStockThumbnail(FileType(c.path), &stock));
    EXPECT_TRUE(SamePixels(content->GetThumbnail(), stock));
    // A path set without a thumbnail keeps the one made.
    const std::u16string other = app_ + u"Other.jpg";
    content->SetPath(&other, false);
    EXPECT_TRUE(SamePixels(content->GetThumbnail(), stock));
  }
  // A picture without a path has none.
  CQBContent* made = nullptr;
  ASSERT_EQ(0, ContentFactory::CreateContent(&host_, nullptr, 5, &made));
  std::unique_ptr<CQBContent> empty(made);
  // Any failure code will do; what matters is that the failed update leaves no half-made thumbnail
  // behind.
  EXPECT_LT(empty->UpdateThumbnail(), 0);
  EXPECT_EQ(empty->GetThumbnail(), nullptr);

  // The effect's thumbnail is the one of its file; the action's effect tile shows it.
  auto effect = std::make_unique<CQBEffect>(&host_);
  EXPECT_EQ(effect->GetThumbnail(), nullptr);
  effect->SetPath(u"\\Effects\\Cut.tfx");
  ImageBuffer stock;
  ASSERT_EQ(0, host_.GetStockThumbnail(FileType(u"Cut.tfx"), &stock));
  EXPECT_TRUE(SamePixels(effect->GetThumbnail(), stock));
  CQBAction action(&host_);
  // Ownership moves to the action and the local pointer is null from here on, so later lines reach
  // the effect through the action.
  action.SetEffect(std::move(effect));
  action.SetTrack(1);
  EXPECT_EQ(action.GetEffectThumbnail(), action.Effect()->GetThumbnail());
  QBTrackItem item;
  ASSERT_EQ(0, action.DescribeTrackItem(2, &item));
  // The same pointer, not an equal picture: the track item shows the effect's own image, which
  // lives no longer than the effect.
  EXPECT_EQ(item.bitmap, action.Effect()->GetThumbnail());
  item.Clear();
}

}  // namespace

namespace {

// A host that records what the show hands on from its set's changes.
class ChangeHost : public HeadlessShowHost {
 public:
  void TakeScrollSpeed(int32_t speed) override { speeds.push_back(speed); }
  void TakeTeleprompterFont(int32_t height, int32_t flags, int32_t useCustom, const std::u16string& name) override {
    font = {height, flags, useCustom};
    fontName = name;
    // The values keep the last call and the counter tells how many there were, so one change
    // reported twice would be noticed.
    ++fonts;
  }
  std::vector<int32_t> speeds;
  std::array<int32_t, 3> font{};
  std::u16string fontName;
  int fonts = 0;
};

void WriteInt(IQBPropertySet* set, const char* name, int32_t value) {
  ASSERT_EQ(0, set->SetProp(QBATOM_INT32, 0, A(name), &value, sizeof(value)));
}

// Drops the difference between a missing entry and a null reference; the caller only needs a set
// to write to. The result is borrowed, as with Child.
IQBPropertySet* ChildSet(IQBPropertySet* set, const char* name) {
  bool present = false;
  return Child(set, name, 0, &present);
}

}  // namespace

class ShowChanges : public plvtest::TempFolderTest {};

// Each case writes one property into a fresh show and checks every effect at once: the show's
// state, whether it stays publishable, and what reaches the host. A reaction that is missing and
// one too many both fail.
TEST_F(ShowChanges, TheShowsSetsHandTheirChangesOn) {
  RegisterShowPropertyNames();
  const struct {
    const char* name;
    const char* child;  // the "Show" set itself when null
    const char* key;
    int32_t value;
    int32_t directorMode;
    int32_t state;        // the show's state afterwards (3: unchanged, 4: modified)
    int32_t publishable;  // "PublishableState" afterwards (1 kept, 0 cleared)
  } cases[] = {
      {"the director takes a new speed; idle, the show is modified", nullptr, "ScrollSpeed", 14, kDirectorIdle, 4, 0},
      {"a speed change while rehearsing does not modify the show", nullptr, "ScrollSpeed", 7, kDirectorRehearse, 3, 1},
      {"a font change goes to the controller", nullptr, "FontHeight", 36, kDirectorIdle, 4, 0},
      {"an invalidated publication keeps the show publishable", "Publisher", "Invalidate", 1, kDirectorIdle, 4, 1},
      {"a cleared invalidation changes nothing", "Publisher", "Invalidate", 0, kDirectorIdle, 3, 1},
      {"the wizard's set has no reaction", "ShowWizard", "ScrollSpeed", 9, kDirectorIdle, 3, 1},
      {"other names have none", nullptr, "Minutes", 5, kDirectorIdle, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeHost host;
    host.HeadlessEngine()->SetDirectorMode(c.directorMode);
    CQBShow show(&host);
    ASSERT_EQ(0, show.Load((dir_ / "s.tsh").u16string()));
    IQBPropertySet* set = show.GetPropertySet();
    // These three are written before the baseline is set, because they are font changes too and
    // may reach the host. State, publishable state and the font counter are put back afterwards,
    // so only the write under test shows.
    WriteText(set, "FontName", u"Serif");
    WriteInt(set, "FontFlags", 2);
    WriteInt(set, "FontUseCustom", 1);
    show.SetState(3);
    show.SetPublishableState(1);
    host.fonts = 0;
    IQBPropertySet* target = c.child ? ChildSet(set, c.child) : set;
    ASSERT_NE(target, nullptr);
    WriteInt(target, c.key, c.value);
    EXPECT_EQ(show.State(), c.state);
    EXPECT_EQ(ReadAs<int32_t>(set, "PublishableState"), c.publishable);
    set->Release();
    // The name alone does not decide: the wizard's set gets a "ScrollSpeed" of 9 as well, and that
    // must not reach the director.
    const bool speed = !c.child && std::string(c.key) == "ScrollSpeed";
    EXPECT_EQ(host.speeds, speed ? std::vector<int32_t>{c.value} : std::vector<int32_t>{});
    const bool font = !c.child && std::string(c.key) == "FontHeight";
    EXPECT_EQ(host.fonts, font ? 1 : 0);
    if (font) {
      // Only the height was written, yet flags 2, custom 1 and "Serif" arrive with it: the show
      // reads the rest of the font from its set.
      EXPECT_EQ(host.font, (std::array<int32_t, 3>{c.value, 2, 1}));
      EXPECT_EQ(host.fontName, u"Serif");
    }
  }
}

TEST_F(ShowBackgroundSetting, AnOverlongPathIsRefusedNotCut) {
  SetBackground(u"\\Backgrounds\\Sky.png");
  CQBContent* before = show_->BackgroundContent(0);
  ASSERT_NE(before, nullptr);
  // Its first 259 characters name a picture; the whole name is longer than a path may be.
  std::u16string picture = u"\\Backgrounds\\" + std::u16string(259 - 13 - 4, u'a') + u".png";
  // 13 characters of folder, 242 letters and 4 of ".png" make 259. With ".wav" the name has 263,
  // and cutting it back to 259 would turn it into a picture that replaces the background.
  ASSERT_EQ(picture.size(), 259u);
  SetBackground(picture + u".wav");
  EXPECT_EQ(show_->BackgroundContent(0), before);
}
