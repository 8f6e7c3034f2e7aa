// The tab control, the splitter, carets, the beep recorder, keyboard
// settings and the unthemed path, driven as callers and users drive them.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "platform/ui/Splitter.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/Theme.h"
#include "platform/win32/ResultCodes.h"
#include "platform/ui/UiQt.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

// Handles what is queued and returns as soon as the queue is empty, where a GetMessageW loop would
// wait for more.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Each test gets a visible parent window whose hook logs the code of every WM_NOTIFY it receives.
// While a tab change is being asked about, the hook also reads the current selection and answers
// TRUE if refuse is set, which forbids the change.
class CommonControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::EnsureApp();
    InitCommonControlsEx(&init);
    parent.hook = [this](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
      if (msg != WM_NOTIFY) return false;
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      codes.push_back(header->code);
      // Read inside the notification, because afterwards the old selection can no longer be told
      // from the new one.
      if (header->code == TCN_SELCHANGING) selAtChanging = static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
      *result = header->code == TCN_SELCHANGING && refuse ? TRUE : FALSE;
      return true;
    };
    ASSERT_TRUE(parent.Create(nullptr, WS_POPUP | WS_VISIBLE, 400, 300));
  }
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), 0};
  uitest::Recorder parent;
  std::vector<UINT> codes;
  // Neither a tab index nor the -1 that means no selection, so it stays recognisable if the hook
  // was never asked.
  int selAtChanging = -2;
  bool refuse = false;
};

