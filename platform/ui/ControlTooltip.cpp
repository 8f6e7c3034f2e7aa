// The tooltip control's tools, delays and width, kept per window.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Tooltip.h"

namespace {

struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  bool callback = false;
  std::u16string text;
  LPARAM lParam = 0;
};

struct TipState {
  bool active = true;
  int autopop = 5000, initial = 500, reshow = 100;
  int maxWidth = -1;
  std::vector<Tool> tools;
  HWND hot = nullptr;
};

std::mutex& TipMutex() {
  static std::mutex m;
  return m;
}
std::map<HWND, TipState>& Tips() {
  static std::map<HWND, TipState> tips;
  return tips;
}

// The text of a tool: its own, or the owner's answer to TTN_GETDISPINFOW.
std::u16string ToolText(HWND tip, const Tool& tool) {
  if (!tool.callback) return tool.text;
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = tip;
  info.hdr.idFrom = tool.id;
  info.hdr.code = TTN_GETDISPINFOW;
  info.lpszText = info.szText;
  info.uFlags = tool.flags;
  info.lParam = tool.lParam;
  HWND target = tool.hwnd ? tool.hwnd : GetParent(tip);
  SendMessageW(target, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
  if (!info.lpszText || info.lpszText == LPSTR_TEXTCALLBACKW) return {};
  return std::u16string(info.lpszText);
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(TipMutex());
  switch (msg) {
    case WM_NCDESTROY:
      Tips().erase(hwnd);
      break;
    case TTM_ACTIVATE: Tips()[hwnd].active = wParam != 0; return 0;
    case TTM_SETDELAYTIME: {
      TipState& s = Tips()[hwnd];
      const int ms = static_cast<int16_t>(LOWORD(lParam));
      switch (wParam) {
        case TTDT_AUTOPOP: s.autopop = ms < 0 ? 5000 : ms; break;
        case TTDT_INITIAL: s.initial = ms < 0 ? 500 : ms; break;
        case TTDT_RESHOW: s.reshow = ms < 0 ? 100 : ms; break;
        case TTDT_AUTOMATIC:
          s.initial = ms < 0 ? 500 : ms;
          s.autopop = s.initial * 10;
          s.reshow = s.initial / 5;
          break;
        default: break;
      }
      return 0;
    }
    case TTM_GETDELAYTIME: {
      const TipState& s = Tips()[hwnd];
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
      t.lParam = info->lParam;
      t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
      if (!t.callback && info->lpszText && !IS_INTRESOURCE(info->lpszText)) t.text = info->lpszText;
      Tips()[hwnd].tools.push_back(std::move(t));
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!info) return 0;
      auto& tools = Tips()[hwnd].tools;
      std::erase_if(tools, [&](const Tool& t) { return t.hwnd == info->hwnd && t.id == info->uId; });
      return 0;
    }
    case TTM_RELAYEVENT: {
      // The mouse over a subclassed tool's window makes that tool the hot one.
      const auto* m = reinterpret_cast<const MSG*>(lParam);
      if (m && m->message == WM_MOUSEMOVE) {
        TipState& s = Tips()[hwnd];
        s.hot = nullptr;
        for (const Tool& t : s.tools)
          if ((t.flags & TTF_IDISHWND) && reinterpret_cast<HWND>(t.id) == m->hwnd) s.hot = m->hwnd;
      }
      return 0;
    }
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

void RegisterTooltipClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, &TooltipProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                   TOOLTIPS_CLASSW, nullptr};
    RegisterClassExW(&wc);
  });
}
