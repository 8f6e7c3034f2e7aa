// The sound ring, the mixing audio source and the render devices as objects:
// interpolation table, refusals, sanitised properties, clip counter, lead
// units, position rounding and the factory's audio classes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/ipp/CpuFeatures.h"
#include "platform/win32/Clock.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// These tests feed PCM blocks to a mixing source, which resamples, scales and adds them into a
// ring buffer, and then read the ring back through Lock. A source is attached to its ring with
// Initialize and then driven through its notification interface in the order format, start,
// samples, stop. The device tests run on a simulated card under a virtual clock, so the play
// position moves only as the test allows. The last group mixes the same input with two sets of CPU
// features and demands identical results. Ring sizes are in bytes, and this format has 4 bytes a
// frame, or 192,000 a second.
constexpr QBAudioFormat kRingFormat{0, 48000, 2, 16};

// Derives block alignment and byte rate from the other values: Pcm(2, 16) gives 4 bytes a frame
// and 192,000 bytes a second. Nothing is checked, so Pcm(0, 16) yields an alignment of 0, which
// the refusal test relies on.
WAVEFORMATEX Pcm(uint16_t channels, uint16_t bits, uint32_t rate = 48000, uint16_t tag = WAVE_FORMAT_PCM) {
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0};
}

// Records what a listener is told.
struct Listener final : IQBAVS_AudioNotification {
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX* f) override {
    format = *f;
    ++formats;
    return 0;
  }
  // The comma operator counts the call and then returns 0 for success.
  HRESULT OnStart(uint32_t) override { return ++starts, 0; }
  HRESULT OnSamples(uint32_t, const void*, uint32_t b, const QBAudioTime*, const QBAudioTime*, BOOL) override {
    bytes += b;
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return ++stops, 0; }
  WAVEFORMATEX format{};
  int formats = 0, starts = 0, stops = 0;
  uint32_t bytes = 0;
};

// A passive ring with one started source on it.
class AudioSourceTest : public ::testing::Test {
 protected:
  // Some tests call this again to get a fresh ring and source in mid-test. It does not reset
  // time_, so stamps then go on from the last block. n_ is a raw pointer obtained from source_ and
  // has to be fetched anew each time.
  void SetUp() override {
    ring_.reset(NewAudioBuffer());
    ASSERT_EQ(0, ring_->Allocate(&kRingFormat, 19200));
    source_.reset(NewAudioSource());
    ASSERT_EQ(0, source_->Initialize(ring_.get()));
    ASSERT_EQ(0, source_->GetPropertySet(set_.out()));
    n_ = source_->GetAudioNotification();
  }
  void Start(const WAVEFORMATEX& f) {
    ASSERT_EQ(0, n_->OnFormat(0, &f));
    ASSERT_EQ(0, n_->OnStart(0));
  }
  // A 48 kHz block stamped at its own rate.
  HRESULT Block(const std::vector<int16_t>& samples, uint32_t channels = 2, float l0 = 1, float l1 = 1) {
    int64_t frames = static_cast<int64_t>(samples.size() / channels);
    // 480 frames last 480 x 10,000,000 / 48000 = 100,000 units, or 10 ms. The two levels belong to
    // the start and the end of the block.
    QBAudioTime t0{time_, l0}, t1{time_ + frames * 10000000 / 48000, l1};
    // The next block starts exactly where this one ends, so consecutive calls form one unbroken
    // stream.
    time_ = t1.time;
    return n_->OnSamples(0, samples.data(), static_cast<uint32_t>(samples.size() * 2), &t0, &t1, FALSE);
  }
  // Copies the whole ring of 19,200 bytes as 9600 interleaved values. Locking from position 0 for
  // the full length does not wrap, so the first region holds everything.
  std::vector<int16_t> Ring() {
    QBAudioRegion r;
    ring_->Lock(0, 19200, &r);
    std::vector<int16_t> v(r.firstBytes / 2);
    std::memcpy(v.data(), r.first, r.firstBytes);
    ring_->Unlock(&r);
    return v;
  }
  void SetVolume(float v) { ASSERT_EQ(0, WriteRecord(set_.get(), "volume", v, QBATOM_FLOAT32)); }

