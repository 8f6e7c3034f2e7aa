// The show wizard's definition document: lookups, texts, the Package mark,
// the description markup and the Bin-folder path rule.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WideChar.h"
#include "studio/authoring/wizards/ShowWizardDefinition.h"

namespace {

using wizard::Element;

// The document is built to give the tests contrasts: a title with a nested element splitting its
// text, a Package attribute with an empty value next to an element without one, and a page lacking
// the Prompts element that another page has.
constexpr const char kDocument[] = R"(<?xml version="1.0"?>
<Wizard>
  <Navigation_Buttons><Next>Onward</Next></Navigation_Buttons>
  <Show_Page><Title>Make a <b>new</b> show</Title></Show_Page>
  <Style_Shows>
    <Page_1><Prompt>Pick</Prompt><Styles><A Package="">x</A><B/></Styles></Page_1>
    <Page_2><Other/></Page_2>
    <Page_3><Prompts><VScreen/></Prompts></Page_3>
  </Style_Shows>
</Wizard>)";

class DefinitionTest : public ::testing::Test {
 protected:
  // The literal's size counts its terminating NUL, so one is taken off and the parser gets just
  // the document's bytes. A failed ASSERT here keeps the test body from running with no root.
  void SetUp() override { ASSERT_EQ(doc_.LoadBytes(kDocument, sizeof kDocument - 1), S_OK); }
  const Element* Root() { return doc_.Root(); }
  XmlDocument doc_;
};

// A path is walked one backslash-separated name at a time, with extra separators at either end
// ignored. Success needs just the first name to match: Page_2\Prompts answers true with Page_2,
// because Page_2 exists but has no Prompts, while Missing\Title fails at once. A caller that needs
// the full path must therefore check the name of the element it got.
TEST_F(DefinitionTest, LookupsFollowExactNamesAndAnswerTheDeepestFound) {
  struct Case {
    const char* start;  // looked up from the root first ("" = the root)
    const char* path;
    bool found;
    const char* result;  // name of the element answered
  } cases[] = {
      {"", "Show_Page", true, "Show_Page"},
      {"", "\\\\Show_Page\\Title", true, "Title"},
      {"", "show_page", false, ""},
      {"", "Missing\\Title", false, ""},
      {"Style_Shows", "Page_2\\Prompts", true, "Page_2"},
      {"Style_Shows", "Page_3\\Prompts\\", true, "Prompts"},
      {"Style_Shows", "Page_1\\Styles\\B", true, "B"},
  };
  for (const Case& c : cases) {
    const Element* start = Root();
    if (*c.start) {
      ASSERT_TRUE(wizard::FindChildByPath(Root(), c.start, &start));
    }
    const Element* out = nullptr;
    EXPECT_EQ(wizard::FindChildByPath(start, c.path, &out), c.found) << c.path;
    if (c.found) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->name, c.result) << c.path;
    } else {
      // A failed lookup must not leave an element behind for the caller to use.
      EXPECT_EQ(out, nullptr);
    }
  }
}

// The title's text is gathered across the nested element, "Make a " + "new" + " show", and a limit
// of 6 cuts it to "Make a". The string starts as "stale" and is reused throughout, so the empty
// results show that a failed read clears what the previous one left.
TEST_F(DefinitionTest, TextsAreWholeAndBoundedAndMissingTextsAreEmpty) {
  std::u16string text = u"stale";
  EXPECT_TRUE(wizard::GetChildText(Root(), "Show_Page\\Title", &text));
  EXPECT_EQ(text, u"Make a new show");
  EXPECT_TRUE(wizard::GetChildText(Root(), "Show_Page\\Title", &text, 6));
  EXPECT_EQ(text, u"Make a");
  EXPECT_FALSE(wizard::GetChildText(Root(), "Nothing", &text));
  EXPECT_EQ(text, u"");
  // Only "Next" is given: the other captions read empty.
  const Element* nav = nullptr;
  ASSERT_TRUE(wizard::FindChildByPath(Root(), "Navigation_Buttons", &nav));
  EXPECT_TRUE(wizard::GetChildText(nav, "Next", &text));
  EXPECT_EQ(text, u"Onward");
  EXPECT_FALSE(wizard::GetChildText(nav, "Back", &text));
  EXPECT_EQ(text, u"");
}

