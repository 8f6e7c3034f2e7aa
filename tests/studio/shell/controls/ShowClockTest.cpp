/*
 * Drives the show clock directly over a real static control and checks the digits it derives from
 * a time, how many cells it redraws and the pixels of its picture. The resource pack is loaded
 * once for the suite, before the first clock is built. Each test gets a new window from the
 * fixture and a zeroed clock from Start. The clock is a local of the test, so it is gone before
 * TearDown destroys the window under it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/shell/controls/ShowClock.h"

namespace {

class ShowClockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ASSERT_TRUE(InitUiApplication());
    SetResourceModule(LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack"));
  }
  void SetUp() override {
    parent = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
    window = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 50, 20, 300, 100, parent, nullptr, nullptr,
                             nullptr);
    ASSERT_TRUE(window);
  }
  // Destroying the parent takes the child window with it.
  void TearDown() override { DestroyWindow(parent); }
  // The clock as the show page starts it.
  std::unique_ptr<CQBClock> Start() {
    // The order counts: in mode 0 ResetTime sets the time to zero, in mode 1 it would keep it.
    auto clock = std::make_unique<CQBClock>(window);
    clock->SetTime(0);
    clock->SetMode(0);
    clock->ResetTime();
    return clock;
  }
  HWND parent = nullptr, window = nullptr;
};

TEST_F(ShowClockTest, DigitsOfTheExamples) {
  struct Case {
    int type;
    double seconds;
    int minutes, secs, frames;
  } cases[] = {
      {0, 61.5, 1, 1, 14}, {1, 61.5, 1, 1, 12}, {2, 0.99, 0, 0, 23}, {5, 59.999, 0, 59, 29},
      {1, -3.0, 0, 0, 0},  // negative times show zeros
      {1, 6000.5, 99, 59, 12}, {1, 1e12, 99, 59, 0},  // 100 minutes or more: 99:59 with the frames
  };
  // A new clock for each row, so no row depends on the time or rate of the one before. 0.99 s at
  // 24 frames is 23.76, cut to 23; 6000.5 s would be 100 minutes, so it shows 99:59 and keeps its
  // 12 frames.
  for (const Case& c : cases) {
    auto clock = Start();
    clock->SetFrameRateType(c.type);
    clock->SetTime(c.seconds);
    EXPECT_EQ(clock->Minutes(), c.minutes) << c.seconds;
    EXPECT_EQ(clock->Seconds(), c.secs) << c.seconds;
    EXPECT_EQ(clock->Frames(), c.frames) << c.seconds;
  }
}

TEST_F(ShowClockTest, DrawsOnlyWhatChanged) {
  auto clock = Start();
  ASSERT_TRUE(clock->Image());
  EXPECT_EQ(clock->CellHeight(), 60);
  clock->SetTime(61.5);
  EXPECT_EQ(clock->LastCellsDrawn(), 4);  // minutes ones, seconds ones, two frame digits
  clock->SetTime(61.5);
  EXPECT_EQ(clock->LastCellsDrawn(), 0);  // equal values draw nothing
  clock->SetCompact(true);
  EXPECT_EQ(clock->LastCellsDrawn(), 2);  // the blanked separator and seconds ones
  RECT r{};
  GetWindowRect(window, &r);
  // 300 - 68 = 232: the compact clock narrows the window itself.
  EXPECT_EQ(r.right - r.left, 232);
  // Compact: the second separator slot is black.
  const int sep2 = clock->SlotX(5);
  // The point is the middle column of the 40-pixel cell, 50 rows below the cell's top at 20. The
  // same point must be lit again once compact is off. The mask drops the top byte, so only the
  // colour counts.
  EXPECT_EQ(clock->Image()->GetPixel(sep2 + 20, 20 + 50) & 0xFFFFFF, 0u);
  clock->SetCompact(false);
  EXPECT_EQ(clock->LastCellsDrawn(), 4);
  EXPECT_NE(clock->Image()->GetPixel(sep2 + 20, 20 + 50) & 0xFFFFFF, 0u);
}

// Both clocks sit on the same window and get the same time. If the drawn digits were remembered in
// common, the second could take its own as already drawn and leave them out.
TEST_F(ShowClockTest, EachClockKeepsItsOwnCache) {
  auto first = Start();
  first->SetTime(61.5);
  auto second = Start();  // a second clock draws its own digits in full
  second->SetTime(61.5);
  // Slots 0, 1, 3 and 4 are the minute and second digits. Every 7th row and 5th column of each
  // cell is compared, 72 points a slot.
  for (int slot : {0, 1, 3, 4})
    for (int y = 20; y < 80; y += 7)
      for (int x = 0; x < 40; x += 5)
        ASSERT_EQ(first->Image()->GetPixel(first->SlotX(slot) + x, y),
                  second->Image()->GetPixel(second->SlotX(slot) + x, y));
}

// 75 s is 1:15, so 15 seconds after the reset show that the time survived it.
TEST_F(ShowClockTest, ModeOneKeepsTheTimeOnReset) {
  auto clock = Start();
  clock->SetTime(75);
  clock->SetMode(1);
  clock->ResetTime();
  EXPECT_EQ(clock->Seconds(), 15);
  clock->SetMode(0);
  clock->ResetTime();
  EXPECT_EQ(clock->Seconds(), 0);
  EXPECT_EQ(clock->Minutes(), 0);
}

}  // namespace
