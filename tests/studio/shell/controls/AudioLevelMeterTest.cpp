/*
 * Feeds made-up sample blocks to the audio level meter and checks what comes out at the bar and
 * the clip lights. AddSamples cuts the sound into records of 1024 frames, each with a level and a
 * clip hold per channel. An observer sees the records as they are made, while OnTimer shows them
 * on the bar when the clock reaches their time. Most tests run on a virtual clock, so the due
 * times are exact to the millisecond; the last one feeds from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "studio/shell/controls/AudioLevelMeter.h"

namespace {

// Interleaved frames: left at even indexes, right at odd ones.
std::vector<int16_t> Stereo16(size_t frames, int16_t left, int16_t right) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) s[2 * i] = left, s[2 * i + 1] = right;
  return s;
}

// The clock stands before the ScopedClock that points to it, so it is destroyed after it. The
// observer captures this, so a rig must not be copied or moved.
struct MeterRig {
  VirtualClock clock{0};
  ScopedClock scoped{&clock};
  AudioLevelMeter meter;
  AudioLevelBar bar;
  AudioClipLights lights;
  std::vector<AudioLevelRecord> records;
  MeterRig(int bits, uint32_t rate) {
    meter.Attach(nullptr, &bar, &lights);
    meter.SetFormat(bits, rate);
    meter.Reset();
    meter.SetRecordObserver([this](const AudioLevelRecord& r) { records.push_back(r); });
  }
  void Feed16(int64_t start, const std::vector<int16_t>& s, float gain = 1) {
    // AddSamples takes bytes, hence two per sample.
    meter.AddSamples(start, s.data(), static_cast<uint32_t>(s.size() * 2), gain);
  }
};

TEST(AudioLevelMeter, RecordsEvery1024Frames) {
  MeterRig rig(16, 48000);
  auto block = Stereo16(1023, 1000, -2000);
  rig.Feed16(5000, block);
  EXPECT_TRUE(rig.records.empty());
  rig.Feed16(9999999, Stereo16(1, 1000, -2000));
  ASSERT_EQ(rig.records.size(), 1u);
  const AudioLevelRecord& r = rig.records[0];
  // The running time restarts at each call's stamp.
  EXPECT_EQ(r.start, 9999999);
  // 1024 frames at 48000 Hz last 1024 x 10,000,000 / 48000 = 213333.3 units of 100 ns, cut to
  // 213333. The record gets its full length although only its last frame came with this call.
  EXPECT_EQ(r.end, 9999999 + 213333);
  // 16-bit samples are scaled by 256. The RMS of a constant signal is its magnitude, so -2000
  // counts as 2000.
  EXPECT_FLOAT_EQ(r.rms1, 1000.0f * 256);
  EXPECT_FLOAT_EQ(r.rms2, 2000.0f * 256);
  EXPECT_EQ(r.hold1, 0);
  EXPECT_EQ(r.hold2, 0);
  // Two records in one call: the second starts where the first ended.
  rig.Feed16(0, Stereo16(2048, 0, 0));
  ASSERT_EQ(rig.records.size(), 3u);
  EXPECT_EQ(rig.records[2].start, 213333);
}

TEST(AudioLevelMeter, ClipsAndHolds) {
  // The holds equal the records in a quarter of a second, rounded down: 48000 / 1024 / 4 = 11.7
  // gives 11, 44100 gives 10 and 22050 gives 5. In the first row 29999 x 256 = 7,679,744 stays
  // just under the limit.
  struct Case {
    uint32_t rate;
    double threshold;
    int16_t left, right;
    int hold1, hold2;
  } cases[] = {
      {48000, 1.0, 30000, 29999, 11, 0},  // 30000 x 256 reaches 7,680,000
      {44100, 1.0, -30000, 0, 10, 0},
      {44100, 0.0, 0, 1, 0, 10},  // fraction 0: every non-zero sample clips, 0 never
      {22050, 1.0, 32767, -32768, 5, 5},
  };
  for (const Case& c : cases) {
    MeterRig rig(16, c.rate);
    rig.meter.SetClipThresholds(c.threshold, c.threshold);
    rig.Feed16(0, Stereo16(1024, c.left, c.right));
    ASSERT_EQ(rig.records.size(), 1u);
    EXPECT_EQ(rig.records[0].hold1, c.hold1) << c.rate << " " << c.left;
    EXPECT_EQ(rig.records[0].hold2, c.hold2) << c.rate << " " << c.right;
  }
}

TEST(AudioLevelMeter, ThirtyTwoBitAndUnusableFormats) {
  MeterRig rig(32, 48000);
  std::vector<int32_t> s(2 * 1024 + 1, 1 << 22);  // one stray sample: not a whole frame
  rig.meter.AddSamples(0, s.data(), static_cast<uint32_t>(s.size() * 4), 2.0f);
  ASSERT_EQ(rig.records.size(), 1u);
  // 32-bit samples are not scaled by 256; only the gain applies, so 2^22 x 2 = 2^23.
  EXPECT_FLOAT_EQ(rig.records[0].rms1, float(1 << 23));
  EXPECT_EQ(rig.records[0].hold1, 11);
  for (auto [bits, rate] : {std::pair{24, 48000u}, std::pair{16, 0u}, std::pair{8, 8000u}}) {
    MeterRig bad(bits, rate);
    // 4096 frames would make four records in a usable format.
    bad.Feed16(0, Stereo16(4096, 100, 100));
    EXPECT_TRUE(bad.records.empty()) << bits << " " << rate;
  }
}

TEST(AudioLevelMeter, LitHeights) {
  EXPECT_EQ(AudioLevelLitHeight(0, 104), 0);
  EXPECT_EQ(AudioLevelLitHeight(-5, 104), 0);
  EXPECT_EQ(AudioLevelLitHeight(32767.0f * 256, 104), 100);  // about -0.0003 dB: a full bar
  // A tenth of full scale is 20 x log10(0.1) = -20 dB, which takes 40 off the 100 that full scale
  // lights in a bar 104 high.
  EXPECT_EQ(AudioLevelLitHeight(float(1 << 23) * 0.1f, 104), 60);  // -20 dB
  EXPECT_GT(AudioLevelLitHeight(float(1 << 23) * 4, 104), 100);  // above full scale, not clamped
}

TEST(AudioLevelMeter, TimerReleasesRecordsOnTheirStamps) {
  MeterRig rig(16, 48000);
  rig.clock.AdvanceMs(1000);
  rig.Feed16(0, Stereo16(2048, 1000, 1000));
  rig.meter.OnTimer();  // shows the first record, due at 1000 + 100 + 21
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 256000.0f);
  // A marker value: if it is still there after the next OnTimer, the meter did not show a new
  // record.
  rig.bar.SetLevels(1, 1);
  rig.clock.AdvanceMs(120);
  rig.meter.OnTimer();  // 1120 < 1121: still the first
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 1.0f);
  rig.clock.AdvanceMs(1);
  rig.meter.OnTimer();  // the second, due at 1100 + 42
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 256000.0f);
  rig.clock.AdvanceMs(21);
  rig.meter.OnTimer();  // frees it; dry but not 50 ms past due
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 256000.0f);
  // The clock now stands at 1193, which is 51 ms past the 1142 at which the second record ran out,
  // so the bar falls to zero.
  rig.clock.AdvanceMs(51);
  rig.meter.OnTimer();
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 0.0f);
  // Reset drops queued records; the next one re-anchors the clock.
  rig.Feed16(5000000, Stereo16(1024, 10, 10));
  rig.meter.Reset();
  rig.meter.OnTimer();
  EXPECT_FLOAT_EQ(rig.bar.Level(0), 0.0f);
}

TEST(AudioClipLights, HoldFallsAndRises) {
  AudioClipLights lights;
  EXPECT_FALSE(lights.SetHold(0, 0));
  EXPECT_TRUE(lights.SetHold(11, 0));
  // A lower pair does not replace the hold at once; it counts down by one per call, here from 11
  // to 10. The result tells whether anything changed, so it turns false once both are at 0.
  EXPECT_TRUE(lights.SetHold(0, 0));
  EXPECT_EQ(lights.Hold(0), 10);
  EXPECT_TRUE(lights.SetHold(0, 3));  // either greater: both take the new pair
  EXPECT_EQ(lights.Hold(0), 0);
  EXPECT_EQ(lights.Hold(1), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lights.SetHold(0, 0));
  EXPECT_FALSE(lights.SetHold(0, 0));
}

TEST(AudioLevelMeter, FeedingThreadAndTimer) {
  AudioLevelMeter meter;
  AudioLevelBar bar;
  AudioClipLights lights;
  meter.Attach(nullptr, &bar, &lights);
  meter.SetFormat(16, 48000);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    auto block = Stereo16(480, 20000, -20000);
    // 480 frames at 48000 Hz last 10 ms, which is the 100000 between the stamps.
    for (int k = 0; k < 400; ++k) meter.AddSamples(int64_t(k) * 100000, block.data(), 480 * 4, 1.0f);
    done = true;
  });
  while (!done) meter.OnTimer();
  // The feeder has ended before Detach, so the last OnTimer runs alone on a meter without a bar.
  // No values are checked: the test passes by getting through.
  feeder.join();
  meter.Detach();
  meter.OnTimer();
  SUCCEED();
}

}  // namespace
