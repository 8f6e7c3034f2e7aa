// The bitmap button driven as a user drives it (QTest mouse input on its
// widget) on the virtual clock: what the parent hears, when, and what the
// button shows.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/shell/controls/BitmapButton.h"
#include "tests/studio/shell/controls/VirtualUi.h"

namespace {

struct Heard {
  UINT msg;
  int64_t ms;
};
// Filled by HostProc, which is a plain function and cannot reach the fixture; SetUp empties it for
// each test.
std::vector<Heard> gHeard;
VirtualClock* gClock = nullptr;
HWND gCaptureAtClick = nullptr;

int64_t Ms() { return gClock->Now() / kClockTicksPerMs; }

// Notes only clicks from control 100, the button under test, and not from its neighbour 101. The
// capture is read here because the tests ask who held the mouse at the moment of the click, not
// afterwards.
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == 100) {
    gHeard.push_back({msg, Ms()});
    gCaptureAtClick = GetCapture();
  }
  if (msg == WM_BMPBTN_HOVERENTER || msg == WM_BMPBTN_HOVERLEAVE) gHeard.push_back({msg, Ms()});
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Five flat cells: an inset square of a distinct colour in each.
constexpr COLORREF kCell[5] = {RGB(70, 110, 170), RGB(20, 40, 110), RGB(120, 180, 240), RGB(150, 150, 150),
                               RGB(230, 140, 30)};

// Each cell is 24 wide with a 16 x 16 square set in by 4, so cell 2 starts at x = 48 and its
// square covers 52 to 67. The rest is left unpainted, so what lies behind shows there. The bitmap
// is made with new for the caller.
Gdiplus::Bitmap* Strip() {
  auto* strip = new Gdiplus::Bitmap(24 * 5, 24);
  Gdiplus::Graphics g(strip);
  for (int i = 0; i < 5; ++i)
    g.FillRectangle(Gdiplus::Color(255, GetRValue(kCell[i]), GetGValue(kCell[i]), GetBValue(kCell[i])),
                    {i * 24 + 4, 4, 16, 16});
  return strip;
}

class BitmapButtonTest : public ::testing::Test {
 protected:
  // Qt reads the platform name when the application is created, so the variable is set first; a
  // value already in the environment is kept. The window class is registered once for the whole
  // suite.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    WNDCLASSEXW wc{sizeof wc, 0, &HostProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"BmpBtnHost", nullptr};
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    // Set before the host window exists, because HostProc reads the time through this pointer.
    gClock = &clock;
    gHeard.clear();
    host = CreateWindowExW(0, u"BmpBtnHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                           nullptr);
    // For a child window the menu argument carries the control id. This second button at x = 120
    // is there to take the capture away.
    other = CreateWindowExW(0, WC_BUTTONW, u"", WS_CHILD | WS_VISIBLE, 120, 20, 40, 30, host,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(101)), nullptr, nullptr);
    window = CreateWindowExW(0, WC_BUTTONW, u"", WS_CHILD | WS_VISIBLE, 20, 20, 40, 30, host,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(100)), nullptr, nullptr);
    ASSERT_TRUE(window);
  }
  void TearDown() override {
    // The button object lets go of the window before the window is destroyed. The keyboard
    // settings go back to delay 1 and speed 31, since one test changes them, and the clock pointer
    // goes last because HostProc may need it until the host is gone.
    button.reset();
    DestroyWindow(host);
    SystemParametersInfoW(SPI_SETKEYBOARDDELAY, 1, nullptr, 0);
    SystemParametersInfoW(SPI_SETKEYBOARDSPEED, 31, nullptr, 0);
    gClock = nullptr;
  }
  TavishBitmapButton& Make(DWORD style, bool notify = true) {
    button = std::make_unique<TavishBitmapButton>(style | BMPBTN_IMAGESTRIP);
    button->SetImageStrip(Strip(), 5);
    // Each state gets the cell with its own number, so the colour of a pixel tells which image was
    // drawn.
    button->SetImages(0, 1, 2, 3, 4);
    button->SetNotifyParentOnHover(notify);
    button->SubclassWindow(window);
    Pump();
    return *button;
  }
  void Pump() { uisteps::Pump(); }
  void Wait(int ms) { uisteps::Wait(clock, ms); }
  QWidget* W() { return WidgetFromWindow(window); }
  void Press(QPoint p) { QTest::mousePress(W(), Qt::LeftButton, {}, p), Pump(); }
  void Release(QPoint p) { QTest::mouseRelease(W(), Qt::LeftButton, {}, p), Pump(); }
  void Move(QPoint p) {
    // The event is built by hand to carry the buttons held at the moment, so a move between Press
    // and Release arrives as a drag. It goes straight to the widget, even for points outside its
    // 40 x 30 area.
    QMouseEvent e(QEvent::MouseMove, p, W()->mapToGlobal(QPointF(p)), Qt::NoButton, QGuiApplication::mouseButtons(),
                  {});
    QCoreApplication::sendEvent(W(), &e);
    Pump();
  }
  void Leave() {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(W(), &e);
    Pump();
  }
  std::vector<int64_t> Clicks() const {
    std::vector<int64_t> out;
    for (const Heard& h : gHeard)
      if (h.msg == WM_COMMAND) out.push_back(h.ms);
    return out;
  }
  size_t Count(UINT msg) const {
    size_t n = 0;
    for (const Heard& h : gHeard) n += h.msg == msg;
    return n;
  }
  COLORREF Pixel(int x, int y) {
    const QImage shot = GrabWindow(window);
    const QRgb c = shot.pixel(x, y);
    // Rebuilt channel by channel, since QRgb and COLORREF keep red and blue in opposite places.
    return RGB(qRed(c), qGreen(c), qBlue(c));
  }

  VirtualClock clock{0};
  ScopedClock scoped{&clock};
  HWND host = nullptr, other = nullptr, window = nullptr;
  std::unique_ptr<TavishBitmapButton> button;
};

