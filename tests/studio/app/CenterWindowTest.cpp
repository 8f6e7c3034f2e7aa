/*
 * Checks where CenterWindow puts a window: in the parent's client area for a child, over a visible
 * owner or an explicitly passed window for a top-level one, and otherwise in the middle of the
 * work area. The fixture registers the window class once per process, and Make records the windows
 * it creates so that TearDown can destroy them. Expected positions are worked out from the client
 * or work area that the system reports.
 */
#include "studio/app/CenterWindow.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/UiQt.h"

namespace {

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(hwnd, msg, wParam, lParam); }

class CenterWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitUiApplication());
    // The static initialiser runs once per process. Registering the same class name for the second
    // test would fail, so later tests reuse the first result.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"CenterTest";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
  }
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExW(0, u"CenterTest", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    // Newest first, so TearDown destroys children and owned windows before the window they depend
    // on. In the other order their handles would already be dead.
    windows_.insert(windows_.begin(), hwnd);
    return hwnd;
  }
  static RECT Rect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }
  std::vector<HWND> windows_;
};

TEST_F(CenterWindowTest, ChildIsCentredInItsParentAndKeptInside) {
  HWND parent = Make(WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, parent);
  ASSERT_TRUE(CenterWindow(child));
  RECT pr{};
  GetClientRect(parent, &pr);
  RECT r = Rect(child);
  POINT tl{r.left, r.top};
  ScreenToClient(parent, &tl);
  // With a client area of 400 x 300 the corner is 200 - 50 = 150 across and 150 - 25 = 125 down.
  EXPECT_EQ(tl.x, pr.right / 2 - 50);
  EXPECT_EQ(tl.y, pr.bottom / 2 - 25);

  // A child larger than the parent keeps its top-left edge at the area's start.
  HWND big = Make(WS_CHILD | WS_VISIBLE, 0, 0, 600, 500, parent);
  ASSERT_TRUE(CenterWindow(big));
  RECT b = Rect(big);
  POINT btl{b.left, b.top};
  ScreenToClient(parent, &btl);
  EXPECT_EQ(btl.x, 0);
  EXPECT_EQ(btl.y, 0);
  EXPECT_EQ(b.right - b.left, 600);  // size unchanged
}

TEST_F(CenterWindowTest, TopLevelFollowsAVisibleOwnerOrTheWorkArea) {
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  HWND owner = Make(WS_POPUP | WS_VISIBLE, work.left + 200, work.top + 100, 300, 200);
  HWND dialog = Make(WS_POPUP, 0, 0, 100, 80, owner);
  ASSERT_TRUE(CenterWindow(dialog));
  RECT r = Rect(dialog);
  EXPECT_EQ(r.left, work.left + 200 + 150 - 50);
  EXPECT_EQ(r.top, work.top + 100 + 100 - 40);

  // A hidden owner is ignored: the work area is the reference.
  ShowWindow(owner, SW_HIDE);
  ASSERT_TRUE(CenterWindow(dialog));
  r = Rect(dialog);
  EXPECT_EQ(r.left, (work.left + work.right) / 2 - 50);
  EXPECT_EQ(r.top, (work.top + work.bottom) / 2 - 40);

  // A reference near the edge: the window is moved back inside the area.
  HWND corner = Make(WS_POPUP | WS_VISIBLE, work.right - 20, work.bottom - 20, 20, 20);
  ASSERT_TRUE(CenterWindow(dialog, corner));
  r = Rect(dialog);
  // Centred on the 20-pixel reference, the dialog would reach 40 pixels past the right edge and 30
  // below the bottom.
  EXPECT_EQ(r.right, work.right);
  EXPECT_EQ(r.bottom, work.bottom);
}

}  // namespace
