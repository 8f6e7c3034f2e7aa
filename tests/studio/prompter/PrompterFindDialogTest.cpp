// Ctrl+F without a search text opens the teleprompter's Find and Replace
// dialog; its buttons find and replace, and Ctrl+F then finds the next match.
#include <gtest/gtest.h>

#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/core/Undo.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace {

using Quelbrook::CQBTPDirWnd;

void Pump() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void CtrlF(HWND w) {
  SendMessageW(w, WM_KEYDOWN, VK_CONTROL, 0);
  SendMessageW(w, WM_KEYDOWN, 'F', 0);
  SendMessageW(w, WM_KEYUP, 'F', 0);
  SendMessageW(w, WM_KEYUP, VK_CONTROL, 0);
}

TEST(PrompterFindDialog, AsksForTheTextThenFindsAndReplaces) {
  ASSERT_TRUE(InitUiApplication());
  // The dialog's template comes from the language pack built beside the tests.
  HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
  ASSERT_NE(pack, nullptr);
  SetResourceModule(pack);
  CQBTPDirWnd p;
  ASSERT_NE(p.CreateTeleprompter(nullptr, 800, 400, WS_POPUP | WS_VISIBLE), nullptr);
  const std::u16string text = u"Cat scatter cat CAT";
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  p.SetEditingEnabled(1);
  Pump();
  CtrlF(p.m_hWnd);
  const HWND dialog = p.FindDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(p.Anchor(), p.Caret());
  SetDlgItemTextW(dialog, 15032, u"cat");
  SetDlgItemTextW(dialog, 15034, u"dog");
  CheckDlgButton(dialog, 15035, BST_CHECKED);  // whole words: not inside "scatter"
  p.SetSelectionByIndex(0, 0);
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(p.Anchor(), 0);
  EXPECT_EQ(p.Caret(), 3);
  EXPECT_EQ(p.SearchFlags(), 3u);
  // Replace: the next whole-word "cat" in any case becomes "dog".
  SendMessageW(dialog, WM_COMMAND, 15039, 0);
  EXPECT_EQ(std::u16string(p.Text()), u"Cat scatter dog CAT");
  // Ctrl+F now runs the search the dialog set (replacing, mode 2).
  CtrlF(p.m_hWnd);
  EXPECT_EQ(std::u16string(p.Text()), u"Cat scatter dog dog");
  TAVISHUTILS::UndoRedoMgr::Get()->Undo();
  EXPECT_EQ(std::u16string(p.Text()), u"Cat scatter dog CAT");
  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(p.FindDialog(), nullptr);
  EXPECT_FALSE(IsWindow(dialog));
  DestroyWindow(p.m_hWnd);
}

}  // namespace
