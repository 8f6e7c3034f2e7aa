// The full-screen teleprompter: the window leaves its parent for a
// maximised top level of its own, without its scroll bar, and comes back.
#include "platform/ui/UserConstants.h"
#include "platform/ui/UserWindows.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {

void CD3DTeleprompter::RefreshFullScreenRect() {
  RECT client{};
  if (window_ && GetClientRect(window_, &client) && client.right > 0 && client.bottom > 0) fullRect_ = client;
  else fullRect_ = {0, 0, clientWidth_, static_cast<LONG>(viewHeight_)};
}

void CD3DTeleprompter::SetFullScreen(bool on) {
  if (on == fullScreen_) return;
  const HWND w = window_;
  if (!w || !IsWindow(w)) {
    fullScreen_ = on;  // windowless: the layout follows the stored rectangle
    return;
  }
  const UINT frameChanged = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  if (on) {
    // The flag comes first: sizes on the way keep the stored rectangle.
    fullScreen_ = true;
    SetWindowLongW(w, GWL_STYLE, GetWindowLongW(w, GWL_STYLE) & ~static_cast<LONG>(WS_VSCROLL));
    SetWindowPos(w, nullptr, 0, 0, 0, 0, frameChanged);
    savedParent_ = GetParent(w);
    SetParent(w, nullptr);
    ShowWindow(w, SW_MAXIMIZE);
    // The back buffer keeps the stored rectangle's aspect on the screen's;
    // the layout follows the reshaped rectangle, and the skin is meshed
    // again for its height.
    if (device_) ResetDevice();
    UpdateLayout();
    if (device_) ResetDevice();
  } else {
    fullScreen_ = false;
    SetWindowLongW(w, GWL_STYLE, GetWindowLongW(w, GWL_STYLE) | static_cast<LONG>(WS_VSCROLL));
    SetWindowPos(w, nullptr, 0, 0, 0, 0, frameChanged);
    if (savedParent_ && IsWindow(savedParent_)) SetParent(w, savedParent_);
    savedParent_ = nullptr;
    ShowWindow(w, SW_RESTORE);
    UpdateLayout();
    if (device_) ResetDevice();
    RefreshScrollRange();
  }
  SendRefresh();
}

}  // namespace Quelbrook
