// plvtool ui button --style 0xNN [--forced S] STEP...
//   A bitmap button over a push button, driven on the virtual clock with
//   user input (press:X,Y move:X,Y release:X,Y leave wait:MS disable focus;
//   coordinates in the button's client). Prints what the parent hears as it
//   arrives (click T, post 2022|2023 T; T in ms since the first step) and
//   after each step the state, its image and the cursor.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/shell/controls/BitmapButton.h"
#include "tools/plvtool/ButtonShared.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Tick count taken once the windows stand and their first messages are handled, so printed times
// count from the first step and leave out the set-up.
uint64_t gStart = 0;

uint64_t Elapsed() { return GetTickCount64() - gStart; }

// Parent of the button under test. Lines are printed while the message is being handled, so what a
// step causes appears before that step's state line.
LRESULT ButtonHostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    std::printf("click %llu\n", static_cast<unsigned long long>(Elapsed()));
    return 0;
  }
  if (msg == WM_BMPBTN_HOVERENTER || msg == WM_BMPBTN_HOVERLEAVE) {
    std::printf("post %u %llu\n", msg, static_cast<unsigned long long>(Elapsed()));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Takes the whole text or fails: decimal with an optional minus, or hex after 0x. "0x28" gives 40;
// a bare "0x" is too short for the hex branch and stops at the x. *out may already be changed when
// the result is false.
bool ParseNumber(const std::string& text, long long* out) {
  int base = 10;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) begin += 2, base = 16;
  auto [p, ec] = std::from_chars(begin, end, *out, base);
  return ec == std::errc() && p == end && begin != end;
}

// Both halves must fit a signed 16-bit number, the room a mouse message has for a coordinate.
// Negative values are allowed because steps may point outside the button: "-5,10" lies left of it.
// x and y are written only on success.
bool ParsePoint(const std::string& text, int* x, int* y) {
  const size_t comma = text.find(',');
  long long a = 0, b = 0;
  if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), &a) ||
      !ParseNumber(text.substr(comma + 1), &b) || a < -32768 || a > 32767 || b < -32768 || b > 32767)
    return false;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return true;
}

// Empties the queue without waiting. Posted messages reach the window procedures through this
// loop, so a step's effects are complete only after it has run.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// System cursors loaded with a null instance are shared, so comparing handles is enough. No cursor
// at all counts as the arrow.
const char* CursorName(HCURSOR cursor) {
  if (!cursor || cursor == LoadCursorW(nullptr, IDC_ARROW)) return "arrow";
  if (cursor == LoadCursorW(nullptr, IDC_HAND)) return "hand";
  return "other";
}

// The button's place in the host's client area. The move step adds the same offsets to turn button
// coordinates into host coordinates.
constexpr int kButtonX = 20, kButtonY = 20, kButtonW = 40, kButtonH = 30;

