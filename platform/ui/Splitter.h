// The window library's splitter: a window holding two panes (child windows
// it places) divided by a bar the user drags. Vertical splitters have left
// and right panes, horizontal ones (CHorSplitterWindow) top and bottom. The
// bar position counts from the splitter rectangle's top (left) edge; it stays
// between the minimum pane size and the far edge less the bar and the
// minimum. The bar is filled with the button-face colour; with a minimum pane
// size of 0 a raised edge is drawn on both of its long sides.
//
//   CHorSplitterWindow split;
//   split.Create(parent, &rect, nullptr, WS_CHILD | WS_VISIBLE);
//   split.m_cxyMin = 7;
//   split.SetSplitterPanes(top, bottom);
//   split.SetSplitterPos(height * 60 / 100);
#pragma once

#include <algorithm>

#include "platform/ui/WindowLib.h"

template <class T, bool t_bVertical = true>
class CSplitterWindowImpl : public CWindowImpl<T> {
 public:
  enum { SPLIT_PANE_LEFT = 0, SPLIT_PANE_RIGHT = 1, SPLIT_PANE_TOP = 0, SPLIT_PANE_BOTTOM = 1, SPLIT_PANE_NONE = -1 };

  ~CSplitterWindowImpl() {
    // The window does not outlive its object.
    if (this->m_hWnd && ::IsWindow(this->m_hWnd)) ::DestroyWindow(this->m_hWnd);
  }

  static UINT GetWndClassStyle() { return CS_DBLCLKS; }
  static HBRUSH GetWndClassBackground() { return nullptr; }

  HWND m_hWndPane[2] = {nullptr, nullptr};
  RECT m_rcSplitter{0, 0, 0, 0};
  int m_xySplitterPos = -1;
  int m_cxySplitBar = 4;   // the bar, without its edges
  int m_cxyBarEdge = 4;    // both edges together, drawn when m_cxyMin is 0
  int m_cxyMin = 0;        // the smallest pane
  bool m_bFullDrag = true; // panes follow the bar while it is dragged

  // The area the panes and the bar share; null takes the client area.
  void SetSplitterRect(const RECT* rect = nullptr, bool update = true) {
    if (rect) m_rcSplitter = *rect;
    else ::GetClientRect(this->m_hWnd, &m_rcSplitter);
    if (m_xySplitterPos < 0) m_xySplitterPos = Clamp((Extent() - BarSize()) / 2);
    else m_xySplitterPos = Clamp(m_xySplitterPos);
    if (update) UpdateSplitterLayout();
  }
  void GetSplitterRect(RECT* out) const { *out = m_rcSplitter; }

  // -1 puts the bar in the middle. False when the position did not change.
  bool SetSplitterPos(int pos = -1, bool update = true) {
    if (pos < 0) pos = (Extent() - BarSize()) / 2;
    pos = Clamp(pos);
    const bool changed = pos != m_xySplitterPos;
    m_xySplitterPos = pos;
    if (update) UpdateSplitterLayout();
    return changed;
  }
  int GetSplitterPos() const { return m_xySplitterPos; }
  bool SetSplitterPosPct(int percent, bool update = true) {
    percent = std::clamp(percent, 0, 100);
    return SetSplitterPos((Extent() - BarSize()) * percent / 100, update);
  }

  void SetSplitterPanes(HWND first, HWND second, bool update = true) {
    m_hWndPane[0] = first;
    m_hWndPane[1] = second;
    if (update) UpdateSplitterLayout();
  }
  bool SetSplitterPane(int pane, HWND hwnd, bool update = true) {
    if (pane != 0 && pane != 1) return false;
    m_hWndPane[pane] = hwnd;
    if (update) UpdateSplitterLayout();
    return true;
  }
  HWND GetSplitterPane(int pane) const { return pane == 0 || pane == 1 ? m_hWndPane[pane] : nullptr; }

  int BarSize() const { return m_cxySplitBar + (m_cxyMin == 0 ? m_cxyBarEdge : 0); }

  bool GetSplitterBarRect(RECT* out) const {
    if (m_xySplitterPos < 0) return false;
    const RECT& r = m_rcSplitter;
    const int at = (t_bVertical ? r.left : r.top) + m_xySplitterPos;
    *out = t_bVertical ? RECT{at, r.top, at + BarSize(), r.bottom} : RECT{r.left, at, r.right, at + BarSize()};
    return true;
  }
  bool GetSplitterPaneRect(int pane, RECT* out) const {
    RECT bar;
    if (!GetSplitterBarRect(&bar) || (pane != 0 && pane != 1)) return false;
    const RECT& r = m_rcSplitter;
    if (t_bVertical) *out = pane == 0 ? RECT{r.left, r.top, bar.left, r.bottom} : RECT{bar.right, r.top, r.right, r.bottom};
    else *out = pane == 0 ? RECT{r.left, r.top, r.right, bar.top} : RECT{r.left, bar.bottom, r.right, r.bottom};
    return true;
  }
  bool IsOverSplitterBar(int x, int y) const {
    RECT bar{};
    return GetSplitterBarRect(&bar) && ::PtInRect(&bar, POINT{x, y});
  }

