// QBNotificationWindow: the controller's message-only window on the UI
// thread. Work handed to it from another thread (the draw thread, the
// director thread) runs on the UI thread when its message is dispatched;
// its window timers call their handler there.
//
// Lifecycle: constructed and Create()d on the UI thread; Post and the timer
// operations from the UI thread (Post from any thread); Destroy (or the
// destructor) on the UI thread drops the work still queued.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/ui/User.h"

class QBNotificationWindow {
 public:
  QBNotificationWindow() = default;
  ~QBNotificationWindow();
  QBNotificationWindow(const QBNotificationWindow&) = delete;
  QBNotificationWindow& operator=(const QBNotificationWindow&) = delete;

  bool Create();
  void Destroy();
  HWND Handle() const { return hwnd_; }
  bool OnUiThread() const;

  // Runs `work` now on the UI thread, or posts it there from another thread.
  void Run(std::function<void()> work);
  // A window timer of this window; `onTimer` gets its id on the UI thread.
  UINT_PTR SetWindowTimer(UINT_PTR id, UINT delayMs);
  bool KillWindowTimer(UINT_PTR id);
  void SetTimerHandler(std::function<void(UINT_PTR)> onTimer) { onTimer_ = std::move(onTimer); }
  // Work posted and not yet run (for the draw thread's callers to wait on).
  int32_t Pending() const;

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  std::function<void(UINT_PTR)> onTimer_;
  mutable std::mutex mutex_;
  int32_t pending_ = 0;
};
