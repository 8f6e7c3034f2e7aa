// The text format of dialog templates, menus and accelerator tables.
#include <gtest/gtest.h>

#include "platform/ui/Controls.h"
#include "platform/ui/ResourceScript.h"

using namespace plvui;

namespace {

// Exercises the parser and the writers of the script format. A script is parsed into a
// ResourceScript whose templates are then checked field by field, or written out and parsed again
// to show that nothing is lost. Tables of faulty scripts and of key names cover the error texts
// and the accelerator syntax. The tests build their own scripts and share no state.
TEST(ResourceScriptTest, ReadsDialogsWithNamesStylesAndControls) {
  ResourceScript s;
  std::string error;
  // The caption mixes raw UTF-8 (C3 A9 is é) with escapes. IDC_A gets its number on first use and
  // then stands alone, which is the rule checked below.
  ASSERT_TRUE(ParseResourceScript(
      "# comment\n"
      "DIALOG IDD_X=300 1 2 100 50   # trailing comment\n"
      "  CAPTION \"Caf\xC3\xA9 \\\"q\\\" \\u263A\"\n"
      "  STYLE WS_POPUP | WS_CAPTION|DS_CENTER\n"
      "  FONT 9 \"Arial\" 700 1\n"
      "  CONTROL IDC_A=301 BUTTON \"&Go\" BS_AUTOCHECKBOX|WS_TABSTOP|~WS_VISIBLE 3 4 50 14 WS_EX_CLIENTEDGE\n"
      "  CONTROL IDC_A TRACKBAR \"\" 0x2 0 0 10 10\n"
      "  CONTROL IDC_STATIC STATIC \"Label\" SS_RIGHT 0 20 40 8\n"
      "END\n",
      &s, &error))
      << error;
  ASSERT_EQ(s.dialogs.size(), 1u);
  const DialogTemplate& d = s.dialogs[0];
  EXPECT_EQ(d.id, 300);
  EXPECT_EQ(d.caption, u"Caf\u00e9 \"q\" \u263A");
  // DS_SETFONT is not in the STYLE line; the parser adds it to this dialog, which has a FONT line.
  EXPECT_EQ(d.style, WS_POPUP | WS_CAPTION | DS_CENTER | DS_SETFONT);
  EXPECT_EQ(d.pointSize, 9);
  EXPECT_EQ(d.face, u"Arial");
  EXPECT_EQ(d.weight, 700);
  EXPECT_TRUE(d.italic);
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[0].className, u"Button");
  // WS_CHILD and WS_VISIBLE are given to a control without being written, and ~WS_VISIBLE takes
  // the second away again.
  EXPECT_EQ(d.controls[0].style, WS_CHILD | BS_AUTOCHECKBOX | WS_TABSTOP);
  EXPECT_EQ(d.controls[0].exStyle, WS_EX_CLIENTEDGE);
  EXPECT_EQ(d.controls[1].id, 301) << "a name given a number is that number later";
  EXPECT_EQ(d.controls[1].className, u"msctls_trackbar32");
  // A style may also be a plain number: 0x2 is TBS_VERT.
  EXPECT_EQ(d.controls[1].style, WS_CHILD | WS_VISIBLE | TBS_VERT);
  EXPECT_EQ(d.controls[2].id, -1);
  // A name is listed once, where it gets its number. IDC_A is used twice but appears once, and the
  // standard IDC_STATIC is left out.
  ASSERT_EQ(s.names.size(), 2u);
  EXPECT_EQ(s.names[0].name, "IDD_X");
  EXPECT_EQ(s.names[0].kind, "dialog");
  EXPECT_EQ(s.names[1].kind, "control");
}

