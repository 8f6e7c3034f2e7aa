/*
 * Handles the window messages of the page frames and of the tab control around them. A frame
 * creates its page dialogs when it is created itself, shows and hides them along with itself, and
 * offers them the messages it does not keep. The tab control sends its children's notifications on
 * to its own parent.
 */
#include "studio/shell/TabFrame.h"

namespace shell {

// SendMessageW waits for the parent, so its answer, such as the brush for a WM_CTLCOLOR message,
// becomes the result the child receives.
BOOL TabCtrl::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  switch (msg) {
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_NOTIFY:
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_PARENTNOTIFY:
      break;
    default:
      // The WM_CTLCOLOR messages have consecutive numbers from MSGBOX to STATIC, so one range test
      // covers them.
      if (msg < WM_CTLCOLORMSGBOX || msg > WM_CTLCOLORSTATIC) return FALSE;
  }
  result = ::SendMessageW(GetParent(), msg, wParam, lParam);
  return TRUE;
}

CTabWnd::~CTabWnd() {
  // The IsWindow test skips a handle whose window is already gone, for instance because its parent
  // was destroyed first.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

void CTabWnd::SetAction(IUnknown*, int32_t) {}

void CTabWnd::OnShow(bool show) {
  if (PageDialog* page = Page()) page->Show(show);
}

BOOL CTabWnd::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  switch (msg) {
    case WM_CREATE: {
      RECT client{};
      GetClientRect(&client);
      if (PageDialog* page = Page()) page->Create(m_hWnd, &client);
      if (PageDialog* second = SecondPage()) second->Create(m_hWnd, &client);
      result = 1;
      return TRUE;
    }
    case WM_SHOWWINDOW:
      OnShow(wParam != 0);
      result = 1;
      return FALSE;  // the frame itself is shown or hidden as usual
    case WM_COMMAND:
      if (SwallowsCommand(LOWORD(wParam))) {
        result = 0;
        return TRUE;
      }
      break;
    default: break;
  }
  // The first page that handles a message ends the search; frames with a single page return null
  // as the second.
  for (PageDialog* page : {Page(), SecondPage()}) {
    if (page && page->OnMessage(msg, wParam, lParam, &result)) return TRUE;
  }
  return FALSE;
}

void CTabWndShow::OnShow(bool show) {
  page_->Show(show);
  if (HWND clock = page_->ClockWindow()) ::ShowWindow(clock, show ? SW_SHOW : SW_HIDE);
}

// 12406 switches to the editor and 12549 back to the first page. Both are caught before the base
// class runs, so neither page sees them.
BOOL CTabWndActionsVfx::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD mapId) {
  if (msg == WM_COMMAND && (LOWORD(wParam) == 12406 || LOWORD(wParam) == 12549)) {
    const bool toEditor = LOWORD(wParam) == 12406;
    page_->Show(!toEditor);
    SecondPage()->Show(toEditor);
    result = 0;
    return TRUE;
  }
  return CTabWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
}

void CTabWndActionsVfx::OnShow(bool show) {
  page_->Show(show);
  // The editor is hidden on showing as well as on hiding, so the frame always reappears with its
  // first page.
  SecondPage()->Show(false);
}

}  // namespace shell
