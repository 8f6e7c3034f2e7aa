// The title page editor's parts without its dialog: the fields' visiting
// order, the custom-title proposal, the edit box's text form, and whole
// field texts through the adapter on pages plvtool makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/prompter/TitleEngineLock.h"
#include "studio/prompter/ZebCustomTitle.h"
#include "studio/prompter/ZebEditDlg.h"
#include "studio/prompter/ZebEditor.h"
#include "studio/show/TitlePages.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/prompter/TitleEngineHome.h"

namespace {

namespace fs = std::filesystem;

// Checks the pieces the title page editor is built from, with no dialog shown. The spot and box
// tests call pure functions with values made on the spot. The custom-title tests need real files
// and a redirected home, since proposals depend on which names are taken and the folder on
// settings and environment. The whole-text tests open a page made by plvtool, first through the
// locked engine and then through ITitlePages, to show that both give the same complete text.
std::string Tool() { return (fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string(); }

// Takes the spots by value, so sorting leaves the caller's list alone, and returns the original
// field numbers in the order they would be visited.
std::vector<uint32_t> Order(std::vector<ZebFieldSpot> spots) {
  SortFieldSpots(&spots);
  std::vector<uint32_t> order;
  for (const ZebFieldSpot& s : spots) order.push_back(s.index);
  return order;
}

// Sets just the number and the position, which is what the visiting order is decided by.
ZebFieldSpot Spot(uint32_t index, int32_t left, int32_t top) {
  ZebFieldSpot s;
  s.index = index;
  s.left = left;
  s.top = top;
  return s;
}

TEST(TitleEditorSpots, VisitingOrderIsTopThenLeftAndStable) {
  struct Case {
    const char* what;
    std::vector<ZebFieldSpot> spots;
    std::vector<uint32_t> order;
  };
  // In the first case the two fields at top 100 come before the one at 300, and between them left
  // 50 goes before left 200, giving 2, 1, 0. Tops are compared exactly: in the fourth case 49
  // beats 50 by a single unit, although its left is 900. Fields do not count as one row merely for
  // being close.
  const Case cases[] = {
      {"tops 300/100/100, lefts 0/200/50", {Spot(0, 0, 300), Spot(1, 200, 100), Spot(2, 50, 100)}, {2, 1, 0}},
      {"equal spots keep the field order", {Spot(0, 10, 10), Spot(1, 10, 10), Spot(2, 10, 10)}, {0, 1, 2}},
      {"one row, right to left in the page", {Spot(0, 300, 5), Spot(1, 200, 5), Spot(2, 100, 5)}, {2, 1, 0}},
      {"a higher field first whatever its left", {Spot(0, 0, 50), Spot(1, 900, 49)}, {1, 0}},
      {"no fields", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Order(c.spots), c.order) << c.what;
}

TEST(TitleEditorSpots, BoxIsHalvedByIntegerDivisionAndMovedInByFive) {
  ZebFieldInfo info;
  info.left = 201;
  info.top = 47;
  info.width = 169;
  info.height = 1;
  // Left is 201 / 2 = 100, plus 5 is 105; top is 47 / 2 = 23, plus 5 is 28. The size is halved
  // without the 5: 169 / 2 = 84, and a height of 1 becomes 0.
  const ZebFieldSpot s = MakeFieldSpot(3, info);
  EXPECT_EQ(s.index, 3u);
  EXPECT_EQ(s.left, 105);
  EXPECT_EQ(s.top, 28);
  EXPECT_EQ(s.width, 84);
  EXPECT_EQ(s.height, 0);
}

TEST(TitleEditorBox, LineBreaksAreCrLfInTheBoxAndLfInTheField) {
  struct Case {
    std::u16string field, box;
  };
  // Each pair is checked in both directions. A CR LF pair must count as one break on the way back,
  // or "A\r\nB" would gain an empty line every time it passed through the box.
  const Case cases[] = {{u"", u""}, {u"One", u"One"}, {u"A\nB", u"A\r\nB"}, {u"\n\nC\n", u"\r\n\r\nC\r\n"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FieldTextToBox(c.field), c.box);
    EXPECT_EQ(BoxTextToField(c.box), c.field);
  }
  // A lone CR (or LF) typed in the box is one line break.
  EXPECT_EQ(BoxTextToField(u"A\rB\nC"), u"A\nB\nC");
}

// Points the home and configuration folders into the test's folder, so that the default documents
// folder is a known path and the user's own titles are not touched.
class TitleEditorCustom : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
      // The value is copied, because a later setenv may invalidate what getenv returned. The flag
      // keeps a variable that was unset apart from one that was empty.
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // Removed so that a documents folder set in the user's environment cannot replace the
    // Documents folder expected under the new HOME.
    unsetenv("XDG_DOCUMENTS_DIR");
    fs::create_directories(dir_ / "titles");
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    TempFolderTest::TearDown();
  }
  // Ends in a slash because the proposals are expected to be this folder with the file name put
  // straight after it.
  std::u16string Folder() const { return Utf8ToUtf16((dir_ / "titles").string()) + u"/"; }
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
};

TEST_F(TitleEditorCustom, ProposalIsMadeUniqueBeforeTheExtension) {
  // Just the file name of the page matters; its own folder is replaced by the one passed in.
  const std::u16string page = u"/somewhere/Lower Third.pg";
  EXPECT_EQ(ProposeCustomTitle(Folder(), page), Folder() + u"Lower Third_Custom.pg");
  // The file's existence is what makes the name taken, whatever it holds. The number goes before
  // ".pg" and counts up from 1 until a name is free.
  Put("titles/Lower Third_Custom.pg", "x");
  EXPECT_EQ(ProposeCustomTitle(Folder(), page), Folder() + u"Lower Third_Custom (1).pg");
  Put("titles/Lower Third_Custom (1).pg", "x");
  EXPECT_EQ(ProposeCustomTitle(Folder(), page), Folder() + u"Lower Third_Custom (2).pg");
  // A stored Windows-style page path gives its name too.
  EXPECT_EQ(ProposeCustomTitle(Folder(), u"C:\\Titles\\Opening.pg"), Folder() + u"Opening_Custom.pg");
}

TEST_F(TitleEditorCustom, ProposalKeepsWithin256Characters) {
  // The cut has to come out of the 400 letters: the folder and the ten characters of "_Custom.pg"
  // must survive. With a folder of F characters, at most 246 - F letters remain.
  const std::u16string page = u"/p/" + std::u16string(400, u'n') + u".pg";
  const std::u16string proposal = ProposeCustomTitle(Folder(), page);
  EXPECT_LE(proposal.size(), 256u);
  EXPECT_EQ(proposal.substr(0, Folder().size()), Folder());
  EXPECT_EQ(proposal.substr(proposal.size() - 10), u"_Custom.pg");
}

TEST_F(TitleEditorCustom, FolderIsTheSettingWhenItIsAFolderElseTheDocumentsFolder) {
  IQBPropertySet* app = nullptr;
  ASSERT_GE(CreateRegisteredPropertySet(&app), 0);
  ASSERT_TRUE(app);
  const std::u16string documents = Utf8ToUtf16((dir_ / "Documents").string()) + u"/";
  EXPECT_EQ(CustomTitlesFolder(app), documents) << "no setting";
  EXPECT_EQ(CustomTitlesFolder(nullptr), documents) << "no settings";
  const std::u16string titles = Utf8ToUtf16((dir_ / "titles").string());
  psetf(app, "MyCustomTitlesPath%S", titles.c_str());
  EXPECT_EQ(CustomTitlesFolder(app), titles + u"/");
  // The setting may be stored with or without its final slash; the result has exactly one either
  // way.
  psetf(app, "MyCustomTitlesPath%S", (titles + u"/").c_str());
  EXPECT_EQ(CustomTitlesFolder(app), titles + u"/") << "one slash";
  Put("a file", "x");
  psetf(app, "MyCustomTitlesPath%S", W("a file").c_str());
  EXPECT_EQ(CustomTitlesFolder(app), documents) << "a file is no folder";
  psetf(app, "MyCustomTitlesPath%S", W("gone").c_str());
  EXPECT_EQ(CustomTitlesFolder(app), documents) << "a missing folder";
  app->Release();
}

class TitleEditorWholeText : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    home_.Open(dir_);
    if (HasFatalFailure()) return;
    page_ = (dir_ / "p.pg").string();
    // The doubled backslash passes a backslash and an n to the tool, which turns them into a line
    // break. The break at the end makes an empty last paragraph, which the whole-text query has to
    // leave out. Lines is field 0 and One is field 1.
    ASSERT_EQ(plvtest::RunProgram({Tool(), "title", "doc", "new", page_, "640", "480", "--layer", "Lines", "--text",
                                   "Line one\\nLine two\\n", "--layer", "One", "--text", "Alone"},
                                  (dir_ / "new.txt").string()),
              0);
  }
  void TearDown() override {
    home_.Close();
    TempFolderTest::TearDown();
  }
  titletest::EngineHome home_;
  std::string page_;
};

