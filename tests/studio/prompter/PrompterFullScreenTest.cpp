// The full-screen teleprompter: Ctrl+Page Up detaches the window from its
// parent onto a maximised top level without its scroll bar, mouse points
// are scaled onto the back buffer, and a second Ctrl+Page Up docks it again.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace {

using Quelbrook::CQBTPDirWnd;

// The back buffer as read back: its size, or 0 x 0 when the read fails.
std::pair<UINT, UINT> ReadBackSize(Quelbrook::CD3DTeleprompter& p) {
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  if (!p.ReadBackBuffer(&pixels, &w, &h) || pixels.size() != static_cast<size_t>(w) * h) return {0, 0};
  return {w, h};
}

RECT ClientOf(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

void CtrlPageUp(HWND hwnd) {
  SendMessageW(hwnd, WM_KEYDOWN, VK_CONTROL, 0);
  SendMessageW(hwnd, WM_KEYDOWN, VK_PRIOR, 0);
  SendMessageW(hwnd, WM_KEYUP, VK_PRIOR, 0);
  SendMessageW(hwnd, WM_KEYUP, VK_CONTROL, 0);
}

TEST(PrompterFullScreen, CtrlPageUpDetachesTheWindowAndASecondOneDocksIt) {
  ASSERT_TRUE(InitUiApplication());
  SetScreenMetricsForTesting(1920, 1080, 96);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PrompterFullScreenHost";
  RegisterClassExW(&wc);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  HWND host = CreateWindowExW(0, u"PrompterFullScreenHost", u"", WS_POPUP | WS_VISIBLE, 100, 50, 700 + bar, 500,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  CQBTPDirWnd p;
  ASSERT_NE(p.CreateTeleprompter(host, 600 + bar, 400, WS_CHILD | WS_VISIBLE | WS_VSCROLL), nullptr);
  SetWindowPos(p.m_hWnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const std::u16string text = u"A script shown on the whole screen.";
  Quelbrook::SetTeleprompterText(p, &text, 22, u"Arial", 0);
  p.SetEditingEnabled(1);
  ASSERT_EQ(ClientOf(p.m_hWnd).right, 600);
  RECT docked{};
  GetWindowRect(p.m_hWnd, &docked);
  EXPECT_EQ(ReadBackSize(p), std::make_pair(p.BackBufferWidth(), p.BackBufferHeight()));

  CtrlPageUp(p.m_hWnd);
  ASSERT_TRUE(p.IsFullScreen());
  EXPECT_EQ(GetParent(p.m_hWnd), nullptr);
  EXPECT_TRUE(IsZoomed(p.m_hWnd));
  EXPECT_EQ(GetWindowLongW(p.m_hWnd, GWL_STYLE) & WS_VSCROLL, 0);
  const RECT full = ClientOf(p.m_hWnd);
  EXPECT_EQ(full.right, 1920);
  EXPECT_EQ(full.bottom, 1080);
  // 600 x 400 onto 1920 x 1080: a 960 x 540 back buffer, points halved; the
  // layout follows it (tile column at 960 - 215).
  EXPECT_EQ(p.BackBufferWidth(), 960u);
  EXPECT_EQ(p.BackBufferHeight(), 540u);
  EXPECT_EQ(p.FactorX(), 0.5f);
  EXPECT_EQ(p.GetTileColumnX(), 960 - 215);
  EXPECT_EQ(p.ViewHeight(), 540);
  // Read back again at the new size.
  EXPECT_EQ(ReadBackSize(p), std::make_pair(960u, 540u));
  float x = 1490, y = 200;
  p.ToModelPoint(&x, &y);
  EXPECT_EQ(x, 745);
  EXPECT_EQ(y, 100);

  CtrlPageUp(p.m_hWnd);
  ASSERT_FALSE(p.IsFullScreen());
  EXPECT_EQ(GetParent(p.m_hWnd), host);
  EXPECT_FALSE(IsZoomed(p.m_hWnd));
  EXPECT_NE(GetWindowLongW(p.m_hWnd, GWL_STYLE) & WS_VSCROLL, 0);
  RECT back{};
  GetWindowRect(p.m_hWnd, &back);
  EXPECT_EQ(back.left, docked.left);
  EXPECT_EQ(back.top, docked.top);
  EXPECT_EQ(back.right, docked.right);
  EXPECT_EQ(back.bottom, docked.bottom);
  EXPECT_EQ(ClientOf(p.m_hWnd).right, 600);
  EXPECT_EQ(p.BackBufferWidth(), 600u);
  EXPECT_EQ(p.FactorX(), 1.0f);
  EXPECT_EQ(p.GetTileColumnX(), 600 - 215);
  EXPECT_EQ(ReadBackSize(p), std::make_pair(600u, 400u));
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(p.m_hWnd, SB_VERT, &si));
  EXPECT_EQ(si.nPage, 400u);
  DestroyWindow(host);
  SetScreenMetricsForTesting(0, 0, 0);
}

}  // namespace
