// A window's own scroll bars (they come and go with a scrollable range and
// take room from the client area; their actions reach the window as
// WM_VSCROLL) and a child detached to a maximised top level and back.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Messages.h"
#include "tests/platform/ui/UiFixture.h"

using uitest::Recorder;

namespace {

// The bars under test are Qt widgets, so the application must exist first. A fatal failure inside
// EnsureApp, called from SetUp, keeps the test body from running.
class WindowScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApp(); }
};

int ClientWidth(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r.right;
}

QScrollBar* OwnBar(HWND hwnd) {
  QWidget* widget = WidgetFromWindow(hwnd);
  if (!widget) return nullptr;
  // Only bars carrying the marker property count, so a scroll bar that is a control in its own
  // right is passed over. A hidden bar counts as absent, which lets the tests compare null with
  // "not shown".
  for (QScrollBar* bar : widget->findChildren<QScrollBar*>())
    if (bar->property("plvOwnScrollBar").isValid() && bar->orientation() == Qt::Vertical && !bar->isHidden())
      return bar;
  return nullptr;
}

TEST_F(WindowScrollBarTest, TheBarComesAndGoesWithAScrollableRange) {
  Recorder r;
  HWND parent = r.Create(nullptr, WS_POPUP | WS_VISIBLE, 300, 200);
  Recorder c;
  HWND child = c.Create(parent, WS_CHILD | WS_VISIBLE, 217, 100);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  ASSERT_EQ(ClientWidth(child), 217);
  // The order of rows matters, since each starts from the state the row before left. A bar is
  // needed when max - min + 1 exceeds the page: 0..500 is 501 units against 100, while 0..99 is
  // exactly 100 and fits.
  struct Case {
    int max;
    UINT page;
    UINT mask;
    bool shown;
  } cases[] = {
      {500, 100, 0, true},                     // scrollable: the bar appears
      {99, 100, 0, false},                     // the page holds it all: the bar goes
      {500, 100, 0, true},
      {50, 100, SIF_DISABLENOSCROLL, true},   // kept, disabled
      {50, 100, 0, true},                      // not scrollable before either: no change
  };
  for (const Case& k : cases) {
    c.Clear();
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | k.mask, 0, k.max, k.page, 0, 0};
    SetScrollInfo(child, SB_VERT, &si, TRUE);
    EXPECT_EQ((GetWindowLongW(child, GWL_STYLE) & WS_VSCROLL) != 0, k.shown) << k.max << " " << k.mask;
    EXPECT_EQ(ClientWidth(child), k.shown ? 217 - bar : 217) << k.max;
    QScrollBar* widget = OwnBar(child);
    ASSERT_EQ(widget != nullptr, k.shown) << k.max;
    if (widget) {
      EXPECT_EQ(widget->geometry(), QRect(217 - bar, 0, bar, 100));
      // Of the rows that show a bar, max 500 gives an enabled one and max 50 a disabled one.
      EXPECT_EQ(widget->isEnabled(), k.max > 99);
    }
  }
  // A bar that came with the range told the window its new client size.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 500, 100, 0, 0};
  // The loop ends with a bar shown over an unscrollable range, and a further unscrollable range
  // would change nothing. Making it scrollable first turns the next call into a real change that
  // removes the bar.
  SetScrollInfo(child, SB_VERT, &si, TRUE);
  // SIF_PAGE is left out, so the page of 100 stays and the range 0..0, one unit, fits in it.
  SCROLLINFO none{sizeof none, SIF_RANGE, 0, 0, 0, 0, 0};
  SetScrollInfo(child, SB_VERT, &none, TRUE);
  EXPECT_EQ(ClientWidth(child), 217);
  c.Clear();
  SetScrollInfo(child, SB_VERT, &si, TRUE);
  const auto sizes = c.Messages(WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  // The low word of WM_SIZE's lParam is the client width, here without the bar's share.
  EXPECT_EQ(LOWORD(sizes.back().lParam), 217 - bar);
  DestroyWindow(parent);
}