TEST_F(CommonControlsTest, TabsAskAndTellTheParentOnlyForTheUsersChoice) {
  HWND tabs = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 380, 200, parent.hwnd,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(12124)), nullptr, nullptr);
  ASSERT_TRUE(tabs);
  SendMessageW(tabs, TCM_SETPADDING, 0, MAKELPARAM(4, 10));
  const char16_t* labels[] = {u"File", u"Show", u"Actions", u"Virtual set", u"Setup"};
  for (int i = 0; i < 5; ++i) {
    TCITEMW item{TCIF_TEXT, 0, 0, const_cast<WCHAR*>(labels[i]), 0, -1, 0};
    EXPECT_EQ(SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item)), i);
  }
  RECT first{};
  // Taken before the size is set, as the measure for the width that must survive it.
  ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
  // The low word is the width and the high word the height, so this asks for 0 by 24; the zero
  // width must not shrink the tabs.
  SendMessageW(tabs, TCM_SETITEMSIZE, 0, MAKELPARAM(0, 24));
  RECT r[5];
  for (int i = 0; i < 5; ++i) SendMessageW(tabs, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r[i]));
  EXPECT_EQ(r[0].bottom - r[0].top, 24) << "item height set, width kept";
  EXPECT_EQ(r[0].right - r[0].left, first.right - first.left);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(r[i].left, r[i - 1].right) << "one row";
  EXPECT_GT(r[3].right - r[3].left, r[0].right - r[0].left) << "widths follow the labels";
  WCHAR text[32];
  TCITEMW get{TCIF_TEXT, 0, 0, text, 32, 0, 0};
  ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, 3, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(std::u16string(text), u"Virtual set");

  // Pages are the caller's children over the client area; the control leaves them alone.
  RECT client;
  GetClientRect(tabs, &client);
  // Created without WS_VISIBLE, so the check after the click can show that choosing a tab does not
  // reveal the page.
  HWND page = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 3, 27, client.right - 6, client.bottom - 30, tabs, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(GetParent(page), tabs);

  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
  // The return value is the tab selected before, 0, and not the new one.
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 2, 0), 0);
  Pump();
  EXPECT_TRUE(codes.empty()) << "a programmatic change is silent";

  QWidget* widget = WidgetFromWindow(tabs);
  // Aims at the middle of a tab, using the rectangles read after the height was changed, then
  // handles whatever the click has queued.
  auto click = [&](int i) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint((r[i].left + r[i].right) / 2, (r[i].top + r[i].bottom) / 2));
    Pump();
  };
  click(4);
  EXPECT_EQ(codes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  EXPECT_EQ(selAtChanging, 2) << "asked before the change";
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 4);
  EXPECT_FALSE(IsWindowVisible(page));

  codes.clear();
  refuse = true;
  click(1);
  // The refusal ends the exchange: no TCN_SELCHANGE follows, and the selection stays at 4.
  EXPECT_EQ(codes, std::vector<UINT>{TCN_SELCHANGING});
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 4) << "the parent kept the tab";
  refuse = false;

  codes.clear();
  click(4);
  EXPECT_TRUE(codes.empty()) << "the current tab again";
  TCHITTESTINFO hit{{r[1].left + 1, r[1].top + 1}, 0};
  EXPECT_EQ(SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
  // Right of the last tab, yet still inside the control, which is 380 wide.
  hit.pt = {370, 5};
  EXPECT_EQ(SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
}

TEST_F(CommonControlsTest, HorizontalSplitterPlacesItsPanesAndFollowsADrag) {
  CHorSplitterWindow split;
  RECT area{10, 10, 210, 210};
  ASSERT_TRUE(split.Create(parent.hwnd, &area, nullptr, WS_CHILD | WS_VISIBLE));
  split.m_cxyMin = 7;
  HWND top = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, split, nullptr, nullptr, nullptr);
  HWND bottom = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, split, nullptr, nullptr, nullptr);
  split.SetSplitterPanes(top, bottom);
  // 60 percent of the 200 high area puts the boundary at 120. The top pane fills 0 to 120, then
  // comes the bar, and the bottom pane takes the rest down to 200.
  split.SetSplitterPos(200 * 60 / 100);
  RECT a, b;
  GetWindowRect(top, &a);
  GetWindowRect(bottom, &b);
  POINT origin{0, 0};
  ClientToScreen(split, &origin);
  EXPECT_EQ(a.top - origin.y, 0);
  EXPECT_EQ(a.bottom - a.top, 120);
  EXPECT_EQ(b.top - origin.y, 120 + split.BarSize());
  EXPECT_EQ(b.bottom - origin.y, 200);
  EXPECT_EQ(a.right - a.left, 200);

  // Positions stay at least the minimum pane size from either edge.
  struct Case {
    // Below 7 the position is raised to 7. At the far end the bar needs room too: with a bar of 4,
    // for example, 500 would become 200 - 4 - 7 = 189.
    int asked, kept;
  } cases[] = {{0, 7}, {3, 7}, {500, 200 - split.BarSize() - 7}, {50, 50}};
  for (const Case& c : cases) {
    split.SetSplitterPos(c.asked);
    EXPECT_EQ(split.GetSplitterPos(), c.kept) << c.asked;
  }

  // Dragging the bar moves the boundary between the panes.
  split.SetSplitterPos(120);
  QWidget* w = WidgetFromWindow(split);
  // The bar starts at 120, so the press lands one pixel inside it. That offset is kept during the
  // drag: releasing at 81 gives position 80.
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(100, 121));
  Pump();
  EXPECT_EQ(GetCapture(), split.m_hWnd);
  // Built by hand so that it carries the held left button: no button caused the move, but the left
  // one is down while it happens.
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 81), w->mapToGlobal(QPointF(100, 81)), Qt::NoButton,
                   Qt::LeftButton, {});
  QCoreApplication::sendEvent(w, &move);
  Pump();
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(100, 81));
  Pump();
  EXPECT_EQ(split.GetSplitterPos(), 80);
  GetWindowRect(top, &a);
  EXPECT_EQ(a.bottom - a.top, 80);
  EXPECT_EQ(GetCapture(), nullptr);

  // Resizing the splitter keeps the bar and lays the bottom pane out again.
  SetWindowPos(split, nullptr, 0, 0, 200, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(bottom, &b);
  EXPECT_EQ(b.bottom - origin.y, 300);
  EXPECT_EQ(split.GetSplitterPos(), 80);
  // The window is destroyed while its C++ object still exists, and before the parent goes.
  split.DestroyWindow();
}

TEST_F(CommonControlsTest, SplitterBarEdgesOnlyWithoutAMinimumPane) {
  for (int minimum : {0, 7}) {
    CHorSplitterWindow split;
    RECT area{0, 0, 100, 100};
    ASSERT_TRUE(split.Create(parent.hwnd, &area, nullptr, WS_CHILD | WS_VISIBLE));
    split.m_cxyMin = minimum;
    split.SetSplitterPos(40);
    const QImage shot = GrabWindow(split);
    // With the position at 40, row 40 is the bar's first line, where an edge would be drawn.
    // Without a minimum pane it has the light 3D colour, otherwise the plain button face.
    const QRgb edge = shot.pixel(50, 40);
    const COLORREF want = minimum == 0 ? GetSysColor(COLOR_3DLIGHT) : GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(RGB(qRed(edge), qGreen(edge), qBlue(edge)), want) << minimum;
    split.DestroyWindow();
  }
}

