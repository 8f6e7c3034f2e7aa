// Editing the script: undo items, the ANSI paste, the incremental re-wrap
// against a full one, search against Python's str.find / str.rfind, the HTML
// fragment's text against xmllint's, and the popup-menu item list.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/RunProgram.h"
#include "../../common/TempFolder.h"
#include "platform/ui/UserMenus.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/MenuItemList.h"
#include "studio/prompter/ScriptHtml.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/ScriptSearch.h"
#include "studio/prompter/TraySet.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"

namespace {

using Quelbrook::CD3DTeleprompter;
namespace fs = std::filesystem;

// Edits scripts held in a CD3DTeleprompter and checks the text, the caret, the line index and the
// undo steps that result. Load starts these tests: it sets the text and then resets the undo
// manager, which is one shared object, so that Undo and CanUndo see just the edits made
// afterwards. Search results are compared with Python's and HTML text with xmllint's, through
// files in a temporary folder. The last tests build a popup menu from an item list and read tray
// entries out of a property set.
void Load(CD3DTeleprompter& p, const std::u16string& text) {
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
}

// Returns a copy, so a text taken before an edit does not change with it.
std::u16string Text(const CD3DTeleprompter& p) { return std::u16string(p.Text()); }

TEST(ScriptEditing, TypingOverASelectionUndoesAndRedoes) {
  CD3DTeleprompter p;
  Load(p, u"one two three");
  // The end index is exclusive: 4 to 7 selects "two".
  p.SetSelectionByIndex(4, 7);
  p.TypeCharacter(u'X');
  EXPECT_EQ(Text(p), u"one X three");
  auto* undo = TAVISHUTILS::UndoRedoMgr::Get();
  // One step brings back the replaced word and removes the typed character together.
  undo->Undo();
  EXPECT_EQ(Text(p), u"one two three");
  undo->Redo();
  EXPECT_EQ(Text(p), u"one X three");
  // Redo also places the caret, behind the new character: 4 + 1.
  EXPECT_EQ(p.Caret(), 5);
}

TEST(ScriptEditing, AnsiPasteIsSizedByItsConvertedLengthAndRecordedOnce) {
  CD3DTeleprompter p;
  Load(p, u"ab");
  p.SetSelectionByIndex(1, 1);
  // Six bytes, three characters: the gap and the undo take three.
  const std::string bytes = "\xC3\xBC\xE2\x82\xAC\x41";
  // The length passed is in bytes, 6 here. As UTF-8 they make two, three and one byte for the
  // three characters.
  p.InsertAnsiText(bytes.data(), static_cast<int32_t>(bytes.size()), true);
  EXPECT_EQ(Text(p), u"a\u00FC\u20ACAb");
  auto* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Undo();
  EXPECT_EQ(Text(p), u"ab");
  // A single Undo has emptied the history, so the paste was one step.
  EXPECT_FALSE(undo->CanUndo());
  undo->Redo();
  EXPECT_EQ(Text(p), u"a\u00FC\u20ACAb");
}

// Puts the bytes on the clipboard exactly as given, with no terminator added, so a test can leave
// the zero out. EmptyClipboard drops the formats of earlier copies, which a paste could otherwise
// pick instead. After SetClipboardData the block belongs to the clipboard and must not be freed
// here.
void PutClipboard(UINT format, const std::string& bytes) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  SetClipboardData(format, block);
  CloseClipboard();
}