TEST(ResourceScriptTest, CanonicalFormReadsBackTheSame) {
  ResourceScript s;
  std::string error;
  // The input is chosen for what a writer can easily lose: escapes, a control character, a quoted
  // class name, a removed default style and nested popups. The menu and the accelerator table
  // share id 7, since ids need to differ only within a kind.
  ASSERT_TRUE(ParseResourceScript(
      "DIALOG 5 0 0 80 40\n  CAPTION \"a\\tb\\r\\n\\\\\"\n"
      "  CONTROL 6 \"MyClass\" \"x\\u0001y\" ~WS_VISIBLE 1 1 1 1\nEND\n"
      "MENU 7\n  POPUP \"&File\" GRAYED\n    ITEM 8 \"&Open\\tCtrl+O\" CHECKED RADIO\n    SEPARATOR\n"
      "    POPUP \"Sub\"\n      ITEM 9 \"Deep\"\n    END\n  END\nEND\n"
      "ACCELERATORS 7\n  \"Ctrl+Shift+O\" 8\n  \"F12\" 9 NOINVERT\nEND\n",
      &s, &error))
      << error;
  ResourceScript back;
  // The three outputs are joined into one script, so each writer has to produce a complete block
  // ending in its own line break.
  const std::string text = WriteDialogTemplate(s.dialogs[0]) + WriteMenuTemplate(s.menus[0]) +
                           WriteAcceleratorTemplate(s.accelerators[0]);
  ASSERT_TRUE(ParseResourceScript(text, &back, &error)) << error << "\n" << text;
  const DialogTemplate &a = s.dialogs[0], &b = back.dialogs[0];
  EXPECT_EQ(b.caption, a.caption);
  EXPECT_EQ(b.style, a.style);
  ASSERT_EQ(b.controls.size(), 1u);
  EXPECT_EQ(b.controls[0].text, a.controls[0].text);
  EXPECT_EQ(b.controls[0].style, a.controls[0].style);
  EXPECT_EQ(b.controls[0].className, u"MyClass");
  const MenuTemplate& m = back.menus[0];
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.items[0].flags, MF_POPUP | MF_GRAYED);
  ASSERT_EQ(m.items[0].children.size(), 3u);
  EXPECT_EQ(m.items[0].children[0].text, u"&Open\tCtrl+O");
  EXPECT_EQ(m.items[0].children[0].flags, MF_CHECKED | MFT_RADIOCHECK);
  EXPECT_EQ(m.items[0].children[1].flags, MF_SEPARATOR);
  EXPECT_EQ(m.items[0].children[2].children[0].id, 9);
  const auto& accel = back.accelerators[0].entries;
  ASSERT_EQ(accel.size(), 2u);
  // FVIRTKEY is set for letters too, so the key is the virtual key code, which for a letter is its
  // capital.
  EXPECT_EQ(accel[0].fVirt, FVIRTKEY | FCONTROL | FSHIFT);
  EXPECT_EQ(accel[0].key, 'O');
  EXPECT_EQ(accel[1].key, VK_F12);
  EXPECT_EQ(accel[1].fVirt, FVIRTKEY | FNOINVERT);
}

