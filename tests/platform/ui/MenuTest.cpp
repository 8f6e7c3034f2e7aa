// Menus and accelerators from the pack, the menu bar a window shows, popup
// menus and the scripted dialog service.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "platform/ui/DialogService.h"
#include "resources/ResourceIds.h"
#include "tests/platform/ui/UiFixture.h"

using uitest::Recorder;

namespace {

// The tests load the menu and accelerators from the resource pack onto a recorder window, then
// drive them through Win32 calls, Qt key events and Qt actions. Chosen commands come back as
// WM_COMMAND messages in the frame's record, and those that are posted show up only after Pump has
// run. Dialogs and popup menus would wait for a user, so those tests first queue answers in a
// ScriptedDialogService, which hands them out in order and records what was asked.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApp();
    ASSERT_TRUE(uitest::Pack());
    ASSERT_TRUE(frame.Create(nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300));
    // The menu and the accelerator table share one id; the resource type keeps them apart.
    menu = LoadMenuW(uitest::Pack(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_TRUE(menu) << GetLastDialogError();
    ASSERT_TRUE(SetMenu(frame.hwnd, menu));
    accel = LoadAcceleratorsW(uitest::Pack(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_TRUE(accel);
  }
  // A menu set on a window is destroyed with that window, whereas an accelerator table belongs to
  // no window and has to be freed here.
  void TearDown() override { DestroyAcceleratorTable(accel); }

  // Runs the frame's loop step: accelerators first, as the frame's filter does.
  void Pump() {
    // PeekMessageW does not wait, so this handles what is queued and returns. A message that
    // arrives later needs another call.
    MSG msg;
    for (int i = 0; i < 5; ++i) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A key taken as an accelerator goes no further. Dispatching it as well would let the
        // window see the key in addition to the command.
        if (TranslateAcceleratorW(frame.hwnd, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
  // The low word of wParam is the command id. The high word, which tells an accelerator from a
  // menu choice, is dropped so that both compare alike.
  std::vector<WORD> Commands() {
    std::vector<WORD> out;
    for (const auto& s : frame.Messages(WM_COMMAND)) out.push_back(LOWORD(s.wParam));
    return out;
  }

  Recorder frame;
  HMENU menu = nullptr;
  HACCEL accel = nullptr;
};

TEST_F(MenuTest, TheMenuFromThePackHasItsPopupsAndCommands) {
  EXPECT_GE(GetMenuItemCount(menu), 8) << "the About item lives in top-level menu 7";
  // Positions count from 0, so submenu 7 needs the eight top-level entries checked above.
  HMENU help = GetSubMenu(menu, 7);
  ASSERT_TRUE(help);
  EXPECT_EQ(GetMenuState(help, ID_APP_ABOUT, MF_BYCOMMAND) & MF_GRAYED, 0u);
  WCHAR text[64];
  EXPECT_GT(GetMenuStringW(menu, ID_EDIT_UNDO, text, 64, MF_BYCOMMAND), 0) << "found in a submenu by command";
  EXPECT_EQ(std::u16string(text), u"&Undo\tCtrl+Z");
  EXPECT_EQ(GetMenuState(menu, ID_FILE_OPEN_DOCUMENT, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  // The frame rewrites item texts by command id.
  MENUITEMINFOW info{sizeof info, MIIM_STRING, 0, 0, 0, nullptr, nullptr, nullptr, 0,
                     const_cast<LPWSTR>(u"&About Plovora 3..."), 0, nullptr};
  // FALSE means that the item is named by command id and not by position. MIIM_STRING limits the
  // change to the text.
  EXPECT_TRUE(SetMenuItemInfoW(menu, ID_APP_ABOUT, FALSE, &info));
  GetMenuStringW(menu, ID_APP_ABOUT, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"&About Plovora 3...");
  // The view inserts the live output item at position 3 of top-level menu 5.
  HMENU output = GetSubMenu(menu, 5);
  // The new item goes in before the one now at position 3 and so takes that position itself.
  EXPECT_TRUE(InsertMenuW(output, 3, MF_BYPOSITION | MF_STRING, 13054, u"&Live Output..."));
  EXPECT_EQ(GetMenuItemID(output, 3), 13054u);
  EXPECT_TRUE(RemoveMenu(menu, ID_WEB_REGISTER, MF_BYCOMMAND));
  // All bits set is the answer for an item that does not exist, so it must be compared whole and
  // not tested for single flags.
  EXPECT_EQ(GetMenuState(menu, ID_WEB_REGISTER, MF_BYCOMMAND), 0xFFFFFFFFu);
}

TEST_F(MenuTest, AcceleratorsSendCommandsUnlessTheirItemIsDisabled) {
  QWidget* widget = WidgetFromWindow(frame.hwnd);
  ASSERT_TRUE(widget);
  SetFocus(frame.hwnd);
  // The keys enter as Qt events on the widget, so the whole way from Qt through the message queue
  // to the accelerator table is covered.
  QTest::keyClick(widget, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(widget, Qt::Key_F1);
  Pump();
  EXPECT_EQ(Commands(), (std::vector<WORD>{ID_EDIT_UNDO, ID_HELP_TOPICS}));
  const auto inits = frame.Messages(WM_INITMENUPOPUP);
  ASSERT_FALSE(inits.empty()) << "the popup of the command is brought up to date first";
  // Submenu 1 holds the Undo item. Its update message lets the window enable or disable the item
  // before the shortcut is judged.
  EXPECT_EQ(reinterpret_cast<HMENU>(inits.front().wParam), GetSubMenu(menu, 1));

  frame.Clear();
  // A shortcut whose item is disabled is still swallowed. Three keys go down, Ctrl, Z with Ctrl
  // and plain Z, and only the first and last reach the window.
  EnableMenuItem(menu, ID_EDIT_UNDO, MF_BYCOMMAND | MF_GRAYED);
  QTest::keyClick(widget, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(widget, Qt::Key_Z);  // no Ctrl: a plain key
  Pump();
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(frame.Count(WM_KEYDOWN), 2u) << "the Ctrl key and the plain Z reach the window; the disabled one does not";
}

TEST_F(MenuTest, TheMenuBarShowsTheModelAndPostsItsCommands) {
  QWidget* widget = WidgetFromWindow(frame.hwnd);
  auto* bar = widget->findChild<QMenuBar*>();
  ASSERT_TRUE(bar);
  ASSERT_GE(bar->actions().size(), 8);
  EXPECT_EQ(bar->actions()[1]->text(), QStringLiteral("&Edit"));
  QMenu* edit = bar->actions()[1]->menu();
  ASSERT_TRUE(edit);
  // Opening a popup asks the window first; changes it makes show at once.
  frame.hook = [this](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
    // The change is made while the popup is being opened, and returning false leaves the message
    // to its usual handling.
    if (msg == WM_INITMENUPOPUP && reinterpret_cast<HMENU>(wParam) == GetSubMenu(menu, 1))
      EnableMenuItem(menu, ID_EDIT_PASTE, MF_BYCOMMAND | MF_GRAYED);
    return false;
  };
  // Emitting the signal runs the update that comes before a popup is shown without putting a menu
  // on the screen.
  emit edit->aboutToShow();
  QAction* paste = nullptr;
  QAction* copy = nullptr;
  for (QAction* a : edit->actions()) {
    // Only the start is compared, since an item's text may go on with its shortcut.
    if (a->text().startsWith(QStringLiteral("&Paste"))) paste = a;
    if (a->text().startsWith(QStringLiteral("&Copy"))) copy = a;
  }
  ASSERT_TRUE(paste && copy);
  EXPECT_FALSE(paste->isEnabled());
  EXPECT_EQ(frame.Count(WM_INITMENUPOPUP), 1u);
  copy->trigger();
  Pump();
  EXPECT_EQ(Commands(), std::vector<WORD>{ID_EDIT_COPY});
}

TEST_F(MenuTest, PopupMenusAskTheDialogService) {
  plvui::ScriptedDialogService script;
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 40001, u"One");
  AppendMenuW(popup, MF_STRING | MF_GRAYED, 40002, u"Two");
  // Answers are used up in the order they were queued, one for each popup call below.
  script.AnswerMenu(40001);
  script.AnswerMenu(40002);
  // TPM_RETURNCMD makes the chosen id the return value and sends the window no command.
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, frame.hwnd, nullptr), 40001);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, frame.hwnd, nullptr), 0) << "a disabled item is not chosen";
  script.AnswerMenu(40001);
  // Without TPM_RETURNCMD the result only tells success and the choice arrives as WM_COMMAND. The
  // single command found below also shows that the two earlier calls sent none.
  EXPECT_TRUE(TrackPopupMenu(popup, 0, 10, 10, 0, frame.hwnd, nullptr));
  Pump();
  EXPECT_EQ(Commands(), std::vector<WORD>{40001});
  ASSERT_EQ(script.Asked().size(), 3u);
  // Only items that can be chosen are offered, so the grayed 40002 is absent.
  EXPECT_EQ(script.Asked()[0].menuIds, std::vector<UINT>{40001});
  // This popup was never attached to a window, so nothing else frees it.
  DestroyMenu(popup);
}

TEST(DialogServiceTest, MessageBoxesAndFileDialogsAnswerFromTheScript) {
  uitest::EnsureApp();
  plvui::ScriptedDialogService script;
  script.AnswerMessageBox(IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Save the show?", u"Plovora", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
  ASSERT_EQ(script.Asked().size(), 1u);
  EXPECT_EQ(script.Asked()[0].text, u"Save the show?");
  EXPECT_EQ(script.Asked()[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);

  // A save dialog: filters split from the zero-separated text, default extension added.
  script.AnswerFile(u"/shows/My Show", 2);
  // The buffer works both ways: it brings the proposed name in and takes the chosen path out.
  WCHAR file[260] = u"proposal";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // Descriptions and patterns alternate, each ended by a zero. The literal's own terminator
  // supplies the second zero that ends the list.
  ofn.lpstrFilter = u"Shows (*.tsh)\0*.tsh\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrDefExt = u"tsh";
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"/shows/My Show.tsh");
  // In /shows/My Show.tsh the name starts at index 7, after the second slash, and the extension at
  // 15, after the dot at 14.
  EXPECT_EQ(ofn.nFileOffset, 7);
  EXPECT_EQ(ofn.nFileExtension, 15);
  // The filter index counts from 1, so 2 is the entry at filters[1]. The default extension is
  // added even with that filter chosen.
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // Entry 0 is still the message box, as the record keeps earlier questions.
  const auto asked = script.Asked()[1];
  EXPECT_EQ(asked.kind, plvui::ScriptedDialogService::Kind::SaveFile);
  ASSERT_EQ(asked.file.filters.size(), 2u);
  EXPECT_EQ(asked.file.filters[1].pattern, u"*.*");
  EXPECT_EQ(asked.file.fileName, u"proposal");

  // A path longer than the caller's buffer is refused with the size it needs.
  script.AnswerFile(u"/a/very/long/path.tsh");
  // The path has 21 characters and needs 22 with its terminator. FALSE alone could also mean a
  // cancelled dialog, so the extended error is what tells them apart.
  WCHAR small[8] = u"";
  ofn.lpstrFile = small;
  ofn.nMaxFile = 8;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);

  // Colours keep their COLORREF; cancelling leaves the caller's value.
  script.AnswerColor(RGB(0x33, 0x22, 0x11));
  // Red and blue differ in both colours, so swapped channels would show. CC_RGBINIT passes
  // rgbResult in as the starting colour.
  CHOOSECOLORW cc{sizeof cc, nullptr, nullptr, RGB(0x11, 0x22, 0x33), nullptr, CC_RGBINIT, 0, nullptr, nullptr};
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(0x33, 0x22, 0x11));
  EXPECT_EQ(script.Asked().back().color, RGB(0x11, 0x22, 0x33));
  script.AnswerCancel(plvui::ScriptedDialogService::Kind::Color);
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(0x33, 0x22, 0x11));

  // The 32-bit structure size of the font dialog is taken.
  plvui::FontChoice chosen;
  // Sizes are in tenths of a point, so 240 is 24 points.
  chosen.pointSizeTenths = 240;
  chosen.font.lfWeight = FW_BOLD;
  // Six characters are the five letters and the terminator.
  std::copy_n(u"Arial", 6, chosen.font.lfFaceName);
  script.AnswerFont(chosen);
  LOGFONTW lf{};
  CHOOSEFONTW cf{};
  cf.lStructSize = 60;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  ASSERT_TRUE(ChooseFontW(&cf));
  EXPECT_EQ(cf.iPointSize, 240);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");

  // Questions nobody scripted are recorded and cancelled.
  WCHAR folder[64];
  EXPECT_FALSE(BrowseForFolderW(nullptr, u"Pick", u"/", folder, 64));
  ASSERT_EQ(script.Unexpected().size(), 1u);
  EXPECT_EQ(script.Unexpected()[0].kind, plvui::ScriptedDialogService::Kind::Folder);
  // Every scripted answer has been used, including the one for the path that did not fit.
  EXPECT_EQ(script.PendingAnswers(), 0u);
}

}  // namespace