  Ref<IQBAudioBuffer> ring_;
  Ref<IQBAVS1_AudioSource> source_;
  Ref<IQBPropertySet> set_;
  IQBAVS_AudioNotification* n_ = nullptr;
  int64_t time_ = 0;
};

TEST(AudioTables, LagrangeTapsArePinnedAndTruncatedTowardZero) {
  const int16_t* p0 = AudioInterpolationTaps(0);
  const int16_t* quarter = AudioInterpolationTaps(1024);
  const int16_t* half = AudioInterpolationTaps(2048);
  EXPECT_EQ((std::vector<int16_t>{0, 16384, 0, 0}), std::vector<int16_t>(p0, p0 + 4));
  // Phases count in 4096ths of a sample and the taps in units of 1/16384. At a quarter, the first
  // tap is -0.25 x 0.75 x 1.75 / 6 x 16384 = -896. Each pinned row adds up to 16384, so a constant
  // signal keeps its level.
  EXPECT_EQ((std::vector<int16_t>{-896, 13440, 4480, -640}), std::vector<int16_t>(quarter, quarter + 4));
  EXPECT_EQ((std::vector<int16_t>{-1024, 9216, 9216, -1024}), std::vector<int16_t>(half, half + 4));
  // Phase 1: c0 = -4095 x 8191 / 25165824 = -1.33..., truncated toward zero.
  EXPECT_EQ(-1, AudioInterpolationTaps(1)[0]);
}

// A 1 kHz sine at 44.1 kHz resampled into the 48 kHz ring: the error against
// the ideal sine (least-squares fit) stays at the 16-bit ring's own level.
TEST(AudioResampling, SineKeepsItsSignalToNoiseRatio) {
  // Twenty blocks of 4410 frames make 2 seconds of input. The ring is allocated for 3 seconds, so
  // the output does not wrap and can be read in one piece.
  constexpr int kIn = 44100, kOut = 48000, kBlock = 4410, kBlocks = 20;
  Ref<IQBAudioBuffer> ring(NewAudioBuffer());
  QBAudioFormat format{0, kOut, 2, 16};
  ASSERT_EQ(0, ring->Allocate(&format, (kBlocks / 10 + 1) * kOut * 4));
  Ref<IQBAVS1_AudioSource> source(NewAudioSource());
  ASSERT_EQ(0, source->Initialize(ring.get()));
  IQBAVS_AudioNotification* n = source->GetAudioNotification();
  WAVEFORMATEX f = Pcm(2, 16, kIn);
  ASSERT_EQ(0, n->OnFormat(0, &f));
  ASSERT_EQ(0, n->OnStart(0));
  for (int64_t b = 0; b < kBlocks; ++b) {
    std::vector<int16_t> s(kBlock * 2);
    for (int64_t i = 0; i < kBlock; ++i)
      s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000 * (b * kBlock + i) / kIn)));
    // Each block covers exactly 1,000,000 units, so the rate derived from the stamps is 44,100 Hz
    // with no rounding error.
    QBAudioTime t0{b * kBlock * 10000000 / kIn, 1.0f}, t1{(b + 1) * kBlock * 10000000 / kIn, 1.0f};
    ASSERT_EQ(0, n->OnSamples(0, s.data(), kBlock * 4, &t0, &t1, FALSE));
  }
  ASSERT_EQ(0, n->OnStop(0));
  QBAudioRegion r;
  ring->Lock(0, kOut * 2 * 4, &r);
  const int16_t* y = reinterpret_cast<const int16_t*>(r.first);
  const double w = 2 * M_PI * 1000 / kOut;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  // Frames 4800 to 86,400, that is 0.1 s to 1.8 s.
  const int from = kOut / 10, to = kOut * 18 / 10;  // away from the first and last blocks' edges
  for (int i = from; i < to; ++i) {
    double a = std::sin(w * i), c = std::cos(w * i);
    // Sums for the normal equations of a fit with one sine and one cosine, taken over the left
    // channel.
    ss += a * a, sc += a * c, cc += c * c, ys += y[2 * i] * a, yc += y[2 * i] * c;
  }
  // Solves the two equations by determinants. With both a sine and a cosine term the fit follows
  // any gain or delay of the resampler, so only what is not a 1 kHz tone counts as noise.
  const double det = ss * cc - sc * sc, ka = (ys * cc - yc * sc) / det, kc = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (int i = from; i < to; ++i) {
    const double fit = ka * std::sin(w * i) + kc * std::cos(w * i);
    signal += fit * fit;
    noise += (y[2 * i] - fit) * (y[2 * i] - fit);
  }
  ring->Unlock(&r);
  EXPECT_GT(10 * std::log10(signal / noise), 85.0);  // 256 phases and a floored output gave 75.5 dB
}

