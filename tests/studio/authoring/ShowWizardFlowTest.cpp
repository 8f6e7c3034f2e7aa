// The show wizard's flow over a definition document and a Bin folder made at
// test time: pages by kind, Back and Next keeping built pages, and the
// settings each finish writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "studio/authoring/wizards/ShowWizardDlg.h"
#include "studio/authoring/wizards/ShowWizardKeys.h"
#include "studio/properties/FormattedAccess.h"
#include "tests/common/TempFolder.h"

namespace {

using namespace wizard;
namespace fs = std::filesystem;

// The styles cover one usable entry, a package whose preview picture is not made, a template that
// is not made, and a path that climbs out of the Bin folder. The first one-step show also names a
// missing file, so the flow has to pick the second by its caption.
constexpr const char kDefinition[] = R"(<?xml version="1.0"?>
<Wizard>
  <Navigation_Buttons><Back>Back</Back><Next>Next</Next><Finish>Finish</Finish></Navigation_Buttons>
  <Show_Page><Title>New show</Title><Prompt>What kind?</Prompt>
    <Style_Show><ButtonText>A styled show</ButtonText></Style_Show>
    <Topic_Show><ButtonText>A topic show</ButtonText></Topic_Show>
    <Quandrel_Show><ButtonText>A one-step show</ButtonText></Quandrel_Show>
    <Blank_Show><ButtonText>A blank show</ButtonText></Blank_Show>
    <BRZ_Show><ButtonText>Quick setup</ButtonText></BRZ_Show>
    <Show_Wizard_Button>Show at start-up</Show_Wizard_Button>
  </Show_Page>
  <Style_Shows><Page_1><Prompt>Style</Prompt><Styles>
    <S1><StyleName>Sun</StyleName><ShowName>\Wizard\Shows\Sun.tsh</ShowName><ButtonText>Sunny</ButtonText></S1>
    <S2 Package="1"><StyleName>Pk</StyleName><ShowName>\Wizard\Shows\Sun.tsh</ShowName><PreviewPath>\Wizard\none.png</PreviewPath><ButtonText>Packaged</ButtonText></S2>
    <S3><StyleName>Rain</StyleName><ShowName>\Wizard\Shows\Missing.tsh</ShowName><ButtonText>Rainy</ButtonText></S3>
    <S4><StyleName>Escape</StyleName><ShowName>\..\..\Sun.tsh</ShowName><ButtonText>Outside</ButtonText></S4>
  </Styles></Page_1></Style_Shows>
  <Topic_Shows><Prompt>Topic</Prompt><Shows>
    <Business title="Business"><T><FileName>\Wizard\Shows\Meeting.tsh</FileName><ButtonText>Meeting</ButtonText></T></Business>
    <Personal title="Personal"/><School title="School"/>
    <Miscellaneous title="Misc"><T><FileName>\Wizard\Shows\Party.tsh</FileName><ButtonText>Party</ButtonText></T></Miscellaneous>
  </Shows></Topic_Shows>
  <Quandrel_Shows><Title>One step</Title><Shows>
    <Q><FileName>\Wizard\Shows\Missing.tsh</FileName><ButtonText>Gone</ButtonText></Q>
    <Q><FileName>\Wizard\Shows\Quick.tsh</FileName><ButtonText>Quick one</ButtonText></Q>
  </Shows></Quandrel_Shows>
</Wizard>)";

