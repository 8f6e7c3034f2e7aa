/*
 * Turns raw CPUID register words into feature flags and checks what depends on them: the named
 * queries, float conversion and prefetching. Tests that need a particular processor put made-up
 * flags in force through a scoped override, and the detected flags return when the scope ends. The
 * control register test instead runs on the real processor and needs SSE.
 */
#include "platform/ipp/CpuFeatures.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <thread>

namespace {

// The destructor clears the override instead of restoring an earlier one, so these scopes must not
// be nested. It also runs when an ASSERT leaves the test early.
struct ForcedFlags {
  explicit ForcedFlags(const CpuFeatureFlags& f) { SetCpuFeaturesForTesting(&f); }
  ~ForcedFlags() { SetCpuFeaturesForTesting(nullptr); }
};

TEST(CpuFeatures, FeatureBitsLayout) {
  struct Case {
    uint32_t edx, extEdx;
    bool hasExtended;
    uint32_t bits;
    bool mmx, sse, sse2, prefetch;
  };
  // In the second row 0xC0400001 keeps bits 31 and 30 (0xC0000000) and moves bit 22 to 29
  // (0x20000000), giving 0xE0000000.
  const Case cases[] = {
      // Standard bits 28-31 are dropped.
      {0xFFFFFFFFu, 0, false, 0x0FFFFFFFu, true, true, true, false},
      // Extended 31 and 30 in place, 22 moved to 29, the rest ignored.
      {0, 0xC0400001u, true, 0xE0000000u, false, false, false, false},
      // An extended register without the leaf counts for nothing.
      {1u << 15, 0x80000000u, false, 1u << 15, false, false, false, false},
      // Conditional moves and 3DNow! give the 3DNow! prefetch.
      {1u << 15, 0x80000000u, true, (1u << 15) | 0x80000000u, false, false, false, true},
      {(1u << 23) | (1u << 25), 0, true, (1u << 23) | (1u << 25), true, true, false, false},
  };
  for (const Case& c : cases) {
    CpuFeatureFlags f = MakeCpuFeatureFlags(c.edx, c.extEdx, c.hasExtended);
    EXPECT_EQ(f.bits, c.bits) << std::hex << c.edx << " " << c.extEdx;
    EXPECT_EQ(f.mmx, c.mmx);
    EXPECT_EQ(f.sse, c.sse);
    EXPECT_EQ(f.sse2, c.sse2);
    EXPECT_EQ(f.prefetch3DNow, c.prefetch);
  }
}

TEST(CpuFeatures, ForcedFlagsAreWhatTheNamedFlagsReport) {
  // Taken before the override, to compare with what is reported after it ends.
  const CpuFeatureFlags real = GetCpuFeatures();
  {
    ForcedFlags forced(MakeCpuFeatureFlags(1u << 23, 0, false));
    EXPECT_TRUE(CpuHasMMX());
    EXPECT_FALSE(CpuHasSSE());
    EXPECT_FALSE(CpuHasSSE2());
    EXPECT_EQ(CpuFeatureBits(), 1u << 23);
  }
  EXPECT_EQ(CpuFeatureBits(), real.bits);
  EXPECT_EQ(CpuHasSSE2(), real.sse2);
}

TEST(CpuFeatures, ControlRegisterIsSetForThisAndLaterThreads) {
  ASSERT_TRUE(GetCpuFeatures().sse);
  // The mask drops the six sticky exception flags, which earlier arithmetic may have set. 0x9F80
  // is flush-to-zero (0x8000) plus all exceptions masked (0x1F80), rounding to nearest.
  EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x9F80u);
  unsigned inThread = 0;
  std::thread([&inThread] { inThread = _mm_getcsr(); }).join();
  EXPECT_EQ(inThread & 0xFFC0u, 0x9F80u);
  // Flush-to-zero: a result below the smallest normal float becomes 0.
  volatile float tiny = 1e-38f;
  // volatile keeps the multiplication at run time; folded by the compiler, it would not go through
  // the control register.
  volatile float product = tiny * 0.001f;
  EXPECT_EQ(product, 0.0f);
}

TEST(CpuFeatures, FloatToIntegerWithAndWithoutSse) {
  struct Case {
    float in;
    int32_t trunc, round;
  };
  // Rounding sends halves to the even neighbour: 2.5 gives 2 but 3.5 gives 4.
  const Case cases[] = {{2.5f, 2, 2}, {-2.5f, -2, -2}, {2.7f, 2, 3}, {-2.7f, -2, -3}, {3.5f, 3, 4}, {0.0f, 0, 0}};
  for (bool sse : {true, false}) {
    ForcedFlags forced(MakeCpuFeatureFlags(sse ? (1u << 25) | (1u << 23) : (1u << 23), 0, false));
    for (const Case& c : cases) {
      EXPECT_EQ(FloatToIntTrunc(c.in), c.trunc) << c.in << (sse ? " sse" : " x87");
      EXPECT_EQ(FloatToIntRound(c.in), c.round) << c.in << (sse ? " sse" : " x87");
    }
  }
}

TEST(CpuFeatures, PrefetchTouchesWithoutChangingMemory) {
  uint8_t bytes[100];
  for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i);
  // Runs once with no features and once with SSE alone.
  for (uint32_t edx : {0u, 1u << 25}) {
    ForcedFlags forced(MakeCpuFeatureFlags(edx, 0, false));
    PrefetchRange(bytes, sizeof(bytes));
    PrefetchRangeNT(bytes, 0);  // still one line
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], i);
}

}  // namespace