TEST(ResourceScriptTest, BadInputGetsAClearErrorWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages are compared in full, so their wording and line number are part of what callers get.
  // In the UTF-8 case, C3 opens a two-byte sequence that 28 cannot continue. In the A=1, A=2 case,
  // the name keeps its first number across blocks.
  const Case cases[] = {
      {"WINDOW 1\n", "line 1: unknown block \"WINDOW\" (DIALOG, MENU or ACCELERATORS)"},
      {"DIALOG 1 0 0 10 10\n  CONTROL 2 LISTBOX \"\" 0 0 0 1 1\nEND\n",
       "line 2: unknown control class LISTBOX (BUTTON, STATIC, EDIT, COMBOBOX, SCROLLBAR, TRACKBAR, PROGRESS or a "
       "\"class name\")"},
      {"DIALOG 1 0 0 10 10\n  STYLE WS_POPUP|WS_SHINY\nEND\n", "line 2: unknown style WS_SHINY"},
      {"DIALOG 1 0 0 10 10\n", "line 1: DIALOG 1 has no END"},
      {"DIALOG 0 0 0 10 10\nEND\n", "line 1: id 0 is outside 1..65535"},
      {"DIALOG 1 0 0 10 10\n  CONTROL IDC_NONE BUTTON \"\" 0 0 0 1 1\nEND\n",
       "line 2: the id name IDC_NONE has no number (write IDC_NONE=<number>)"},
      {"DIALOG A=1 0 0 10 10\nEND\nMENU A=2\nEND\n", "line 3: A is 1 already, not 2"},
      {"DIALOG IDOK=1 0 0 10 10\nEND\n", "line 1: IDOK is a standard id; write it alone"},
      {"DIALOG 1 0 0 10 10\n  CAPTION \"open\nEND\n", "line 2: a string is not closed"},
      {"DIALOG 1 0 0 10 10\n  CAPTION \"\\q\"\nEND\n", "line 2: unknown escape \\q"},
      {"DIALOG 1 0 0 10 10\n  CAPTION \"\xC3\x28\"\nEND\n", "line 2: a string is not valid UTF-8"},
      {"DIALOG 1 0 0 -5 10\nEND\n", "line 1: width -5 is outside 0..32767"},
      {"DIALOG 1 0 0 10 10\n  FONT 8 \"\"\nEND\n", "line 2: a face name has 1 to 31 characters"},
      {"MENU 1\n  ITEM 2 \"x\" BOLD\nEND\n", "line 2: unknown menu flag BOLD (GRAYED, DISABLED, CHECKED, RADIO)"},
      {"ACCELERATORS 1\n  \"Ctrl+Hyper+X\" 2\nEND\n", "line 2: unknown key \"Ctrl+Hyper+X\""},
      {"DIALOG 1 0 0 10 10\n  CONTROL 2 BUTTON \"\" 0 0 0 1 1 WS_EX_CLIENTEDGE extra\nEND\n",
       "line 2: unexpected \"extra\""},
  };
  for (const Case& c : cases) {
    ResourceScript s;
    std::string error;
    EXPECT_FALSE(ParseResourceScript(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Menus nest at most eight deep.
  std::string deep = "MENU 1\n";
  for (int i = 0; i < 9; ++i) deep += "POPUP \"p\"\n";
  ResourceScript s;
  std::string error;
  EXPECT_FALSE(ParseResourceScript(deep, &s, &error));
  EXPECT_EQ(error, "line 9: menus nest at most 8 deep");
}

TEST(ResourceScriptTest, AcceleratorKeys) {
  struct Case {
    const char* text;
    BYTE fVirt;
    WORD key;
  };
  // Names match in any letter case. In "Ctrl++" the last plus is the key itself, and "#65" gives a
  // virtual key code as a number.
  const Case cases[] = {
      {"F1", FVIRTKEY, VK_F1},
      {"ctrl+z", FVIRTKEY | FCONTROL, 'Z'},
      {"Alt+Shift+Enter", FVIRTKEY | FALT | FSHIFT, VK_RETURN},
      {"Ctrl+PgDn", FVIRTKEY | FCONTROL, VK_NEXT},
      {"Ctrl++", FVIRTKEY | FCONTROL, VK_OEM_PLUS},
      {"#65", FVIRTKEY, 65},
      {"Delete", FVIRTKEY, VK_DELETE},
  };
  for (const Case& c : cases) {
    ACCEL a{};
    ASSERT_TRUE(ParseAcceleratorKey(c.text, &a)) << c.text;
    EXPECT_EQ(a.fVirt, c.fVirt) << c.text;
    EXPECT_EQ(a.key, c.key) << c.text;
  }
  ACCEL a{};
  // Function keys end at F24 and 300 does not fit a virtual key code. "Enterprise" shows that a
  // key name must match as a whole, not just at its start.
  for (const char* bad : {"", "F25", "Ctrl+", "#0", "#300", "Meta+A", "Enterprise"}) EXPECT_FALSE(ParseAcceleratorKey(bad, &a)) << bad;
}

}  // namespace