TEST(ScriptEditing, ClipboardCopyCutAndPaste) {
  CD3DTeleprompter p;
  Load(p, u"Gr\u00FC\u00DFe aus K\u00F6ln");
  auto* undo = TAVISHUTILS::UndoRedoMgr::Get();
  // Cut with nothing selected records nothing.
  p.SetSelectionByIndex(3, 3);
  p.Cut();
  EXPECT_FALSE(undo->CanUndo());
  p.SetSelectionByIndex(0, 5);
  p.Cut();
  EXPECT_EQ(Text(p), u" aus K\u00F6ln");
  ASSERT_TRUE(OpenClipboard(nullptr));
  const auto* wide = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  const auto* narrow = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
  // CF_TEXT is UTF-8, as long as the conversion makes it.
  EXPECT_EQ(std::u16string(wide), u"Gr\u00FC\u00DFe");
  // The literal is split before the e because a hex escape would take it as one more digit.
  EXPECT_EQ(std::string(narrow), "Gr\xC3\xBC\xC3\x9F" "e");
  CloseClipboard();
  p.SetSelectionByIndex(p.TextLength(), p.TextLength());
  p.Paste();
  EXPECT_EQ(Text(p), u" aus K\u00F6lnGr\u00FC\u00DFe");
  // The first Undo takes back the paste, the second the cut.
  undo->Undo();
  undo->Undo();
  EXPECT_EQ(Text(p), u"Gr\u00FC\u00DFe aus K\u00F6ln");
  // CF_UNICODETEXT ends at its first zero or at the block's end (no zero at all).
  PutClipboard(CF_UNICODETEXT, std::string("A\0B\0\0\0C\0", 8));
  p.SetSelectionByIndex(0, 0);
  p.Paste();
  EXPECT_EQ(Text(p).substr(0, 3), u"ABG");
  // Two units and no zero, so just the size of the block ends the text.
  PutClipboard(CF_UNICODETEXT, std::string("X\0Y\0", 4));
  p.SetSelectionByIndex(0, 0);
  p.Paste();
  EXPECT_EQ(Text(p).substr(0, 4), u"XYAB");
  // CF_TEXT alone while recording is off: inserted directly.
  PutClipboard(CF_TEXT, std::string("\xC3\xA9t\xC3\xA9\0", 6));
  // Switched back on after the paste, so that the rest of the test records again.
  p.SetRecording(false);
  p.SetSelectionByIndex(0, 0);
  p.Paste();
  p.SetRecording(true);
  EXPECT_EQ(Text(p).substr(0, 3), u"\u00E9t\u00E9");
  EXPECT_TRUE(Quelbrook::IsClipboardTextAvailable());
}

// Edits through the undoable paths keep the line index as a full wrap gives it.
TEST(ScriptEditing, IncrementalRewrapEqualsAFullOne) {
  // The sixty lines come to 3950 characters, each line long enough to wrap.
  std::u16string script;
  for (int i = 0; i < 60; ++i)
    script += u"Line " + Utf8ToUtf16(std::to_string(i)) + u" holds words that run past the wrapping edge of the script\n";
  struct Edit {
    int32_t from, to;
    std::u16string text;
  } edits[] = {
      {0, 0, u"X"},
      {70, 70, u" "},
      {5, 40, u""},
      {300, 300, u"\n"},
      {500, 520, u"averyveryverylongwordwithoutanyspacesatallthatmustbreakitself"},
      {1000, 1001, u""},
      {2, 2, u"\n\n\n"},
      {0, 4000, u"short"},
  };
  CD3DTeleprompter p, full;
  Load(p, script);
  // The edits build on one another, since p is not loaded again between them. The positions refer
  // to the text as the earlier edits left it.
  for (const Edit& e : edits) {
    // Clamps the range to the text. Before the last edit the script has 3961 characters, so 0 to
    // 4000 becomes 0 to 3961 and replaces the whole script.
    const int32_t to = std::min(e.to, p.TextLength()), from = std::min(e.from, to);
    p.SetSelectionByIndex(from, to);
    if (e.text.empty()) p.DeleteSelection();
    else p.InsertText(e.text.data(), static_cast<int32_t>(e.text.size()), true);
    const std::u16string now = Text(p);
    // Wraps the same text from scratch in a second object. This also clears the shared undo
    // history, so p's edits cannot be undone after it.
    Load(full, now);
    EXPECT_EQ(p.LineIndex(), full.LineIndex()) << Utf16ToUtf8(e.text) << " at " << from;
    // Wrapping p itself from the start must change nothing either, which rules out a difference
    // that lies in the two objects.
    p.RewrapFrom(0);
    EXPECT_EQ(p.LineIndex(), full.LineIndex());
  }
}