TEST(AudioBufferTest, RegionsWrapLeadIsATimeAndRateIsCapped) {
  Ref<IQBAudioBuffer> ring(NewAudioBuffer());
  ASSERT_EQ(0, ring->Allocate(&kRingFormat, 1000));
  QBAudioRegion r;
  // Byte 960 of a 1000-byte ring leaves 40 bytes before the end, so the other 160 come from the
  // start as the second region.
  ASSERT_EQ(0, ring->Lock(4 * 240, 200, &r));
  EXPECT_EQ(40u, r.firstBytes);
  EXPECT_EQ(160u, r.secondBytes);
  ring->Unlock(&r);
  // A negative position wraps backwards: -8 is byte 992, which leaves 8 bytes to the end. The
  // request for 5000 bytes is cut to 1000, hence 992 in the second region.
  ASSERT_EQ(0, ring->Lock(-8, 5000, &r));  // never more than the ring
  EXPECT_EQ(8u, r.firstBytes);
  EXPECT_EQ(992u, r.secondBytes);
  ring->Unlock(&r);
  uint32_t lead = 0, rate = 0;
  ring->SetLead(2000000);  // 200 ms
  ring->GetLead(&lead);
  // The lead is set as a time but read back in frames: 0.2 s x 48,000 = 9600.
  EXPECT_EQ(9600u, lead);
  ring->SetRate(500000);
  ring->GetRate(&rate);
  // A request for 500,000 is cut to 196,000 rather than refused.
  EXPECT_EQ(196000u, rate);
  Ref<IUnknown> part;
  EXPECT_EQ(0, ring->QueryInterface(IID_IQBAVS1_AudioSource, part.outVoid()));
}

TEST_F(AudioSourceTest, RefusesBadFormatsShortBlocksAndStoppedSources) {
  const WAVEFORMATEX bad[] = {Pcm(2, 24), Pcm(3, 16), Pcm(2, 32, 48000, WAVE_FORMAT_IEEE_FLOAT),
                              Pcm(2, 16, 48000, WAVE_FORMAT_EXTENSIBLE), Pcm(0, 16)};
  for (const WAVEFORMATEX& f : bad) EXPECT_EQ(E_FAIL, n_->OnFormat(0, &f)) << f.wBitsPerSample;
  // No format has been accepted at this point, so the block below must fail although the source
  // has been told to start.
  n_->OnStart(0);
  EXPECT_EQ(E_FAIL, Block(std::vector<int16_t>(64, 100)));  // no converter kind
  Start(Pcm(2, 16));
  std::vector<int16_t> short63(32, 1000);
  QBAudioTime t0{0, 1}, t1{1000, 1};
  // The vector holds 32 values, which is 64 bytes. A block given as 63 bytes is refused, and the
  // same data given as 64 bytes, or 16 stereo frames, is accepted.
  EXPECT_EQ(E_FAIL, n_->OnSamples(0, short63.data(), 63, &t0, &t1, FALSE));
  EXPECT_EQ(0, n_->OnSamples(0, short63.data(), 64, &t0, &t1, FALSE));
  n_->OnStop(0);
  EXPECT_EQ(E_FAIL, Block(std::vector<int16_t>(64, 100)));
}

