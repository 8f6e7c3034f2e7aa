/*
 * Fills function pointers from a table with one column per processor level and checks which
 * variant each slot receives. The selector writes through the slot addresses held in the entries,
 * so the tests call the slots afterwards to see what was installed. Failures return 0 and reach a
 * reporter, which stores its text in globals for the test to read.
 */
#include "platform/ipp/IppDispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string g_text, g_caption;
void Capture(const char16_t* text, const char16_t* caption) {
  g_text = text;
  g_caption = caption;
}

// The tens digit tells the primitive and the units digit the level, so a result names the variant
// that ran.
int A0() { return 10; }
int A1() { return 11; }
int A2() { return 12; }
int B0() { return 20; }
int B2() { return 22; }

using Fn = int (*)();

// The entries point at this object's own a and b, so a copy would still fill the original's slots.
struct Table {
  Fn a = nullptr, b = nullptr;
  IppDispatchEntry entries[2];
  explicit Table(bool bHasSse) {
    entries[0] = {reinterpret_cast<void**>(&a), reinterpret_cast<void*>(A0), reinterpret_cast<void*>(A1),
                  reinterpret_cast<void*>(A2)};
    entries[1] = {reinterpret_cast<void**>(&b), reinterpret_cast<void*>(B0),
                  bHasSse ? reinterpret_cast<void*>(B0) : nullptr, reinterpret_cast<void*>(B2)};
  }
};

TEST(IppDispatch, WaterfallPerLevel) {
  struct Case {
    int level;
    bool bHasSse;
    int a, b;
  };
  // Level 1 on a table whose SSE column lacks one primitive falls back to
  // the plain column for every entry.
  const Case cases[] = {{0, true, 10, 20}, {1, true, 11, 20}, {1, false, 10, 20}, {2, false, 12, 22}};
  // In the third case A1 exists but b has no SSE form, so a() gives 10, not 11.
  for (const Case& c : cases) {
    Table t(c.bHasSse);
    ASSERT_EQ(SelectIppVariantInTable(t.entries, 2, c.level), 1) << c.level;
    EXPECT_EQ(t.a(), c.a) << c.level;
    EXPECT_EQ(t.b(), c.b) << c.level;
  }
}

TEST(IppDispatch, FailuresAreReportedAndInstallNothing) {
  SetIppErrorReporter(Capture);
  Table t(true);
  for (int level : {3, -1}) {
    // Cleared each round so that an old message cannot pass the check.
    g_text.clear();
    EXPECT_EQ(SelectIppVariantInTable(t.entries, 2, level), 0);
    EXPECT_EQ(g_text, u" No ipp matching to CPU was found during the Waterfall");
    EXPECT_EQ(g_caption, u"Set ipp library error");
  }
  g_text.clear();
  EXPECT_EQ(SelectIppVariantInTable(t.entries, 0, 2), 0);  // empty table
  EXPECT_FALSE(g_text.empty());
  Fn only = nullptr;
  IppDispatchEntry sse2Only = {reinterpret_cast<void**>(&only), nullptr, nullptr, reinterpret_cast<void*>(A2)};
  // Level 1 is missing and so is the plain column it falls back to, which leaves nothing to
  // install.
  EXPECT_EQ(SelectIppVariantInTable(&sse2Only, 1, 1), 0);
  EXPECT_EQ(only, nullptr);
  EXPECT_EQ(t.a, nullptr);
  SetIppErrorReporter(nullptr);
}

TEST(IppDispatch, ProcessTableAndMemoryPrimitives) {
  for (int level : {0, 1, 2}) {
    ASSERT_EQ(SelectIppCpuVariant(level), 1);
    EXPECT_EQ(IppSelectedVariant(), level);
  }
  int16_t* words = IppAlloc16(100);
  uint8_t* bytes = IppAllocBytes(33);
  ASSERT_NE(words, nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(words) % 32, 0u);
  // Writes the last element of each block, to touch the full requested size.
  words[99] = 7;
  bytes[32] = 8;
  IppFree(words);
  IppFree(bytes);
  EXPECT_EQ(IppAllocBytes(0), nullptr);
  EXPECT_EQ(IppAlloc16(-5), nullptr);
}

}  // namespace
