/*
 * Backs the UI tests with an offscreen Qt application, a window class that logs messages and a
 * resource pack loaded once. A global map leads from a window handle to its recorder, so the
 * static procedure can find the object; the thread-local pointer covers messages that arrive
 * before CreateWindowExW has returned the handle. A recorded message is logged first, then offered
 * to the hook, and reaches DefWindowProcW only if the hook declines it.
 */
#include "tests/platform/ui/UiFixture.h"

#include <cstdlib>
#include <map>

#include "platform/win32/Threads.h"

namespace uitest {
namespace {
std::mutex gMapMutex;
std::map<HWND, Recorder*>& Map() {
  static std::map<HWND, Recorder*> map;
  return map;
}
thread_local Recorder* tlsCreating = nullptr;
}  // namespace

void EnsureApp() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_TRUE(InitUiApplication());
}

Recorder::Recorder() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, &Recorder::Proc, 0, 16, nullptr, nullptr, nullptr,
                   reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1)), nullptr, u"UiTestRecorder",
                   nullptr};
    RegisterClassExW(&wc);
  });
}

Recorder::~Recorder() {
  if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
  // Locked only after DestroyWindow, which sends messages through Proc; Proc takes this
  // non-recursive mutex itself and would deadlock.
  std::lock_guard<std::mutex> lock(gMapMutex);
  for (auto it = Map().begin(); it != Map().end();)
    it = it->second == this ? Map().erase(it) : std::next(it);
}

HWND Recorder::Create(HWND parent, DWORD style, int w, int h) {
  tlsCreating = this;
  hwnd = CreateWindowExW(0, u"UiTestRecorder", u"recorder", style, 10, 10, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<uintptr_t>((style & WS_CHILD) ? 77 : 0)), nullptr, nullptr);
  tlsCreating = nullptr;
  return hwnd;
}

std::vector<Seen> Recorder::Messages(UINT msg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Seen> out;
  for (const Seen& s : seen_)
    if (s.msg == msg) out.push_back(s);
  return out;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.clear();
}

LRESULT Recorder::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Recorder* self = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMapMutex);
    auto it = Map().find(hwnd);
    if (it != Map().end()) self = it->second;
    else if (tlsCreating) self = Map()[hwnd] = tlsCreating;
  }
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back({hwnd, msg, wParam, lParam, GetCurrentThreadId()});
  }
  LRESULT result = 0;
  // Neither mutex is held here, so a hook may call Messages() or Clear(), or send messages that
  // re-enter Proc.
  if (self->hook && self->hook(hwnd, msg, wParam, lParam, &result)) return result;
  // The last message of a window: without the erase, a reused handle would reach this recorder.
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> lock(gMapMutex);
    Map().erase(hwnd);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace uitest

#include "platform/resources/Resources.h"

namespace uitest {
HMODULE Pack() {
  static HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
  return pack;
}
}  // namespace uitest