// The fixture writes a real Bin folder and hands the dialogs two property sets: the wizard's,
// where a finish leaves its results, and the application's, which holds the start-up flag. Tests
// drive the pages through the headless window and then read the sets back.
class ShowWizardFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() / "Bin";
    fs::create_directories(bin_ / "Wizard" / "Shows");
    // Missing.tsh is left out on purpose: the definition names it, and the style pointing to it
    // must come up disabled.
    for (const char* name : {"Sun.tsh", "Meeting.tsh", "Party.tsh", "Quick.tsh"})
      std::ofstream(bin_ / "Wizard" / "Shows" / name) << "show";
    std::ofstream(dir_.path() / "Sun.tsh") << "outside";
    std::ofstream(bin_ / "Wizard" / "ShowWizard.xml") << kDefinition;
    ASSERT_EQ(CreatePropertySet(&wizard_), S_OK);
    ASSERT_EQ(CreatePropertySet(&app_), S_OK);
    setup_.wizardSet = wizard_;
    setup_.applicationSet = app_;
    setup_.binFolder = bin_.string();
    setup_.contentFolder = u"/p/Content";
    setup_.definitionPath = (bin_ / "Wizard" / "ShowWizard.xml").string();
    setup_.labels = {u"L0", u"L1", u"L2", u"L3", u"L4", u"L5"};
    setup_.defaultLines = {u"D0", u"D1", u"D2", u"D3", u"D4", u"D5"};
  }
  // Gives back the references that SetUp got from CreatePropertySet, after the test body's dialogs
  // have gone out of scope.
  void TearDown() override {
    wizard_->Release();
    app_->Release();
  }
  // Looks on the current page, so the same number finds a different button after a page change.
  // The tests use 1000 for Back, 1001 for Next or Finish and 1002 for the start-up box.
  ShowWizardItem* Item(uint32_t value) { return window_.GetItemById(window_.CurrentPage(), value); }
  // Null means that no item of the group has this caption, which is how a test proves that an
  // entry was not listed.
  ShowWizardItem* Choice(uint32_t group, const std::u16string& caption) {
    for (ShowWizardItem* item : window_.Group(group))
      if (item->text == caption) return item;
    return nullptr;
  }
  std::u16string Text(const char* key) {
    std::u16string value;
    pgetf(wizard_, (std::string(key) + "%S").c_str(), &value);
    return value;
  }
  int32_t Int(IQBPropertySet* set, const char* key) {
    // Starts at -1 because 0 is a value the tests expect, so a key that was not read does not pass
    // for a stored 0.
    int32_t value = -1;
    pgetf(set, (std::string(key) + "%i").c_str(), &value);
    return value;
  }

  plvtest::TempFolder dir_{"wizard-flow"};
  fs::path bin_;
  IQBPropertySet* wizard_ = nullptr;
  IQBPropertySet* app_ = nullptr;
  ShowWizardSetup setup_;
  ShowWizardWindow window_;
};

// A kind without a second page finishes on the first click, while the others need a choice on
// their own page first. The property set is shared by the cases, so each finish must overwrite the
// ShowKey and ShowTemplate of the one before.
TEST_F(ShowWizardFlow, EachKindFinishesWithItsSettings) {
  struct Case {
    const char16_t* kind;
    const char16_t* choice;  // on the second page, or none
    int32_t key;
    const char16_t* showTemplate;
    const char* slot;  // the kind's own slot
    const char16_t* slotValue;
  } cases[] = {
      {u"A blank show", nullptr, kBlankShow, u"", "SWShow", u"A blank show"},
      {u"A topic show", u"Party", kTopicShow, u"\\Wizard\\Shows\\Party.tsh", "SWTopic", u"Party"},
      {u"A one-step show", u"Quick one", kQuandrelShow, u"\\Wizard\\Shows\\Quick.tsh", "SWQuandrel", u"Quick one"},
  };
  for (const Case& c : cases) {
    // A new window and dialog for each case, because the end code and the built pages of a
    // finished run would carry over.
    ShowWizardWindow window;
    CShowWizardDlg dlg(setup_, &window);
    ASSERT_TRUE(dlg.IsOk());
    // Opens the page of kinds directly, without going through DoModal.
    dlg.GoToPage(MakeKey(0, false, kKindsPage));
    ShowWizardItem* kind = nullptr;
    for (ShowWizardItem* item : window.Group(kKindsGroup))
      if (item->text == c.kind) kind = item;
    ASSERT_NE(kind, nullptr);
    window.Choose(kind);
    ShowWizardItem* next = window.GetItemById(window.CurrentPage(), 1001);
    ASSERT_NE(next, nullptr);
    // The button's caption follows the chosen kind: with no further page to visit, it already
    // reads Finish.
    if (!c.choice) {
      EXPECT_EQ(next->text, u"Finish");
    }
    window.Click(next);
    if (c.choice) {
      // End code 0 means the wizard is still open: this click only moved to the second page.
      EXPECT_EQ(window.EndCode(), 0);
      const uint32_t group = c.key == kTopicShow ? kTopicsGroup : kQuandrelGroup;
      for (ShowWizardItem* item : window.Group(group))
        if (item->text == c.choice) window.Choose(item);
      window.Click(window.GetItemById(window.CurrentPage(), 1001));
    }
    EXPECT_EQ(window.EndCode(), 1) << c.slot;
    EXPECT_EQ(Int(wizard_, "ShowKey"), c.key);
    EXPECT_EQ(Text("ShowTemplate"), c.showTemplate);
    EXPECT_EQ(Text(c.slot), c.slotValue);
    // SWShow holds the caption of the kind in every case; for the blank show it is also the kind's
    // own slot.
    EXPECT_EQ(Text("SWShow"), c.kind);
  }
}

