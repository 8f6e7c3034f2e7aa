/*
 * Lays one edit box over a list cell and moves it as keys and clicks arrive. PreTranslateMessage
 * takes keys before they are dispatched, and WindowProc takes clicks, scrolling, resizing and the
 * box's loss of focus; both lead to StartEdit and EndEdit. The current cell (row_, column_)
 * outlives an edit, while editing_ is true only while the box is open. EndEdit needs the row and
 * column of the cell it closes, so a running edit must end before another cell becomes current.
 */
#include "flvlib/ui/EditListCtrl.h"

#include <algorithm>

namespace {

// The walk starts at the parent of h, so a window is not its own descendant, and a null h gives
// false.
bool IsDescendant(HWND ancestor, HWND h) {
  for (HWND p = h ? ::GetParent(h) : nullptr; p; p = ::GetParent(p))
    if (p == ancestor) return true;
  return false;
}

// GetKeyState sets the high bit of its signed 16-bit result while the key is down, which makes the
// value negative.
bool KeyDown(int vk) { return ::GetKeyState(vk) < 0; }

}  // namespace

// Unhooks the window while this object is still whole, so that no message reaches WindowProc
// during destruction.
FLVCore_CEditListCtrl::~FLVCore_CEditListCtrl() { UnsubclassWindow(); }

void FLVCore_CEditListCtrl::SetColumnFlags(int column, bool readOnly) {
  if (column >= 0 && column < kMaxFlaggedColumns) readOnly_[size_t(column)] = readOnly;
}

int FLVCore_CEditListCtrl::InsertColumn(int column, const std::u16string& heading, int format, int width) {
  // The box is a child of the list, so the list window must exist first. If creation fails
  // editCreated_ stays false and the next insertion tries again.
  if (!editCreated_ && m_hWnd) {
    edit_.m_hWnd = ::CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, m_hWnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    if (edit_.m_hWnd) {
      ::SendMessageW(edit_.m_hWnd, WM_SETFONT, static_cast<WPARAM>(SendMessage(WM_GETFONT)), 0);
      editCreated_ = true;
    }
  }
  const int at = CListCtrl::InsertColumn(column, heading, format, width);
  // Only successful insertions count, since CellAt, NextCell and StartEditIfCell take columns_ as
  // the column limit.
  if (at >= 0) ++columns_;
  return at;
}

void FLVCore_CEditListCtrl::StartEdit(int row, int column, bool ensureVisible, bool endCurrentFirst) {
  if (row < 0) return;
  if (endCurrentFirst) EndEdit(true);
  if (ensureVisible) EnsureVisible(row);
  // With editing switched off the cell only becomes current; selection and box stay as they are.
  if (!editingEnabled_) {
    row_ = row;
    column_ = column;
    return;
  }
  // The row alone is selected (the cell itself is not, with full-row selection or not: this
  // list selects rows only).
  for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
    if (i != row) SetItemState(i, 0, LVIS_SELECTED);
  SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // A read-only column gets the selection and becomes current, but no box opens.
  if (!ReadOnly(column) && edit_.m_hWnd) {
    const std::u16string text = GetItemText(row, column);
    RECT bounds{}, label{};
    GetItemRect(row, &bounds, LVIR_BOUNDS);
    int left = 0;
    // Column positions are sums of widths, less the horizontal scroll. With widths 100 and 60 and
    // a scroll of 30, column 1 gets left 100 + 4 - 30 = 74 and right 160 - 30 = 130, so the box is
    // 56 wide.
    for (int c = 0; c < column; ++c) left += GetColumnWidth(c);
    left += 4;
    if (column == 0 && GetItemRect(row, &label, LVIR_LABEL)) left = label.left;
    const int scroll = ::GetScrollPos(m_hWnd, SB_HORZ);
    if (scroll >= 1) left -= scroll;
    int right = 0;
    for (int c = 0; c <= column; ++c) right += GetColumnWidth(c);
    if (scroll >= 1) right -= scroll;
    ::SetWindowTextW(edit_.m_hWnd, text.c_str());
    ::MoveWindow(edit_.m_hWnd, left, bounds.top, std::max(0, right - left), bounds.bottom - bounds.top, TRUE);
    ::ShowWindow(edit_.m_hWnd, SW_SHOW);
    editing_ = true;
    ::SetFocus(edit_.m_hWnd);
    ::SendMessageW(edit_.m_hWnd, EM_SETSEL, 0, -1);
  }
  row_ = row;
  column_ = column;
}

