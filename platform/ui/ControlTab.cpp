// The tab control's items, layout, drawing and selection, kept per window.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/ui/TabControl.h"

namespace {

// Runs a one-row tab strip as a window procedure, with a TabState per window in a map guarded by
// TabMutex. TabProc locks the mutex for each message, finds the state, and unlocks before it
// paints, invalidates or notifies the parent. Clicks go through HitTest to UserSelect, and arrow
// keys go straight to UserSelect, which asks the parent before changing the selection. Paint and
// HitTest both take their rectangles from Layout, so what is drawn and what can be clicked agree.
// A state appears on first lookup and is erased on WM_NCDESTROY.
struct TabItem {
  std::u16string text;
  LPARAM param = 0;
  int image = -1;
  int width = 0;  // measured
};

struct TabState {
  std::vector<TabItem> items;
  // Index of the selected tab, or -1 while there are no tabs. Inserting and deleting adjust it.
  int current = -1;
  int padX = 6, padY = 3;
  // Zero means not set: Layout then uses the measured widths, and ItemHeight derives a height from
  // the padding.
  int fixedWidth = 0, itemHeight = 0;
  HFONT font = nullptr;
};

// Guards the map and the states in it. It is not recursive, so a function that locks it must be
// called with it released.
std::mutex& TabMutex() {
  static std::mutex m;
  return m;
}
// The map is allocated once and never deleted, so it stays usable while static objects are
// destroyed at exit.
std::map<HWND, TabState>& Tabs() {
  static auto* tabs = new std::map<HWND, TabState>;
  return *tabs;
}

// These offsets leave room for the selected tab, which grows 2 pixels up and left and so reaches
// 0.
constexpr int kRowTop = 2, kRowLeft = 2;

HFONT FontOf(const TabState& s) { return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// With the default padY of 3 the height is 14 + 6 = 20, unless TCM_SETITEMSIZE has set one.
int ItemHeight(const TabState& s) { return s.itemHeight > 0 ? s.itemHeight : 14 + 2 * s.padY; }

// Returns the bare text width, without padding, or 0 if there is no device context. The old font
// is selected back before the context is released.
int MeasureText(HWND hwnd, HFONT font, const std::u16string& text) {
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// The item rectangles of one row, unselected (the selected tab draws 2 pixels larger).
std::vector<RECT> Layout(HWND hwnd, const TabState& s) {
  const bool fixed = (GetWindowLongW(hwnd, GWL_STYLE) & TCS_FIXEDWIDTH) && s.fixedWidth > 0;
  std::vector<RECT> rects;
  int x = kRowLeft;
  const int h = ItemHeight(s);
  for (const TabItem& item : s.items) {
    // A text 30 wide with padX 6 gives a tab of 42, so the first spans x 2 to 44 and the next
    // starts at 44.
    const int w = fixed ? s.fixedWidth : item.width + 2 * s.padX;
    rects.push_back({x, kRowTop, x + w, kRowTop + h});
    x += w;
  }
  return rects;
}

// Stored widths depend on the font, so they must be refreshed whenever it changes. The caller
// holds TabMutex, as `s` lives in the map.
void Remeasure(HWND hwnd, TabState& s) {
  for (TabItem& item : s.items) item.width = MeasureText(hwnd, FontOf(s), item.text);
}

// Call this without TabMutex: the parent may send tab messages from its handler, and those lock
// it. The send is synchronous, so the header can live on the stack.
LRESULT NotifyParent(HWND hwnd, UINT code) {
  NMHDR header{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
  return SendMessageW(GetParent(hwnd), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

// The user chose `index`: the parent may refuse, then hears of the change.
void UserSelect(HWND hwnd, int index) {
  {
    std::lock_guard<std::mutex> lock(TabMutex());
    const TabState& s = Tabs()[hwnd];
    // The range test also stops arrow keys at both ends, where the index arrives as -1 or the item
    // count. Choosing the current tab again notifies nobody.
    if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.current) return;
  }
  if (NotifyParent(hwnd, TCN_SELCHANGING)) return;
  {
    std::lock_guard<std::mutex> lock(TabMutex());
    TabState& s = Tabs()[hwnd];
    // Checked again because the parent's handler may have removed tabs while the lock was free.
    if (index >= static_cast<int>(s.items.size())) return;
    s.current = index;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sent after the new index is stored, so a parent that asks for the selection now gets the new
  // tab.
  NotifyParent(hwnd, TCN_SELCHANGE);
}

// Locks TabMutex itself. PtInRect leaves out the right and bottom edges, so a point on a shared
// border belongs to the right-hand tab only.
int HitTest(HWND hwnd, POINT p) {
  std::lock_guard<std::mutex> lock(TabMutex());
  const TabState& s = Tabs()[hwnd];
  const std::vector<RECT> rects = Layout(hwnd, s);
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  return -1;
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  std::vector<RECT> rects;
  std::vector<std::u16string> texts;
  int current;
  HFONT font;
  {
    // Everything needed is copied here so that the drawing below runs without the lock.
    std::lock_guard<std::mutex> lock(TabMutex());
    const TabState& s = Tabs()[hwnd];
    rects = Layout(hwnd, s);
    for (const TabItem& item : s.items) texts.push_back(item.text);
    current = s.current;
    font = FontOf(s);
  }
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  const int rowBottom = rects.empty() ? kRowTop : rects.front().bottom;
  RECT pane{client.left, rowBottom, client.right, client.bottom};
  DrawEdge(dc, &pane, EDGE_RAISED, BF_RECT);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    const bool selected = static_cast<int>(i) == current;
    // A tab at {2, 2, 44, 22} grows to {0, 0, 46, 23}. The extra row at the bottom covers part of
    // the pane's top edge, so the tab seems joined to the pane.
    if (selected) r = {r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    RECT text = rects[i];
    if (selected) OffsetRect(&text, 0, -1);
    DrawTextW(dc, texts[i].c_str(), static_cast<int>(texts[i].size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Branches that call HitTest, UserSelect or Paint must unlock first, since those lock again; the
  // other early returns release it through the destructor.
  std::unique_lock<std::mutex> lock(TabMutex());
  switch (msg) {
    case WM_NCDESTROY: Tabs().erase(hwnd); break;
    case WM_SETFONT: {
      TabState& s = Tabs()[hwnd];
      s.font = reinterpret_cast<HFONT>(wParam);
      Remeasure(hwnd, s);
      lock.unlock();
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(Tabs()[hwnd].font);
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(Tabs()[hwnd].items.size());
    case TCM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
      if (!item) return -1;
      TabState& s = Tabs()[hwnd];
      TabItem t;
      if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
      if (item->mask & TCIF_PARAM) t.param = item->lParam;
      if (item->mask & TCIF_IMAGE) t.image = item->iImage;
      t.width = MeasureText(hwnd, FontOf(s), t.text);
      // An index past the end appends: with 3 tabs, 10 becomes 3. A negative one becomes 0.
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.items.size()));
      s.items.insert(s.items.begin() + at, std::move(t));
      // The first tab is selected at once. Later inserts at or before the selection move the index
      // along, so the same tab stays selected; no notification is sent.
      if (s.current < 0) s.current = 0;
      else if (at <= s.current) ++s.current;
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
      auto* item = reinterpret_cast<TCITEMW*>(lParam);
      TabState& s = Tabs()[hwnd];
      // As an unsigned value a negative index turns huge, so the one upper-bound test rejects it
      // too.
      const auto i = static_cast<size_t>(wParam);
      if (!item || i >= s.items.size()) return FALSE;
      TabItem& t = s.items[i];
      if (msg == TCM_SETITEMW) {
        // Text and width must change together, because Layout trusts the stored width.
        if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText, t.width = MeasureText(hwnd, FontOf(s), t.text);
        if (item->mask & TCIF_PARAM) t.param = item->lParam;
        if (item->mask & TCIF_IMAGE) t.image = item->iImage;
        lock.unlock();
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // cchTextMax includes the terminator: with 5, "Settings" is returned as "Sett" plus a
        // zero.
        const size_t n = std::min(t.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        t.text.copy(item->pszText, n);
        item->pszText[n] = 0;
      }
      if (item->mask & TCIF_PARAM) item->lParam = t.param;
      if (item->mask & TCIF_IMAGE) item->iImage = t.image;
      return TRUE;
    }
    case TCM_DELETEITEM: {
      TabState& s = Tabs()[hwnd];
      const auto i = static_cast<size_t>(wParam);
      if (i >= s.items.size()) return FALSE;
      s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(i));
      if (s.items.empty()) s.current = -1;
      else if (static_cast<int>(i) < s.current || s.current >= static_cast<int>(s.items.size())) --s.current;
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEALLITEMS: {
      TabState& s = Tabs()[hwnd];
      s.items.clear();
      s.current = -1;
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETCURSEL: return Tabs()[hwnd].current;
    case TCM_SETCURSEL: {
      TabState& s = Tabs()[hwnd];
      const int old = s.current;
      const int i = static_cast<int>(wParam);
      // A bad index changes nothing. A good one returns the earlier selection and, unlike
      // UserSelect, tells the parent nothing.
      if (i < 0 || i >= static_cast<int>(s.items.size())) return -1;
      s.current = i;
      lock.unlock();
      if (old != i) InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case TCM_GETROWCOUNT: return Tabs()[hwnd].items.empty() ? 0 : 1;
    case TCM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      const std::vector<RECT> rects = Layout(hwnd, Tabs()[hwnd]);
      if (!out || static_cast<size_t>(wParam) >= rects.size()) return FALSE;
      *out = rects[static_cast<size_t>(wParam)];
      return TRUE;
    }
    case TCM_SETITEMSIZE: {
      TabState& s = Tabs()[hwnd];
      // Laid out before the change, because the reply packs the old width and height. A zero word
      // in lParam leaves that dimension as it was.
      const std::vector<RECT> rects = Layout(hwnd, s);
      const int oldW = rects.empty() ? s.fixedWidth : rects.front().right - rects.front().left;
      const int oldH = ItemHeight(s);
      if (LOWORD(lParam)) s.fixedWidth = LOWORD(lParam);
      if (HIWORD(lParam)) s.itemHeight = HIWORD(lParam);
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return MAKELPARAM(static_cast<WORD>(oldW), static_cast<WORD>(oldH));
    }
    case TCM_SETPADDING: {
      TabState& s = Tabs()[hwnd];
      // Stored widths exclude padding, so new padding needs a repaint but no measuring.
      s.padX = static_cast<SHORT>(LOWORD(lParam));
      s.padY = static_cast<SHORT>(HIWORD(lParam));
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!info) return -1;
      lock.unlock();
      const int i = HitTest(hwnd, info->pt);
      info->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return i;
    }
    case TCM_ADJUSTRECT: {
      // wParam TRUE: display area -> window rectangle; FALSE: the reverse.
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      // With the default height of 20 this is 2 + 20 + 2 = 24, so a window of {0, 0, 200, 100} has
      // the display area {2, 24, 198, 98}.
      const int top = kRowTop + ItemHeight(Tabs()[hwnd]) + 2;
      if (wParam) *r = {r->left - 2, r->top - top, r->right + 2, r->bottom + 2};
      else *r = {r->left + 2, r->top + top, r->right - 2, r->bottom - 2};
      return 0;
    }
    case WM_PAINT:
      lock.unlock();
      Paint(hwnd);
      return 0;
    // Claims the background is erased; Paint fills the whole client area itself, which avoids
    // flicker.
    case WM_ERASEBKGND: return 1;
    // Asks the dialog to leave arrow keys to this control, where WM_KEYDOWN uses them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      lock.unlock();
      // The SHORT casts keep the sign of coordinates left of or above the client area.
      const int i = HitTest(hwnd, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
      if (i >= 0 && !(GetWindowLongW(hwnd, GWL_STYLE) & TCS_FOCUSNEVER)) SetFocus(hwnd);
      if (i >= 0) UserSelect(hwnd, i);
      return 0;
    }
    case WM_KEYDOWN: {
      const int current = Tabs()[hwnd].current;
      lock.unlock();
      if (wParam == VK_LEFT) UserSelect(hwnd, current - 1);
      else if (wParam == VK_RIGHT) UserSelect(hwnd, current + 1);
      else return DefWindowProcW(hwnd, msg, wParam, lParam);
      return 0;
    }
    default: break;
  }
  lock.unlock();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterTabControlClass() {
  // Repeated or concurrent calls register the class just once.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, &TabProc, 0, 0, nullptr, nullptr, nullptr,
                   nullptr, nullptr, WC_TABCONTROLW, nullptr};
    RegisterClassExW(&wc);
  });
}