  void UpdateSplitterLayout() {
    for (int pane = 0; pane < 2; ++pane) {
      RECT r;
      if (!m_hWndPane[pane] || !GetSplitterPaneRect(pane, &r)) continue;
      ::SetWindowPos(m_hWndPane[pane], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT bar;
    if (this->m_hWnd && GetSplitterBarRect(&bar)) ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
  }

  void DrawSplitterBar(HDC dc) {
    RECT bar;
    if (!GetSplitterBarRect(&bar)) return;
    ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNFACE));
    if (m_cxyMin == 0) ::DrawEdge(dc, &bar, EDGE_RAISED, t_bVertical ? (BF_LEFT | BF_RIGHT) : (BF_TOP | BF_BOTTOM));
  }

  BEGIN_MSG_MAP(CSplitterWindowImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDoubleClick)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
  END_MSG_MAP()

 protected:
  int Extent() const {
    return t_bVertical ? m_rcSplitter.right - m_rcSplitter.left : m_rcSplitter.bottom - m_rcSplitter.top;
  }
  int Clamp(int pos) const {
    const int far = Extent() - BarSize() - m_cxyMin;
    if (pos > far) pos = far;
    if (pos < m_cxyMin) pos = m_cxyMin;
    return pos < 0 ? 0 : pos;
  }
  int Along(LPARAM lParam) const {
    return t_bVertical ? static_cast<SHORT>(LOWORD(lParam)) : static_cast<SHORT>(HIWORD(lParam));
  }
  void ShowSizeCursor() { ::SetCursor(::LoadCursorW(nullptr, t_bVertical ? IDC_SIZEWE : IDC_SIZENS)); }

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    SetSplitterRect(nullptr, false);
    handled = FALSE;
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != SIZE_MINIMIZED) SetSplitterRect();
    handled = FALSE;
    return 1;
  }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(this->m_hWnd, &ps);
    static_cast<T*>(this)->DrawSplitterBar(dc);
    ::EndPaint(this->m_hWnd, &ps);
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSetCursor(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    POINT p;
    ::GetCursorPos(&p);
    ::ScreenToClient(this->m_hWnd, &p);
    if (reinterpret_cast<HWND>(wParam) == this->m_hWnd && IsOverSplitterBar(p.x, p.y)) {
      ShowSizeCursor();
      return TRUE;
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const int x = static_cast<SHORT>(LOWORD(lParam)), y = static_cast<SHORT>(HIWORD(lParam));
    if (::GetCapture() == this->m_hWnd) {
      const int origin = t_bVertical ? m_rcSplitter.left : m_rcSplitter.top;
      if (SetSplitterPos(Along(lParam) - origin - m_dragOffset, m_bFullDrag) && !m_bFullDrag)
        ::InvalidateRect(this->m_hWnd, nullptr, FALSE);
      ShowSizeCursor();
    } else if (IsOverSplitterBar(x, y)) {
      ShowSizeCursor();
    }
    return 0;
  }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const int x = static_cast<SHORT>(LOWORD(lParam)), y = static_cast<SHORT>(HIWORD(lParam));
    if (!IsOverSplitterBar(x, y)) return 0;
    RECT bar{};
    GetSplitterBarRect(&bar);
    m_dragOffset = Along(lParam) - (t_bVertical ? bar.left : bar.top);
    ::SetCapture(this->m_hWnd);
    ShowSizeCursor();
    return 0;
  }
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
    if (::GetCapture() == this->m_hWnd) {
      if (!m_bFullDrag) UpdateSplitterLayout();
      ::ReleaseCapture();
    }
    return 0;
  }
  LRESULT OnLButtonDoubleClick(UINT, WPARAM, LPARAM, BOOL&) {
    SetSplitterPos();
    return 0;
  }
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&) {
    if (!m_bFullDrag) UpdateSplitterLayout();
    return 0;
  }

  int m_dragOffset = 0;
};

template <bool t_bVertical = true>
class CSplitterWindowT : public CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical> {
 public:
  static LPCWSTR GetWndClassName() { return t_bVertical ? u"PlvSplitterWindow" : u"PlvHorSplitterWindow"; }
};

using CSplitterWindow = CSplitterWindowT<true>;
using CHorSplitterWindow = CSplitterWindowT<false>;
