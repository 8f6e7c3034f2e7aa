/*
 * Exercises the tracked allocator, and the string class whose text lives in it, by making calls
 * and reading back slots, recorded sizes and counters. Ordinary and graphics blocks draw on one
 * fixed set of slots, and both slots and counters are shared by the whole process. Each test
 * therefore frees its blocks before it ends, and the counter test works with differences from a
 * snapshot. Log output is checked by sending the engine's debug log to a temporary file for the
 * length of a scope.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "titleengine/graphics/CGString.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

// Captures the debug log of one scope.
class LogCapture {
 public:
  // Members are initialised in declaration order, so file_ must stay declared before previous_:
  // the temporary file has to exist when it is handed to the engine.
  LogCapture() : file_(std::tmpfile()), previous_(Engine_SetDebugLog(file_)) {}
  ~LogCapture() {
    // The old log goes back before the close, so the engine is not left holding a closed file.
    Engine_SetDebugLog(previous_);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE* file_;
  FILE* previous_;
};

TEST(TrackedAllocator, SlotsAreHandedOutLastFreedFirst) {
  void* a = Mem_Alloc(16);
  void* b = Mem_Alloc(16);
  ASSERT_TRUE(a && b);
  const int32_t sa = Mem_SlotOf(a), sb = Mem_SlotOf(b);
  EXPECT_NE(sa, sb);
  // a is freed last, so its slot comes back first. The new blocks are smaller, which shows that
  // the slot does not depend on the size.
  Mem_Free(b);
  Mem_Free(a);
  void* c = Mem_Alloc(8);
  void* d = Mem_Alloc(8);
  EXPECT_EQ(Mem_SlotOf(c), sa);
  EXPECT_EQ(Mem_SlotOf(d), sb);
  Mem_Free(c);
  Mem_Free(d);
}

TEST(TrackedAllocator, SizesFlagsAndCounters) {
  const MemCounters before = Mem_GetCounters();
  void* four = Mem_Alloc(0);
  void* none = Mem_AllocZeroed(2, 0);
  // A plain request for 0 bytes is recorded as 4, while a zeroed one keeps 0. That is why
  // liveBytes below grows by 4 for two live blocks.
  EXPECT_EQ(Mem_RecordedSize(four), 4);
  EXPECT_EQ(Mem_RecordedSize(none), 0);
  for (uint32_t flags : {2u, 0x42u}) {
    auto* p = static_cast<uint8_t*>(Mem_Alloc(64));
    // Dirties a block of the same size first, so memory the heap hands out again would show up if
    // it were not cleared.
    std::memset(p, 0xAB, 64);
    Mem_Free(p);
    auto* z = static_cast<uint8_t*>(Mem_AllocZeroed(flags, 64));
    EXPECT_EQ(std::vector<uint8_t>(z, z + 64), std::vector<uint8_t>(64, 0));
    Mem_Free(z);
  }
  EXPECT_EQ(Mem_Alloc(-1), nullptr);
  EXPECT_EQ(Mem_AllocZeroed(0x42, -5), nullptr);
  const MemCounters mid = Mem_GetCounters();
  EXPECT_EQ(mid.failures - before.failures, 2);
  EXPECT_EQ(mid.liveBlocks - before.liveBlocks, 2);
  EXPECT_EQ(mid.liveBytes - before.liveBytes, 4);
  EXPECT_EQ(Mem_Free(nullptr), 0);
  Mem_Free(four);
  Mem_Free(none);
  EXPECT_EQ(Mem_GetCounters().liveBlocks, before.liveBlocks);
  EXPECT_EQ(Mem_GetCounters().liveBytes, before.liveBytes);
}

TEST(TrackedAllocator, AllSlotsTakenFailsAndCounts) {
  std::vector<void*> blocks;
  while (void* p = Mem_Alloc(1)) blocks.push_back(p);
  const int64_t live = Mem_GetCounters().liveBlocks;
  EXPECT_EQ(live, kMemSlotCount);
  // Read after the loop, because the call that ended the loop has already counted a failure of its
  // own.
  const int64_t failures = Mem_GetCounters().failures;
  EXPECT_EQ(Mem_AllocGraphics(1), nullptr);
  EXPECT_EQ(Mem_GetCounters().failures, failures + 1);
  for (void* p : blocks) Mem_Free(p);
}

TEST(TrackedAllocator, BadFreesAreIgnoredWithALogLine) {
  LogCapture log;
  void* a = Mem_Alloc(32);
  const int32_t slot = Mem_SlotOf(a);
  Mem_Free(a);
  // Someone else now holds the slot; the stale pointer must not free it.
  void* b = Mem_Alloc(32);
  EXPECT_EQ(Mem_SlotOf(b), slot);
  alignas(16) uint8_t foreign[64] = {};
  // Pointing at the middle leaves 32 zero bytes of the array in front, the distance between a
  // returned pointer and its block's start.
  Mem_Free(foreign + 32);
  EXPECT_NE(log.Text().find("not a live tracked block"), std::string::npos);
  // A different slot for c shows that b still holds its own after the ignored free.
  void* c = Mem_Alloc(32);
  EXPECT_NE(Mem_SlotOf(c), slot);
  EXPECT_EQ(Mem_SlotOf(b), slot);
  Mem_Free(b);
  Mem_Free(c);
}

TEST(TrackedAllocator, DumpListsEachKindWithFullAddresses) {
  void* sys = Mem_Alloc(10);
  void* gfx = Mem_AllocGraphics(20);
  LogCapture log;
  Mem_DumpAllocations();
  const std::string text = log.Text();
  char sysLine[128], gfxLine[128];
  // The dump prints the start of the block, 32 bytes below the pointer the caller received.
  std::snprintf(sysLine, sizeof sysLine, " (AbsSlot %d) SYS Addr %llx  Size: 10\n", Mem_SlotOf(sys),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(sys) - 32));
  std::snprintf(gfxLine, sizeof gfxLine, " (AbsSlot %d) GFX Addr %llx  Size: 20\n", Mem_SlotOf(gfx),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(gfx) - 32));
  const size_t graphics = text.find("Graphics Allocation:===============\n");
  ASSERT_NE(graphics, std::string::npos);
  EXPECT_LT(text.find(sysLine), graphics);
  EXPECT_GT(text.find(gfxLine), graphics);
  EXPECT_NE(text.find("Tot MALLOC calls "), std::string::npos);
  Mem_Free(sys);
  Mem_Free(gfx);
}

TEST(CGString, AssignCloneAndCompare) {
  CGString s;
  s.Assign("abc");
  EXPECT_EQ(s.length, 3);
  EXPECT_EQ(Mem_RecordedSize(s.text), 4);
  CGString* copy = s.Clone();
  EXPECT_STREQ(copy->text, "abc");
  EXPECT_NE(copy->text, s.text);
  CGString upper;
  upper.Assign("ABD");
  const CGString* a = &s;
  const CGString* b = &upper;
  // Ignoring case, c sorts before d, so the result is negative. A plain byte comparison would be
  // positive, since 'a' is 97 and 'A' is 65.
  EXPECT_LT(CGString::CompareNoCase(&a, &b), 0);
  const CGString* c = copy;
  EXPECT_EQ(CGString::CompareNoCase(&a, &c), 0);
  // The caller owns the clone: its text is released with Free, then the object itself with delete.
  copy->Free();
  delete copy;
  s.Free();
  upper.Free();
}

}  // namespace