TEST(ScriptSearch, FindTestsItsStopAndTheWordClasses) {
  CD3DTeleprompter p;
  Load(p, u"end and the end");
  // A match at the very end (down) and at index 0 (up) is found.
  EXPECT_TRUE(p.Find(5, u"end", true, true, false));
  // The anchor is the start of the match: the second "end" covers 12 to 14.
  EXPECT_EQ(p.Anchor(), 12);
  EXPECT_TRUE(p.Find(11, u"end", false, true, false));
  EXPECT_EQ(p.Anchor(), 0);
  EXPECT_FALSE(p.Find(0, u"END", true, true, false));
  EXPECT_TRUE(p.Find(1, u"END", true, false, false));
  EXPECT_EQ(p.Anchor(), 12);
  // Whole words: "nd" inside "and" is not one.
  EXPECT_EQ(Quelbrook::FindInScript(u"and nd", 0, u"nd", true, true, true), 4);
  // The underscore counts as part of a word, so the "nd" in "a_nd" is passed over.
  EXPECT_EQ(Quelbrook::FindInScript(u"a_nd nd", 0, u"nd", true, true, true), 5);
  // FindNext with replacement: one undoable insert each.
  p.SetSelectionByIndex(0, 0);
  p.SetSearch(u"end", u"stop", 1 | 4, 2);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  EXPECT_TRUE(p.FindNext());
  EXPECT_TRUE(p.FindNext());
  // Both matches have been replaced by now, so there is nothing left to find.
  EXPECT_FALSE(p.FindNext());
  EXPECT_EQ(Text(p), u"stop and the stop");
  // Takes back the second replacement and leaves the first, as each FindNext made its own step.
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_EQ(Text(p), u"stop and the end");
  p.SetSearch(u"", u"", 1, 0);
  EXPECT_FALSE(p.FindNext());
}

TEST(ScriptSearch, AgreesWithPythonOnRandomScripts) {
  plvtest::TempFolder folder("script-search");
  // The fixed seed gives the same cases on each run, so a failing case number can be reproduced.
  std::mt19937 rng(88);
  const std::u16string alphabet = u"ab AB_\u00E9\u00C9\n.";
  std::ofstream cases(folder.path() / "cases.txt", std::ios::binary);
  std::vector<int32_t> ours;
  for (int n = 0; n < 400; ++n) {
    std::u16string text, needle;
    // Short texts and ones long enough for the wide scan.
    const int len = static_cast<int>(n % 2 ? rng() % 40 : 40 + rng() % 300), nlen = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    // Needles draw on the first six letters of the alphabet; the accented letters, the line feed
    // and the full stop occur in the texts alone.
    for (int i = 0; i < nlen; ++i) needle += alphabet[rng() % 6];
    const bool down = rng() & 1, matchCase = rng() & 1;
    // Runs from -2 to len + 3, so starts before the text and behind its end are tried too.
    const int32_t start = static_cast<int32_t>(rng() % (len + 6)) - 2;
    ours.push_back(Quelbrook::FindInScript(text, start, needle, down, matchCase, false));
    // Writes character codes in decimal, "ab" as 97,98, with a comma after each. Spaces and line
    // feeds in the text thus cannot break the format of one case per line with fields split at
    // spaces.
    const auto hex = [](const std::u16string& s) {
      std::string out;
      for (char16_t c : s) out += std::to_string(static_cast<int>(c)) + ",";
      return out;
    };
    cases << hex(text) << ' ' << hex(needle) << ' ' << down << ' ' << matchCase << ' ' << start << '\n';
  }
  // Flushes the cases to the file before Python opens it.
  cases.close();
  // str.find / str.rfind over the clamped start; case folded per character.
  const std::string script =
      "import sys\n"
      "for line in open(sys.argv[1]):\n"
      "  t, n, d, m, s = line.split(' ')\n"
      "  t = ''.join(chr(int(x)) for x in t.split(',') if x)\n"
      "  n = ''.join(chr(int(x)) for x in n.split(',') if x)\n"
      "  if m == '0': t, n = t.lower(), n.lower()\n"
      "  last = len(t) - len(n)\n"
      "  if last < 0: print(-1); continue\n"
      "  s = min(max(int(s), 0), last)\n"
      "  print(t.find(n, s) if d == '1' else t.rfind(n, 0, s + len(n)))\n";
  // The script clamps the start to the last place the needle fits: a text of 10 and a needle of 2
  // turn 13 into 8. Searching up, it ends the range at s + len(n), so that a match starting right
  // at s still counts.
  std::ofstream(folder.path() / "find.py") << script;
  std::vector<std::string> theirs;
  ASSERT_EQ(plvtest::RunProgramLines({"python3", (folder.path() / "find.py").string(), (folder.path() / "cases.txt").string()},
                                     (folder.path() / "out.txt").string(), &theirs),
            0);
  // Has to hold before the loop, which indexes both lists with the same i.
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(std::to_string(ours[i]), theirs[i]) << "case " << i;
}

