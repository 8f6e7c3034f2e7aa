// Shared test helpers: a window class whose procedure records messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"

namespace uitest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// A window whose messages are recorded and may be answered by a hook.
class Recorder {
 public:
  Recorder();
  ~Recorder();
  HWND Create(HWND parent = nullptr, DWORD style = WS_OVERLAPPEDWINDOW, int w = 200, int h = 150);

  std::vector<Seen> Messages(UINT msg) const;
  size_t Count(UINT msg) const { return Messages(msg).size(); }
  void Clear();

  // Answers a message instead of DefWindowProc; return true to take it.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> hook;
  HWND hwnd = nullptr;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Makes sure the Qt application exists (offscreen).
void EnsureApp();

}  // namespace uitest

namespace uitest {
// The language pack built by the tree (bin/Plovora30en_US.pack).
HMODULE Pack();
}  // namespace uitest
