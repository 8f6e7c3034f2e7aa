// The paging tab control over the window layer's tab control: page
// placement under the tab row, the page just added is current, selection by
// the focused tab, and hiding the control hides its page.
#include <gtest/gtest.h>

#include "flvlib/ui/PagingTabCtrl.h"
#include "platform/ui/UiApplication.h"

namespace {

TEST(PagingTabCtrlTest, PagesFollowTheTabsAndTheControlsVisibility) {
  ASSERT_TRUE(InitUiApplication());
  CWnd parent;
  parent.m_hWnd = CreateWindowExW(0, WC_STATICW, u"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
  ShowWindow(parent.m_hWnd, SW_SHOW);
  HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD, 20, 30, 300, 200, parent.m_hWnd,
                             reinterpret_cast<HMENU>(uintptr_t(77)), nullptr, nullptr);
  ASSERT_NE(tab, nullptr);
  {
    CPagingTabCtrl tabs;
    ASSERT_TRUE(tabs.SubclassDlgItem(77, &parent));
    CWnd* pages[3];
    for (int i = 0; i < 3; ++i) {
      pages[i] = new CWnd;
      pages[i]->m_hWnd = CreateWindowExW(0, WC_STATICW, u"page", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent.m_hWnd,
                                         nullptr, nullptr, nullptr);
      tabs.AddPage(-1, pages[i], i == 0 ? u"One" : i == 1 ? u"Two" : u"Three");
      EXPECT_EQ(tabs.CurrentPage(), i);
      EXPECT_FALSE(pages[i]->IsWindowVisible()) << "the control is hidden";
    }
    EXPECT_EQ(tabs.GetItemCount(), 3);
    // 2 pixels under the tab row and 4 inside the right edge of the body.
    RECT c{}, item{}, page{};
    ::GetClientRect(tab, &c);
    tabs.GetItemRect(0, &item);
    ::MapWindowPoints(tab, parent.m_hWnd, reinterpret_cast<POINT*>(&c), 2);
    ::MapWindowPoints(tab, parent.m_hWnd, reinterpret_cast<POINT*>(&item), 2);
    ::GetWindowRect(pages[1]->m_hWnd, &page);
    ::ScreenToClient(parent.m_hWnd, reinterpret_cast<POINT*>(&page));
    ::ScreenToClient(parent.m_hWnd, reinterpret_cast<POINT*>(&page) + 1);
    EXPECT_EQ(page.left, item.left);
    EXPECT_EQ(page.top, item.bottom + 2);
    EXPECT_EQ(page.right, c.right - 4);
    EXPECT_EQ(page.bottom, c.bottom - 4);

    tabs.SetCurFocus(0);
    tabs.SelectPage(false);
    EXPECT_EQ(tabs.CurrentPage(), 0);
    EXPECT_FALSE(pages[0]->IsWindowVisible());
    // Showing the control shows the current page; hiding it hides the page.
    tabs.ShowWindow(SW_SHOW);
    EXPECT_TRUE(pages[0]->IsWindowVisible());
    EXPECT_FALSE(pages[2]->IsWindowVisible());
    tabs.SetCurFocus(2);
    tabs.OnSelChange();
    EXPECT_TRUE(pages[2]->IsWindowVisible());
    EXPECT_FALSE(pages[0]->IsWindowVisible());
    tabs.OnSelChange();  // the same tab again changes nothing
    EXPECT_TRUE(pages[2]->IsWindowVisible());
    tabs.ShowWindow(SW_HIDE);
    EXPECT_FALSE(pages[2]->IsWindowVisible());
  }
  DestroyWindow(parent.m_hWnd);
  parent.m_hWnd = nullptr;
}

}  // namespace
