// Capture time stamps against a simulated device clock, and the buffers a
// capture pin asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "studio/engine/AudioCaptureClock.h"

namespace {

constexpr uint32_t kRate = 192000;  // 48 kHz stereo 16-bit
constexpr uint32_t kBuffer = 9600;

struct Stamp {
  int64_t start, stop;
};

// Buffers of a device whose clock runs `drift` parts per million fast: the
// position advances that much faster than real time.
std::vector<Stamp> Capture(AudioCaptureClock& clock, int buffers, double drift) {
  std::vector<Stamp> out;
  double deviceRate = kRate * (1.0 + drift / 1e6);
  for (int k = 0; k < buffers; ++k) {
    uint64_t position = uint64_t(k + 1) * kBuffer;
    AudioPositionReading reading{position, static_cast<uint64_t>(std::llround(position * 1e7 / deviceRate))};
    Stamp s;
    clock.Stamp(kBuffer, reading, &s.start, &s.stop);
    out.push_back(s);
  }
  return out;
}

TEST(AudioCaptureClockTest, FirstBuffersAtNominalRateThenOnePercentSlowerWithoutAJump) {
  AudioCaptureClock clock(kRate);
  auto stamps = Capture(clock, 400, 10000);
  for (int k = 0; k < 151; ++k) {
    ASSERT_EQ(int64_t(k) * kBuffer * 10000000 / kRate, stamps[k].start) << k;
    ASSERT_EQ(int64_t(k + 1) * kBuffer * 10000000 / kRate, stamps[k].stop) << k;
  }
  for (int k = 1; k < 400; ++k) ASSERT_EQ(stamps[k - 1].stop, stamps[k].start) << k;
  const double nominal = double(kBuffer) * 1e7 / kRate;
  for (int k = 160; k < 400; ++k) {
    double length = double(stamps[k].stop - stamps[k].start);
    EXPECT_NEAR(nominal / 1.01, length, nominal * 0.001) << k;
  }
  EXPECT_NEAR(kRate * 1.01, clock.Rate(), kRate * 0.001);
}

TEST(AudioCaptureClockTest, ResetDevicePositionKeepsTheRate) {
  AudioCaptureClock clock(kRate);
  Capture(clock, 200, 10000);
  uint32_t before = clock.Rate();
  int64_t start, stop, lastStop = 0;
  // Position and time back at zero after a device reset, then a time that
  // does not move: the rate stays and the stamps keep going forward.
  for (uint64_t position : {0ull, 100ull, 200ull}) {
    clock.Stamp(kBuffer, {position, 0}, &start, &stop);
    EXPECT_EQ(before, clock.Rate());
    EXPECT_GT(stop, start);
    EXPECT_GE(start, lastStop);
    lastStop = stop;
  }
  // A rate far outside half to twice nominal is refused too.
  AudioCaptureClock wild(kRate);
  auto stamps = Capture(wild, 151, 0);
  wild.Stamp(kBuffer, {uint64_t(1) << 40, 1ull << 30}, &start, &stop);
  EXPECT_EQ(kRate, wild.Rate());
  EXPECT_EQ(stamps.back().stop, start);

  clock.Reset();
  EXPECT_EQ(kRate, clock.Rate());
  clock.Stamp(kBuffer, {kBuffer, 500000}, &start, &stop);
  EXPECT_EQ(0, start);
  EXPECT_EQ(500000, stop);
}

TEST(AudioCaptureClockTest, PositionReadingRetriesWhileSlowAtMostTenTimes) {
  // Counter readings in pairs (before, after): 2 ms, 2 ms, then 0.5 ms.
  std::vector<uint64_t> counter = {0, 20000, 30000, 50000, 60000, 65000};
  size_t next = 0, reads = 0;
  AudioPositionReading r;
  ASSERT_TRUE(ReadStablePosition([&] { return counter[next++]; },
                                 [&](uint64_t* p) { *p = ++reads * 100; return true; }, &r));
  EXPECT_EQ(3u, reads);
  EXPECT_EQ(300u, r.position);
  EXPECT_EQ(65000u, r.time);

  uint64_t t = 0;
  reads = 0;
  ASSERT_TRUE(ReadStablePosition([&] { return t += 20000; },
                                 [&](uint64_t* p) { *p = ++reads; return true; }, &r));
  EXPECT_EQ(10u, reads);
  EXPECT_EQ(10u, r.position);
  EXPECT_FALSE(ReadStablePosition([] { return uint64_t(0); }, [](uint64_t*) { return false; }, &r));
}

TEST(AudioCaptureClockTest, BufferPlans) {
  struct Case {
    uint32_t avg, block;
    int32_t framing;
    CaptureBufferPlan want;
  } cases[] = {
      {192000, 4, -1, {20, 9600, 1}},
      {1536000, 8, -1, {40, 9600, 1}},
      {264600, 6, -1, {20, 9600, 1}},
      {88200, 7, -1, {20, 9604, 1}},
      {192000, 4, 7, {20, 9600, 8}},
      {8000000, 1, -1, {208, 9600, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avg);
    CaptureBufferPlan p = PlanCaptureBuffers(c.avg, c.block, c.framing);
    EXPECT_EQ(c.want.count, p.count);
    EXPECT_EQ(c.want.size, p.size);
    EXPECT_EQ(c.want.alignment, p.alignment);
  }
}

}  // namespace