TEST_F(TitleEditorWholeText, EveryLineWhereTheFieldQueryStopsAtTheFirst) {
  IZebTitleEngine* engine = LockZebTitleEngine();
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->PageTemplateOpenW(Utf8ToUtf16(page_).c_str()), 0);
  ZebFieldInfo info;
  // The tag is an input: it names the field to be queried.
  info.tag = 0;
  ASSERT_EQ(TitleEngineFieldGetInfo(engine, &info), S_OK);
  EXPECT_EQ(std::u16string(info.text), u"Line one");
  std::u16string text;
  ASSERT_EQ(TitleEngineFieldGetWholeText(engine, 0, &text), S_OK);
  EXPECT_EQ(text, u"Line one\nLine two") << "the empty last paragraph is no part of it";
  ASSERT_EQ(TitleEngineFieldGetWholeText(engine, 1, &text), S_OK);
  EXPECT_EQ(text, u"Alone");
  // What the query gives the replacement takes back, line for line.
  for (const std::u16string& wanted : {std::u16string(u"A\nB\nC"), std::u16string(u"Single"), std::u16string(u"X\n\nY")}) {
    // The result is not looked at, as this call does not report failures through it; reading the
    // text back is the real check. "X\n\nY" shows that an empty line in the middle is kept, unlike
    // an empty last one.
    engine->FieldReplaceText(0, wanted.c_str());
    ASSERT_EQ(TitleEngineFieldGetWholeText(engine, 0, &text), S_OK);
    EXPECT_EQ(text, wanted);
  }
  // The page has fields 0 and 1. The text still holds "X\n\nY" from the loop, so the empty string
  // checked next shows that a failed query clears it.
  EXPECT_EQ(TitleEngineFieldGetWholeText(engine, 2, &text), E_FAIL) << "no such field";
  EXPECT_EQ(text, u"");
  EXPECT_EQ(TitleEngineFieldGetWholeText(nullptr, 0, &text), E_FAIL) << "no adapter";
  UnlockTitleEngine();
}

TEST_F(TitleEditorWholeText, ShowModelReadsWholeTexts) {
  ITitlePages* pages = GetTitlePages();
  ASSERT_TRUE(pages);
  std::vector<TitleField> fields;
  ASSERT_TRUE(pages->ReadFields(Utf8ToUtf16(page_), &fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].label, u"Lines");
  EXPECT_EQ(fields[0].text, u"Line one\nLine two");
  // A replacement with line breaks lands whole in the saved page.
  bool replaced = false;
  // Answers for Lines alone, so One must come out of the save with its old text.
  auto lookup = [](const std::u16string& label, std::u16string* text) {
    if (label != u"Lines") return false;
    *text = u"First\nSecond";
    return true;
  };
  ASSERT_TRUE(pages->ReplaceTexts(Utf8ToUtf16(page_), lookup, &fields, &replaced));
  EXPECT_TRUE(replaced);
  // Read from the file again, so the texts compared below are the saved ones and not what
  // ReplaceTexts left in the list.
  ASSERT_TRUE(pages->ReadFields(Utf8ToUtf16(page_), &fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].text, u"First\nSecond");
  EXPECT_EQ(fields[1].text, u"Alone");
}

}  // namespace
