// Contents built over stored sets while the show wizard's answers make a new
// show: the path by the current action's type, and the title lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/AudioContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/ShowWizardText.h"
#include "studio/show/VideoContent.h"
#include "tests/common/TempFolder.h"

namespace {

class WizardHost : public HeadlessShowHost {
 public:
  IQBPropertySet* WizardShowSettings() override { return building ? wizard : nullptr; }
  int32_t CurrentActionType() override { return actType; }
  IQBPropertySet* wizard = nullptr;
  bool building = true;
  int32_t actType = 0;
};

class ShowWizardContent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreatePropertySet(&wizard_), S_OK);
    psetf(wizard_, "OpenSlate%S IntroAudio%S CloseSlate%S BkgdVideo%S LowerThird%S ShowKey%i", u"/w/open.pg",
          u"/w/intro.wav", u"/w/close.pg", u"/w/back.avi", u"/w/lower.pg", 2);
    host_.wizard = wizard_;
  }
  void TearDown() override { wizard_->Release(); }

  // A content of `type` stored with the path "/s/stored", rebuilt over its set.
  std::u16string Rebuilt(int32_t type) {
    HeadlessShowHost plain;
    const std::u16string stored = u"/s/stored";
    std::unique_ptr<CQBContent> original;
    if (type == 8)
      original = std::make_unique<CQBContentAud>(&plain, type);
    else
      original = std::make_unique<CQBContentVid>(&plain, type);
    original->SetPath(&stored, false);
    IQBPropertySet* set = original->GetPropertySet();
    std::unique_ptr<CQBContent> rebuilt;
    if (type == 8)
      rebuilt = std::make_unique<CQBContentAud>(&host_, set);
    else
      rebuilt = std::make_unique<CQBContentVid>(&host_, set);
    const std::u16string path = rebuilt->GetFullPath();
    rebuilt.reset();
    set->Release();
    return path;
  }

  WizardHost host_;
  IQBPropertySet* wizard_ = nullptr;
};

TEST_F(ShowWizardContent, TheActionTypeNamesTheAnswerAContentTakes) {
  struct Case {
    int32_t actType;
    int32_t contentType;  // 8 audio, 2 video
    int32_t showKey;
    bool building;
    const char16_t* path;
  } cases[] = {
      {1, 2, 2, true, u"/w/open.pg"},   {1, 8, 2, true, u"/w/intro.wav"}, {3, 2, 2, true, u"/w/lower.pg"},
      {4, 2, 0, true, u"/w/close.pg"},  {4, 8, 4, true, u"/w/intro.wav"}, {5, 2, 2, true, u"/w/back.avi"},
      {2, 2, 2, true, u"/s/stored"},    // no Transition answer: kept
      {0, 2, 2, true, u"/s/stored"},    // no current action type
      {1, 2, 1, true, u"/s/stored"},    // topic template: kept
      {1, 2, 3, true, u"/s/stored"},    // Quandrel template: kept
      {1, 2, 2, false, u"/s/stored"},   // not building a wizard show
  };
  for (const Case& c : cases) {
    host_.actType = c.actType;
    host_.building = c.building;
    psetf(wizard_, "ShowKey%i", c.showKey);
    EXPECT_EQ(Utf16ToUtf8(Rebuilt(c.contentType)), Utf16ToUtf8(c.path))
        << c.actType << " " << c.contentType << " " << c.showKey;
  }
}

