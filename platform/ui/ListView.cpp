/*
 * Implements the list-view window class as a single window procedure over a heap-allocated
 * ListData kept in the window's user data. LVM_* messages edit the columns and items and mostly
 * invalidate the window; Paint later draws the header and the rows from the first visible one
 * down. Mouse clicks, arrow keys and state messages meet in SetState, which changes the bits and
 * tells the parent with WM_NOTIFY. Paint, ItemAt and the scrolling code share the same fixed row
 * and header heights, so these must change together.
 */
#include "platform/ui/ListView.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/gdi/Gdi.h"

namespace {

// The width is in pixels; the default holds for a column inserted without LVCF_WIDTH.
struct Column {
  std::u16string header;
  int width = 60;
};

// texts[0] is the label and texts[n] the text of sub-item n. The vector may be shorter than the
// column list; a missing entry counts as empty.
struct Item {
  std::vector<std::u16string> texts;
  LPARAM data = 0;
  UINT state = 0;
};

// Made in WM_NCCREATE and deleted in WM_NCDESTROY. top is the index of the first row drawn below
// the header.
struct ListData {
  std::vector<Column> columns;
  std::vector<Item> items;
  int top = 0;
};

constexpr int kRowHeight = 16, kHeaderHeight = 18, kPadding = 6;

// Null until WM_NCCREATE has stored the data and again once WM_NCDESTROY has cleared it.
ListData* Data(HWND hwnd) { return reinterpret_cast<ListData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Copies at most 1024 units. The limit is tested before the character is read, so longer text is
// cut without looking past it; null gives an empty string.
std::u16string Cut(LPCWSTR text) {
  if (!text) return {};
  size_t n = 0;
  while (n < 1024 && text[n]) ++n;
  return std::u16string(text, n);
}

// Sent, not posted: nm lives on this stack frame, and the parent has handled the notification when
// the call returns.
void Notify(HWND hwnd, UINT code, int item, UINT newState, UINT oldState, LPARAM data) {
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = hwnd;
  nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  nm.hdr.code = code;
  nm.iItem = item;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = LVIF_STATE;
  nm.lParam = data;
  SendMessageW(GetParent(hwnd), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Sets the state bits of an item (-1: every item), telling the parent of each change.
void SetState(HWND hwnd, ListData* d, int index, UINT state, UINT mask) {
  // With LVS_SINGLESEL, selecting one item takes the selection from the others; without it only
  // the focus moves.
  const bool exclusive = (GetWindowLongPtrW(hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
  for (int i = 0; i < static_cast<int>(d->items.size()); ++i) {
    if (index != -1 && i != index) continue;
    Item& it = d->items[static_cast<size_t>(i)];
    const UINT old = it.state;
    // Only bits in mask change: old state 1 with state 2 and mask 2 becomes 3. The new value is
    // stored before the parent hears of it, so a query from its handler sees the change.
    it.state = (it.state & ~mask) | (state & mask);
    if (it.state != old) Notify(hwnd, LVN_ITEMCHANGED, i, it.state, old, it.data);
  }
  // One item holds the selection and the focus.
  if (index != -1 && (state & mask & (LVIS_SELECTED | LVIS_FOCUSED))) {
    const UINT single = (exclusive ? LVIS_SELECTED : 0) | LVIS_FOCUSED;
    for (int i = 0; i < static_cast<int>(d->items.size()); ++i) {
      if (i == index) continue;
      Item& it = d->items[static_cast<size_t>(i)];
      const UINT old = it.state;
      // Clears on the other items just those exclusive bits that this call has set. In a
      // multiple-selection list, a click on row 2 takes the focus from row 0 but leaves row 0
      // selected.
      it.state &= ~(single & state & mask);
      if (it.state != old) Notify(hwnd, LVN_ITEMCHANGED, i, it.state, old, it.data);
    }
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Measures with the font that Paint draws with, so an automatic column width fits the drawn text.
int TextWidth(HWND hwnd, const std::u16string& text) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

void Paint(HWND hwnd, ListData* d) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The whole background is filled here because WM_ERASEBKGND reports the erasing as done without
  // drawing.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  RECT header{0, 0, client.right, kHeaderHeight};
  FillRect(dc, &header, GetSysColorBrush(COLOR_BTNFACE));
  int x = 0;
  for (const Column& c : d->columns) {
    RECT cell{x + 3, 0, x + c.width - 1, kHeaderHeight};
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, c.header.c_str(), static_cast<int>(c.header.size()), &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    x += c.width;
  }
  int y = kHeaderHeight;
  // Starts at the scroll position and stops at the first row that begins below the client area, so
  // the cost depends on the window height and not on the item count.
  for (size_t i = static_cast<size_t>(std::max(0, d->top)); i < d->items.size() && y < client.bottom; ++i) {
    const Item& it = d->items[i];
    const bool selected = (it.state & LVIS_SELECTED) != 0;
    RECT row{0, y, client.right, y + kRowHeight};
    if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    x = 0;
    for (size_t c = 0; c < d->columns.size(); ++c) {
      const std::u16string text = c < it.texts.size() ? it.texts[c] : std::u16string();
      RECT cell{x + 3, y, x + d->columns[c].width - 1, y + kRowHeight};
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
      x += d->columns[c].width;
    }
    y += kRowHeight;
  }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

int ItemAt(ListData* d, int y) {
  // Tested first because integer division rounds toward zero: y = 10 would give -8 / 16 = 0 and
  // hit the top row. For y = 50 the result is top + (50 - 18) / 16 = top + 2.
  if (y < kHeaderHeight) return -1;
  const int i = d->top + (y - kHeaderHeight) / kRowHeight;
  return i >= 0 && i < static_cast<int>(d->items.size()) ? i : -1;
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ListData* d = Data(hwnd);
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ListData));
    return TRUE;
  }
  // Messages can arrive before WM_NCCREATE or after the data is gone; they get the default
  // handling.
  if (!d) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const int count = static_cast<int>(d->items.size());
  switch (msg) {
    case WM_NCDESTROY:
      // The pointer is cleared before the delete so that a later message does not find freed data.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      delete d;
      return 0;
    case WM_PAINT: Paint(hwnd, d); return 0;
    case WM_ERASEBKGND: return 1;
    // Asks the dialog's keyboard handling to leave the arrow keys to this control.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      // The cast to short keeps the sign of the coordinate; a negative y then counts as above the
      // rows.
      const int i = ItemAt(d, static_cast<short>(HIWORD(lParam)));
      if (i >= 0) SetState(hwnd, d, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      if (i >= 0 && msg == WM_LBUTTONDBLCLK)
        Notify(hwnd, LVN_ITEMACTIVATE, i, 0, 0, d->items[static_cast<size_t>(i)].data);
      return 0;
    }
    case WM_KEYDOWN: {
      int focused = -1;
      for (int i = 0; i < count; ++i)
        if (d->items[static_cast<size_t>(i)].state & LVIS_FOCUSED) focused = i;
      int next = focused;
      // With no focused row (-1) in a filled list, up gives max(0, -2) = 0 and down gives
      // min(count - 1, 0) = 0, so either key starts at the first row.
      if (wParam == VK_UP) next = std::max(0, focused - 1);
      else if (wParam == VK_DOWN) next = std::min(count - 1, focused + 1);
      else if (wParam == VK_RETURN && focused >= 0)
        Notify(hwnd, LVN_ITEMACTIVATE, focused, 0, 0, d->items[static_cast<size_t>(focused)].data);
      // At either end of the list next equals focused, and no notification goes out.
      if (next != focused && next >= 0) SetState(hwnd, d, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return 0;
    }
    case LVM_GETITEMCOUNT: return count;
    case LVM_DELETEALLITEMS:
      d->items.clear();
      d->top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_DELETEITEM: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= count) return FALSE;
      d->items.erase(d->items.begin() + i);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_INSERTCOLUMNW: {
      const auto* c = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!c) return -1;
      // An index past the end appends: 7 in a list of 3 columns becomes 3, and that index is
      // returned.
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(d->columns.size()));
      Column column;
      if (c->mask & LVCF_TEXT) column.header = Cut(c->pszText);
      if (c->mask & LVCF_WIDTH) column.width = std::max(0, c->cx);
      d->columns.insert(d->columns.begin() + at, column);
      return at;
    }
    case LVM_DELETECOLUMN: {
      // As an unsigned value a negative index becomes huge and fails the range test.
      const size_t at = static_cast<size_t>(wParam);
      if (at >= d->columns.size()) return FALSE;
      d->columns.erase(d->columns.begin() + static_cast<std::ptrdiff_t>(at));
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      const size_t at = static_cast<size_t>(wParam);
      return at < d->columns.size() ? d->columns[at].width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
      const size_t at = static_cast<size_t>(wParam);
      if (at >= d->columns.size()) return FALSE;
      // The low word is sign-extended so that the special values survive: 0xFFFF becomes -1,
      // LVSCW_AUTOSIZE.
      int width = static_cast<short>(LOWORD(lParam));
      if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        int widest = width == LVSCW_AUTOSIZE_USEHEADER ? TextWidth(hwnd, d->columns[at].header) : 0;
        for (const Item& it : d->items)
          if (at < it.texts.size()) widest = std::max(widest, TextWidth(hwnd, it.texts[at]));
        // A widest text of 40 pixels gives 40 + 2 * 6 = 52, which leaves room for the insets Paint
        // takes from each cell.
        width = widest + 2 * kPadding;
      }
      d->columns[at].width = std::max(0, width);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_INSERTITEMW: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      // An insertion makes a new row with its label; sub-item texts are set afterwards by
      // LVM_SETITEMW or LVM_SETITEMTEXTW.
      if (!in || in->iSubItem != 0) return -1;
      const int at = std::clamp(in->iItem, 0, count);
      Item it;
      it.texts.push_back((in->mask & LVIF_TEXT) ? Cut(in->pszText) : std::u16string());
      if (in->mask & LVIF_PARAM) it.data = in->lParam;
      if (in->mask & LVIF_STATE) it.state = in->state & in->stateMask;
      d->items.insert(d->items.begin() + at, it);
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      const int i = msg == LVM_SETITEMTEXTW ? static_cast<int>(wParam) : (in ? in->iItem : -1);
      // The limit of 255 also bounds the resize below, which would otherwise follow whatever index
      // the caller sends.
      if (!in || i < 0 || i >= count || in->iSubItem < 0 || in->iSubItem > 255) return FALSE;
      Item& it = d->items[static_cast<size_t>(i)];
      if (msg == LVM_SETITEMTEXTW || (in->mask & LVIF_TEXT)) {
        // Skipped sub-items become empty strings: setting sub-item 3 on an item with one text
        // makes four entries.
        if (it.texts.size() <= static_cast<size_t>(in->iSubItem)) it.texts.resize(static_cast<size_t>(in->iSubItem) + 1);
        it.texts[static_cast<size_t>(in->iSubItem)] = Cut(in->pszText);
      }
      if (msg == LVM_SETITEMW && (in->mask & LVIF_PARAM)) it.data = in->lParam;
      // Goes through SetState so that the parent is notified and the focus and single selection
      // stay exclusive.
      if (msg == LVM_SETITEMW && (in->mask & LVIF_STATE)) SetState(hwnd, d, i, in->state, in->stateMask);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
      auto* out = reinterpret_cast<LVITEMW*>(lParam);
      const int i = msg == LVM_GETITEMTEXTW ? static_cast<int>(wParam) : (out ? out->iItem : -1);
      if (!out || i < 0 || i >= count) return msg == LVM_GETITEMW ? FALSE : 0;
      const Item& it = d->items[static_cast<size_t>(i)];
      const std::u16string text =
          out->iSubItem >= 0 && static_cast<size_t>(out->iSubItem) < it.texts.size() ? it.texts[static_cast<size_t>(out->iSubItem)] : std::u16string();
      size_t copied = 0;
      if ((msg == LVM_GETITEMTEXTW || (out->mask & LVIF_TEXT)) && out->pszText && out->cchTextMax > 0) {
        // One unit is kept for the terminator: a text of 5 with cchTextMax 4 copies 3, and
        // LVM_GETITEMTEXTW returns 3.
        copied = std::min(text.size(), static_cast<size_t>(out->cchTextMax - 1));
        std::copy_n(text.data(), copied, out->pszText);
        out->pszText[copied] = 0;
      }
      if (msg == LVM_GETITEMW) {
        if (out->mask & LVIF_PARAM) out->lParam = it.data;
        if (out->mask & LVIF_STATE) out->state = it.state & out->stateMask;
        return TRUE;
      }
      return static_cast<LRESULT>(copied);
    }
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      const int i = static_cast<int>(wParam);
      // -1 is accepted and applies the state to all items.
      if (!in || i < -1 || i >= count) return FALSE;
      SetState(hwnd, d, i, in->state, in->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      const int i = static_cast<int>(wParam);
      return i >= 0 && i < count ? static_cast<LRESULT>(d->items[static_cast<size_t>(i)].state & static_cast<UINT>(lParam)) : 0;
    }
    case LVM_GETNEXTITEM: {
      const UINT want = static_cast<UINT>(LOWORD(lParam)) & (LVNI_SELECTED | LVNI_FOCUSED);
      // The search begins after wParam, so -1 starts at item 0 and passing the last result
      // continues from there. With no flag wanted, the next item matches whatever its state.
      for (int i = static_cast<int>(wParam) + 1; i < count; ++i) {
        if (i < 0) continue;
        const UINT state = d->items[static_cast<size_t>(i)].state;
        if ((want & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
        if ((want & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_ENSUREVISIBLE: {
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= count) return FALSE;
      RECT client{};
      GetClientRect(hwnd, &client);
      // Counts full rows, at least one. A client height of 100 gives (100 - 18) / 16 = 5, so
      // showing item 7 from top 0 sets top to 7 - 5 + 1 = 3 and rows 3 to 7 are visible.
      const int rows = std::max(1, (client.bottom - kHeaderHeight) / kRowHeight);
      if (i < d->top) d->top = i;
      else if (i >= d->top + rows) d->top = i - rows + 1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

bool RegisterListViewClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // An existing class counts as success, so registration may be repeated.
  if (GetClassInfoExW(nullptr, WC_LISTVIEWW, &existing)) return true;
  WNDCLASSW wc{};
  // CS_DBLCLKS is required for WM_LBUTTONDBLCLK to arrive, and with it LVN_ITEMACTIVATE from the
  // mouse.
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = &ListViewProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_LISTVIEWW;
  return RegisterClassW(&wc) != 0;
}
