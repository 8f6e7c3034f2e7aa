#include "studio/prompter/TeleprompterWindow.h"

#include "platform/ui/UserPainting.h"
#include "platform/win32/Clock.h"

namespace Quelbrook {

HWND CQBTPDirWnd::CreateTeleprompter(HWND parent, int32_t width, int32_t height, DWORD style) {
  RECT r = {0, 0, width, height};
  if (!Create(parent, &r, u"", style)) return nullptr;
  SetClientWidth(width);
  SetLayout(20, 59, static_cast<float>(width - 260), static_cast<float>(height));
  layoutDone_ = true;
  CreateDevice(m_hWnd);
  return m_hWnd;
}

void CQBTPDirWnd::SendRefresh() {
  ++refreshes_;
  if (m_hWnd) ::PostMessageW(m_hWnd, kTeleprompterRedrawMessage, 0, 0);
}

void CQBTPDirWnd::DrawFrame() {
  lastResult_ = RenderFrame();
  lastPresent_ = GetClock().Now();
  ++frames_;
}

LRESULT CQBTPDirWnd::OnRedrawRequest(UINT, WPARAM, LPARAM, BOOL&) {
  DrawFrame();
  return 0;
}

LRESULT CQBTPDirWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps{};
  ::BeginPaint(m_hWnd, &ps);
  ::EndPaint(m_hWnd, &ps);
  if (Device()) DrawFrame();
  return 0;
}

LRESULT CQBTPDirWnd::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
  if (!layoutDone_ || width <= 0 || height <= 0) return 0;
  if (!IsFullScreen()) {
    SetClientWidth(width);
    SetLayout(20, 59, static_cast<float>(width - 260), static_cast<float>(height));
  }
  if (Device()) ResetDevice();
  return 0;
}

}  // namespace Quelbrook
