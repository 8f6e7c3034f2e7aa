// Carets per thread; a change repaints the block it covered and covers.
#include <atomic>
#include <map>
#include <mutex>

#include "platform/ui/UiCore.h"
#include "platform/ui/UserCaret.h"

namespace plvui {
namespace {

struct Caret {
  HWND hwnd = nullptr;
  int width = 0, height = 0;
  POINT pos{0, 0};
  // A count, not a flag: the caret shows only at 0. It starts at 1, so a new caret needs one
  // ShowCaret, and each HideCaret needs another to undo it.
  int hidden = 1;
};

std::mutex& CaretMutex() {
  static std::mutex m;
  return m;
}
std::map<DWORD, Caret>& Carets() {
  // Never deleted, so the map stays usable while static objects are destroyed at exit.
  static auto* carets = new std::map<DWORD, Caret>;
  return *carets;
}
std::atomic<UINT> gBlinkTime{530};

QRect Block(const Caret& c) { return QRect(c.pos.x, c.pos.y, c.width, c.height); }

void Repaint(HWND hwnd, const QRect& r) {
  if (hwnd && !r.isEmpty()) RequestRepaint(hwnd, r);
}

// Applies `change` to the thread's caret; repaints where it showed before and after.
template <class F>
BOOL Change(F change) {
  // Both copies are taken under the lock, but repaints are requested after it is released: the
  // mutex is not recursive, and painting code that calls VisibleCaretIn would need it.
  Caret before, after;
  BOOL ok;
  {
    std::lock_guard<std::mutex> lock(CaretMutex());
    auto it = Carets().find(ThreadId());
    Caret* c = it == Carets().end() ? nullptr : &it->second;
    before = c ? *c : Caret{};
    ok = change(c);
    // Looked up again because `change` may have added or erased the entry, which leaves the
    // earlier iterator and `c` unusable.
    it = Carets().find(ThreadId());
    after = it == Carets().end() ? Caret{} : it->second;
  }
  const bool shownBefore = before.hwnd && before.hidden == 0;
  const bool shownAfter = after.hwnd && after.hidden == 0;
  // The old block is repainted if the caret vanished, moved, resized or changed window. Moving a
  // visible caret from x 10 to 20 repaints both places; an unchanged one repaints nothing.
  if (shownBefore && (!shownAfter || before.hwnd != after.hwnd || Block(before) != Block(after)))
    Repaint(before.hwnd, Block(before));
  if (shownAfter && (!shownBefore || before.hwnd != after.hwnd || Block(before) != Block(after)))
    Repaint(after.hwnd, Block(after));
  return ok;
}

}  // namespace

bool VisibleCaretIn(HWND hwnd, RECT* out) {
  std::lock_guard<std::mutex> lock(CaretMutex());
  for (const auto& [thread, c] : Carets()) {
    // Goes on past a hidden caret, since another thread's entry may name the same window.
    if (c.hwnd != hwnd || c.hidden != 0) continue;
    *out = {c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height};
    return true;
  }
  return false;
}

// Drops the entry whichever thread owns it, and asks for no repaint.
void ForgetCaret(HWND hwnd) {
  std::lock_guard<std::mutex> lock(CaretMutex());
  std::erase_if(Carets(), [&](const auto& entry) { return entry.second.hwnd == hwnd; });
}

}  // namespace plvui

using namespace plvui;

BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  // The window must belong to the calling thread, because carets are stored by thread.
  if (!IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != ThreadId()) return FALSE;
  // One missing dimension is enough for the bitmap to supply both.
  if (bitmap && (width <= 0 || height <= 0)) {
    BITMAP bm{};
    if (GetObjectW(bitmap, sizeof bm, &bm)) width = bm.bmWidth, height = bm.bmHeight;
  }
  if (width <= 0) width = GetSystemMetrics(SM_CXBORDER);
  if (height <= 0) height = GetSystemMetrics(SM_CYBORDER);
  return Change([&](Caret*) {
    // Replaces any caret the thread already had; Change then repaints the old block if it was
    // showing.
    Carets()[ThreadId()] = Caret{hwnd, width, height, {0, 0}, 1};
    return TRUE;
  });
}

BOOL DestroyCaret() {
  return Change([](Caret* c) {
    if (!c) return FALSE;
    Carets().erase(ThreadId());
    return TRUE;
  });
}

BOOL ShowCaret(HWND hwnd) {
  return Change([&](Caret* c) {
    // A null window accepts whichever caret the thread has. Refusing a caret that already shows
    // keeps the count from going below 0.
    if (!c || (hwnd && c->hwnd != hwnd) || c->hidden == 0) return FALSE;
    --c->hidden;
    return TRUE;
  });
}

BOOL HideCaret(HWND hwnd) {
  return Change([&](Caret* c) {
    if (!c || (hwnd && c->hwnd != hwnd)) return FALSE;
    ++c->hidden;
    return TRUE;
  });
}

BOOL SetCaretPos(int x, int y) {
  return Change([&](Caret* c) {
    if (!c) return FALSE;
    c->pos = {x, y};
    return TRUE;
  });
}

BOOL GetCaretPos(POINT* out) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> lock(CaretMutex());
  auto it = Carets().find(ThreadId());
  if (it == Carets().end()) return FALSE;
  *out = it->second.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return gBlinkTime.load(); }

BOOL SetCaretBlinkTime(UINT ms) {
  gBlinkTime = ms;
  return TRUE;
}