TEST_F(ShowWizardContent, TitleLinesAreLookedUpByTheirLabels) {
  const char16_t* labels[] = {u"Opening Line 1", u"Opening Line 2", u"Your Name"};
  const char16_t* lines[] = {u"Hello", u"World", u"Ann"};
  for (int i = 0; i < 3; ++i) psetf(wizard_, "CGLabel[*]%S CGText[*]%S", i, labels[i], i, lines[i]);
  EXPECT_EQ(LookupTitleText(u"opening line 2", wizard_), u"World");
  EXPECT_EQ(LookupTitleText(u"Your", wizard_), u"Ann");
  EXPECT_EQ(LookupTitleText(u"Your Name and more", wizard_), u"");
  EXPECT_EQ(LookupTitleText(u"Opening Line 1", nullptr), u"");

  CQBContentAud content(&host_, 8);
  IQBPropertySet* own = content.GetPropertySet();
  psetf(own, "CGLabel[*]%S CGLabel[*]%S CGText[*]%S", 0, u"Your Name", 1, u"Closing", 1, u"old");
  content.ApplyWizardTitleTexts();
  std::u16string first, second;
  pgetf(own, "CGText[*]%S", 0, &first);
  pgetf(own, "CGText[*]%S", 1, &second);
  EXPECT_EQ(first, u"Ann");
  EXPECT_EQ(second, u"");
  own->Release();
}


// Stored media paths that lead with one separator and a folder of the
// Content folder ("/Graphics/..." as the wizard stores them) are read below
// the Content folder; a path that exists as stored (a native absolute path,
// an application-folder path such as "\Effects\Cut.tfx") keeps its meaning.
TEST(StoredContentPaths, ResolveBelowTheContentFolderOnlyWhenNothingElseIsThere) {
  namespace fs = std::filesystem;
  plvtest::TempFolder temp("storedpaths");
  const fs::path root = temp.path();
  for (const char* folder : {"Content/Graphics/Backgrounds", "Content/Audio", "Bin/Effects", "Bin/Graphics"})
    fs::create_directories(root / folder);
  for (const char* file : {"Content/Graphics/Backgrounds/Loop.mpg", "Content/Audio/Theme.wav", "Bin/Effects/Cut.tfx",
                           "Bin/Graphics/Here.png", "Content/Graphics/Here.png", "native.png"})
    std::ofstream(root / file) << "x";
  const std::u16string bin = Utf8ToUtf16((root / "Bin").string());
  const std::u16string content = Utf8ToUtf16((root / "Content").string());
  const std::string r = root.string();
  const struct {
    std::u16string stored;
    std::string resolved;
  } cases[] = {
      {u"/Graphics/Backgrounds/Loop.mpg", r + "/Content/Graphics/Backgrounds/Loop.mpg"},
      {u"\\Graphics\\Backgrounds\\Loop.mpg", r + "/Content/Graphics/Backgrounds/Loop.mpg"},
      {u"/Audio/Theme.wav", r + "/Content/Audio/Theme.wav"},
      // Not there either way: the folder is known, so the Content folder's form.
      {u"/Graphics/Gone.mpg", r + "/Content/Graphics/Gone.mpg"},
      // The application folder's file wins over the Content folder's.
      {u"\\Graphics\\Here.png", r + "/Bin/Graphics/Here.png"},
      {u"\\Effects\\Cut.tfx", r + "/Bin/Effects/Cut.tfx"},
      // No such folder in the Content folder: as stored.
      {u"/Movies/Gone.mpg", "/Movies/Gone.mpg"},
      {u"/../Content/Audio/Theme.wav", "/../Content/Audio/Theme.wav"},
      {Utf8ToUtf16(r + "/native.png"), r + "/native.png"},
      {u"//server/Graphics/x.png", "//server/Graphics/x.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf16ToUtf8(showpaths::Resolve(c.stored, bin, content)), c.resolved) << Utf16ToUtf8(c.stored);
  EXPECT_EQ(Utf16ToUtf8(showpaths::Resolve(u"/Graphics/Backgrounds/Loop.mpg", bin, std::u16string())),
            "/Graphics/Backgrounds/Loop.mpg");

  // A content built by the wizard finds its media through the host's Content folder.
  HeadlessShowHost host(bin);
  host.SetContentFolder(content);
  CQBContentVid video(&host, 3);
  const std::u16string stored = u"/Graphics/Backgrounds/Loop.mpg";
  video.SetPath(&stored, false);
  EXPECT_EQ(Utf16ToUtf8(video.GetFullPath()), r + "/Content/Graphics/Backgrounds/Loop.mpg");
}

}  // namespace
