/*
 * Checks a timer window and a few system services against the real platform layer. The first test
 * takes one window from creation through delivered messages to destruction, then repeats a message
 * on a second window whose user data is cleared. The second test compares two readings of the
 * system time with the C++ clock, then covers packed bitmap layout, refused bitmap sizes and the
 * memory report.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "titleengine/graphics/SystemServices.h"
#include "titleengine/graphics/TimerWindow.h"

namespace {

void Count(void* context) { ++*static_cast<int*>(context); }

TEST(CGTimerWindow, CallsBackOnTimerMessagesOnly) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_TRUE(InitUiApplication());
  int ticks = 0;
  CGTimerWindow timer;
  timer.Stop();  // never started: nothing
  EXPECT_EQ(timer.active, 0);
  timer.Create(Count, &ticks);
  ASSERT_NE(timer.window, nullptr);
  SendMessageW(timer.window, WM_TIMER, CGTimerWindow::kTimerId, 0);
  SendMessageW(timer.window, WM_USER, 0, 0);
  EXPECT_EQ(ticks, 1);
  timer.Start(20);
  EXPECT_EQ(timer.active, 1);
  HWND window = timer.window;
  timer.Destroy();  // stops the running timer first
  EXPECT_EQ(timer.active, 0);
  EXPECT_EQ(timer.window, nullptr);
  EXPECT_FALSE(IsWindow(window));

  // A timer message to a window that holds no timer record yet is ignored.
  CGTimerWindow other;
  other.Create(Count, &ticks);
  SetWindowLongPtrW(other.window, GWLP_USERDATA, 0);
  SendMessageW(other.window, WM_TIMER, CGTimerWindow::kTimerId, 0);
  EXPECT_EQ(ticks, 1);
  other.Destroy();
}

TEST(SystemServices, FileTimeAndPackedDibs) {
  uint64_t t = 0;
  Sys_GetSystemFileTime(&t);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The time counts 100 ns ticks from 1601. Dividing by 1e7 gives seconds, and 11644473600 seconds
  // separate 1601 from 1970.
  EXPECT_NEAR(static_cast<double>(t) / 1e7 - 11644473600.0, static_cast<double>(now), 5.0);
  uint32_t high = 0, low = 0;
  CGTimerWindow::GetSystemTime(&high, &low);
  EXPECT_NEAR(static_cast<double>((uint64_t{high} << 32) | low), static_cast<double>(t), 5e7);

  void* pixels = nullptr;
  BITMAPINFOHEADER* dib = Dib_Create(10, -20, 24, &pixels);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->biHeight, -20);
  // Rows are padded to four bytes: 10 pixels of 3 bytes make 30, stored as 32. The negative height
  // still counts as 20 rows.
  EXPECT_EQ(dib->biSizeImage, 20u * 32);
  EXPECT_EQ(static_cast<uint8_t*>(pixels), reinterpret_cast<uint8_t*>(dib) + 40);
  EXPECT_EQ(static_cast<uint8_t*>(pixels)[20 * 32 - 1], 0);
  Dib_Free(dib);
  const int64_t failed = Dib_FailedCreations();
  // 32768 x 16384 x 4 is 2^31 bytes, one more than a signed 32-bit size can hold.
  EXPECT_EQ(Dib_Create(1 << 15, 1 << 14, 32, &pixels), nullptr);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(Dib_Create(-1, 4, 32, &pixels), nullptr);
  EXPECT_EQ(Dib_FailedCreations(), failed + 2);
  uint32_t ram = 0, again = 0, swap = 0;
  Sys_GetMemoryStatus(&ram, &again, &swap);
  EXPECT_GT(ram, 0u);
  EXPECT_EQ(ram, again);
}

}  // namespace
