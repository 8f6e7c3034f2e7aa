// The timecode edit over a real edit control, typed into and clicked with QTest.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdlib>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "studio/shell/controls/Timecode.h"
#include "tests/studio/shell/controls/VirtualUi.h"

namespace {

// Global because the recorder installed in SetUp is a lambda without captures and has no other
// place to count.
int gBeeps = 0;

// An edit control sends its notifications to its parent. The host returns those that carry a
// control handle as OCM_BASE + WM_COMMAND, so the subclassed edit gets to see its own changes.
// Commands without a handle go to the default procedure.
LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && lParam) return SendMessageW(reinterpret_cast<HWND>(lParam), OCM_BASE + WM_COMMAND, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class MaskEditTest : public ::testing::Test {
 protected:
  // The host class is registered once for the suite, before the first SetUp creates a window of
  // it.
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    WNDCLASSEXW wc{sizeof wc, 0, &HostProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"MaskEditHost", nullptr};
    RegisterClassExW(&wc);
  }
  void SetUp() override {
    host = CreateWindowExW(0, u"MaskEditHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 60, nullptr, nullptr, nullptr,
                           nullptr);
    window = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 120, 22, host, nullptr,
                             nullptr, nullptr);
    // The edit is subclassed before it gets the focus, so the focus message already reaches the
    // timecode box. The caret then goes to position 0, where typing begins.
    edit.SubclassWindow(window);
    SetFocus(window);
    SendMessageW(window, EM_SETSEL, 0, 0);
    gBeeps = 0;
    // Counts only the plain beep, type 0xFFFFFFFF. The recorder that was there before is kept and
    // put back in TearDown.
    previous = SetMessageBeepRecorder([](UINT type) { gBeeps += type == 0xFFFFFFFF; });
    uisteps::Pump();
  }
  void TearDown() override {
    SetMessageBeepRecorder(previous);
    DestroyWindow(host);
  }
  std::u16string Text() {
    WCHAR text[64] = {};
    GetWindowTextW(window, text, 64);
    return text;
  }
  // EM_GETSEL gives the start of the selection, which is the caret position as long as nothing is
  // selected.
  int Caret() {
    DWORD start = 0;
    SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
    return static_cast<int>(start);
  }
  QWidget* W() { return WidgetFromWindow(window); }

  HWND host = nullptr, window = nullptr;
  CQBEditTimcodeBox edit;
  MessageBeepRecorder previous = nullptr;
};

// The four digits land at positions 0, 1, 3 and 4, and the caret then passes the second colon to
// 6. 01:30 is 90 minutes, or 5400 seconds.
TEST_F(MaskEditTest, TypedDigitsOverwriteAndSkipTheColons) {
  QTest::keyClicks(W(), "0130");
  uisteps::Pump();
  EXPECT_EQ(Text(), u"01:30:00.00");
  EXPECT_EQ(Caret(), 6);
  EXPECT_DOUBLE_EQ(edit.GetTime(), 5400.0);
  EXPECT_TRUE(edit.OwnCaretShown());
  POINT p{};
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_GT(p.x, 1) << "after the text before the caret";
}

// The mask tests for digits, not for ranges: 78 frames are accepted and count as 78 / 30 = 2.6 s,
// which makes 45298.6 s in all.
TEST_F(MaskEditTest, ALetterBeepsAndTheLastDigitHandsTheFocusOn) {
  QTest::keyClicks(W(), "x");
  uisteps::Pump();
  EXPECT_EQ(Text(), u"00:00:00.00");
  EXPECT_EQ(gBeeps, 1);
  QTest::keyClicks(W(), "12345678");
  uisteps::Pump();
  EXPECT_EQ(Text(), u"12:34:56.78");
  EXPECT_EQ(gBeeps, 1);
  EXPECT_EQ(GetFocus(), host);
  EXPECT_NEAR(edit.GetTime(), 12 * 3600 + 34 * 60 + 56 + 78 / 30.0, 1e-9);
}

// The text has 11 characters, so a click near the right edge falls behind the last one, where no
// digit can be overwritten; the caret must end on 10.
TEST_F(MaskEditTest, AClickAtTheEndStepsBackOntoTheLastDigit) {
  edit.SetTime(90.5);
  QTest::mouseClick(W(), Qt::LeftButton, {}, QPoint(W()->width() - 3, W()->height() / 2));
  uisteps::Pump();
  EXPECT_EQ(Caret(), 10);
  EXPECT_TRUE(edit.OwnCaretShown());
  SetFocus(host);
  EXPECT_FALSE(edit.OwnCaretShown()) << "the caret goes with the focus";
}

}  // namespace