void FLVCore_CEditListCtrl::StartEditIfCell(int row, int column) {
  if (row >= 0 && row < GetItemCount() && column >= 0 && column < columns_) StartEdit(row, column, true, true);
}

void FLVCore_CEditListCtrl::EndEdit(bool save) {
  if (row_ < 0 || !editing_ || !edit_.m_hWnd) return;
  // Must be cleared before the focus moves: taking the focus from the box raises EN_KILLFOCUS,
  // which calls EndEdit(true) again. The guard above then stops that inner call, which would
  // otherwise save a discarded edit.
  editing_ = false;
  // The list keeps the focus the box had (keys go on from the current cell).
  if (::GetFocus() == edit_.m_hWnd) ::SetFocus(m_hWnd);
  ::ShowWindow(edit_.m_hWnd, SW_HIDE);
  std::u16string text = edit_.GetWindowText();
  bool accepted = true;
  if (notifyParent_) {
    NMLVDISPINFOW info{};
    info.hdr.hwndFrom = m_hWnd;
    info.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    info.hdr.code = LVN_ENDLABELEDITW;
    info.item.mask = LVIF_TEXT;
    info.item.iItem = row_;
    info.item.iSubItem = column_;
    info.item.pszText = save ? text.data() : nullptr;
    info.item.cchTextMax = static_cast<int>(text.size()) + 1;
    const LRESULT answer = ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    // The parent's answer counts only when saving; without notification the text is always
    // accepted.
    if (save) accepted = answer != 0;
  }
  // The row is checked against the count again because the parent may have changed the list while
  // handling the notification.
  if (save && accepted && row_ < GetItemCount() && text != GetItemText(row_, column_)) SetItemText(row_, column_, text);
  if (row_ < GetItemCount()) {
    RedrawItems(row_, row_);
    ::UpdateWindow(m_hWnd);
  }
}

bool FLVCore_CEditListCtrl::CellAt(POINT p, int* row, int* column) const {
  const int count = GetItemCount();
  if (count == 0) return false;
  if (!(::GetWindowLongW(m_hWnd, GWL_STYLE) & LVS_NOCOLUMNHEADER) && p.y < 15) return false;
  LVHITTESTINFO hit{};
  hit.pt = p;
  SubItemHitTest(&hit);
  if (hit.iItem < 0 || hit.iItem >= count) return false;
  // The hit test supplies the row; the column comes from adding up widths from the scrolled left
  // edge. With widths 100 and 60 and a scroll of 30, the right edges are 70 and 130, so x = 120 is
  // column 1.
  const int scroll = std::max(0, ::GetScrollPos(m_hWnd, SB_HORZ));
  int x = -scroll;
  for (int c = 0; c < columns_; ++c) {
    x += GetColumnWidth(c);
    if (p.x < x) {
      *row = hit.iItem;
      *column = c;
      return true;
    }
  }
  return false;
}

void FLVCore_CEditListCtrl::NextCell(bool backwards) {
  const int rows = GetItemCount();
  if (rows == 0 || columns_ == 0) return;
  int row = std::clamp(row_, 0, rows - 1), column = std::clamp(column_, 0, columns_ - 1);
  // Takes at most one step per column, so the loop ends even if all columns are read-only. With 3
  // rows, 2 columns and column 1 read-only, Tab from (2, 0) skips (2, 1), wraps and opens (0, 0).
  for (int step = 0; step < columns_; ++step) {
    if (!backwards) {
      if (++column >= columns_) {
        column = 0;
        if (++row >= rows) row = 0;
      }
    } else if (--column < 0) {
      column = columns_ - 1;
      if (--row < 0) row = rows - 1;
    }
    if (!ReadOnly(column)) break;
  }
  StartEdit(row, column, true, false);
}

