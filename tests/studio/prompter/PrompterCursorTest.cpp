// The teleprompter window's cursor follows the zone under the mouse (the
// window layer asks for it before each mouse move), and its right button
// acts on the tile column only.
#include <gtest/gtest.h>

#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"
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

TEST(PrompterCursor, EachZoneShowsItsCursor) {
  ASSERT_TRUE(InitUiApplication());
  // The right click's menu is answered "cancel".
  plvui::ScriptedDialogService dialogs;
  CQBTPDirWnd p;
  ASSERT_NE(p.CreateTeleprompter(nullptr, 800, 400, WS_POPUP | WS_VISIBLE), nullptr);
  const std::u16string text = u"A script line to point at.";
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  p.SetEditingEnabled(1);
  Pump();
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), beam = LoadCursorW(nullptr, IDC_IBEAM);
  const HCURSOR strip = LoadCursorW(GetResourcePackModule(), MAKEINTRESOURCEW(13115));
  ASSERT_NE(strip, arrow);
  struct Case {
    int x, y;
    HCURSOR cursor;
  } cases[] = {
      {100, 200, beam},     // the text column
      {800 - 250 + 8, 200, strip},  // the trigger strip
      {450, 200, arrow},    // the text area right of the wrap edge
      {700, 200, arrow},    // the tile column without a tile
      {30, 300, beam},
  };
  for (const Case& k : cases) {
    // The cursor is chosen before the move is handled: the second move sees
    // the zone the first one found.
    SendUserMouse(p.m_hWnd, WM_MOUSEMOVE, k.x, k.y);
    Pump();
    SendUserMouse(p.m_hWnd, WM_MOUSEMOVE, k.x, k.y);
    Pump();
    EXPECT_EQ(GetCursor(), k.cursor) << k.x;
  }
  // While a button holds the capture the cursor stays as it is.
  SendUserMouse(p.m_hWnd, WM_LBUTTONDOWN, 100, 200);
  Pump();
  ASSERT_EQ(GetCursor(), beam);
  SendUserMouse(p.m_hWnd, WM_MOUSEMOVE, 700, 200);
  Pump();
  SendUserMouse(p.m_hWnd, WM_MOUSEMOVE, 700, 200);
  Pump();
  EXPECT_EQ(GetCursor(), beam);
  SendUserMouse(p.m_hWnd, WM_LBUTTONUP, 700, 200);
  Pump();
  // The right button takes the capture only for its click and leaves the text alone.
  const int32_t caret = p.Caret();
  SendMessageW(p.m_hWnd, WM_RBUTTONDOWN, 0, MAKELPARAM(100, 60));
  EXPECT_EQ(GetCapture(), p.m_hWnd);
  SendMessageW(p.m_hWnd, WM_RBUTTONUP, 0, MAKELPARAM(100, 60));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(p.Caret(), caret);
  DestroyWindow(p.m_hWnd);
}

}  // namespace
