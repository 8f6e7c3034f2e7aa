// The capture pins' sources: a virtual microphone's device clock on a
// virtual clock, and an ALSA capture PCM (the "null" device, which every
// ALSA installation has; skipped where it cannot be opened).
#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/KsCaptureSources.h"
#include "platform/win32/Clock.h"

namespace {

TEST(KsCaptureSourcesTest, VirtualMicrophoneCompletesBytesAtItsDeviceRate) {
  VirtualClock clock(0, true);
  ScopedClock scoped(&clock);
  capture::VirtualDevice mic;
  mic.kind = "mic";
  mic.name = "Mic";
  mic.keys = {{"tone", "1000"}, {"drift", "10000"}, {"rates", "8000:48000"}};
  auto source = audio::VirtualMicrophoneSource(mic);
  audio::KSDATARANGE_AUDIO range = source->Range();
  EXPECT_EQ(8000u, range.MinimumSampleFrequency);
  EXPECT_EQ(48000u, range.MaximumSampleFrequency);
  ASSERT_TRUE(source->Open({48000, 2, 16}));
  std::vector<uint8_t> buffer(9600);
  // Not running: the device clock stands, nothing completes.
  int asked = 0;
  EXPECT_FALSE(source->Capture(buffer.data(), 9600, [&] { return ++asked > 3; }));
  source->SetRunning(true);
  const int64_t start = clock.Now();
  ASSERT_TRUE(source->Capture(buffer.data(), 9600, [] { return false; }));
  // 9600 bytes at 193,920 bytes a second: done after about 49.5 ms.
  EXPECT_GE(clock.Now() - start, 495049);
  EXPECT_GE(source->Position(), 9600u);
  source->SetRunning(false);
  source->Reset();
  EXPECT_EQ(0u, source->Position());
}

TEST(KsCaptureSourcesTest, AlsaPcmCapturesWholeBuffers) {
  auto source = audio::AlsaCaptureSource("null");
  if (!source) GTEST_SKIP() << "the ALSA null device cannot be opened";
  audio::KSDATARANGE_AUDIO range = source->Range();
  EXPECT_EQ(16u, range.MaximumBitsPerSample);
  EXPECT_LE(range.MinimumSampleFrequency, 48000u);
  ASSERT_TRUE(source->Open({48000, 2, 16}));
  source->SetRunning(true);
  std::vector<uint8_t> buffer(9600, 0xAA);
  ASSERT_TRUE(source->Capture(buffer.data(), 9600, [] { return false; }));
  EXPECT_GE(source->Position(), 9600u);
  source->SetRunning(false);
  EXPECT_FALSE(audio::AlsaCaptureSource("no-such-pcm-plv"));
}

}  // namespace
