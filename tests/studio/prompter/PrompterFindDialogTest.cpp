// Ctrl+F without a search text opens the teleprompter's Find and Replace
// dialog; its buttons find and replace, and Ctrl+F then finds the next match.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../../common/RunProgram.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"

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

// Paste Special without object servers: the clipboard's picture becomes a
// new PNG file, which pngcheck reads.
TEST(PrompterPasteSpecial, TheClipboardsPictureBecomesAPngFile) {
  ASSERT_TRUE(InitUiApplication());
  CQBTPDirWnd p;
  ASSERT_NE(p.CreateTeleprompter(nullptr, 800, 400, WS_POPUP | WS_VISIBLE), nullptr);
  plvui::ScriptedDialogService dialogs;
  std::u16string picture;
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(p.PasteSpecialDialog(&picture));  // no picture: no question
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  std::string dib(reinterpret_cast<const char*>(&h), sizeof h);
  dib.append(16, '\x7F');
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(block), dib.data(), dib.size());
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_DIB, block);
  CloseClipboard();
  dialogs.AnswerCancel(plvui::ScriptedDialogService::Kind::Menu);
  EXPECT_FALSE(p.PasteSpecialDialog(&picture));
  dialogs.AnswerMenu(1);
  ASSERT_TRUE(p.PasteSpecialDialog(&picture));
  const std::string path = Utf16ToUtf8(picture);
  EXPECT_NE(path.find("Pasted picture"), std::string::npos);
  EXPECT_EQ(plvtest::RunProgram({"pngcheck", "-q", path}), 0);
  // A second paste takes a new name.
  dialogs.AnswerMenu(1);
  std::u16string second;
  ASSERT_TRUE(p.PasteSpecialDialog(&second));
  EXPECT_NE(second, picture);
  std::remove(path.c_str());
  std::remove(Utf16ToUtf8(second).c_str());
  DestroyWindow(p.m_hWnd);
}

}  // namespace
