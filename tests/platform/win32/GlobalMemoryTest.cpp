/*
 * Checks the Win32 global memory and clipboard calls of the platform layer against the results a
 * Windows program expects. The memory tests take a movable and a fixed block through allocation,
 * locking, resizing and freeing. The clipboard test builds on them: a movable block is filled
 * while locked, handed over with SetClipboardData, read back after the clipboard is reopened and
 * freed by EmptyClipboard.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Clipboard.h"
#include "platform/win32/GlobalMemory.h"

#include <thread>

namespace {

TEST(GlobalMemory, MovableBlocksKeepTheirHandleAndGrowZeroFilled) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 10u);
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  // The low byte of GlobalFlags is the lock count, 1 after the single GlobalLock above.
  EXPECT_EQ(GlobalFlags(h) & 0xFF, 1u);
  std::memcpy(p, "0123456789", 10);
  // Locked: it moves only when asked to.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  // The resize may have moved the bytes although the handle stayed, so the pointer is fetched
  // again. This lock brings the count to 2, hence two unlocks follow.
  p = static_cast<char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  EXPECT_EQ(p[(1 << 20) - 1], 0);
  EXPECT_TRUE(GlobalUnlock(h));   // still locked once
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // FALSE is ambiguous here; only the last error tells a count that just reached zero from a block
  // that was not locked.
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // A freed or foreign handle is refused, not followed.
  EXPECT_EQ(GlobalLock(h), nullptr);
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(h), h);
  int local = 0;
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(GlobalMemory, FixedBlocksAreTheirAddress) {
  HGLOBAL h = GlobalAlloc(GPTR, 4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(*static_cast<uint32_t*>(h), 0u);
  EXPECT_EQ(GlobalReAlloc(h, 2, 0), h);  // shrinking stays in place
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  HGLOBAL moved = GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), 1u << 20);
  EXPECT_EQ(GlobalFree(moved), nullptr);
}

TEST(Clipboard, HoldsBlocksByFormatForTheThreadThatOpensIt) {
  const UINT format = RegisterClipboardFormatW(u"QBTestFormat");
  EXPECT_GE(format, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u"qbtestformat"), format);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);

  EXPECT_EQ(SetClipboardData(format, nullptr), nullptr);  // not open
  ASSERT_TRUE(OpenClipboard(nullptr));
  bool otherOpened = true;
  // Joining before the check makes otherOpened readable without a race.
  std::thread([&] { otherOpened = OpenClipboard(nullptr) != FALSE; }).join();
  EXPECT_FALSE(otherOpened);
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(format, block), block);
  EXPECT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(format));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(format), nullptr);  // closed
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE held = GetClipboardData(format);
  ASSERT_EQ(held, block);
  EXPECT_EQ(std::memcmp(GlobalLock(held), "abc", 3), 0);
  GlobalUnlock(held);
  // Emptying frees the blocks the clipboard owns.
  EXPECT_TRUE(EmptyClipboard());
  // The clipboard owned the block since SetClipboardData, so the test must not free it itself.
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_FALSE(IsClipboardFormatAvailable(format));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
}

}  // namespace
