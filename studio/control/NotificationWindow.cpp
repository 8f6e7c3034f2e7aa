/*
 * Runs functions on the thread that created a message-only window and hands that window's timer
 * messages to a callback. Work from another thread is put in a heap item and posted; WindowProc
 * takes the item over, runs it and frees it. The mutex orders posting against Destroy and guards
 * the pending count. Create must be called on the thread meant to run the work, and that thread
 * must pump messages.
 */
#include "studio/control/NotificationWindow.h"

#include <memory>

#include "platform/win32/Threads.h"

namespace {
constexpr UINT kMsgRunWork = WM_USER + 0x300;
constexpr const WCHAR* kClassName = u"QBNotificationWindow";

struct Work {
  QBNotificationWindow* owner;
  std::function<void()> run;
};
}  // namespace

QBNotificationWindow::~QBNotificationWindow() { Destroy(); }

bool QBNotificationWindow::Create() {
  if (hwnd_) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &QBNotificationWindow::WindowProc;
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);
  hwnd_ = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!hwnd_) return false;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  thread_ = GetCurrentThreadId();
  return true;
}

void QBNotificationWindow::Destroy() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock, so a concurrent Run has either posted already, and its item is
    // drained below, or finds null and drops its work.
    hwnd_ = nullptr;
  }
  // Queued work is freed unrun.
  MSG msg{};
  while (PeekMessageW(&msg, h, kMsgRunWork, kMsgRunWork, PM_REMOVE)) delete reinterpret_cast<Work*>(msg.lParam);
  // Messages sent while the window is being destroyed then find no owner.
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  DestroyWindow(h);
}

// Before the first Create thread_ is 0, so Run executes work directly on whichever thread calls
// it.
bool QBNotificationWindow::OnUiThread() const { return thread_ == 0 || GetCurrentThreadId() == thread_; }

int32_t QBNotificationWindow::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void QBNotificationWindow::Run(std::function<void()> work) {
  if (!work) return;
  if (OnUiThread()) {
    work();
    return;
  }
  // Held until the count is raised, so WindowProc cannot lower it for this item first.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hwnd_) return;
  auto* item = new Work{this, std::move(work)};
  if (!PostMessageW(hwnd_, kMsgRunWork, 0, reinterpret_cast<LPARAM>(item))) {
    delete item;
    return;
  }
  ++pending_;
}

UINT_PTR QBNotificationWindow::SetWindowTimer(UINT_PTR id, UINT delayMs) {
  return hwnd_ ? ::SetTimer(hwnd_, id, delayMs, nullptr) : 0;
}

bool QBNotificationWindow::KillWindowTimer(UINT_PTR id) { return hwnd_ && ::KillTimer(hwnd_, id); }

LRESULT QBNotificationWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<QBNotificationWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kMsgRunWork) {
    std::unique_ptr<Work> work(reinterpret_cast<Work*>(lParam));
    if (self && work) {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        --self->pending_;
      }
      // Runs with the mutex released, so the work may itself call Run or Pending without deadlock.
      if (work->run) work->run();
    }
    return 0;
  }
  if (msg == WM_TIMER && self && self->onTimer_) {
    self->onTimer_(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
