/*
 * Runs a periodic callback through a window's timer messages. Create makes the window and stores
 * the object's address in it, Start arms the timer, and the window procedure finds the object
 * again on each tick. The object must therefore stay at one address until Destroy, and ticks
 * arrive only while the owning thread dispatches messages.
 */
#include "titleengine/graphics/TimerWindow.h"

#include "platform/ui/User.h"
#include "titleengine/graphics/SystemServices.h"

namespace {
LRESULT TimerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CGTimerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_DESTROY) return 0;
  if (msg != WM_TIMER) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Nothing touches self after the callback returns, so the callback may call Destroy or Delete on
  // its own timer.
  if (self && self->callback) self->callback(self->context);
  return 0;
}
}  // namespace

void CGTimerWindow::Create(TimerCallback cb, void* ctx) {
  active = 0;
  callback = cb;
  context = ctx;
  reserved = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = TimerWindowProc;
  wc.cbWndExtra = 4;
  wc.hInstance = nullptr;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = u"EBTTMW";
  RegisterClassW(&wc);  // a second registration fails harmlessly
  window = CreateWindowExW(0, u"EBTTMW", u"", 0x200, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void CGTimerWindow::Start(uint32_t periodMs) {
  active = 1;
  // Starting again with the same id replaces the running timer's period rather than adding a
  // second timer.
  if (window) SetTimer(window, kTimerId, periodMs, nullptr);
}

void CGTimerWindow::Stop() {
  if (active && window) KillTimer(window, kTimerId);
  active = 0;
}

void CGTimerWindow::Destroy() {
  if (active) Stop();
  if (window) {
    // Clearing the pointer first means messages handled during destruction find no object to call.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  window = nullptr;
}

void CGTimerWindow::Delete() {
  Destroy();
  // Requires an object made with new; no member may be used afterwards.
  delete this;
}

void CGTimerWindow::GetSystemTime(uint32_t* high, uint32_t* low) {
  uint64_t t = 0;
  Sys_GetSystemFileTime(&t);
  if (high) *high = static_cast<uint32_t>(t >> 32);
  if (low) *low = static_cast<uint32_t>(t);
}
