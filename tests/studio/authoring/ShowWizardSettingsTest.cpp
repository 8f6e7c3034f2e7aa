// The show wizard's page keys, grids and the "ShowWizard" settings it writes
// per show kind.
#include <gtest/gtest.h>

#include <string>

#include "studio/authoring/wizards/ShowWizardKeys.h"
#include "studio/authoring/wizards/ShowWizardSettings.h"
#include "studio/properties/FormattedAccess.h"

namespace {

using namespace wizard;

// A key packs three values: the style from bit 16 up, the quick setup flag at 0x8000 and the page
// or group number in the low bits. Style 4097 is 0x1001, so with quick setup and number 3 the key
// is 0x10010000 + 0x8000 + 3 = 0x10018003.
TEST(ShowWizardKeys, KeysCarryStyleQuickSetupAndNumber) {
  struct Case {
    uint32_t style;
    bool quick;
    uint32_t number;
    uint32_t key;
  } cases[] = {
      {0, false, kKindsPage, 0x0},
      {0, true, kStylesPage, 0x8001},
      {4096, false, kSlatesPage, 0x10000002},
      {4097, true, kScenePage, 0x10018003},
      {4096, false, kClosingSlatesGroup, 0x10000006},
      {0, false, kQuandrelGroup, 0x8},
  };
  for (const Case& c : cases) {
    // The key is checked against a literal as well as taken apart again, since a packing and
    // unpacking that were wrong in the same way would still agree with each other.
    const uint32_t key = MakeKey(c.style, c.quick, c.number);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(KeyStyle(key), c.style);
    EXPECT_EQ(KeyQuickSetup(key), c.quick);
    EXPECT_EQ(KeyNumber(key), c.number);
  }
}

// Up to five entries stand in one column; beyond that a column holds half of them, rounded up.
// Columns are 200 apart and rows 22. With 7 entries a column holds 4, so index 4 starts the second
// column at x 300, y 80; with 12 it holds 6, so index 11 is row 5 there.
TEST(ShowWizardKeys, GridsHoldFiveAColumnOrHalfTheEntries) {
  struct Case {
    int count;
    int index;
    int x, y;
  } cases[] = {
      {5, 4, 100, 80 + 4 * 22},   // five: one column
      {6, 2, 100, 80 + 2 * 22},   // six: two columns of three
      {6, 3, 300, 80},
      {7, 4, 300, 80},            // seven: columns of four
      {3, 2, 100, 124},
      {12, 11, 300, 80 + 5 * 22},
  };
  for (const Case& c : cases) {
    const GridCursor grid(100, 80, c.count);
    EXPECT_EQ(grid.X(c.index), c.x) << c.count << " " << c.index;
    EXPECT_EQ(grid.Y(c.index), c.y) << c.count << " " << c.index;
  }
  // Styles: the second column once more than half (integer division) are listed.
  EXPECT_FALSE(StyleInSecondColumn(2, 5));
  // Half of 5 is 2 in integer division, so 3 is past it while 2 is not; half of 6 is 3, and 3 is
  // not more than that.
  EXPECT_TRUE(StyleInSecondColumn(3, 5));
  EXPECT_FALSE(StyleInSecondColumn(3, 6));
}

// The prefix is compared without regard to case and must end at a separator of either kind, which
// stays in the result. ContentOld therefore keeps its full path although it begins with the
// folder's letters.
TEST(ShowWizardPaths, ContentFolderComesOffOnlyAsALeadingPrefix) {
  const std::u16string content = u"/opt/plovora/Content";
  struct Case {
    const char16_t* path;
    const char16_t* stored;
  } cases[] = {
      {u"/opt/plovora/Content/Graphics/a.pg", u"/Graphics/a.pg"},
      {u"/OPT/Plovora/content\\Graphics\\a.pg", u"\\Graphics\\a.pg"},
      {u"/home/x/opt/plovora/Content/a.pg", u"/home/x/opt/plovora/Content/a.pg"},  // merely holds it
      {u"/opt/plovora/ContentOld/a.pg", u"/opt/plovora/ContentOld/a.pg"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripContentFolder(c.path, content), c.stored);
  // A content folder given with its own trailing slash yields the same form, still with the
  // leading slash.
  EXPECT_EQ(StripContentFolder(u"/c/a.pg", u"/c/"), u"/a.pg");
}

// An equal file name, compared without case, wins over an entry that merely occurs in the path:
// "bc.pg" also occurs in the path ending in abc.pg, yet entry 0 is chosen. Without an equal name
// the last occurring entry is taken, and with no match or an empty path the result falls back to
// 0.
TEST(ShowWizardPaths, StoredPathSelectsTheEntryOfEqualFileNameFirst) {
  const std::vector<std::u16string> entries = {u"abc.pg", u"bc.pg", u"Other.PG"};
  EXPECT_EQ(SelectByStoredPath(entries, u"\\Graphics\\Opening Slates\\S\\abc.pg"), 0u);
  EXPECT_EQ(SelectByStoredPath(entries, u"/x/bc.pg"), 1u);
  EXPECT_EQ(SelectByStoredPath(entries, u"/x/other.pg"), 2u);
  EXPECT_EQ(SelectByStoredPath(entries, u"/x/zabc.pgx"), 1u);  // none equal: the last that occurs
  EXPECT_EQ(SelectByStoredPath(entries, u"/x/none"), 0u);
  EXPECT_EQ(SelectByStoredPath(entries, u""), 0u);
  EXPECT_TRUE(PassesTvFilter(u"Intro_tv.pg", true, u"_tv"));
  // The marker is matched with its case, unlike the file names above.
  EXPECT_FALSE(PassesTvFilter(u"Intro_TV.pg", true, u"_tv"));
  EXPECT_TRUE(PassesTvFilter(u"Intro.pg", false, u"_tv"));
}

// The fixture owns one property set through a raw pointer: SetUp creates it and TearDown releases
// it, so each SetUp after the first needs a TearDown before it or the earlier set leaks.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreatePropertySet(&set_), S_OK); }
  void TearDown() override {
    if (set_) set_->Release();
  }
  // Reads one text slot; an index of 0 or more fills the [*] in the format. The result of the read
  // is dropped, so a slot that was not written shows up as an empty string.
  std::u16string Text(const char* format, int index = -1) {
    std::u16string value;
    if (index < 0)
      pgetf(set_, format, &value);
    else
      pgetf(set_, format, index, &value);
    return value;
  }
  int32_t Key() {
    // Starts at -1 so that a key that was not written differs from the expected ones.
    int32_t key = -1;
    pgetf(set_, "ShowKey%i", &key);
    return key;
  }
  IQBPropertySet* set_ = nullptr;
  // The letter tells a label from a default and the digit gives its line, so a mixed-up slot is
  // visible in the failure message.
  const std::array<std::u16string, kTitleLines> labels_ = {u"L0", u"L1", u"L2", u"L3", u"L4", u"L5"};
  const std::array<std::u16string, kTitleLines> defaults_ = {u"D0", u"D1", u"D2", u"D3", u"D4", u"D5"};
};

TEST_F(SettingsTest, EachKindWritesItsKeyAndSlots) {
  struct Case {
    uint32_t kind;
    bool quick;
    int32_t key;
    bool styleSlots;
  } cases[] = {
      {kBlankKind, false, kBlankShow, false}, {kStyleKind, false, kStyleShow, true},
      {kQuickSetupKind, true, kQuickSetupShow, true}, {kTopicKind, false, kTopicShow, false},
      {kQuandrelKind, false, kQuandrelShow, false},
  };
  for (const Case& c : cases) {
    // Each kind gets a fresh set. Otherwise the style slots written for one kind would still be
    // there when the next kind is expected to leave them empty.
    TearDown();
    SetUp();
    // Style, topic and Quandrel choices are filled in for every kind, so an empty slot afterwards
    // is due to the kind and not to a missing choice.
    ShowWizardChoices choices;
    choices.quickSetup = c.quick;
    choices.show = u"Kind";
    choices.showTemplate = c.kind == kBlankKind ? u"" : u"\\Wizard\\S.tsh";
    choices.customStyle = u"Sunny";
    choices.styleName = u"Sun";
    // Lies below the content folder passed to the write, /p/Content, which is why the stored value
    // begins at /Graphics.
    choices.openSlate = u"/p/Content/Graphics/Opening Slates/Sun/open.pg";
    choices.topic = u"Meeting";
    choices.quandrel = u"Quick";
    for (int i = 0; i < kTitleLines; ++i) choices.lines[i] = u"line" + std::u16string(1, char16_t(u'0' + i));
    ASSERT_EQ(WriteShowWizardSettings(set_, c.kind, choices, u"/p/Content", labels_), S_OK);
    EXPECT_EQ(Key(), c.key) << c.kind;
    EXPECT_EQ(Text("SWShow%S"), u"Kind");
    EXPECT_EQ(Text("ShowTemplate%S"), choices.showTemplate);
    EXPECT_EQ(Text("SWStyleName%S"), c.styleSlots ? u"Sun" : u"");
    EXPECT_EQ(Text("OpenSlate%S"), c.styleSlots ? u"/Graphics/Opening Slates/Sun/open.pg" : u"");
    EXPECT_EQ(Text("CGLabel[*]%S", 5), c.styleSlots ? u"L5" : u"");
    EXPECT_EQ(Text("CGText[*]%S", 5), c.styleSlots ? u"line5" : u"");
    EXPECT_EQ(Text("SWTopic%S"), c.kind == kTopicKind ? u"Meeting" : u"");
    EXPECT_EQ(Text("SWQuandrel%S"), c.kind == kQuandrelKind ? u"Quick" : u"");
  }
}

TEST_F(SettingsTest, ReadingBoundsSlotsAndFillsEmptyLinesWithDefaults) {
  psetf(set_, "OpenSlate%S", std::u16string(400, u'x'));
  psetf(set_, "CGText[*]%S", 1, std::u16string(u"Hello"));
  psetf(set_, "CGText[*]%S", 2, std::u16string());
  ShowWizardChoices choices;
  ReadShowWizardSettings(set_, defaults_, &choices);
  // The 400 characters written above are cut to the limit rather than rejected.
  EXPECT_EQ(choices.openSlate.size(), kSettingChars);
  EXPECT_EQ(choices.lowerThird, u"");
  EXPECT_EQ(choices.lines[0], u"D0");
  EXPECT_EQ(choices.lines[1], u"Hello");
  EXPECT_EQ(choices.lines[2], u"D2");
  EXPECT_EQ(choices.lines[5], u"D5");
}

TEST_F(SettingsTest, TvModeWhenContentTypeIsPresentAndNonZero) {
  EXPECT_FALSE(IsTvMode(set_));
  // A content type that is present but zero must count the same as an absent one, so the value is
  // tested and not just its presence.
  psetf(set_, "ContentType%i", 0);
  EXPECT_FALSE(IsTvMode(set_));
  psetf(set_, "ContentType%i", 1);
  EXPECT_TRUE(IsTvMode(set_));
  EXPECT_FALSE(IsTvMode(nullptr));
}

}  // namespace
