/*
 * Owns a small popup window that tests present pictures into and read back from. The constructor
 * starts the UI application and installs the window sink before it creates the window; the pixel
 * readers first let messages run, then grab the window's picture.
 */
#include "tests/platform/present/PresentWindow.h"

#include <cstdlib>
#include <mutex>

#include "platform/present/D3dWindowSink.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"

namespace uitest {
namespace {

// Painting and erasing leave the presented pixels alone.
LRESULT PresentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    ValidateRect(hwnd, nullptr);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

struct PresentWindow::Impl {
  HWND hwnd = nullptr;
};

PresentWindow::PresentWindow() : impl_(std::make_unique<Impl>()) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitUiApplication();
  InstallWindowPresentSink();
  // The class is registered once per process, because registering the same name again would fail.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{sizeof wc, 0, &PresentProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"PresentWindow",
                   nullptr};
    RegisterClassExW(&wc);
  });
  impl_->hwnd = CreateWindowExW(0, u"PresentWindow", u"present", WS_POPUP | WS_VISIBLE, 10, 10, 64, 48, nullptr,
                                nullptr, nullptr, nullptr);
}

PresentWindow::~PresentWindow() {
  // A test may already have destroyed the window itself, so the handle is checked first.
  if (impl_->hwnd && IsWindow(impl_->hwnd)) DestroyWindow(impl_->hwnd);
}

HWND PresentWindow::hwnd() const { return impl_->hwnd; }

// The mask drops the alpha byte: 0xFF3366CC reads as 0x3366CC.
uint32_t PresentWindow::Pixel(int x, int y) { return Shown().pixel(x, y) & 0xFFFFFF; }

QImage PresentWindow::Shown() {
  ValidateRect(hwnd(), nullptr);
  PumpMessagesFor(20);
  return GrabWindow(hwnd());
}

}  // namespace uitest