// True means the key is used up and is not dispatched.
bool FLVCore_CEditListCtrl::HandleKey(MSG* msg) {
  const int vk = int(msg->wParam);
  const bool forEdit = edit_.m_hWnd && msg->hwnd == edit_.m_hWnd;
  if (vk == VK_INSERT || vk == VK_DELETE) {
    if (!keyboardRows_ || row_ < 0) return false;
    if (vk == VK_INSERT) {
      EndEdit(true);
      const int at = InsertItem(row_, u"");
      StartEdit(at < 0 ? row_ : at, 0, true, false);
      return true;
    }
    // While the box is open Delete belongs to its text, not to the row.
    if (editing_) return false;
    DeleteItem(row_);
    const int count = GetItemCount();
    if (count > 0) {
      // After the last row is deleted the new last row becomes current.
      row_ = std::min(row_, count - 1);
      StartEdit(row_, column_, true, false);
    } else {
      row_ = column_ = -1;
      editing_ = false;
      if (edit_.m_hWnd) ::ShowWindow(edit_.m_hWnd, SW_HIDE);
    }
    return true;
  }
  if (forEdit) {
    switch (vk) {
      case VK_TAB:
        EndEdit(true);
        NextCell(KeyDown(VK_SHIFT));
        return true;
      case VK_RETURN: EndEdit(true); return true;
      case VK_ESCAPE: EndEdit(false); return true;
      case VK_UP: StartEditIfCell(row_ - 1, column_); return true;
      case VK_DOWN: StartEditIfCell(row_ + 1, column_); return true;
      // Other keys, Left and Right among them, stay with the box and move its caret.
      default: return false;
    }
  }
  switch (vk) {
    case VK_LEFT:
    case VK_UP: StartEditIfCell(row_ - 1, column_); return true;
    case VK_RIGHT:
    case VK_DOWN: StartEditIfCell(row_ + 1, column_); return true;
    default: return false;
  }
}

BOOL FLVCore_CEditListCtrl::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->hwnd != m_hWnd && !IsDescendant(m_hWnd, msg->hwnd)) return FALSE;
  return HandleKey(msg) ? TRUE : FALSE;
}

// Opens a cell either before the list's own handling, which is then skipped because StartEdit has
// already set selection and focus, or after it, once the list has settled the selection.
LRESULT FLVCore_CEditListCtrl::MouseDown(UINT msg, WPARAM wParam, LPARAM lParam) {
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  int row = -1, column = -1;
  const bool onCell = CellAt(p, &row, &column);
  // A press on an editable cell other than the one being edited opens it at once.
  if (onCell && !(editing_ && row == row_ && column == column_) && !ReadOnly(column)) {
    EndEdit(true);
    const bool multiple = !(::GetWindowLongW(m_hWnd, GWL_STYLE) & LVS_SINGLESEL);
    // In a multiple-selection list, Shift, Ctrl or the right button means selecting, so the list
    // handles the press first.
    if (!(multiple && ((wParam & (MK_SHIFT | MK_CONTROL)) || msg == WM_RBUTTONDOWN))) {
      StartEdit(row, column, true, true);
      return 0;
    }
  }
  const LRESULT result = Default(msg, wParam, lParam);
  if (msg == WM_LBUTTONDOWN && m_hWnd) {
    // The click the list reports, as its reflection reaches the list.
    EndEdit(true);
    if (onCell) {
      // The cell opens only if its row is the sole selected one; otherwise it just becomes
      // current.
      if (GetSelectedCount() == 1 && GetSelectedRow() == row) {
        StartEdit(row, column, true, false);
      } else {
        row_ = row;
        column_ = column;
      }
    }
  }
  return result;
}

LRESULT FLVCore_CEditListCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return MouseDown(msg, wParam, lParam);
    case WM_LBUTTONDBLCLK: {
      const LRESULT result = Default(msg, wParam, lParam);
      int row = -1, column = -1;
      if (CellAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &row, &column)) StartEdit(row, column, true, true);
      return result;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kEditId && HIWORD(wParam) == EN_KILLFOCUS) {
        EndEdit(true);
        return 0;
      }
      if (lParam && LOWORD(wParam) != kEditId)
        return ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, wParam, lParam);
      break;
    case WM_SIZE: EndEdit(true); break;
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
      // The box does not move with the rows, so scrolling ends the edit first.
      if (editing_) {
        ::SetFocus(::GetParent(m_hWnd));
        EndEdit(true);
      }
      break;
    default: break;
  }
  return Default(msg, wParam, lParam);
}
