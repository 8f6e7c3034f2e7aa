// CPagingTabCtrl: a tab control that owns one page window per tab and shows
// only the page of the current tab, laid out over its body. Pages are heap
// objects whose windows exist when they are added; the control deletes them
// (last first) when it is destroyed. Hiding the control hides its page.
#pragma once

#include <vector>

#include "flvlib/ui/Afx.h"

class CPagingTabCtrl : public CTabCtrl {
 public:
  CPagingTabCtrl() = default;
  ~CPagingTabCtrl() override;

  // index -1 appends; the added page becomes the current page.
  void AddPage(int index, CWnd* page, const std::u16string& title);
  // Makes the page of the focused tab current; shows it when the control is
  // visible or showEvenIfHidden.
  void SelectPage(bool showEvenIfHidden);
  int CurrentPage() const { return current_; }
  CWnd* Page(int index) const {
    return index >= 0 && size_t(index) < pages_.size() ? pages_[size_t(index)] : nullptr;
  }
  int PageCount() const { return int(pages_.size()); }

  // The tab-selection change the parent reflects to the control.
  void OnSelChange();

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowCurrent(bool show);
  std::vector<CWnd*> pages_;
  int current_ = -1;
};