// An entry can be left out of the list, listed but disabled, or usable. The packaged style is left
// out for want of its preview, the two with unusable templates are listed disabled, and Sunny can
// finish the wizard.
TEST_F(ShowWizardFlow, StylesListByPackageAndTemplateAndTheStyleWizardFinishesOnThem) {
  CStyleWizardDlg dlg(setup_, &window_);
  ASSERT_EQ(dlg.DoModal(), 0);  // the headless window answers only when ended
  EXPECT_EQ(KeyNumber(window_.CurrentPage()), kStylesPage);
  EXPECT_EQ(Choice(kStylesGroup, u"Packaged"), nullptr);  // Package without its preview
  ASSERT_NE(Choice(kStylesGroup, u"Rainy"), nullptr);
  EXPECT_FALSE(Choice(kStylesGroup, u"Rainy")->enabled);
  EXPECT_FALSE(Choice(kStylesGroup, u"Outside")->enabled);  // its template lies outside the Bin folder
  EXPECT_TRUE(Choice(kStylesGroup, u"Sunny")->checked);
  EXPECT_EQ(Item(1000), nullptr);  // no Back in the style wizard
  // Three listed of four elements: none exceeds half of four, so one column.
  EXPECT_EQ(Choice(kStylesGroup, u"Outside")->x, 58);
  // Outside is the fourth element but the third row, since the unlisted package takes no place: 90
  // + 2 * 25 = 140.
  EXPECT_EQ(Choice(kStylesGroup, u"Outside")->y, 90 + 2 * 25);
  // A disabled style can still be chosen in this window, so the guard under test is the Finish
  // button, which must become disabled and ignore the click.
  window_.Choose(Choice(kStylesGroup, u"Rainy"));
  EXPECT_FALSE(Item(1001)->enabled);
  window_.Click(Item(1001));
  EXPECT_EQ(window_.EndCode(), 0);  // a disabled style cannot be taken
  window_.Choose(Choice(kStylesGroup, u"Sunny"));
  window_.Click(Item(1001));
  EXPECT_EQ(window_.EndCode(), 1);
  EXPECT_EQ(Int(wizard_, "ShowKey"), kStyleShow);
  EXPECT_EQ(Text("SWStyleName"), u"Sun");
  EXPECT_EQ(Text("ShowTemplate"), u"\\Wizard\\Shows\\Sun.tsh");
}

// The styles page can be reached from two kinds. Each gets its own page key, so the quick setup's
// page and the plain one are built and kept separately.
TEST_F(ShowWizardFlow, BackKeepsPagesAndTheQuickSetupFlagFollowsTheKind) {
  CShowWizardDlg dlg(setup_, &window_);
  dlg.GoToPage(MakeKey(0, false, kKindsPage));
  ASSERT_NE(Item(1002), nullptr);
  EXPECT_TRUE(Item(1002)->checked);  // InitialWizard absent: checked
  window_.Click(Item(1002));
  // The box writes its setting as soon as it is clicked, without waiting for a finish.
  EXPECT_EQ(Int(app_, "InitialWizard"), 0);
  window_.Choose(Choice(kKindsGroup, u"Quick setup"));
  window_.Click(Item(1001));
  // The quick setup flag is part of the page key and of the group number, so its items are found
  // only with the flag added to kStylesGroup.
  EXPECT_EQ(window_.CurrentPage(), kQuickSetupFlag | kStylesPage);
  ShowWizardItem* quickSunny = Choice(kStylesGroup | kQuickSetupFlag, u"Sunny");
  ASSERT_NE(quickSunny, nullptr);
  window_.Click(Item(1000));
  // The kinds page has key 0, the value MakeKey gave for it at the start.
  EXPECT_EQ(window_.CurrentPage(), 0u);
  window_.Choose(Choice(kKindsGroup, u"A styled show"));
  window_.Click(Item(1001));
  EXPECT_EQ(window_.CurrentPage(), static_cast<uint32_t>(kStylesPage));
  window_.Click(Item(1000));
  window_.Choose(Choice(kKindsGroup, u"Quick setup"));
  window_.Click(Item(1001));
  // Comparing the pointers shows that this is the same item as before, not an equal one on a
  // rebuilt page, although the plain styles page was visited in between.
  EXPECT_EQ(Choice(kStylesGroup | kQuickSetupFlag, u"Sunny"), quickSunny);  // the page was kept
}

TEST_F(ShowWizardFlow, ADefinitionThatDoesNotParseEndsWithTwo) {
  // Replaces the valid file that SetUp wrote. The unnamed stream closes at the end of the
  // statement, so the text is on disk before the dialog reads it.
  std::ofstream(setup_.definitionPath) << "<Wizard><Show_Page>";
  // Keeps the error text so the test can look at it.
  struct ErrorWindow : ShowWizardWindow {
    void ShowError(const std::u16string& text, const std::u16string&) override { shown = text; }
    std::u16string shown;
  } window;
  CShowWizardDlg dlg(setup_, &window);
  EXPECT_FALSE(dlg.IsOk());
  EXPECT_EQ(dlg.DoModal(), 2);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(window.shown.rfind(u"Error opening file:\n", 0), 0u);
}

}  // namespace
