// Painting: WM_PAINT into window surfaces, windows owned by other threads
// (painted there, shown by the GUI thread), frames presented from any thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/Messages.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "tests/platform/ui/UiFixture.h"

using uitest::Recorder;

namespace {

// Follows painting from invalidation through WM_PAINT to the pixels that GrabWindow returns. Most
// tests use a Recorder window, whose hook answers messages and whose counts show which ones
// arrived; one runs its own window class on a second thread. FillClient does the drawing for the
// WM_PAINT handlers, and At reads back a single pixel. Where another thread draws, the test pumps
// messages on the main thread before it grabs the window.
class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApp(); }
};

// Drops the alpha byte, so expected colours are masked the same way: qRgb(200, 10, 20) is
// 0xFFC80A14 and compares as 0xC80A14.
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// For use inside a WM_PAINT handler. The BeginPaint and EndPaint pair validates the window;
// without it the area would stay invalid and WM_PAINT would keep coming.
void FillClient(HWND hwnd, COLORREF color) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  EndPaint(hwnd, &ps);
}

TEST_F(PaintTest, WmPaintDrawsWhatTheScreenshotShows) {
  Recorder r;
  ASSERT_TRUE(r.Create(nullptr, WS_POPUP | WS_VISIBLE, 120, 80));
  r.hook = [](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT*) {
    if (msg != WM_PAINT) return false;
    FillClient(hwnd, RGB(200, 10, 20));
    return true;
  };
  // The window was created visible before the hook was set, so an earlier paint may have missed
  // it. Invalidating brings a WM_PAINT that the hook does see.
  InvalidateRect(r.hwnd, nullptr, TRUE);
  const QImage shot = GrabWindow(r.hwnd);
  ASSERT_EQ(shot.size(), QSize(120, 80));
  EXPECT_EQ(At(shot, 60, 40), qRgb(200, 10, 20) & 0xFFFFFF);
  EXPECT_GE(r.Count(WM_PAINT), 1u);
  EXPECT_GE(r.Count(WM_ERASEBKGND), 1u);
  RECT update;
  EXPECT_FALSE(GetUpdateRect(r.hwnd, &update, FALSE)) << "painting validated the window";
}

TEST_F(PaintTest, GetUpdateRectAndValidateFollowInvalidation) {
  Recorder r;
  ASSERT_TRUE(r.Create(nullptr, WS_POPUP, 100, 100));
  ShowWindow(r.hwnd, SW_SHOWNA);
  // Clears whatever showing the window left invalid, so that the rectangle added next is the whole
  // update region.
  ValidateRect(r.hwnd, nullptr);
  RECT part{10, 10, 30, 40}, out;
  InvalidateRect(r.hwnd, &part, FALSE);
  ASSERT_TRUE(GetUpdateRect(r.hwnd, &out, FALSE));
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.bottom, 40);
  ValidateRect(r.hwnd, nullptr);
  EXPECT_FALSE(GetUpdateRect(r.hwnd, &out, FALSE));
  UpdateWindow(r.hwnd);
  // The count covers the window's whole life, so it also shows that neither ShowWindow nor the
  // invalidation above painted at once.
  EXPECT_EQ(r.Count(WM_PAINT), 0u) << "nothing invalid, nothing painted";
}