// Without white space: xmllint's string of the body runs block elements
// together where the script puts a line feed.
std::string Collapse(const std::string& s) {
  // Works on bytes. No byte of a multi-byte UTF-8 character equals one of these four, so such
  // characters stay whole.
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  return out;
}

TEST(ScriptHtml, BodyTextAgreesWithXmllint) {
  plvtest::TempFolder folder("script-html");
  const std::vector<std::string> fragments = {
      "<html><head><title>T</title></head><body><p>Good  evening,\n  everyone.</p><p>Tonight &amp; tomorrow.</p></body></html>",
      "<HTML><BODY bgcolor=\"white\"><p>5 &lt; 6 &gt; 4</p>Then<br>a line &quot;quoted&quot; &#65;&#x42;</BODY></HTML>",
      "<html><body><div title=\"a > b\">Kept</div><p>It&apos;s <b>bold</b> and <i>italic</i></p></body></html>",
  };
  for (size_t i = 0; i < fragments.size(); ++i) {
    const fs::path file = folder.path() / ("f" + std::to_string(i) + ".html");
    std::ofstream(file, std::ios::binary) << fragments[i];
    const fs::path out = folder.path() / "x.txt";
    // The HTML parser turns tag names into lower case, so //body also matches the fragment written
    // with BODY.
    ASSERT_EQ(plvtest::RunProgram({"xmllint", "--html", "--xpath", "string(//body)", file.string()}, out.string()), 0);
    const std::u16string html = Utf8ToUtf16(fragments[i]);
    std::u16string text;
    ASSERT_TRUE(Quelbrook::HtmlToText(html.data(), static_cast<int32_t>(html.size()), &text));
    EXPECT_EQ(Collapse(Utf16ToUtf8(text)), Collapse(plvtest::ReadWholeFile(out))) << fragments[i];
  }
}

// The result tells whether a body was found; without one the text stays empty. Runs of white space
// shrink to one space, also when written as numeric entities, and a closing p or a br gives a line
// feed. The entity &copy; yields nothing, which leaves two spaces in "a <b>  c". Code 0 and codes
// above 10FFFF are dropped, while 1F600 becomes a surrogate pair. A body without an end tag runs
// to the end of the input.
TEST(ScriptHtml, ParagraphsEntitiesAndTheEnd) {
  struct Case {
    std::u16string html, text;
    bool body;
  } cases[] = {
      {u"<body>two  words\nand</body>", u"two words and", true},
      {u"<body><p>One</p><p>Two</p></body>", u"One\nTwo\n", true},
      {u"<body>a &lt;b&gt; &copy; c</body>", u"a <b>  c", true},
      {u"<body><a title=\"x>y\">in</a></body> after", u"in", true},
      {u"<b>no body</b>", u"", false},
      {u"<bod", u"", false},
      {u"<body>x&nbsp;y<br/>z</html>w", u"x y\nz", true},
      {u"<body>&#0;&#x110000;&#x1F600;!", u"\U0001F600!", true},
      {u"<body>a&#9;b&#x0D;c&#10;d</body>", u"a b c d", true},
  };
  for (const Case& c : cases) {
    std::u16string text;
    EXPECT_EQ(Quelbrook::HtmlToText(c.html.data(), static_cast<int32_t>(c.html.size()), &text), c.body)
        << Utf16ToUtf8(c.html);
    EXPECT_EQ(text, c.text) << Utf16ToUtf8(c.html);
  }
  // Inserted like typed text: one undo step.
  CD3DTeleprompter p;
  Load(p, u"");
  const std::u16string html = u"<body><p>Hi</p></body>";
  p.InsertHtmlText(html.data(), static_cast<int32_t>(html.size()), true);
  EXPECT_EQ(Text(p), u"Hi\n");
  // Without a body nothing is inserted or recorded: the single Undo below still reaches the "Hi"
  // insert.
  EXPECT_EQ(p.InsertHtmlText(u"<p>none</p>", 11, true), 3);
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_EQ(Text(p), u"");
}

