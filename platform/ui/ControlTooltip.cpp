// The tooltip control's tools, delays and width, kept per window, and its
// popup: the mouse resting over a tool for the initial delay shows the
// tool's text under the cursor until the auto-pop delay ends, a button is
// pressed or the mouse leaves the tool.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/ui/Tooltip.h"
#include "platform/ui/UiCore.h"

namespace {

// Turns mouse messages into a timed popup. They arrive as TTM_RELAYEVENT, which WatchTools also
// sends for TTF_SUBCLASS tools. Relay finds the tool with ToolAt, records it as hot and starts the
// initial timer; when that fires, Show fetches the text, sizes the window and starts the auto-pop
// timer. Each tip's TipState sits in a map under TipMutex, which is not recursive. It is therefore
// released before the owner is asked for text and before anything is sent to a tip.
struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  // With TTF_IDISHWND this holds the tool's window handle, and `rect` is then not consulted.
  UINT_PTR id = 0;
  RECT rect{};
  // When set, `text` stays empty and the owner is asked each time the text is needed.
  bool callback = false;
  std::u16string text;
  LPARAM lParam = 0;
};

constexpr UINT_PTR kInitialTimer = 1, kAutoPopTimer = 2;
constexpr int kMargin = 4;

struct TipState {
  bool active = true;
  // Milliseconds. Reshow replaces initial when the mouse moves to another tool while a tip is
  // visible.
  int autopop = 5000, initial = 500, reshow = 100;
  // Zero or less means a single line of any length; a positive value wraps the text at that width.
  int maxWidth = -1;
  std::vector<Tool> tools;
  HWND hot = nullptr;      // the window of the tool under the mouse
  int hotTool = -1;        // its index
  bool shown = false;
  bool popped = false;     // hidden while the mouse stays on the same tool
  POINT cursor{0, 0};      // screen position of the last relayed message
  std::u16string text;     // the text shown
};

std::mutex& TipMutex() {
  static std::mutex m;
  return m;
}
// Never deleted, so the map stays usable during static destruction at exit.
std::map<HWND, TipState>& Tips() {
  static auto* tips = new std::map<HWND, TipState>;
  return *tips;
}

// The text of a tool: its own, or the owner's answer to TTN_GETDISPINFOW.
std::u16string ToolText(HWND tip, const Tool& tool) {
  if (!tool.callback) return tool.text;
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = tip;
  info.hdr.idFrom = tool.id;
  info.hdr.code = TTN_GETDISPINFOW;
  // Starts at the structure's own buffer, so the owner can either fill szText or point lpszText at
  // a string of its own.
  info.lpszText = info.szText;
  info.uFlags = tool.flags;
  info.lParam = tool.lParam;
  // A tool without a window has its question sent to the tip's parent.
  HWND target = tool.hwnd ? tool.hwnd : GetParent(tip);
  SendMessageW(target, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
  // A null pointer or the callback marker is no answer; the empty result makes Show give up.
  if (!info.lpszText || info.lpszText == LPSTR_TEXTCALLBACKW) return {};
  return std::u16string(info.lpszText);
}

// The tool a mouse message is over (-1 for none).
int ToolAt(const TipState& s, const MSG& m) {
  // The first match wins, so where rectangles overlap the tool added earlier is chosen.
  for (size_t i = 0; i < s.tools.size(); ++i) {
    const Tool& t = s.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == m.hwnd) return static_cast<int>(i);
    } else if (t.hwnd == m.hwnd) {
      // The message's coordinates are relative to its window, as the tool's rectangle is; the
      // casts keep negative values.
      const POINT p{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
      if (PtInRect(&t.rect, p)) return static_cast<int>(i);
    }
  }
  return -1;
}

// Sends to the tip, whose procedure locks TipMutex, so the caller must not hold it.
HFONT TipFont(HWND tip) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(tip, WM_GETFONT, 0, 0));
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Leaves TipState alone: callers clear `shown` themselves, under the lock, before coming here.
void Hide(HWND tip) {
  KillTimer(tip, kAutoPopTimer);
  ShowWindow(tip, SW_HIDE);
}