int UiButton(const Args& args) {
  const char* usage = "usage: plvtool ui button --style 0xNN [--forced S] STEP...";
  long long style = -1, forced = -1;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    const bool more = i + 1 < args.size();
    // The value is parsed inside the condition and then skipped by the ++i; a bad or missing value
    // falls through to the usage text. -1 marks an option as not given.
    if (args[i] == "--style" && more && ParseNumber(args[i + 1], &style) && style >= 0 && style <= 0xFFFFFFFFll) ++i;
    else if (args[i] == "--forced" && more && ParseNumber(args[i + 1], &forced) && forced >= -1 && forced <= 4) ++i;
    else return Fail(usage);
  }
  if (style < 0) return Fail(usage);
  // Check every step before anything runs.
  for (size_t k = i; k < args.size(); ++k) {
    const std::string& s = args[k];
    int x, y;
    long long ms;
    // Parses as the run loop does and throws the numbers away, so that loop can rely on every step
    // being well formed. Each substr offset is the length of the prefix before it.
    const bool ok = (s.rfind("press:", 0) == 0 && ParsePoint(s.substr(6), &x, &y)) ||
                    (s.rfind("move:", 0) == 0 && ParsePoint(s.substr(5), &x, &y)) ||
                    (s.rfind("release:", 0) == 0 && ParsePoint(s.substr(8), &x, &y)) ||
                    (s.rfind("wait:", 0) == 0 && ParseNumber(s.substr(5), &ms) && ms >= 0 && ms <= 600000) ||
                    s == "leave" || s == "disable" || s == "focus";
    if (!ok) return Fail("not a step: " + s);
  }
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");

  // The clock is put in place before any window or button exists, so tick counts and waits during
  // the run follow the virtual time that the wait step advances.
  VirtualClock clock(0);
  ScopedClock scoped(&clock);
  WNDCLASSEXW wc{sizeof wc, 0, &ButtonHostProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                 u"PlvButtonHost", nullptr};
  RegisterClassExW(&wc);
  HWND host = CreateWindowExW(0, u"PlvButtonHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
  HWND other = CreateWindowExW(0, WC_BUTTONW, u"Other", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 100, 20, 60, 30, host,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(101)), nullptr, nullptr);
  HWND window = CreateWindowExW(0, WC_BUTTONW, u"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, kButtonX, kButtonY,
                                kButtonW, kButtonH, host, reinterpret_cast<HMENU>(static_cast<uintptr_t>(100)),
                                nullptr, nullptr);
  // The second button holds the focus at the start, so a focus step is a real change for the
  // button under test.
  SetFocus(other);
  const DWORD flags = static_cast<DWORD>(style);
  {
    TavishBitmapButton button(flags, (flags & BMPBTN_IMAGESTRIP) ? nullptr : MakeButtonImageList());
    if (flags & BMPBTN_IMAGESTRIP) button.SetImageStrip(MakeButtonStrip(), kButtonImages);
    // Five different indices, so the image number printed after a step tells which of them the
    // button chose.
    button.SetImages(0, 1, 2, 3, 4);
    button.SetNotifyParentOnHover(true);
    button.SubclassWindow(window);
    if (forced != -1) button.SetForcedState(static_cast<int>(forced));
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    Pump();
    gStart = GetTickCount64();
    // Whether the last move ended over the button; a later move off it sends a leave only if this
    // is set.
    bool inside = false;
    for (; i < args.size(); ++i) {
      const std::string& s = args[i];
      int x = 0, y = 0;
      long long ms = 0;
      if (s.rfind("press:", 0) == 0 && ParsePoint(s.substr(6), &x, &y)) {
        SendUserMouse(window, WM_LBUTTONDOWN, x, y);
      } else if (s.rfind("release:", 0) == 0 && ParsePoint(s.substr(8), &x, &y)) {
        SendUserMouse(window, WM_LBUTTONUP, x, y);
        // Released outside, the mouse leaves the button once it is free.
        if (x < 0 || y < 0 || x >= kButtonW || y >= kButtonH) {
          // Whatever the release has queued is handled before the leave arrives.
          Pump();
          SendUserLeave(window);
          inside = false;
        }
      } else if (s.rfind("move:", 0) == 0 && ParsePoint(s.substr(5), &x, &y)) {
        // Right and bottom edges are exclusive: with a width of 40, x 39 is inside and x 40 is
        // outside.
        const bool now = x >= 0 && y >= 0 && x < kButtonW && y < kButtonH;
        // Without the capture the mouse outside the button is over its parent.
        if (now || GetCapture() == window) {
          SendUserMouse(window, WM_MOUSEMOVE, x, y);
        } else {
          if (inside) SendUserLeave(window);
          // Button coordinates become the host's: 45,10 is sent as 65,30.
          SendUserMouse(host, WM_MOUSEMOVE, x + kButtonX, y + kButtonY);
        }
        inside = now;
      } else if (s == "leave") {
        SendUserLeave(window);
        inside = false;
      } else if (s.rfind("wait:", 0) == 0 && ParseNumber(s.substr(5), &ms)) {
        // One millisecond at a time with a pump after each, so a timer is handled at its own time.
        // A single jump of 500 would make everything due on the way print 500.
        for (long long t = 0; t < ms; ++t) {
          clock.AdvanceMs(1);
          Pump();
        }
      } else if (s == "disable") {
        EnableWindow(window, FALSE);
      } else if (s == "focus") {
        SetFocus(window);
      }
      Pump();
      const int state = button.CurrentState();
      std::printf("state %d image %d\n", state, button.ImageIndex(state));
      std::printf("cursor %s\n", CursorName(GetCursor()));
    }
  }
  // The button object has gone out of scope by now, while its window still existed; destroying the
  // host takes both child buttons with it.
  DestroyWindow(host);
  return 0;
}

PLV_COMMAND("ui button", "--style 0xNN [--forced S] STEP...", UiButton);

}  // namespace
}  // namespace plvtool