// Shared is static and stands in three items that the list does not own, while CopyText gives each
// other item its own copy. The list goes out of scope before the menu is read, so the menu must
// not depend on the list's texts.
TEST(MenuItemList, SubmenuTakesTheRestAndOnlyOwnedTextsAreFreed) {
  static char16_t shared[] = u"Shared";
  HMENU menu = CreatePopupMenu();
  {
    Quelbrook::MenuItemList empty;
    int32_t index = 0;
    // Adds no item and hands back the position it was given.
    EXPECT_EQ(empty.BuildMenu(menu, 3, &index), 3u);
  }
  {
    Quelbrook::MenuItemList list;
    list.Add({101, Quelbrook::MenuItemList::CopyText(u"Open"), 0, 0});
    list.Add({-1, Quelbrook::MenuItemList::CopyText(u"More"), 0, 2});
    for (int i = 0; i < 3; ++i) list.Add({200 + i, shared, 0, 4});
    for (int i = 0; i < 20; ++i) list.Add({300 + i, Quelbrook::MenuItemList::CopyText(u"x"), 0, 0});
    EXPECT_EQ(list.Capacity(), 32);
    int32_t index = 0;
    // Two items at the top level, "Open" and "More"; the index runs through all 25 entries,
    // including those put in the submenu.
    EXPECT_EQ(list.BuildMenu(menu, 0, &index), 2u);
    EXPECT_EQ(index, list.Count());
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(Utf16ToUtf8(shared).c_str()), "Shared");
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(GetMenuItemID(menu, 0), 101u);
  HMENU sub = GetSubMenu(menu, 1);
  ASSERT_NE(sub, nullptr);
  // Everything behind "More" lands in its submenu: 3 shared and 20 copied items.
  EXPECT_EQ(GetMenuItemCount(sub), 23);
  EXPECT_EQ(GetMenuItemID(sub, 0), 200u);
  // Destroys the submenu along with the menu.
  DestroyMenu(menu);
}

}  // namespace

namespace {

// Builds a set with three children whose middle offset is infinite, then reads it with three
// different counts. The entries come back last first, so the expected list starts with child 2.
TEST(TraySet, OnlyEntriesThereAndFiniteArePasted) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(CreatePropertySet(&set), 0);
  const QBAtom action = AtomFromName("Action"), offset = AtomFromName("ActionOffset");
  const float offsets[] = {120, std::numeric_limits<float>::infinity(), 100};
  for (uint32_t i = 0; i < 3; ++i) {
    IQBPropertySet* child = nullptr;
    ASSERT_EQ(CreatePropertySet(&child), 0);
    set->SetProp(QBATOM_PROPERTYSET, i, action, &child, sizeof(child));
    set->SetProp(QBATOM_FLOAT32, i, offset, &offsets[i], sizeof(float));
    // Drops the test's own reference; from here on the set keeps the child alive.
    child->Release();
  }
  const float top = 100;
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Offset"), &top, sizeof(top));
  // A count of 7 claims more entries than the three stored and must give the same result as 3. A
  // negative count gives none.
  for (int32_t count : {3, 7, -2}) {
    set->SetProp(QBATOM_INT32, 0, AtomFromName("Count"), &count, sizeof(count));
    std::vector<Quelbrook::TraySetEntry> entries;
    Quelbrook::TraySetEntries(set, 300, &entries);
    std::vector<float> ys;
    for (const auto& e : entries) {
      ys.push_back(e.y);
      // Each returned entry carries a reference that the caller has to release.
      e.set->Release();
    }
    // From the last entry down; the infinite offset is left out.
    EXPECT_EQ(ys, count < 0 ? std::vector<float>{} : (std::vector<float>{265, 285})) << count;
  }
  set->Release();
}

}  // namespace
