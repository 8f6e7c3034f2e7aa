/*
 * Keeps current_ in step with the focused tab and swaps page windows accordingly: the old page is
 * hidden while current_ still names it, then current_ moves on. Pages are siblings placed over the
 * control, so their visibility has to be switched along with it.
 */
#include "flvlib/ui/PagingTabCtrl.h"

CPagingTabCtrl::~CPagingTabCtrl() {
  UnsubclassWindow();
  for (size_t i = pages_.size(); i-- > 0;) delete pages_[i];
}

void CPagingTabCtrl::ShowCurrent(bool show) {
  if (CWnd* page = Page(current_)) page->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CPagingTabCtrl::AddPage(int index, CWnd* page, const std::u16string& title) {
  // An index outside the list appends.
  if (index < 0 || size_t(index) > pages_.size()) index = int(pages_.size());
  pages_.insert(pages_.begin() + index, page);
  InsertItem(index, title);
  current_ = index;
  page->ShowWindow(SW_HIDE);
  // The body below the tab row, in the page's parent's coordinates.
  HWND parent = ::GetParent(page->m_hWnd);
  RECT c{}, item{};
  GetClientRect(&c);
  // The first tab's rectangle gives the lower edge of the tab row.
  GetItemRect(0, &item);
  ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&c), 2);
  ::MapWindowPoints(m_hWnd, parent, reinterpret_cast<POINT*>(&item), 2);
  ::SetWindowPos(page->m_hWnd, HWND_TOP, item.left, item.bottom + 2, c.right - item.left - 4, c.bottom - item.bottom - 6,
                 SWP_HIDEWINDOW);
  SetCurFocus(current_);
  ShowCurrent(false);
  current_ = GetCurFocus();
  if (IsWindowVisible()) ShowCurrent(true);
  if (CWnd* p = Page(current_)) p->SetFocus();
}

void CPagingTabCtrl::SelectPage(bool showEvenIfHidden) {
  ShowCurrent(false);
  current_ = GetCurFocus();
  if (IsWindowVisible() || showEvenIfHidden) ShowCurrent(true);
  if (CWnd* p = Page(current_)) p->SetFocus();
}

void CPagingTabCtrl::OnSelChange() {
  const int focused = GetCurFocus();
  // Nothing to swap, and the focus stays where it is.
  if (focused == current_) return;
  ShowCurrent(false);
  current_ = focused;
  if (IsWindowVisible()) ShowCurrent(true);
  if (CWnd* p = Page(current_)) p->SetFocus();
}

LRESULT CPagingTabCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SHOWWINDOW) {
    // This message comes before the control becomes visible, so the page has to be shown
    // regardless of IsWindowVisible.
    if (wParam) SelectPage(true);
    else ShowCurrent(false);
  }
  return Default(msg, wParam, lParam);
}