TEST_F(BitmapButtonTest, HoverModeClicksOnlyOnReleaseInside) {
  TavishBitmapButton& b = Make(BMPBTN_HOVER);
  Move({5, 5});
  EXPECT_EQ(b.CurrentState(), BitmapButtonCore::kHover);
  Press({5, 5});
  EXPECT_EQ(b.CurrentState(), BitmapButtonCore::kPushed);
  Move({70, 5});  // still held, outside
  EXPECT_FALSE(b.Pressed());
  Release({70, 5});
  EXPECT_TRUE(Clicks().empty()) << "released outside";
  Move({5, 5});
  Press({5, 5});
  Move({70, 5});
  // Leaving cancels the pushed look only for as long as the mouse is outside; coming back before
  // the release makes it a click again.
  Move({6, 6});  // back inside before the release
  Release({6, 6});
  EXPECT_EQ(Clicks().size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(BitmapButtonTest, PushModeClicksThroughTheButtonItself) {
  TavishBitmapButton& b = Make(0);
  Press({5, 5});
  EXPECT_TRUE(b.Pressed());
  EXPECT_EQ(GetCapture(), window);
  // Preset to the button's window, so that the null found later can only have been written by
  // HostProc at the click.
  gCaptureAtClick = window;
  Release({5, 5});
  EXPECT_FALSE(b.Pressed()) << "the capture ended";
  EXPECT_EQ(Clicks().size(), 1u);
  EXPECT_EQ(gCaptureAtClick, nullptr) << "the mouse is free when the parent hears the click";
  Press({5, 5});
  Release({80, 5});
  EXPECT_EQ(Clicks().size(), 1u) << "released outside";
}

TEST_F(BitmapButtonTest, AutoRepeatFollowsTheKeyboardDelayAndSpeed) {
  struct Case {
    UINT delay, speed;
    // The first repeat comes after 250 x (delay + 1) ms, so delay 2 gives 750. The periods fit
    // 1000 / (speed + 2.5) cut to whole milliseconds: speed 15 gives 1000 / 17.5 = 57 and speed 31
    // gives 29.
    int64_t first, period;
  } cases[] = {{1, 31, 500, 29}, {0, 0, 250, 400}, {3, 31, 1000, 29}, {2, 15, 750, 57}};
  for (const Case& c : cases) {
    SystemParametersInfoW(SPI_SETKEYBOARDDELAY, c.delay, nullptr, 0);
    SystemParametersInfoW(SPI_SETKEYBOARDSPEED, c.speed, nullptr, 0);
    gHeard.clear();
    button.reset();
    Make(BMPBTN_HOVER | BMPBTN_AUTOREPEAT);
    // The clock runs on from case to case, so the times are counted from here.
    const int64_t start = Ms();
    Move({5, 5});
    Press({5, 5});
    // Waits exactly until the fourth click is due. In the first case the clicks come 500, 529, 558
    // and 587 ms after the start.
    Wait(static_cast<int>(c.first + 3 * c.period));
    const std::vector<int64_t> expected = {start + c.first, start + c.first + c.period,
                                           start + c.first + 2 * c.period, start + c.first + 3 * c.period};
    EXPECT_EQ(Clicks(), expected) << "delay " << c.delay << " speed " << c.speed;
    Release({5, 5});
    EXPECT_EQ(Clicks().size(), 5u) << "the release inside clicks once more";
    Wait(500);
    EXPECT_EQ(Clicks().size(), 5u) << "no repeats after the release";
  }
}

TEST_F(BitmapButtonTest, LatchedPressSurvivesACaptureChangeAndRepeatsNoMore) {
  TavishBitmapButton& b = Make(BMPBTN_HOVER | BMPBTN_AUTOREPEAT | BMPBTN_LATCHED);
  Move({5, 5});
  Press({5, 5});
  // Without the latch, a period of 29 ms would give seven clicks by now, at 500, 529 and so on up
  // to 674. The 500 comes from delay 1, the setting TearDown restores.
  Wait(700);
  EXPECT_EQ(Clicks(), std::vector<int64_t>{500}) << "only the first repeat";
  // Losing the capture ends an ordinary press, as the push mode test shows; a latched one must
  // stay down.
  SetCapture(other);
  EXPECT_TRUE(b.Pressed());
  ReleaseCapture();
}

// The entry message and the hand need notify-on-hover; the leave message is posted either way.
TEST_F(BitmapButtonTest, HoverEntryOnlyWithNotifyOnHover) {
  for (bool notify : {false, true}) {
    gHeard.clear();
    button.reset();
    Make(BMPBTN_HOVER, notify);
    // Each pass starts from the arrow, so a hand left by an earlier pass cannot satisfy the check.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    Move({5, 5});
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, notify ? IDC_HAND : IDC_ARROW));
    // A second move inside must not count as another entry.
    Move({7, 7});
    Leave();
    EXPECT_EQ(button->CurrentState(), BitmapButtonCore::kNormal);
    EXPECT_EQ(Count(WM_BMPBTN_HOVERENTER), notify ? 1u : 0u);
    EXPECT_EQ(Count(WM_BMPBTN_HOVERLEAVE), 1u);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  }
}