TEST_F(WindowScrollBarTest, ActionsReachTheWindowAndTheThumbStaysUntilItIsSet) {
  Recorder r;
  HWND hwnd = r.Create(nullptr, WS_POPUP | WS_VISIBLE | WS_VSCROLL, 200, 150);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 999, 100, 250, 0};
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  QScrollBar* bar = OwnBar(hwnd);
  ASSERT_NE(bar, nullptr);
  // The highest position leaves a full page in view: 999 - 100 + 1 = 900.
  EXPECT_EQ(bar->maximum(), 900);
  EXPECT_EQ(bar->value(), 250);
  struct Case {
    QAbstractSlider::SliderAction action;
    WORD code;
  } cases[] = {
      {QAbstractSlider::SliderSingleStepAdd, SB_LINEDOWN}, {QAbstractSlider::SliderSingleStepSub, SB_LINEUP},
      {QAbstractSlider::SliderPageStepAdd, SB_PAGEDOWN},   {QAbstractSlider::SliderPageStepSub, SB_PAGEUP},
      {QAbstractSlider::SliderToMinimum, SB_TOP},          {QAbstractSlider::SliderToMaximum, SB_BOTTOM},
  };
  for (const Case& k : cases) {
    r.Clear();
    // The recorder does not answer WM_VSCROLL with a new position, so even SliderToMaximum must
    // leave 250, and each row starts from the same place.
    bar->triggerAction(k.action);
    const auto seen = r.Messages(WM_VSCROLL);
    ASSERT_EQ(seen.size(), 1u) << k.code;
    EXPECT_EQ(LOWORD(seen[0].wParam), k.code);
    // Zero marks a window's own bar; a scroll bar control would put its handle here.
    EXPECT_EQ(seen[0].lParam, 0);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 250);
    EXPECT_EQ(bar->value(), 250) << "the window moves the thumb, not the bar";
  }
  // Dragging the thumb: tracking positions, then the final one and the end.
  r.Clear();
  bar->setSliderDown(true);
  bar->setSliderPosition(600);
  SCROLLINFO track{sizeof track, SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
  // Read in mid-drag: the track position already follows the thumb while the set position is still
  // the old one.
  GetScrollInfo(hwnd, SB_VERT, &track);
  EXPECT_EQ(track.nTrackPos, 600);
  EXPECT_EQ(track.nPos, 250);
  bar->setSliderDown(false);
  const auto seen = r.Messages(WM_VSCROLL);
  // Moving to 600 gives the tracking message, and releasing the slider gives the other two. The
  // position travels in the high word.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(LOWORD(seen[0].wParam), SB_THUMBTRACK);
  EXPECT_EQ(HIWORD(seen[0].wParam), 600);
  EXPECT_EQ(LOWORD(seen[1].wParam), SB_THUMBPOSITION);
  EXPECT_EQ(HIWORD(seen[1].wParam), 600);
  EXPECT_EQ(LOWORD(seen[2].wParam), SB_ENDSCROLL);
  // The window sets the position: the thumb follows.
  SetScrollPos(hwnd, SB_VERT, 600, TRUE);
  EXPECT_EQ(bar->value(), 600);
  DestroyWindow(hwnd);
}

TEST_F(WindowScrollBarTest, AChildDetachedToAMaximisedTopLevelComesBackToItsPlace) {
  // Fixes the screen size, because the maximised window is compared with exactly 1280 by 720.
  SetScreenMetricsForTesting(1280, 720, 96);
  Recorder r;
  HWND parent = r.Create(nullptr, WS_POPUP | WS_VISIBLE, 400, 300);
  SetWindowPos(parent, nullptr, 50, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Recorder c;
  HWND child = c.Create(parent, WS_CHILD | WS_VISIBLE, 200, 100);
  // A child's position is relative to the parent's client area, so 30, 20 lies at 80, 60 on the
  // screen.
  SetWindowPos(child, nullptr, 30, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // SetParent returns the former parent: the real one here, and null on the way back, since a
  // detached window has none.
  EXPECT_EQ(SetParent(child, nullptr), parent);
  EXPECT_EQ(GetWindowLongW(child, GWL_STYLE) & WS_CHILD, 0);
  c.Clear();
  ShowWindow(child, SW_MAXIMIZE);
  RECT w{};
  GetWindowRect(child, &w);
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.right - w.left, 1280);
  EXPECT_EQ(w.bottom - w.top, 720);
  ASSERT_FALSE(c.Messages(WM_SIZE).empty());
  EXPECT_EQ(c.Messages(WM_SIZE).back().lParam, MAKELPARAM(1280, 720));
  // The whole screen shows the detached window.
  EXPECT_EQ(GrabWindow(child).size(), QSize(1280, 720));
  EXPECT_EQ(SetParent(child, parent), nullptr);
  EXPECT_EQ(GetParent(child), parent);
  // Restoring after the return must bring back the rectangle from before the maximising, counted
  // from the parent again and not from the screen.
  ShowWindow(child, SW_RESTORE);
  GetWindowRect(child, &w);
  EXPECT_EQ(w.left, 50 + 30);
  EXPECT_EQ(w.top, 40 + 20);
  EXPECT_EQ(w.right - w.left, 200);
  EXPECT_EQ(c.Messages(WM_SIZE).back().lParam, MAKELPARAM(200, 100));
  EXPECT_TRUE(IsChild(parent, child));
  // Takes the child along, so c's destructor relies on its IsWindow check to skip a second
  // destroy.
  DestroyWindow(parent);
  SetScreenMetricsForTesting(0, 0, 0);
}

}  // namespace