TEST_F(AudioSourceTest, OddStampsAndShortBlocksStayInsideTheRing) {
  Start(Pcm(1, 8));
  // Eight-bit PCM is unsigned with its middle at 128, so 0xF0 is a steady, clearly positive level
  // that shows up in the ring.
  std::vector<uint8_t> block(64, 0xF0);
  // End before start, zero length and an absurd rate: the format's rate.
  const QBAudioTime cases[][2] = {{{1000, 1}, {0, 1}}, {{0, 1}, {0, 1}}, {{0, 1}, {1, 1}}};
  for (const auto& c : cases) EXPECT_EQ(0, n_->OnSamples(0, block.data(), 64, &c[0], &c[1], FALSE));
  std::vector<int16_t> ring = Ring();
  EXPECT_NE(0, ring[0]);  // the 48 kHz nominal rate played the blocks
}

TEST_F(AudioSourceTest, ShowFileValuesAreSanitised) {
  std::vector<int16_t> loud(2 * 480, 256);
  // Volumes that are not finite or are negative play as silence, and large ones are capped at 16,
  // so 100 turns 256 into 256 x 16 = 4096.
  struct Case {
    float volume;
    int16_t expected;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0}, {-2.0f, 0}, {std::numeric_limits<float>::infinity(), 0},
               {1.0f, 256}, {100.0f, 4096}};
  for (const Case& c : cases) {
    // A fresh ring for each case, because the source adds to what the ring already holds and
    // earlier cases would show through.
    SetUp();
    Start(Pcm(2, 16));
    SetVolume(c.volume);
    ASSERT_EQ(0, Block(loud));
    // Index 8 is the left value of frame 4, a few frames in from the block's first edge.
    EXPECT_EQ(c.expected, Ring()[8]) << c.volume;
  }
  // NaN matrix entries count as 0, huge ones as 31.99 (Q10, saturated).
  SetUp();
  Start(Pcm(2, 16));
  // The order is left from left, left from right, right from left, right from right. Left output
  // is thus 1000 x 0 plus 10 x 31.99, and right output is 1000 x 0 plus 10 x 1.
  float m[4] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, 0, 1};
  ASSERT_EQ(0, set_->SetProp(QBATOM_DATA, 0, AtomFromName("audioMatrix"), m, sizeof(m)));
  std::vector<int16_t> stereo;
  for (int i = 0; i < 480; ++i) stereo.insert(stereo.end(), {1000, 10});
  ASSERT_EQ(0, Block(stereo));
  std::vector<int16_t> r = Ring();
  EXPECT_EQ(10 * 32757 / 1024, r[8]);  // trunc(31.99 x 1024) = 32757
  EXPECT_EQ(10, r[9]);
}

