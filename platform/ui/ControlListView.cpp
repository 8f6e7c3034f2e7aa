// The list-view control's items, columns, layout, drawing, selection and
// label editing, kept per window.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ListView.h"

namespace {

// Implements a list-view window class whose state lives in a map from window handle to ListState,
// guarded by one mutex. ListProc takes the mutex for each message, reads or changes the state, and
// releases it before calls that can send messages, because the mutex is not recursive. Positions
// are not stored: GeometryOf derives the layout from style, client size, images and columns, and
// ItemRect and ItemParts turn it into rectangles that painting, hit testing and scrolling share.
// Selection changes and label edits report to the parent through WM_NOTIFY, whose answer can
// refuse an edit.
struct ListItem {
  std::u16string text;
  std::vector<std::u16string> subTexts;  // sub-items 1...
  int image = -1;
  LPARAM param = 0;
  UINT state = 0;
};

struct ListColumn {
  std::u16string text;
  int fmt = LVCFMT_LEFT;
  int width = 80;
};

// One window's state. The font and image lists are handles supplied by messages and are not
// destroyed here. An index of -1 in pressed or editing means no item.
struct ListState {
  std::vector<ListItem> items;
  std::vector<ListColumn> columns;
  HIMAGELIST normal = nullptr, small = nullptr;
  int spacingX = 0, spacingY = 0;
  int scroll = 0;  // pixels along the view's scrolling direction
  HFONT font = nullptr;
  DWORD exStyle = 0;  // LVS_EX_*
  // Together with measured this is a cache: items below measured are already counted in the width.
  // A change that could shrink the width or reorder those items sets measured to 0.
  int listColumnWidth = 0;  // list view: the widest label of items [0, measured)
  size_t measured = 0;
  // Dragging and editing.
  int pressed = -1;
  POINT pressedAt{};
  bool dragSent = false;
  HWND edit = nullptr;
  int editing = -1;
};

std::mutex& ListMutex() {
  static std::mutex m;
  return m;
}
// Allocated once and not freed, so it stays usable while static objects are destroyed at exit.
// Indexing with a new handle creates an empty state, and map nodes do not move, so a reference
// survives the insertion of other windows. Use it only with ListMutex held.
std::map<HWND, ListState>& Lists() {
  static auto* lists = new std::map<HWND, ListState>;
  return *lists;
}

constexpr int kRowHeight = 18, kHeaderHeight = 20, kTextHeight = 14;

// Read from the window each time, so a style change takes effect at the next layout without a
// message of its own.
DWORD ViewOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & LVS_TYPEMASK; }
// The report view's header height (none with LVS_NOCOLUMNHEADER).
int HeaderHeight(HWND hwnd) {
  return (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight;
}

HFONT FontOf(const ListState& s) { return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The fallback is a square used when no image list is set, so labels keep their place without
// icons.
SIZE ImageSize(HIMAGELIST list, int fallback) {
  int cx = fallback, cy = fallback;
  if (list) ImageList_GetIconSize(list, &cx, &cy);
  return SIZE{cx, cy};
}

int MeasureText(HWND hwnd, HFONT font, const std::u16string& text) {
  HDC dc = GetDC(hwnd);
  // Without a device context the width is estimated at 7 pixels a character. RemeasureList uses
  // the same estimate.
  if (!dc) return static_cast<int>(text.size()) * 7;
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The old font must go back before the context is released.
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// A layout valid only for the moment it was computed. Get a new one from GeometryOf after a change
// to the items, columns, spacing or window size.
struct Geometry {
  DWORD view;
  int width, height;
  int cellW, cellH;  // icon view cells, list and report rows
  int perLine;       // icon view: cells a row; list view: rows a column
  int header;        // report view: the header's height
};

void RemeasureList(HWND hwnd, ListState& s);

// Call with ListMutex held, since it may update the measuring cache.
Geometry GeometryOf(HWND hwnd, ListState& s) {
  // Measuring waits until a layout is needed, so inserting many items costs one pass over the new
  // labels. It must come before listColumnWidth is read below.
  if (s.measured < s.items.size() && ViewOf(hwnd) == LVS_LIST) RemeasureList(hwnd, s);
  RECT client{};
  GetClientRect(hwnd, &client);
  Geometry g{ViewOf(hwnd), client.right - client.left, client.bottom - client.top, 0, 0, 1, HeaderHeight(hwnd)};
  if (g.view == LVS_ICON) {
    const SIZE image = ImageSize(s.normal, 32);
    // A spacing of 0 means the default of 75, but a cell is never narrower than the image plus 8.
    // With 32-pixel images and no spacing set, a cell is 75 wide.
    g.cellW = std::max(s.spacingX > 0 ? s.spacingX : 75, static_cast<int>(image.cx) + 8);
    // Leaves room for the image, two lines of text and 8 pixels of margin: 32 + 28 + 8 = 68 for a
    // 32-pixel image.
    g.cellH = std::max(s.spacingY > 0 ? s.spacingY : 0, static_cast<int>(image.cy) + 2 * kTextHeight + 8);
    // At least 1 even in a very narrow window, because ItemRect divides by it. A width of 300
    // gives 300 / 75 = 4 cells a row.
    g.perLine = std::max(1, g.width / g.cellW);
  } else if (g.view == LVS_REPORT) {
    g.cellW = 0;
    for (const ListColumn& c : s.columns) g.cellW += c.width;
    g.cellH = kRowHeight;
  } else {
    // The 24 extra pixels hold the icon and gaps beside the label. A widest label of 100 gives
    // 124, and the clamp keeps columns between 60 and 320.
    g.cellW = std::clamp(s.listColumnWidth + 24, 60, 320);
    g.cellH = kRowHeight;
    g.perLine = std::max(1, g.height / g.cellH);
  }
  return g;
}

// Returns client coordinates with the scroll offset already taken off, so the result can be
// negative. The index is not checked against the items.
RECT ItemRect(const Geometry& g, const ListState& s, int i) {
  if (g.view == LVS_ICON) {
    // Cells fill row by row. With 4 cells a row of 75 by 68, item 6 is in column 2 of row 1, at x
    // 150 and y 68 before scrolling.
    const int x = (i % g.perLine) * g.cellW, y = (i / g.perLine) * g.cellH - s.scroll;
    return RECT{x, y, x + g.cellW, y + g.cellH};
  }
  if (g.view == LVS_REPORT) {
    const int y = g.header + i * g.cellH - s.scroll;
    // Without columns the width would be 0, so it is raised to 1 to keep the rectangle from being
    // empty.
    return RECT{0, y, std::max(g.cellW, 1), y + g.cellH};
  }
  // The list view fills column by column and scrolls sideways. With 11 rows a column and cells of
  // 124 by 18, item 13 is at x 124 and y 36.
  const int x = (i / g.perLine) * g.cellW - s.scroll, y = (i % g.perLine) * g.cellH;
  return RECT{x, y, x + g.cellW, y + g.cellH};
}

// The item's icon and label parts.
void ItemParts(const Geometry& g, const ListState& s, int i, RECT* icon, RECT* label) {
  const RECT r = ItemRect(g, s, i);
  if (g.view == LVS_ICON) {
    const SIZE image = ImageSize(s.normal, 32);
    // Centres the image in its cell: (75 - 32) / 2 puts a 32-pixel image 21 pixels from the left.
    const int x = r.left + (g.cellW - image.cx) / 2;
    *icon = RECT{x, r.top + 2, x + image.cx, r.top + 2 + image.cy};
    *label = RECT{r.left + 2, icon->bottom + 2, r.right - 2, r.bottom - 2};
    return;
  }
  const SIZE image = ImageSize(s.small, 16);
  *icon = RECT{r.left + 2, r.top + 1, r.left + 2 + image.cx, r.top + 1 + image.cy};
  // In the report view the label ends with the first column, or at the window's width when there
  // are no columns.
  const int labelRight = g.view == LVS_REPORT ? r.left + (s.columns.empty() ? g.width : s.columns[0].width) : r.right;
  *label = RECT{icon->right + 3, r.top, labelRight, r.bottom};
}

// Column c's left and right edges in the report view.
void ColumnEdges(const ListState& s, size_t c, int* left, int* right) {
  // Adds up the widths before column c: widths 80, 50 and 60 give column 2 the edges 130 and 190.
  // An index past the end gives two equal edges.
  int x = 0;
  for (size_t i = 0; i < c && i < s.columns.size(); ++i) x += s.columns[i].width;
  *left = x;
  *right = x + (c < s.columns.size() ? s.columns[c].width : 0);
}

// The caller holds ListMutex. Returns the item index or -1, and writes flags in either case, so
// the pointer must not be null.
int HitTestLocked(HWND hwnd, ListState& s, POINT p, UINT* flags) {
  const Geometry g = GeometryOf(hwnd, s);
  *flags = LVHT_NOWHERE;
  if (g.view == LVS_REPORT && (s.exStyle & LVS_EX_FULLROWSELECT)) {
    // The comma operator stores the flag and then returns -1. Rows scrolled up behind the header
    // cannot be hit this way.
    if (p.y < g.header) return *flags = LVHT_ABOVE, -1;
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
      const RECT r = ItemRect(g, s, i);
      if (PtInRect(&r, p)) return *flags = LVHT_ONITEMLABEL, i;
    }
    return -1;
  }
  // Only the icon and the label count here; the space around them in a cell is a miss.
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
    RECT icon, label;
    ItemParts(g, s, i, &icon, &label);
    if (PtInRect(&icon, p)) {
      *flags = LVHT_ONITEMICON;
      return i;
    }
    if (PtInRect(&label, p)) {
      *flags = LVHT_ONITEMLABEL;
      return i;
    }
  }
  return -1;
}

// Measures the labels not measured yet (all of them after a change in the middle).
void RemeasureList(HWND hwnd, ListState& s) {
  // More measured than present means that items have gone, and the widest may be among them, so
  // everything is measured again.
  if (s.measured > s.items.size()) s.measured = 0;
  // When only new items are left to measure, the known width is the starting point, so appending
  // can only widen the column.
  int widest = s.measured == 0 ? 0 : s.listColumnWidth;
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = dc ? SelectObject(dc, FontOf(s)) : nullptr;
  for (size_t i = s.measured; i < s.items.size(); ++i) {
    const ListItem& item = s.items[i];
    SIZE size{static_cast<LONG>(item.text.size() * 7), 0};
    if (dc) GetTextExtentPoint32W(dc, item.text.c_str(), static_cast<int>(item.text.size()), &size);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  if (dc) {
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
  }
  s.listColumnWidth = widest;
  s.measured = s.items.size();
}

// The parent gets the address of the header as lParam and casts it back to the full structure, so
// the header has to be that structure's first member. SendMessageW waits for the answer. Call it
// without ListMutex, as the parent may send list messages from its handler.
LRESULT Notify(HWND hwnd, NMHDR* header, UINT code) {
  header->hwndFrom = hwnd;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  header->code = code;
  return SendMessageW(GetParent(hwnd), WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

void NotifyChanged(HWND hwnd, int item, UINT oldState, UINT newState, LPARAM param) {
  NMLISTVIEW nm{};
  nm.iItem = item;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = LVIF_STATE;
  nm.lParam = param;
  Notify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
}

// Sets item `index`'s state bits in `mask` (index -1: every item) and tells the parent of each change.
void SetState(HWND hwnd, int index, UINT state, UINT mask) {
  struct Change {
    int item;
    UINT before, after;
    LPARAM param;
  };
  // Changes are collected under the lock and reported after it. A parent that sends a message back
  // from its handler would otherwise block on the mutex.
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    ListState& s = Lists()[hwnd];
    const int count = static_cast<int>(s.items.size());
    // One item has the focus; a single-selection list selects one item.
    if (index >= 0 && index < count) {
      // Holds the bits that may be set on one item only. When the call clears bits or touches
      // neither of these, it is 0 and the loop is skipped.
      UINT exclusive = state & mask & LVIS_FOCUSED;
      if (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL) exclusive |= state & mask & LVIS_SELECTED;
      for (int i = 0; exclusive && i < count; ++i) {
        ListItem& item = s.items[static_cast<size_t>(i)];
        // Skips the target itself and items without the bits, so only items that really lose focus
        // or selection are reported.
        if (i == index || !(item.state & exclusive)) continue;
        const UINT after = item.state & ~exclusive;
        changes.push_back({i, item.state, after, item.param});
        item.state = after;
      }
    }
    // A negative index covers the whole list. For an empty list last is then -1 and the loop does
    // not run.
    const int first = index < 0 ? 0 : index, last = index < 0 ? count - 1 : index;
    for (int i = first; i <= last && i < count; ++i) {
      ListItem& item = s.items[static_cast<size_t>(i)];
      // Bits outside the mask keep their value. An item that is focused and selected (3), with
      // state 0 and mask LVIS_SELECTED (2), becomes (3 & ~2) | 0 = 1 and keeps its focus.
      const UINT after = (item.state & ~mask) | (state & mask);
      if (after != item.state) changes.push_back({i, item.state, after, item.param}), item.state = after;
    }
  }
  if (!changes.empty()) InvalidateRect(hwnd, nullptr, TRUE);
  for (const Change& c : changes) NotifyChanged(hwnd, c.item, c.before, c.after, c.param);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  // BeginPaint can send WM_ERASEBKGND to ListProc, which takes ListMutex. It therefore has to come
  // before the lock below.
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  std::lock_guard<std::mutex> lock(ListMutex());
  ListState& s = Lists()[hwnd];
  const Geometry g = GeometryOf(hwnd, s);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(s));
  SetBkMode(dc, TRANSPARENT);
  HIMAGELIST images = g.view == LVS_ICON ? s.normal : s.small;
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
    const RECT r = ItemRect(g, s, i);
    // Items wholly outside the window are skipped; those cut by an edge are still drawn.
    if (r.bottom < 0 || r.right < 0 || r.top > g.height || r.left > g.width) continue;
    const ListItem& item = s.items[static_cast<size_t>(i)];
    RECT icon, label;
    ItemParts(g, s, i, &icon, &label);
    if (images && item.image >= 0) ImageList_Draw(images, item.image, dc, icon.left, icon.top, ILD_NORMAL);
    const bool selected = (item.state & LVIS_SELECTED) != 0;
    const bool fullRow = g.view == LVS_REPORT && (s.exStyle & LVS_EX_FULLROWSELECT);
    // Full-row selection fills the whole row; otherwise only the label is filled, so the other
    // columns keep the window colour.
    if (selected) FillRect(dc, fullRow ? &r : &label, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // The edit control lies over this label, so its text is not drawn beneath.
    if (i == s.editing) continue;
    const UINT format = g.view == LVS_ICON ? (DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX)
                                           : (DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &label, format);
    if (g.view == LVS_REPORT) {
      // The label's colour is highlighted whenever the item is selected, but the other columns
      // only when the highlight covers them. Otherwise their text would be light on a light
      // ground.
      SetTextColor(dc, GetSysColor(selected && fullRow ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      int x = s.columns.empty() ? 0 : s.columns[0].width;
      for (size_t c = 1; c < s.columns.size(); ++c) {
        RECT cell{x + 4, r.top, x + s.columns[c].width - 4, r.bottom};
        // Advanced before the check for missing text, so an empty cell still moves the following
        // columns to the right place.
        x += s.columns[c].width;
        if (c - 1 >= item.subTexts.size()) continue;
        const std::u16string& text = item.subTexts[c - 1];
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                  (s.columns[c].fmt & LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE |
                      DT_END_ELLIPSIS | DT_NOPREFIX);
      }
    }
  }
  if (g.view == LVS_REPORT && (s.exStyle & LVS_EX_GRIDLINES)) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    SetDCPenColor(dc, GetSysColor(COLOR_BTNFACE));
    // Starts on the last pixel line of the first visible row. With a header of 20 and no scrolling
    // that is 20 + 18 - 1 = 37; scrolled by 5 pixels it is 32.
    for (int y = g.header + kRowHeight - 1 - s.scroll % kRowHeight; y < g.height; y += kRowHeight) {
      MoveToEx(dc, 0, y, nullptr);
      LineTo(dc, g.cellW, y);
    }
    for (int x = 0, c = 0; c < static_cast<int>(s.columns.size()); ++c) {
      x += s.columns[static_cast<size_t>(c)].width;
      MoveToEx(dc, x - 1, g.header, nullptr);
      LineTo(dc, x - 1, g.height);
    }
    SelectObject(dc, oldPen);
  }
  // The header is drawn after the rows, so it covers rows that have scrolled up behind it.
  if (g.view == LVS_REPORT && g.header > 0) {
    int x = 0;
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (const ListColumn& c : s.columns) {
      RECT head{x, 0, x + c.width, g.header};
      FillRect(dc, &head, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &head, EDGE_RAISED, BF_RECT);
      RECT text{head.left + 4, head.top, head.right - 4, head.bottom};
      DrawTextW(dc, c.text.c_str(), static_cast<int>(c.text.size()), &text,
                (c.fmt & LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
      x += c.width;
    }
  }
  // The context must not keep the window's font selected after painting.
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

void CopyText(const std::u16string& text, LPWSTR out, int capacity) {
  if (!out || capacity <= 0) return;
  // One place is kept for the terminator: a capacity of 5 copies at most 4 characters. The result
  // is terminated even when it is cut.
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  text.copy(out, n);
  out[n] = 0;
}

// Ends a label edit: the parent decides whether the edit's text becomes the label.
void EndEdit(HWND hwnd, bool cancel) {
  HWND edit = nullptr;
  int index = -1;
  LPARAM param = 0;
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    ListState& s = Lists()[hwnd];
    // No edit is running, so callers may call this at any time.
    if (!s.edit) return;
    edit = s.edit;
    index = s.editing;
    // Cleared before DestroyWindow. When the edit loses the focus while being destroyed, its
    // EN_KILLFOCUS no longer matches the stored handle in WM_COMMAND, so the edit is not ended
    // twice.
    s.edit = nullptr;
    s.editing = -1;
    if (index >= 0 && index < static_cast<int>(s.items.size())) param = s.items[static_cast<size_t>(index)].param;
  }
  // One place more than the reported length, for the terminator that GetWindowTextW writes. The
  // next line cuts the string to what was copied. This must happen while the edit window still
  // exists.
  std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(edit))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(edit, text.data(), static_cast<int>(text.size())))));
  NMLVDISPINFOW info{};
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = index;
  // A null text pointer is how the parent learns that the edit was cancelled.
  info.item.pszText = cancel ? nullptr : text.data();
  info.item.cchTextMax = static_cast<int>(text.size()) + 1;
  info.item.lParam = param;
  DestroyWindow(edit);
  const LRESULT keep = Notify(hwnd, &info.hdr, LVN_ENDLABELEDITW);
  // The label changes only when the parent answers nonzero and the edit was not cancelled.
  if (keep && !cancel) {
    std::lock_guard<std::mutex> lock(ListMutex());
    ListState& s = Lists()[hwnd];
    // The index is checked again because the parent's handler ran without the lock and may have
    // removed items.
    if (index >= 0 && index < static_cast<int>(s.items.size())) s.items[static_cast<size_t>(index)].text = text;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

HWND BeginEdit(HWND hwnd, int index) {
  // Finishes a running edit first, keeping its text if the parent agrees, since the state has room
  // for one edit only.
  EndEdit(hwnd, false);
  NMLVDISPINFOW info{};
  RECT label{};
  std::u16string text;
  HFONT font;
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    ListState& s = Lists()[hwnd];
    if (index < 0 || index >= static_cast<int>(s.items.size())) return nullptr;
    const ListItem& item = s.items[static_cast<size_t>(index)];
    // A copy, so that the text given to the parent and to the edit stays valid after the lock is
    // released.
    text = item.text;
    info.item.lParam = item.param;
    RECT icon;
    ItemParts(GeometryOf(hwnd, s), s, index, &icon, &label);
    font = FontOf(s);
  }
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = index;
  info.item.pszText = text.data();
  // A nonzero answer from the parent refuses the edit, before a window is made.
  if (Notify(hwnd, &info.hdr, LVN_BEGINLABELEDITW)) return nullptr;
  // The edit lies over the label, at least 60 wide and between 16 and 22 high. An 18-pixel report
  // row gives 18; an icon label 30 high is cut to 22.
  HWND edit = CreateWindowExW(0, u"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                              label.left, label.top, std::max(60, static_cast<int>(label.right - label.left)),
                              std::min(22, std::max(16, static_cast<int>(label.bottom - label.top))), hwnd, nullptr,
                              nullptr, nullptr);
  if (!edit) return nullptr;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  // Start 0 and end -1 select the whole label, so typing replaces it.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    ListState& s = Lists()[hwnd];
    // Stored before the focus moves, because WM_COMMAND recognises the edit's EN_KILLFOCUS by this
    // handle.
    s.edit = edit;
    s.editing = index;
  }
  SetFocus(edit);
  return edit;
}

NMITEMACTIVATE Activation(int item, POINT at, LPARAM param) {
  NMITEMACTIVATE nm{};
  nm.iItem = item;
  nm.ptAction = at;
  nm.lParam = param;
  return nm;
}

// The words are taken as signed, because coordinates go negative left of or above the window.
POINT PointOf(LPARAM lParam) { return POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}; }

LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A unique_lock, so that a case can release it early. Cases that return directly leave the
  // release to its destructor. Release it before calling SetState, BeginEdit, EndEdit or Paint,
  // which lock for themselves.
  std::unique_lock<std::mutex> lock(ListMutex());
  switch (msg) {
    // Drops the window's state. The message still goes on to DefWindowProcW.
    case WM_NCDESTROY: Lists().erase(hwnd); break;
    case WM_SETFONT: {
      ListState& s = Lists()[hwnd];
      s.font = reinterpret_cast<HFONT>(wParam);
      // The cached width belongs to the old font, so every label is measured again.
      s.measured = 0;
      RemeasureList(hwnd, s);
      lock.unlock();
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(Lists()[hwnd].font);
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(Lists()[hwnd].items.size());
    case LVM_SETIMAGELIST: {
      ListState& s = Lists()[hwnd];
      HIMAGELIST& slot = wParam == static_cast<WPARAM>(LVSIL_NORMAL) ? s.normal : s.small;
      HIMAGELIST old = slot;
      slot = reinterpret_cast<HIMAGELIST>(lParam);
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      // The previous list goes back to the sender and is not destroyed here.
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
      const ListState& s = Lists()[hwnd];
      return reinterpret_cast<LRESULT>(wParam == static_cast<WPARAM>(LVSIL_NORMAL) ? s.normal : s.small);
    }
    case LVM_SETICONSPACING: {
      ListState& s = Lists()[hwnd];
      // Returns the previous spacing packed as it arrived, with x in the low word. Zero in either
      // half stands for the default in GeometryOf.
      const LRESULT old = MAKELPARAM(static_cast<WORD>(s.spacingX), static_cast<WORD>(s.spacingY));
      s.spacingX = static_cast<SHORT>(LOWORD(lParam));
      s.spacingY = static_cast<SHORT>(HIWORD(lParam));
      return old;
    }
    case LVM_INSERTITEMW: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      if (!in || in->iSubItem != 0) return -1;
      ListState& s = Lists()[hwnd];
      ListItem item;
      if ((in->mask & LVIF_TEXT) && in->pszText) item.text = in->pszText;
      if (in->mask & LVIF_IMAGE) item.image = in->iImage;
      if (in->mask & LVIF_PARAM) item.param = in->lParam;
      if (in->mask & LVIF_STATE) item.state = in->state & in->stateMask;
      // An index past the end appends, so a very large one can be used for adding at the end. The
      // real position is returned.
      const int at = std::clamp(in->iItem, 0, static_cast<int>(s.items.size()));
      // Inserting among measured items shifts them, so the cache starts over. Appending keeps it,
      // and only the new label is measured.
      if (static_cast<size_t>(at) < s.measured) s.measured = 0;
      s.items.insert(s.items.begin() + at, std::move(item));
      // Keeps the running edit on the same item when one is inserted at or before it. With no edit
      // the value is -1, which is below any position.
      if (s.editing >= at) ++s.editing;
      return at;
    }
    case LVM_SETITEMW:
    case LVM_GETITEMW:
    case LVM_SETITEMTEXTW:
    case LVM_GETITEMTEXTW: {
      auto* in = reinterpret_cast<LVITEMW*>(lParam);
      ListState& s = Lists()[hwnd];
      // The text messages carry the item index in wParam, the other two in the structure.
      const int index = (msg == LVM_SETITEMTEXTW || msg == LVM_GETITEMTEXTW) ? static_cast<int>(wParam) : (in ? in->iItem : -1);
      if (!in || index < 0 || index >= static_cast<int>(s.items.size()) || in->iSubItem < 0) return FALSE;
      ListItem& item = s.items[static_cast<size_t>(index)];
      const UINT mask = (msg == LVM_SETITEMTEXTW || msg == LVM_GETITEMTEXTW) ? LVIF_TEXT : in->mask;
      const bool set = msg == LVM_SETITEMW || msg == LVM_SETITEMTEXTW;
      std::u16string* text = &item.text;
      if (in->iSubItem > 0) {
        // Sub-item n is stored at n - 1, so sub-item 3 needs three entries and uses index 2.
        // Entries created on the way are empty, also when the message only reads.
        if (item.subTexts.size() < static_cast<size_t>(in->iSubItem)) item.subTexts.resize(static_cast<size_t>(in->iSubItem));
        text = &item.subTexts[static_cast<size_t>(in->iSubItem - 1)];
      }
      if (set) {
        if ((mask & LVIF_TEXT) && in->pszText) {
          *text = in->pszText;
          // Only the item's own label counts for the list view's column width, so sub-item text
          // leaves the cache alone.
          if (in->iSubItem == 0) s.measured = 0;
        }
        if (in->iSubItem == 0) {
          if (mask & LVIF_IMAGE) item.image = in->iImage;
          if (mask & LVIF_PARAM) item.param = in->lParam;
        }
        lock.unlock();
        // The state goes through SetState so that the single focus and selection rules hold and
        // the parent is told. It locks for itself, hence the release before.
        if ((mask & LVIF_STATE) && in->iSubItem == 0) SetState(hwnd, index, in->state, in->stateMask);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      if (mask & LVIF_TEXT) CopyText(*text, in->pszText, in->cchTextMax);
      if (in->iSubItem == 0) {
        if (mask & LVIF_IMAGE) in->iImage = item.image;
        if (mask & LVIF_PARAM) in->lParam = item.param;
        if (mask & LVIF_STATE) in->state = item.state & in->stateMask;
      }
      // Returns the number of characters copied, without the terminator: a text of 10 and a buffer
      // of 5 give 4. A size of 0 or less gives 0.
      return msg == LVM_GETITEMTEXTW ? static_cast<LRESULT>(std::min<size_t>(text->size(), in->cchTextMax > 0 ? in->cchTextMax - 1 : 0)) : TRUE;
    }
    case LVM_DELETEITEM: {
      ListState& s = Lists()[hwnd];
      const auto i = static_cast<size_t>(wParam);
      if (i >= s.items.size()) return FALSE;
      s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(i));
      // The removed label may have been the widest, so all are measured again.
      s.measured = 0;
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      // EndEdit takes the lock itself and notifies the parent, so the mutex is free meanwhile. The
      // state is looked up only after locking again.
      lock.unlock();
      EndEdit(hwnd, true);
      lock.lock();
      ListState& s = Lists()[hwnd];
      s.items.clear();
      s.scroll = 0;
      s.listColumnWidth = 0;
      s.measured = 0;
      s.pressed = -1;
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETNEXTITEM: {
      const ListState& s = Lists()[hwnd];
      const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
      const UINT flags = static_cast<UINT>(lParam);
      // The search begins after the given item, and -1 begins at the first. When both flags are
      // set an item must satisfy both; with neither, the next item is returned.
      for (int i = std::max(0, start + 1); i < static_cast<int>(s.items.size()); ++i) {
        const UINT state = s.items[static_cast<size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT: {
      const ListState& s = Lists()[hwnd];
      return std::count_if(s.items.begin(), s.items.end(), [](const ListItem& i) { return i.state & LVIS_SELECTED; });
    }
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
      if (!in) return FALSE;
      lock.unlock();
      SetState(hwnd, static_cast<int>(static_cast<INT_PTR>(wParam)), in->state, in->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      const ListState& s = Lists()[hwnd];
      const auto i = static_cast<size_t>(wParam);
      return i < s.items.size() ? static_cast<LRESULT>(s.items[i].state & static_cast<UINT>(lParam)) : 0;
    }
    case LVM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      ListState& s = Lists()[hwnd];
      const auto i = static_cast<int>(wParam);
      if (!out || i < 0 || i >= static_cast<int>(s.items.size())) return FALSE;
      const Geometry g = GeometryOf(hwnd, s);
      RECT icon, label;
      ItemParts(g, s, i, &icon, &label);
      *out = out->left == static_cast<LONG>(LVIR_ICON) ? icon : out->left == static_cast<LONG>(LVIR_LABEL) ? label
                                                                                                             : ItemRect(g, s, i);
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      ListState& s = Lists()[hwnd];
      const auto i = static_cast<int>(wParam);
      if (!out || i < 0 || i >= static_cast<int>(s.items.size()) || ViewOf(hwnd) != LVS_REPORT) return FALSE;
      // On input, top holds the sub-item and left the wanted part. Both are read before the
      // rectangle is overwritten.
      const int sub = out->top;
      const UINT part = static_cast<UINT>(out->left);
      // Sub-item 0 is accepted even when there are no columns, as it stands for the item itself.
      if (sub < 0 || static_cast<size_t>(sub) >= std::max<size_t>(s.columns.size(), 1)) return FALSE;
      const Geometry g = GeometryOf(hwnd, s);
      RECT icon, label;
      ItemParts(g, s, i, &icon, &label);
      const RECT row = ItemRect(g, s, i);
      if (sub == 0) {
        // Sub-item 0's bounds are the whole row's, as the item rectangle's.
        *out = part == LVIR_ICON ? icon : part == LVIR_LABEL ? label : row;
        return TRUE;
      }
      int left = 0, right = 0;
      ColumnEdges(s, static_cast<size_t>(sub), &left, &right);
      *out = RECT{left, row.top, right, row.bottom};
      // Sub-items have no icon here, so the icon part is returned with zero width at the column's
      // left edge.
      if (part == LVIR_ICON) out->right = out->left;
      return TRUE;
    }
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      ListState& s = Lists()[hwnd];
      info->iItem = -1;
      info->iSubItem = -1;
      info->flags = LVHT_NOWHERE;
      const Geometry g = GeometryOf(hwnd, s);
      if (g.view != LVS_REPORT) {
        info->iItem = HitTestLocked(hwnd, s, info->pt, &info->flags);
        info->iSubItem = 0;
        return info->iItem;
      }
      if (info->pt.y < g.header) return info->flags = LVHT_ABOVE, -1;
      for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(g, s, i);
        // Rows are half open, so a point on the border between two rows belongs to the lower one.
        if (info->pt.y < r.top || info->pt.y >= r.bottom) continue;
        for (size_t c = 0; c < s.columns.size(); ++c) {
          int left = 0, right = 0;
          ColumnEdges(s, c, &left, &right);
          // Columns are half open as well, so a zero-width column cannot be hit. A point to the
          // right of the last column leaves the item at -1.
          if (info->pt.x < left || info->pt.x >= right) continue;
          info->iItem = i;
          info->iSubItem = static_cast<int>(c);
          info->flags = LVHT_ONITEMLABEL;
        }
        break;
      }
      return info->iItem;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      ListState& s = Lists()[hwnd];
      // A mask of 0 means that all bits are replaced. Otherwise only masked bits change: 0x21 with
      // mask 0x01 and value 0 becomes 0x20.
      const DWORD old = s.exStyle, mask = wParam ? static_cast<DWORD>(wParam) : ~DWORD(0);
      s.exStyle = (s.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return Lists()[hwnd].exStyle;
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      info->iItem = HitTestLocked(hwnd, Lists()[hwnd], info->pt, &info->flags);
      info->iSubItem = 0;
      return info->iItem;
    }
    case LVM_ENSUREVISIBLE: {
      ListState& s = Lists()[hwnd];
      const int i = static_cast<int>(wParam);
      if (i < 0 || i >= static_cast<int>(s.items.size())) return FALSE;
      const Geometry g = GeometryOf(hwnd, s);
      const RECT r = ItemRect(g, s, i);
      if (g.view == LVS_LIST) {
        // The rectangle already includes the scroll offset, so its overshoot is just what must be
        // added. A left edge of -30 scrolls back by 30.
        if (r.left < 0) s.scroll += r.left;
        else if (r.right > g.width) s.scroll += r.right - g.width;
      } else {
        // Rows must come out below the header, not merely inside the window. With a header of 20
        // and a height of 200, item 12 ends at 20 + 13 * 18 = 254, so the list scrolls 54 further.
        const int top = g.view == LVS_REPORT ? g.header : 0;
        if (r.top < top) s.scroll += r.top - top;
        else if (r.bottom > g.height) s.scroll += r.bottom - g.height;
      }
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_REDRAWITEMS: {
      ListState& s = Lists()[hwnd];
      const Geometry g = GeometryOf(hwnd, s);
      RECT area{0, 0, 0, 0};
      for (int i = static_cast<int>(wParam); i <= static_cast<int>(lParam) && i < static_cast<int>(s.items.size()); ++i) {
        const RECT r = ItemRect(g, s, i);
        // UnionRect ignores an empty rectangle, so the zero start does not pull the area to the
        // window's corner.
        UnionRect(&area, &area, &r);
      }
      lock.unlock();
      InvalidateRect(hwnd, &area, TRUE);
      return TRUE;
    }
    case LVM_INSERTCOLUMNW: {
      const auto* in = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!in) return -1;
      ListState& s = Lists()[hwnd];
      ListColumn c;
      if ((in->mask & LVCF_TEXT) && in->pszText) c.text = in->pszText;
      if (in->mask & LVCF_FMT) c.fmt = in->fmt;
      if (in->mask & LVCF_WIDTH) c.width = in->cx;
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.columns.size()));
      s.columns.insert(s.columns.begin() + at, std::move(c));
      return at;
    }
    case LVM_GETCOLUMNWIDTH: {
      const ListState& s = Lists()[hwnd];
      const auto c = static_cast<size_t>(wParam);
      return c < s.columns.size() ? s.columns[c].width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
      ListState& s = Lists()[hwnd];
      const auto c = static_cast<size_t>(wParam);
      if (c >= s.columns.size()) return FALSE;
      // The signed cast restores the negative autosize codes from the low word.
      int width = static_cast<SHORT>(LOWORD(lParam));
      if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        HFONT font = FontOf(s);
        // For the header variant the column's title sets the minimum width; the plain one looks at
        // the items alone.
        int widest = width == LVSCW_AUTOSIZE_USEHEADER ? MeasureText(hwnd, font, s.columns[c].text) + 12 : 0;
        // The first column also holds the icon, with 2 pixels before it and 3 after, as in
        // ItemParts. A 16-pixel icon adds 21, so a 50-pixel label needs 50 + 12 + 21 = 83.
        const int image = c == 0 ? ImageSize(s.small, 16).cx + 5 : 0;
        for (const ListItem& item : s.items) {
          // Items with fewer sub-texts than columns give null and do not count.
          const std::u16string* text = c == 0 ? &item.text : (c - 1 < item.subTexts.size() ? &item.subTexts[c - 1] : nullptr);
          if (text) widest = std::max(widest, MeasureText(hwnd, font, *text) + 12 + image);
        }
        width = widest;
      }
      s.columns[c].width = std::max(0, width);
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_EDITLABELW:
      lock.unlock();
      return reinterpret_cast<LRESULT>(BeginEdit(hwnd, static_cast<int>(wParam)));
    case LVM_CANCELEDITLABEL:
      lock.unlock();
      EndEdit(hwnd, true);
      return 0;
    case LVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(Lists()[hwnd].edit);
    case WM_COMMAND:
      // When the label's edit loses the focus its text is offered to the parent, as if confirmed.
      if (HIWORD(wParam) == EN_KILLFOCUS && reinterpret_cast<HWND>(lParam) == Lists()[hwnd].edit) {
        lock.unlock();
        EndEdit(hwnd, false);
        return 0;
      }
      break;
    case WM_PAINT:
      lock.unlock();
      Paint(hwnd);
      return 0;
    // Reports the background as erased, since Paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_MOUSEWHEEL: {
      ListState& s = Lists()[hwnd];
      const int delta = static_cast<SHORT>(HIWORD(wParam));
      // One notch of 120 moves three rows, 3 * 18 = 54 pixels. Turning the wheel forward lowers
      // the offset, which stops at 0.
      s.scroll = std::max(0, s.scroll - delta / 120 * 3 * kRowHeight);
      lock.unlock();
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p = PointOf(lParam);
      UINT flags = 0;
      ListState& s = Lists()[hwnd];
      const int hit = HitTestLocked(hwnd, s, p, &flags);
      const bool add = (wParam & MK_CONTROL) && !(GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL);
      const bool wasSelected = hit >= 0 && (s.items[static_cast<size_t>(hit)].state & LVIS_SELECTED);
      // Copied under the lock, because the item may not be there any more once the calls below
      // have let other code run.
      const LPARAM param = hit >= 0 ? s.items[static_cast<size_t>(hit)].param : 0;
      if (msg == WM_LBUTTONDOWN) {
        s.pressed = hit;
        s.pressedAt = p;
        s.dragSent = false;
      }
      lock.unlock();
      // Taking the focus can end a label edit through EN_KILLFOCUS, and EndEdit needs the mutex,
      // so this comes after the release.
      SetFocus(hwnd);
      if (msg == WM_LBUTTONDBLCLK) {
        NMITEMACTIVATE nm = Activation(hit, p, param);
        Notify(hwnd, &nm.hdr, NM_DBLCLK);
        // A double click on empty space is reported with item -1 but activates nothing.
        if (hit >= 0) {
          NMITEMACTIVATE activate = Activation(hit, p, param);
          Notify(hwnd, &activate.hdr, LVN_ITEMACTIVATE);
        }
        return 0;
      }
      // Ctrl with the left button toggles one item and leaves the rest selected.
      if (add && hit >= 0 && msg == WM_LBUTTONDOWN) {
        SetState(hwnd, hit, wasSelected ? 0 : LVIS_SELECTED, LVIS_SELECTED);
      } else if (!(msg == WM_RBUTTONDOWN && wasSelected)) {
        SetState(hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        if (hit >= 0) SetState(hwnd, hit, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      }
      NMITEMACTIVATE nm = Activation(hit, p, param);
      Notify(hwnd, &nm.hdr, msg == WM_RBUTTONDOWN ? NM_RCLICK : NM_CLICK);
      return 0;
    }
    case WM_MOUSEMOVE: {
      ListState& s = Lists()[hwnd];
      const POINT p = PointOf(lParam);
      // A drag starts once per press, when the pointer has moved at least 4 pixels in either
      // direction: 3 and 3 is still a click, 4 and 0 is a drag.
      if (!(wParam & MK_LBUTTON) || s.pressed < 0 || s.dragSent ||
          (std::abs(p.x - s.pressedAt.x) < 4 && std::abs(p.y - s.pressedAt.y) < 4))
        break;
      s.dragSent = true;
      NMLISTVIEW nm{};
      nm.iItem = s.pressed;
      // The parent gets the point where the button went down, not the current one.
      nm.ptAction = s.pressedAt;
      nm.lParam = s.items[static_cast<size_t>(s.pressed)].param;
      lock.unlock();
      Notify(hwnd, &nm.hdr, LVN_BEGINDRAG);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_LBUTTONUP: Lists()[hwnd].pressed = -1; break;
    default: break;
  }
  // DefWindowProcW can send further messages to this window, which would wait for the mutex for
  // ever if it were still held.
  lock.unlock();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterListViewClass() {
  // Repeated calls, also from several threads, register the class once.
  static std::once_flag once;
  std::call_once(once, [] {
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive. The two redraw styles repaint
    // everything on resizing, because the number of cells in a line depends on the client size.
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, &ListProc, 0, 0, nullptr, nullptr, nullptr,
                   nullptr, nullptr, WC_LISTVIEWW, nullptr};
    RegisterClassExW(&wc);
  });
}