// Asks the hot tool's text and shows it under the cursor.
void Show(HWND tip) {
  Tool tool;
  POINT cursor;
  int maxWidth, autopop;
  {
    std::lock_guard<std::mutex> lock(TipMutex());
    TipState& s = Tips()[tip];
    // Checked when the timer fires, since the tip may have been switched off or the tool removed
    // during the delay.
    if (!s.active || s.hotTool < 0 || s.hotTool >= static_cast<int>(s.tools.size())) return;
    // Copied so that the owner can be asked without the lock; its handler may well send messages
    // to this tip.
    tool = s.tools[static_cast<size_t>(s.hotTool)];
    cursor = s.cursor;
    maxWidth = s.maxWidth;
    autopop = s.autopop;
  }
  const std::u16string text = ToolText(tip, tool);
  if (text.empty()) return;
  // DT_CALCRECT shrinks this rectangle to the text. 4096 is just the starting width for a single
  // line.
  RECT r{0, 0, maxWidth > 0 ? maxWidth : 4096, 0};
  if (HDC dc = GetDC(tip)) {
    HGDIOBJ old = SelectObject(dc, TipFont(tip));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(tip, dc);
  }
  {
    std::lock_guard<std::mutex> lock(TipMutex());
    TipState& s = Tips()[tip];
    s.text = text;
    s.shown = true;
  }
  SetWindowTextW(tip, text.c_str());
  // A text of 100 by 13 gives a window of 110 by 23: a margin of 4 and a border of 1 on each side.
  // The offset of 20 places it below the cursor position.
  SetWindowPos(tip, HWND_TOPMOST, cursor.x, cursor.y + 20, r.right - r.left + 2 * kMargin + 2,
               r.bottom - r.top + 2 * kMargin + 2, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(tip, nullptr, TRUE);
  SetTimer(tip, kAutoPopTimer, static_cast<UINT>(autopop), nullptr);
}

void Paint(HWND tip) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(tip, &ps);
  RECT r;
  GetClientRect(tip, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(dc, &r, GetSysColorBrush(COLOR_INFOTEXT));
  std::u16string text;
  int maxWidth;
  {
    std::lock_guard<std::mutex> lock(TipMutex());
    const TipState& s = Tips()[tip];
    text = s.text;
    maxWidth = s.maxWidth;
  }
  HGDIOBJ old = SelectObject(dc, TipFont(tip));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  // Undoes the margin and border that Show added. This inset and the wrapping flags must match
  // those in Show, or the text will no longer fit.
  InflateRect(&r, -(kMargin + 1), -(kMargin + 1));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_NOPREFIX | (maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  EndPaint(tip, &ps);
}

// A mouse message over one of the tip's windows.
void Relay(HWND tip, const MSG& m) {
  // The decision is made under the lock and carried out after it, because hiding the window can
  // send messages back to TooltipProc.
  enum { kNothing, kHide, kStart } act = kNothing;
  int delay = 0;
  bool track = false;
  {
    std::lock_guard<std::mutex> lock(TipMutex());
    TipState& s = Tips()[tip];
    s.cursor = m.pt;
    // A leave message counts as being over no tool, whatever its coordinates say.
    const int at = m.message == WM_MOUSELEAVE ? -1 : ToolAt(s, m);
    // Any message other than the four excluded here is treated as a button press.
    const bool button = m.message != WM_MOUSEMOVE && m.message != WM_MOUSELEAVE && m.message != 0x020A &&
                        m.message != 0x020E;
    if (at < 0) {
      act = s.shown || s.hotTool >= 0 ? kHide : kNothing;
      s.hot = nullptr, s.hotTool = -1, s.popped = false, s.shown = false;
    } else if (button) {
      act = kHide;
      // The tool stays hot after a press, so further moves over it start no timer. The mouse has
      // to leave it or reach another tool first.
      s.shown = false, s.popped = true, s.hotTool = at, s.hot = m.hwnd;
    } else if (at != s.hotTool) {
      // With the defaults, going from a visible tip to another tool waits 100 ms instead of 500.
      delay = s.shown ? s.reshow : s.initial;
      act = kStart;
      // Tracking is requested only when the window changes. Leaving clears `hot`, so coming back
      // requests it again, as each request ends with its leave message.
      track = s.hot != m.hwnd;
      s.shown = false, s.popped = false, s.hotTool = at, s.hot = m.hwnd;
    }
    // Resting on the same tool lets the initial delay run on.
    if (act == kStart && !s.active) act = kNothing;
  }
  if (track) {
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, m.hwnd, 0};
    TrackMouseEvent(&t);
  }
  if (act == kHide) {
    KillTimer(tip, kInitialTimer);
    Hide(tip);
  } else if (act == kStart) {
    Hide(tip);
    SetTimer(tip, kInitialTimer, static_cast<UINT>(delay), nullptr);
  }
}

// Mouse messages of subclassed tools' windows, as they are dispatched.
void WatchTools(const MSG& m) {
  // The tips are gathered first and sent to after unlocking, because handling TTM_RELAYEVENT takes
  // the same lock.
  std::vector<HWND> tips;
  {
    std::lock_guard<std::mutex> lock(TipMutex());
    for (const auto& [tip, s] : Tips())
      for (const Tool& t : s.tools)
        if ((t.flags & TTF_SUBCLASS) &&
            ((t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == m.hwnd : t.hwnd == m.hwnd)) {
          tips.push_back(tip);
          // One match is enough: a tip with several tools on this window must get the message
          // once.
          break;
        }
  }
  for (HWND tip : tips) SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(TipMutex());
  switch (msg) {
    case WM_NCCREATE:
      // Changing the style sends messages to this same procedure, which would block on a lock
      // still held.
      lock.unlock();
      // A tip stays above the windows and never takes the activation.
      SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                        GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      Tips().erase(hwnd);
      break;
    case TTM_ACTIVATE:
      Tips()[hwnd].active = wParam != 0;
      if (!wParam) {
        Tips()[hwnd].shown = false;
        lock.unlock();
        KillTimer(hwnd, kInitialTimer);
        Hide(hwnd);
      }
      return 0;
    case TTM_POP:
      Tips()[hwnd].shown = false;
      lock.unlock();
      KillTimer(hwnd, kInitialTimer);
      Hide(hwnd);
      return 0;
    case TTM_SETDELAYTIME: {
      TipState& s = Tips()[hwnd];
      // Read as signed, so -1 restores the default delay.
      const int ms = static_cast<int16_t>(LOWORD(lParam));
      switch (wParam) {
        case TTDT_AUTOPOP: s.autopop = ms < 0 ? 5000 : ms; break;
        case TTDT_INITIAL: s.initial = ms < 0 ? 500 : ms; break;
        case TTDT_RESHOW: s.reshow = ms < 0 ? 100 : ms; break;
        case TTDT_AUTOMATIC:
          s.initial = ms < 0 ? 500 : ms;
          // The automatic setting keeps the ratios of the defaults: 200 gives an auto-pop of 2000
          // and a reshow of 40.
          s.autopop = s.initial * 10;
          s.reshow = s.initial / 5;
          break;
        default: break;
      }
      return 0;
    }
    case TTM_GETDELAYTIME: {
      const TipState& s = Tips()[hwnd];
      // Any selector other than these two gets the initial delay.
      return wParam == TTDT_AUTOPOP ? s.autopop : wParam == TTDT_RESHOW ? s.reshow : s.initial;
    }
    case TTM_SETMAXTIPWIDTH: {
      TipState& s = Tips()[hwnd];
      const int old = s.maxWidth;
      s.maxWidth = static_cast<int>(lParam);
      return old;
    }
    case TTM_GETMAXTIPWIDTH: return Tips()[hwnd].maxWidth;
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(Tips()[hwnd].tools.size());
    case TTM_ADDTOOLW: {
      const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!info) return FALSE;
      Tool t;
      t.flags = info->uFlags;
      t.hwnd = info->hwnd;
      t.id = info->uId;
      t.rect = info->rect;
      t.lParam = info->lParam;
      // The marker is not a string address, so it must be recognised before the pointer is read.
      // Integer resource values are likewise not read and leave the text empty.
      t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
      if (!t.callback && info->lpszText && !IS_INTRESOURCE(info->lpszText)) t.text = info->lpszText;
      Tips()[hwnd].tools.push_back(std::move(t));
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!info) return 0;
      TipState& s = Tips()[hwnd];
      // Removes every tool with this window and id, not just the first.
      std::erase_if(s.tools, [&](const Tool& t) { return t.hwnd == info->hwnd && t.id == info->uId; });
      // Removal shifts later tools, so a stored index could name the wrong one. It is reset and
      // the popup hidden even if nothing matched.
      s.hotTool = -1, s.hot = nullptr, s.shown = false;
      lock.unlock();
      KillTimer(hwnd, kInitialTimer);
      Hide(hwnd);
      return 0;
    }
    case TTM_RELAYEVENT: {
      const auto* m = reinterpret_cast<const MSG*>(lParam);
      if (!m) return 0;
      lock.unlock();
      Relay(hwnd, *m);
      return 0;
    }
    case WM_TIMER:
      lock.unlock();
      if (wParam == kInitialTimer) {
        // Window timers repeat until killed; this makes the delay fire once.
        KillTimer(hwnd, kInitialTimer);
        Show(hwnd);
      } else if (wParam == kAutoPopTimer) {
        {
          std::lock_guard<std::mutex> relock(TipMutex());
          TipState& s = Tips()[hwnd];
          // `hotTool` is left set, so resting on the same tool does not bring the tip back.
          s.shown = false;
          s.popped = true;
        }
        Hide(hwnd);
      }
      return 0;
    case WM_PAINT:
      lock.unlock();
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND: return 1;
    case TTM_GETTEXTW: {
      // wParam: the buffer's size in characters; lParam: a TTTOOLINFOW naming the tool, whose
      // lpszText receives the text.
      auto* info = reinterpret_cast<TTTOOLINFOW*>(lParam);
      if (!info || !info->lpszText || wParam == 0) return 0;
      Tool found;
      bool have = false;
      for (const Tool& t : Tips()[hwnd].tools)
        if (t.hwnd == info->hwnd && t.id == info->uId) found = t, have = true;
      info->lpszText[0] = 0;
      if (!have) return 0;
      lock.unlock();
      const std::u16string text = ToolText(hwnd, found);
      // wParam counts the terminator: 8 allows 7 characters. The returned length leaves the
      // terminator out.
      const size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
      text.copy(info->lpszText, n);
      info->lpszText[n] = 0;
      return static_cast<LRESULT>(n);
    }
    default: break;
  }
  lock.unlock();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

bool TooltipShown(HWND tip, std::u16string* text) {
  std::lock_guard<std::mutex> lock(TipMutex());
  // Uses find, not operator[], so that asking about an unknown window adds no state. `text` may be
  // null and is written only when the tip is shown.
  auto it = Tips().find(tip);
  if (it == Tips().end() || !it->second.shown) return false;
  if (text) *text = it->second.text;
  return true;
}

void RegisterTooltipClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS | CS_SAVEBITS, &TooltipProc, 0, 0, nullptr, nullptr, nullptr, nullptr,
                   nullptr, TOOLTIPS_CLASSW, nullptr};
    RegisterClassExW(&wc);
    // Installed along with the class, since TTF_SUBCLASS tools depend on WatchTools seeing
    // dispatched input.
    plvui::SetDispatchedInputObserver(&WatchTools);
  });
}