TEST_F(BitmapButtonTest, ImagesByStateForcedFifthAndNone) {
  TavishBitmapButton& b = Make(0);
  // The image is drawn from the button's corner, so its square covers 4 to 19 both ways and (12,
  // 12) lies well inside.
  EXPECT_EQ(Pixel(12, 12), kCell[0]);
  b.SetForcedState(4);
  Press({5, 5});
  EXPECT_EQ(Pixel(12, 12), kCell[4]) << "forced whatever the mouse does";
  Release({5, 5});
  EXPECT_EQ(Pixel(12, 12), kCell[4]);
  // -1 ends the forcing, so the state follows the window again and the disabled image can show.
  b.SetForcedState(-1);
  EnableWindow(window, FALSE);
  EXPECT_EQ(b.CurrentState(), BitmapButtonCore::kDisabled);
  EXPECT_EQ(Pixel(12, 12), kCell[3]);
  b.SetImages(0, 1, 2, -1, 4);
  InvalidateRect(window, nullptr, TRUE);
  EXPECT_EQ(Pixel(12, 12), GetSysColor(COLOR_BTNFACE)) << "no image of its own: the background only";
}

// From an image list, a pushed 3D button without a pushed image shows its normal image at (1, 1).
TEST_F(BitmapButtonTest, PushedWithoutItsOwnImageShiftsTheNormalOne) {
  Gdiplus::Bitmap* strip = Strip();
  // The bitmap is only needed until ImageList_Add has copied it into the list, so both it and the
  // strip can go before the button draws.
  HBITMAP bitmap = strip->ToHBITMAP();
  delete strip;
  HIMAGELIST list = ImageList_Create(24, 24, ILC_COLOR32, 5, 0);
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
  // Built without Make, which would set an image strip; here the images come from the list.
  button = std::make_unique<TavishBitmapButton>(BMPBTN_3D, list);
  button->SetImages(0, -1, 2, 3, 4);
  button->SubclassWindow(window);
  Pump();
  // Unshifted, the square ends at 19. Moved by (1, 1) it covers 5 to 20, so (20, 20) gains the
  // colour and (4, 4) loses it.
  EXPECT_EQ(Pixel(19, 19), kCell[0]);
  EXPECT_NE(Pixel(20, 20), kCell[0]);
  button->SetForcedState(BitmapButtonCore::kPushed);
  EXPECT_EQ(Pixel(20, 20), kCell[0]);
  EXPECT_NE(Pixel(4, 4), kCell[0]);
}

TEST_F(BitmapButtonTest, EdgesWithoutVisualStyles) {
  // (style, forced state, pixel, colour)
  struct Case {
    DWORD style;
    int state;
    int x, y;
    int colour;
  } cases[] = {
      {BMPBTN_THEMED, 0, 0, 0, COLOR_3DLIGHT},           // a push-button frame
      {BMPBTN_THEMED, 1, 0, 0, COLOR_BTNSHADOW},         // sunken when pushed
      {BMPBTN_3D, 0, 0, 0, COLOR_BTNHIGHLIGHT},          // raised inner only
      {BMPBTN_3D_DOUBLE, 0, 0, 0, COLOR_3DLIGHT},        // the full raised edge
      {BMPBTN_3D_DOUBLE, 1, 1, 1, COLOR_3DDKSHADOW},     // sunken outer and inner
      {BMPBTN_3D, 1, 1, 1, COLOR_BTNSHADOW},             // background of the pushed state inside one ring
      {0, 0, 0, 0, COLOR_BTNFACE},                       // no edges
  };
  for (const Case& c : cases) {
    button.reset();
    TavishBitmapButton& b = Make(c.style);
    // Forcing the state draws each look without any mouse input. The pixels read, at 0 and 1, lie
    // outside the cell's square, which starts at 4, so they show the edge or the background.
    b.SetForcedState(c.state);
    EXPECT_EQ(Pixel(c.x, c.y), GetSysColor(c.colour)) << "style " << c.style << " state " << c.state;
  }
}

}  // namespace