TEST_F(AudioSourceTest, ClipCounterSaturatesEachHalfAndMuteStillFeedsTheListener) {
  Start(Pcm(2, 16));
  QBAudioPreference pref{0, 1, 0};
  ASSERT_EQ(0, WriteRecord(set_.get(), "audioPreference", pref));
  SetVolume(2.0f);
  std::vector<int16_t> hot;
  // At volume 2 the left value becomes 60,000 and clips, while the right one becomes 200 and does
  // not. Only the left half of the packed counter should therefore grow.
  for (int i = 0; i < 2400; ++i) hot.insert(hot.end(), {30000, 100});
  for (int k = 0; k < 20; ++k) ASSERT_EQ(0, Block(hot));  // about 47,000 clipped left values
  int32_t clips = 0;
  uint32_t len = sizeof(clips);
  int32_t type = 0;
  ASSERT_EQ(0, set_->GetProp(&type, 0, AtomFromName("audioClipping"), &clips, &len));
  EXPECT_EQ(32767, clips);  // low half full, nothing carried into the right count

  Listener listener;
  // A listener attached to a source that is already running is told the format and the start at
  // once, so it needs no special case for joining late.
  source_->SetListener(&listener, 7);
  EXPECT_EQ(1, listener.formats);
  EXPECT_EQ(1, listener.starts);
  // The listener gets the mix as 32-bit values, two channels of 4 bytes each, and not the 16-bit
  // values of the ring.
  EXPECT_EQ(32, listener.format.wBitsPerSample);
  EXPECT_EQ(8, listener.format.nBlockAlign);
  pref = {0, 0, 1};
  ASSERT_EQ(0, WriteRecord(set_.get(), "audioPreference", pref));
  std::vector<int16_t> before = Ring();
  ASSERT_EQ(0, Block(hot));
  // With the third preference field set, the block leaves the ring untouched but still reaches the
  // listener.
  EXPECT_EQ(before, Ring());
  EXPECT_GT(listener.bytes, 0u);
  // The listener is a local and source_ outlives it, so it has to be detached before the test
  // returns.
  source_->SetListener(nullptr, 0);
  uint32_t seen = listener.bytes;
  ASSERT_EQ(0, Block(hot));
  EXPECT_EQ(seen, listener.bytes);
}

// A device on the simulated card whose clock stands still, so no packet
// completes while the test looks at it.
class AudioDeviceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plv::audio::SelectAudioCard("sim"));
    clock_.reset(NewSystemClock());
    clock_->Start();
    // The parameter picks the device: true for waveOut, false for kernel streaming.
    device_.reset(GetParam() ? NewAudioDeviceWaveOut() : NewAudioDevice());
    ASSERT_EQ(0, device_->Initialize(clock_.get()));
    ASSERT_EQ(0, device_->QueryInterface(IID_IQBAudioBuffer, ring_.outVoid()));
  }
  // The ring and device references are dropped while the simulated card is still selected, and
  // only then is the card switched away.
  void TearDown() override {
    ring_.reset(nullptr);
    device_.reset(nullptr);
    plv::audio::SelectAudioCard("none");
  }
  // Waits (real time, bounded) until the play position leaves `from`.
  int64_t PositionAfterRun(int64_t from) {
    // Returns `from` unchanged if nothing moves within 5000 sleeps, so a stuck device shows up as
    // a failed comparison and not as a hang.
    int64_t pos = from;
    for (int i = 0; i < 5000 && pos == from; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ring_->GetPosition(&pos);
    }
    return pos;
  }

  // Declared first and so destroyed last: the override, the system clock and the device are all
  // gone before the virtual clock they may wait on.
  VirtualClock virtual_{0};
  ScopedClock scoped_{&virtual_};
  Ref<IQBSystemClock> clock_;
  Ref<IQBAudioDevice> device_;
  Ref<IQBAudioBuffer> ring_;
};