// A has Package="" and still counts, so the test is for the attribute's presence; comparing its
// value with something non-empty would lose it.
TEST_F(DefinitionTest, PackageIsAnAttributeOfThatNameWhateverItsValue) {
  const Element* a = nullptr;
  const Element* b = nullptr;
  ASSERT_TRUE(wizard::FindChildByPath(Root(), "Style_Shows\\Page_1\\Styles\\A", &a));
  ASSERT_TRUE(wizard::FindChildByPath(Root(), "Style_Shows\\Page_1\\Styles\\B", &b));
  EXPECT_TRUE(wizard::IsPackageElement(*a));
  EXPECT_FALSE(wizard::IsPackageElement(*b));
}

// Each section is the text between its first opening and first closing tag. Without a complete [b]
// pair the whole text becomes the body, other tags included, as in "before [t]Head[/t] after".
// With both tags present but reversed, "[/b]x[b]y", the body is empty instead. A foreign tag
// inside a section stays as plain text, so the footer of "[f]a[/t][/f]" is "a[/t]".
TEST(DescriptionMarkup, SectionsSplitByTheFirstTags) {
  struct Case {
    const char16_t* text;
    const char16_t* title;
    const char16_t* body;
    const char16_t* footer;
  } cases[] = {
      {u"[t]Head[/t][b]Body[/b][f]Foot[/f]", u"Head", u"Body", u"Foot"},
      {u"plain", u"", u"plain", u""},
      {u"before [t]Head[/t] after", u"Head", u"before [t]Head[/t] after", u""},
      {u"[/b]x[b]y", u"", u"", u""},
      {u"[b]one[/b][b]two[/b]", u"", u"one", u""},
      {u"[t]open only", u"", u"[t]open only", u""},
      {u"[f]a[/t][/f]", u"", u"[f]a[/t][/f]", u"a[/t]"},
  };
  for (const Case& c : cases) {
    const wizard::DescriptionSections s = wizard::SplitDescriptionMarkup(c.text);
    EXPECT_EQ(s.title, c.title) << Utf16ToUtf8(c.text);
    EXPECT_EQ(s.body, c.body) << Utf16ToUtf8(c.text);
    EXPECT_EQ(s.footer, c.footer) << Utf16ToUtf8(c.text);
  }
}

// Both slash kinds separate names, "." is dropped and ".." takes back one name, so
// \Wizard\..\Wizard\B.tsh ends at Wizard/B.tsh. In \Wizard\..\..\etc\passwd the second ".." has no
// name left to take back, and the answer is the empty path. A drive prefix, an empty value and a
// lone separator give the empty path too.
TEST(DefinitionPaths, DocumentPathsStayBelowTheBinFolder) {
  struct Case {
    const char16_t* value;
    const char* path;
  } cases[] = {
      {u"\\Wizard\\Shows\\A.tsh", "/p/Bin/Wizard/Shows/A.tsh"},
      {u"/Wizard/./Images/x.png", "/p/Bin/Wizard/Images/x.png"},
      {u"\\Wizard\\..\\Wizard\\B.tsh", "/p/Bin/Wizard/B.tsh"},
      {u"\\..\\Secret", ""},
      {u"\\Wizard\\..\\..\\etc\\passwd", ""},
      {u"C:\\Windows\\x", ""},
      {u"", ""},
      {u"\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wizard::ResolveBinPath("/p/Bin/", c.value), c.path) << Utf16ToUtf8(c.value);
}

// Show_Page is still open when Wizard closes, so the load must fail, and no partly built tree may
// be reachable through Root.
TEST(DefinitionDocument, ADocumentThatDoesNotParseHasNoRoot) {
  XmlDocument doc;
  const char bad[] = "<Wizard><Show_Page></Wizard>";
  EXPECT_TRUE(FAILED(doc.LoadBytes(bad, sizeof bad - 1)));
  EXPECT_EQ(doc.Root(), nullptr);
}

}  // namespace