TEST_F(CommonControlsTest, CaretNestsShowsInvertedAndEndsWithItsWindow) {
  uitest::Recorder child;
  // Painting the client area white gives the caret a known background, so its inverted block must
  // come out black.
  child.hook = [](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all{0, 0, 100, 50};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(hwnd, &ps);
    *result = 0;
    return true;
  };
  HWND w = child.Create(parent.hwnd, WS_CHILD | WS_VISIBLE, 100, 50);
  // Placed at 20, 10, the caret covers columns 20 to 25 and rows 10 to 21: the pixel at 22, 15
  // lies inside, and column 26 is the first one past it.
  ASSERT_TRUE(CreateCaret(w, nullptr, 6, 12));
  ASSERT_TRUE(SetCaretPos(20, 10));
  auto at = [&](int x, int y) {
    const QRgb c = GrabWindow(w).pixel(x, y);
    return RGB(qRed(c), qGreen(c), qBlue(c));
  };
  EXPECT_EQ(at(22, 15), RGB(255, 255, 255)) << "a new caret is hidden";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(at(22, 15), RGB(0, 0, 0)) << "inverted block";
  EXPECT_EQ(at(26, 15), RGB(255, 255, 255)) << "6 wide";
  // Hides add up, and each needs its own show: after two hides the first ShowCaret leaves one
  // open, and the second makes the caret visible.
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(HideCaret(w));
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_EQ(at(22, 15), RGB(255, 255, 255)) << "one hide still unmatched";
  EXPECT_TRUE(ShowCaret(w));
  EXPECT_FALSE(ShowCaret(w)) << "already shown";
  POINT p{};
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 10);
  DestroyWindow(w);
  EXPECT_FALSE(GetCaretPos(&p)) << "the caret went with its window";
  EXPECT_FALSE(DestroyCaret());
}

// Kept outside the test so that the recorder's lambda can reach it without capturing anything.
std::vector<UINT> gBeeps;

TEST_F(CommonControlsTest, BeepsAreRecordedWhileARecorderIsSet) {
  gBeeps.clear();
  MessageBeepRecorder old = SetMessageBeepRecorder([](UINT type) { gBeeps.push_back(type); });
  MessageBeep(0xFFFFFFFF);
  MessageBeep(MB_OK);
  // The previous recorder returns before the third beep. That beep has the same value as MB_OK, so
  // it would show up as a third entry if it were still recorded.
  SetMessageBeepRecorder(old);
  MessageBeep(0);
  EXPECT_EQ(gBeeps, (std::vector<UINT>{0xFFFFFFFF, MB_OK}));
}

TEST_F(CommonControlsTest, KeyboardDelayAndSpeedStartAtTheDefaultsAndCanBeSet) {
  int delay = -1;
  DWORD speed = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0));
  EXPECT_EQ(delay, 1);
  EXPECT_EQ(speed, 31u);
  EXPECT_TRUE(SystemParametersInfoW(SPI_SETKEYBOARDDELAY, 3, nullptr, 0));
  // An invalid delay is refused and the stored 3 stays, whereas a speed above the range is
  // accepted and lowered to 31.
  EXPECT_FALSE(SystemParametersInfoW(SPI_SETKEYBOARDDELAY, 4, nullptr, 0)) << "0-3 only";
  EXPECT_TRUE(SystemParametersInfoW(SPI_SETKEYBOARDSPEED, 40, nullptr, 0));
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
  EXPECT_EQ(delay, 3);
  EXPECT_EQ(speed, 31u) << "held at the fastest";
  // The settings outlive the test, so the defaults are put back for those that follow.
  SystemParametersInfoW(SPI_SETKEYBOARDDELAY, 1, nullptr, 0);
  SystemParametersInfoW(SPI_SETKEYBOARDSPEED, 31, nullptr, 0);
}

TEST_F(CommonControlsTest, NoVisualStyles) {
  EXPECT_EQ(OpenThemeData(parent.hwnd, u"Button"), nullptr);
  EXPECT_FALSE(IsThemeActive());
  // Succeeds even though there is no theme to change, so callers that turn theming off for a
  // window see no error.
  EXPECT_EQ(SetWindowTheme(parent.hwnd, u"", u""), S_OK);
}

}  // namespace