// A window made and run by a thread of its own, like the splash screen: it
// paints on its thread; the GUI thread shows its pixels.
TEST_F(PaintTest, WindowOfAnotherThreadPaintsThereAndShowsOnTheGuiThread) {
  // Static, because a lambda must capture nothing to serve as a window procedure, and atomic,
  // because the two threads share these values.
  static std::atomic<DWORD> paintThread{0};
  static std::atomic<int> statusCount{0};
  WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                   switch (msg) {
                     case WM_PAINT:
                       paintThread = GetCurrentThreadId();
                       FillClient(hwnd, RGB(10, 160, 30));
                       return 0;
                     case WM_QB_SPLASH_STATUS: {
                       ++statusCount;
                       // Draws through GetDC without invalidating anything. The 40 by 10 band
                       // turns (5, 5) blue and leaves (60, 40) green, and these are the two pixels
                       // checked later.
                       HDC dc = GetDC(hwnd);
                       RECT band{0, 0, 40, 10};
                       HBRUSH b = CreateSolidBrush(RGB(0, 0, 250));
                       FillRect(dc, &band, b);
                       DeleteObject(b);
                       ReleaseDC(hwnd, dc);
                       return 0;
                     }
                     case WM_QB_SPLASH_CLOSE:
                     case WM_DESTROY: PostQuitMessage(0); return 0;
                     default: return DefWindowProcW(hwnd, msg, w, l);
                   }
                 },
                 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"TestSplash", nullptr};
  RegisterClassExW(&wc);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> splash{nullptr};
  DWORD splashThread = 0;
  std::thread t([&] {
    splashThread = GetCurrentThreadId();
    HWND h = CreateWindowExW(WS_EX_APPWINDOW, u"TestSplash", u"Tamrin Splash", WS_POPUP, 100, 100, 90, 60, nullptr,
                             nullptr, nullptr, nullptr);
    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h);
    splash = h;
    // The handle and the thread id are written before the event is set, so the main thread may
    // read both once its wait succeeds.
    SetEvent(ready);  // the main thread waits for this, not pumping
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // A window can be destroyed only by the thread that created it, so this happens here after the
    // loop and not in the main thread.
    DestroyWindow(h);
  });
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(paintThread.load(), splashThread) << "WM_PAINT ran on the window's own thread";
  PostMessageW(splash, WM_QB_SPLASH_STATUS, 0, 0);
  // PostMessageW returns before the message is handled. The rounds are limited so that a lost
  // message fails the test instead of hanging it, and the longer pump after them lets the new
  // pixels reach the GUI thread.
  for (int i = 0; i < 100 && statusCount == 0; ++i) PumpMessagesFor(5);
  PumpMessagesFor(30);
  QImage shot = GrabWindow(splash);
  ASSERT_FALSE(shot.isNull()) << "the GUI thread made a widget for the window";
  EXPECT_EQ(At(shot, 60, 40), qRgb(10, 160, 30) & 0xFFFFFF);
  EXPECT_EQ(At(shot, 5, 5), qRgb(0, 0, 250) & 0xFFFFFF) << "drawing outside WM_PAINT shows as well";
  PostMessageW(splash, WM_QB_SPLASH_CLOSE, 0, 0);
  // The join has to come first: the window is gone only when the thread has finished, and a class
  // cannot be unregistered while a window of it exists.
  t.join();
  CloseHandle(ready);
  EXPECT_FALSE(IsWindow(splash));
  UnregisterClassW(u"TestSplash", nullptr);
}

TEST_F(PaintTest, FramesPresentedFromAnotherThreadReachTheWindow) {
  Recorder r;
  ASSERT_TRUE(r.Create(nullptr, WS_POPUP | WS_VISIBLE, 64, 48));
  // Both messages are answered without drawing, so neither erasing nor painting covers the
  // presented frame.
  r.hook = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) { return msg == WM_PAINT || msg == WM_ERASEBKGND; };
  std::thread draw([&] {
    // At 32 by 24 the frame is half the window's size, so a frame pixel covers 2 by 2 window
    // pixels. On a little-endian machine the value lies in memory as CC 66 33 FF.
    std::vector<uint32_t> frame(32 * 24, 0xFF3366CCu);  // BGRA rows
    EXPECT_TRUE(PresentBitsToWindow(r.hwnd, nullptr, frame.data(), 32, 24, 32 * 4));
    // A row of 32 pixels needs 128 bytes, so a stride of 16 cannot hold it.
    EXPECT_FALSE(PresentBitsToWindow(r.hwnd, nullptr, frame.data(), 32, 24, 16)) << "a stride too small is refused";
  });
  draw.join();
  ValidateRect(r.hwnd, nullptr);
  PumpMessagesFor(10);
  QImage shot = GrabWindow(r.hwnd);
  // The paint handler draws nothing, so the presented frame (scaled) stays.
  EXPECT_EQ(At(shot, 40, 30), 0x3366CCu);
}

}  // namespace