TEST_P(AudioDeviceTest, BufferPartAndStateRules) {
  QBAudioFormat f{};
  uint32_t bytes = 0;
  ring_->GetFormat(&f, &bytes);
  EXPECT_EQ(0u, f.kind);
  EXPECT_EQ(48000u, f.samplesPerSec);
  EXPECT_EQ(2u, f.channels);
  EXPECT_EQ(16u, f.bitsPerSample);
  // Two seconds at 192,000 bytes a second. The device's ring has a fixed size and rate, which is
  // why Allocate and SetRate fail below.
  EXPECT_EQ(384000u, bytes);
  EXPECT_EQ(0, ring_->Reset());
  EXPECT_EQ(E_FAIL, ring_->Allocate(&kRingFormat, 100));
  EXPECT_EQ(E_FAIL, ring_->SetRate(44100));
  EXPECT_EQ(E_FAIL, device_->Initialize(clock_.get()));
  Ref<IUnknown> a, b;
  EXPECT_EQ(0, device_->QueryInterface(IID_IQBAVS1_AudioSource, a.outVoid()));
  EXPECT_EQ(0, device_->QueryInterface(IID_IQBAudioDevice, b.outVoid()));
  // Asking for the source interface and for the device interface gives the same pointer.
  EXPECT_EQ(a.get(), b.get());

  Listener listener;
  // Attached before Open, so the format must arrive once when the device opens and the start only
  // with Run.
  device_->SetListener(&listener, 1);
  ASSERT_EQ(0, device_->Open(0));
  EXPECT_EQ(1, listener.formats);
  EXPECT_EQ(16, listener.format.wBitsPerSample);
  uint32_t lead = 0;
  ring_->GetLead(&lead);
  // Frames: 200 ms is 9600 for waveOut, and five packets of 25 ms are 6000 for kernel streaming.
  EXPECT_EQ(GetParam() ? 9600u : 6000u, lead);
  ASSERT_EQ(0, ring_->SetPosition(10000));
  ASSERT_EQ(0, device_->Run(0, 0));
  EXPECT_EQ(1, listener.starts);
  // Run rounds the requested position down. From 10,000 both devices land on 9600.
  EXPECT_EQ(9600, PositionAfterRun(10000));
  // The position can be set before Run, but not while the device is running.
  EXPECT_EQ(E_FAIL, ring_->SetPosition(3));
  ASSERT_EQ(0, device_->Stop());
  EXPECT_EQ(1, listener.stops);
  device_->SetListener(nullptr, 0);
}

TEST_P(AudioDeviceTest, RunRoundsToThePacketSizeCountedInFrames) {
  ASSERT_EQ(0, device_->Open(0));
  ASSERT_EQ(0, ring_->SetPosition(5000));
  ASSERT_EQ(0, device_->Run(0, 0));
  // From 5000, kernel streaming falls back to 4800. The waveOut step is 9600, larger than 5000, so
  // it falls back to 0.
  EXPECT_EQ(GetParam() ? 0 : 4800, PositionAfterRun(5000));
}

INSTANTIATE_TEST_SUITE_P(KsAndWaveOut, AudioDeviceTest, ::testing::Bool());

// The kernel-streaming device with a card that refuses every packet.
class FailedWriteTest : public AudioDeviceTest {
 protected:
  void TearDown() override {
    // The switch is global to the simulated card, so it is cleared before the common teardown and
    // cannot reach the next test.
    plv::audio::SetFailingWritesForTesting(false);
    AudioDeviceTest::TearDown();
  }
  // Waits (real time, bounded) until the render thread waits on the clock.
  static void AwaitTimedWait() {
    for (int i = 0; i < 5000 && GetPendingTimedWaitCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_P(FailedWriteTest, RefusedPacketsPlayAsSilenceOneDurationAfterAnother) {
  plv::audio::SetFailingWritesForTesting(true);
  Listener listener;
  device_->SetListener(&listener, 1);
  ASSERT_EQ(0, device_->Open(0));
  ASSERT_EQ(0, device_->Run(0, 0));
  // Stepping the clock before the render thread is waiting on it would make the outcome depend on
  // thread timing.
  AwaitTimedWait();
  int64_t pos = -1;
  ring_->GetPosition(&pos);
  EXPECT_EQ(0, pos);
  // Each 25-ms step of the clock completes exactly one 1,200-frame packet.
  for (int64_t step = 1; step <= 6; ++step) {
    virtual_.AdvanceMs(25);
    // A step of 25 ms at 48,000 Hz is 1200 frames, so the positions run 1200, 2400 and on up to
    // 7200.
    EXPECT_EQ(1200 * step, PositionAfterRun(1200 * (step - 1))) << step;
    AwaitTimedWait();
    // Gives a wrongly completed second packet time to show itself. The position is then read again
    // and must not have moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ring_->GetPosition(&pos);
    EXPECT_EQ(1200 * step, pos) << step;
  }
  // The listener still receives the data of refused packets, 1200 frames x 4 bytes for each of the
  // six steps.
  EXPECT_EQ(6u * 4800u, listener.bytes);
  ASSERT_EQ(0, device_->Stop());
  device_->SetListener(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Ks, FailedWriteTest, ::testing::Values(false));

TEST(AudioDeviceOpen, NoOutputOrNoFormatFailsToOpen) {
  Ref<IQBSystemClock> clock(NewSystemClock());
  // One card has no output and the other accepts no format. Initialize succeeds in both cases and
  // the failure comes from Open.
  for (const char* card : {"none", "sim:formats=none"}) {
    ASSERT_TRUE(plv::audio::SelectAudioCard(card));
    for (bool waveOut : {false, true}) {
      Ref<IQBAudioDevice> d(waveOut ? NewAudioDeviceWaveOut() : NewAudioDevice());
      ASSERT_EQ(0, d->Initialize(clock.get()));
      EXPECT_EQ(E_FAIL, d->Open(0)) << card << waveOut;
    }
  }
  ASSERT_TRUE(plv::audio::SelectAudioCard("none"));
  // A card description that cannot be parsed is reported by the return value.
  EXPECT_FALSE(plv::audio::SelectAudioCard("sim:drift=x"));
  EXPECT_FALSE(plv::audio::SelectAudioCard("bogus"));
}

TEST(AudioFactory, WaveOutClassIsMadeByItsOwnFactory) {
  // The classes have to be registered before QBCreateInstance can find the factory.
  RegisterForTests();
  Ref<IUnknown> device, buffer;
  ASSERT_EQ(0, QBCreateInstance(CLSID_QBAudioDeviceWaveOutFactory, IID_IQBAudioDevice, device.outVoid()));
  ASSERT_EQ(0, device->QueryInterface(IID_IQBAudioBuffer, buffer.outVoid()));
  // The buffer is reached through the device but has an interface pointer of its own.
  EXPECT_NE(static_cast<void*>(device.get()), static_cast<void*>(buffer.get()));
}

}  // namespace

namespace {

// What one mixing run leaves: the ring, the clip counter and the listener's
// 32-bit mix values.
struct MixRun {
  std::vector<int16_t> ring;
  int32_t clips = 0;
  std::vector<int32_t> mix;
  // Compares ring, clip counter and mix values exactly; one differing bit makes two runs unequal.
  bool operator==(const MixRun&) const = default;
};

struct MixCase {
  uint32_t inRate;
  float volume, level0, level1;
  float matrix[4];
};

struct MixListener final : IQBAVS_AudioNotification {
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* d, uint32_t b, const QBAudioTime*, const QBAudioTime*, BOOL) override {
    const int32_t* v = static_cast<const int32_t*>(d);
    // The byte count covers 4-byte values. They are copied out during the call, so nothing here
    // keeps the source's pointer.
    mix->insert(mix->end(), v, v + b / 4);
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return 0; }
  // Has no default value, so it must be set before the listener is attached to a source.
  std::vector<int32_t>* mix;
};

// Full-scale noise with a loud sine in 16-bit stereo blocks of varied sizes,
// stamped at the case's rate, mixed into a 48 kHz ring under `flags`.
MixRun RunMix(const MixCase& c, const CpuFeatureFlags& flags) {
  // Set before the source is made and put back to null at the end. The checks here are EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  SetCpuFeaturesForTesting(&flags);
  MixRun run;
  Ref<IQBAudioBuffer> ring(NewAudioBuffer());
  // One second. The six blocks hold 10,527 frames, which at the lowest rate used, 11,025 Hz, last
  // about 0.95 s and so fit.
  EXPECT_EQ(0, ring->Allocate(&kRingFormat, 192000));
  Ref<IQBAVS1_AudioSource> source(NewAudioSource());
  EXPECT_EQ(0, source->Initialize(ring.get()));
  Ref<IQBPropertySet> set;
  EXPECT_EQ(0, source->GetPropertySet(set.out()));
  EXPECT_EQ(0, WriteRecord(set.get(), "volume", c.volume, QBATOM_FLOAT32));
  EXPECT_EQ(0, set->SetProp(QBATOM_DATA, 0, AtomFromName("audioMatrix"), c.matrix, sizeof(c.matrix)));
  EXPECT_EQ(0, WriteRecord(set.get(), "audioPreference", QBAudioPreference{0, 1, 0}));
  MixListener listener;
  listener.mix = &run.mix;
  source->SetListener(&listener, 0);
  IQBAVS_AudioNotification* n = source->GetAudioNotification();
  WAVEFORMATEX f = Pcm(2, 16, c.inRate);
  EXPECT_EQ(0, n->OnFormat(0, &f));
  EXPECT_EQ(0, n->OnStart(0));
  // A fixed seed and wrapping 32-bit arithmetic give both runs of a case the same noise.
  uint32_t seed = 12345;
  int64_t frames = 0;
  for (uint32_t size : {700u, 16u, 3000u, 1500u, 4411u, 900u}) {
    std::vector<int16_t> s(size * 2);
    for (uint32_t i = 0; i < size; ++i) {
      seed = seed * 1664525 + 1013904223;
      s[2 * i] = static_cast<int16_t>(seed >> 16);
      // The running frame count keeps the sine continuous from one block to the next.
      s[2 * i + 1] = static_cast<int16_t>(std::lround(32767 * std::sin(0.05 * static_cast<double>(frames + i))));
    }
    // A block's end stamp comes from the same expression as the next one's start stamp, so
    // rounding opens no gap. The levels apply to each block, so a ramp starts again with every
    // block.
    QBAudioTime t0{frames * 10000000 / c.inRate, c.level0}, t1{(frames + size) * 10000000 / c.inRate, c.level1};
    frames += size;
    EXPECT_EQ(0, n->OnSamples(0, s.data(), size * 4, &t0, &t1, FALSE));
  }
  // The listener is destroyed before the source, being declared later, so it must be detached
  // first.
  source->SetListener(nullptr, 0);
  uint32_t len = sizeof(run.clips);
  int32_t type = 0;
  EXPECT_EQ(0, set->GetProp(&type, 0, AtomFromName("audioClipping"), &run.clips, &len));
  QBAudioRegion r;
  ring->Lock(0, 192000, &r);
  run.ring.assign(reinterpret_cast<const int16_t*>(r.first), reinterpret_cast<const int16_t*>(r.first) + r.firstBytes / 2);
  ring->Unlock(&r);
  SetCpuFeaturesForTesting(nullptr);
  return run;
}

TEST(AudioMixVariants, Sse2FormGivesTheScalarSamplesBitForBit) {
  // The two flag sets differ just in the feature bits, and each case is run under both.
  const CpuFeatureFlags scalar = MakeCpuFeatureFlags(0, 0, false);
  const CpuFeatureFlags sse2 = MakeCpuFeatureFlags((1u << 23) | (1u << 25) | (1u << 26), 0, false);
  const MixCase cases[] = {
      {48000, 1, 1, 1, {1, 0, 0, 1}},           // ratio 1
      {44100, 1, 1, 1, {1, 0, 0, 1}},           // upsampling
      {96000, 0.7f, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f}},  // downsampling through a matrix
      {22050, 2.5f, 1, 0, {1, 0, 0, 1}},        // falling level, clipping
      {32000, 1, 0.25f, 3, {-1, 0.3f, 2, -0.7f}},     // rising level, negative entries
      {48100, 16, 16, 16, {1, 0, 0, 1}},        // gains beyond 32 bits
      {11025, 16, 0, 16, {31.99f, -31.99f, 0, 1}},    // a ramp through the 32-bit limit
      {195999, 0.01f, 1, 1, {1, 0, 0, 1}},
  };
  for (const MixCase& c : cases) {
    MixRun a = RunMix(c, scalar), b = RunMix(c, sse2);
    // Two runs without any output would also compare equal, so at least one value must have
    // arrived.
    EXPECT_FALSE(a.mix.empty()) << c.inRate;
    EXPECT_TRUE(a == b) << c.inRate << " volume " << c.volume << " levels " << c.level0 << ".." << c.level1;
  }
}

}  // namespace
