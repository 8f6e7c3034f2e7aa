// The media server's renderer on its own: the types its pins take, what a
// paused, stopped or flushing pin does with a sample, the "no picture"
// frame, short samples, and the audio time stamps it regenerates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/Allocator.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/RenderFilter.h"

using dshow::ComPtr;

namespace {

// Drives a QBRenderFilter by hand, with no graph and no upstream filter. The fixture fills samples
// from its own allocator and passes them to a pin's Receive; the filter then calls back into a
// Host, which records each picture and audio block for the test to compare. A test sets the media
// type first and then pauses or runs the filter. Receive blocks while the filter is paused, so
// those calls run on a second thread and the recorded lists are shared under the host's mutex.
struct Frame {
  int64_t start, stop;
  uint32_t firstPixel;
  bool borrowed;
};

class Host final : public QBRenderHost {
 public:
  HRESULT VideoFormat(const ImageBuffer&, int32_t duration) override {
    frameDuration = duration;
    return 0;
  }
  // Just the first four bytes of plane 0 are copied, because the picture may lie in a sample's
  // buffer that is reused after the call. The lock is needed since a paused test calls Receive
  // from another thread.
  HRESULT DeliverFrame(const ImageBuffer& f, int64_t start, int64_t stop) override {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t pixel = 0;
    std::memcpy(&pixel, f.plane[0], 4);
    frames.push_back({start, stop, pixel, (f.flags & ImageBuffer::kNotOwned) != 0});
    return 0;
  }
  void VideoStarted() override {}
  void VideoEnded() override {}
  // Copies 20 bytes whatever the format's own size, so the caller must pass 20 readable bytes even
  // for an 18-byte WAVEFORMATEX.
  HRESULT AudioFormat(const WAVEFORMATEX* first20) override {
    std::memcpy(format, first20, sizeof(format));
    return 0;
  }
  void AudioStarted() override {}
  HRESULT DeliverAudio(const void*, uint32_t bytes, const QBAudioTime& start, const QBAudioTime& stop,
                       BOOL discontinuity) override {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back({start.time, stop.time, bytes, discontinuity != 0});
    return 0;
  }
  void AudioEnded() override {}
  void SetVideoTime(int64_t) override {}
  void SetAudioTime(int64_t) override {}
  void ClearActiveFlags() override {}
  bool AudioActive() override { return false; }
  bool SourceIsLive() override { return live; }
  bool EnvelopeRange(int64_t*, int64_t*, int64_t*) override { return false; }
  bool ReportEnvelope(double, float*) override { return false; }

  struct Block {
    int64_t start, stop;
    uint32_t bytes;
    bool discontinuity;
  };
  std::mutex mutex;
  std::vector<Frame> frames;
  std::vector<Block> blocks;
  uint8_t format[20];
  // Starts at -1, a value no test format carries, so a missing VideoFormat call shows up as a
  // wrong duration.
  int32_t frameDuration = -1;
  // Flipped in the middle of the audio test to switch from regenerated times to the sample's own.
  bool live = false;
  // Takes the lock itself, and std::mutex is not recursive: code that already holds it must read
  // frames.size() directly, as the checks below do.
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

// The default 4 x 2 picture takes 4 * 2 * 4 = 32 bytes at 32 bits, which fits the fixture's
// 64-byte buffers and is the full length the video samples use. AvgTimePerFrame is in 100 ns
// units, so 400000 is 40 ms.
CMediaType VideoType(const GUID& subtype, WORD bits, LONG width = 4, LONG height = 2) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = 400000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biPlanes = 1;
  return mt;
}

// With `sub` the whole extensible structure is stored and cbSize is 22, the bytes that follow the
// 18 of WAVEFORMATEX; without it just those 18 are stored. The media subtype stays PCM in both
// cases, so a refused float format must be recognised from the wave format itself.
CMediaType AudioType(WORD tag, WORD channels, DWORD rate, WORD bits, const GUID* sub = nullptr) {
  CMediaType mt(MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format = {tag, channels, rate, rate * channels * bits / 8, static_cast<WORD>(channels * bits / 8), bits,
                static_cast<WORD>(sub ? 22 : 0)};
  if (sub) ext.SubFormat = *sub;
  mt.SetFormat(&ext, sub ? sizeof(ext) : sizeof(WAVEFORMATEX));
  return mt;
}

class RenderFilterTest : public ::testing::Test {
 protected:
  // The filter is kept by raw pointer, so the reference taken here is the one TearDown releases.
  // The allocator needs its properties before Commit, and Commit before any GetBuffer; it gives
  // four buffers of 64 bytes.
  void SetUp() override {
    filter_ = new QBRenderFilter(&host_);
    filter_->AddRef();
    allocator_ = new CMemAllocator();
    ALLOCATOR_PROPERTIES want{4, 64, 1, 0}, got{};
    ASSERT_EQ(S_OK, allocator_->SetProperties(&want, &got));
    ASSERT_EQ(S_OK, allocator_->Commit());
  }
  // The filter stops before its samples' allocator is decommitted. host_ is a fixture member and
  // so still exists when the last calls into the filter are made.
  void TearDown() override {
    filter_->Stop();
    allocator_->Decommit();
    filter_->Release();
  }
  // A sample with exactly these flags, times and length; byte 0 set to `mark`.
  ComPtr<IMediaSample> Sample(DWORD flags, REFERENCE_TIME start, REFERENCE_TIME stop, LONG length, BYTE mark = 0) {
    ComPtr<IMediaSample> s;
    // Flags of 0 make this wait for a free buffer, so a test that kept all four samples would hang
    // here.
    EXPECT_EQ(S_OK, allocator_->GetBuffer(s.Out(), nullptr, nullptr, 0));
    BYTE* data = nullptr;
    s->GetPointer(&data);
    // Buffers are recycled, so old bytes are cleared. With the rest zero, a little-endian read of
    // the first pixel gives exactly `mark`.
    std::memset(data, 0, 64);
    data[0] = mark;
    ComPtr<IMediaSample2> s2;
    QueryAs(s.Get(), s2.Out());
    AM_SAMPLE2_PROPERTIES p{};
    // The properties are read first so that the fields not changed below go back as they were.
    // Writing them in one piece also allows odd combinations, such as a stop time before the start
    // or times whose valid flags are missing.
    s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
    p.dwSampleFlags = flags;
    p.tStart = start;
    p.tStop = stop;
    p.lActual = length;
    s2->SetProperties(sizeof(p), reinterpret_cast<const BYTE*>(&p));
    return s;
  }
  // Checks the type and then sets it, the order a connection uses. A failed ASSERT here leaves
  // this helper but not the test that called it.
  void UseVideo(const GUID& subtype, WORD bits) {
    CMediaType mt = VideoType(subtype, bits);
    ASSERT_EQ(S_OK, filter_->VideoPin()->CheckMediaType(&mt));
    ASSERT_EQ(S_OK, filter_->VideoPin()->SetMediaType(&mt));
  }
  void UseAudio(WORD channels, DWORD rate) {
    CMediaType mt = AudioType(WAVE_FORMAT_PCM, channels, rate, 16);
    ASSERT_EQ(S_OK, filter_->AudioPin()->CheckMediaType(&mt));
    ASSERT_EQ(S_OK, filter_->AudioPin()->SetMediaType(&mt));
  }

  Host host_;
  QBRenderFilter* filter_ = nullptr;
  ComPtr<CMemAllocator> allocator_;
};

TEST_F(RenderFilterTest, PinsTakeOnlyTheirTypes) {
  struct V {
    GUID subtype;
    WORD bits;
    bool taken;
  };
  // One-plane formats with a converter code; I420 has none, YV12 three planes.
  for (const V& v : {V{MEDIASUBTYPE_YUY2, 16, true}, V{MEDIASUBTYPE_UYVY, 16, true}, V{MEDIASUBTYPE_RGB24, 24, true},
                     V{MEDIASUBTYPE_RGB32, 32, true}, V{MEDIASUBTYPE_I420, 12, false}, V{MEDIASUBTYPE_YV12, 12, false},
                     V{MEDIASUBTYPE_MJPG, 24, false}}) {
    CMediaType mt = VideoType(v.subtype, v.bits);
    EXPECT_EQ(v.taken, filter_->VideoPin()->CheckMediaType(&mt) == S_OK) << std::hex << v.subtype.Data1;
  }
  CMediaType empty = VideoType(MEDIASUBTYPE_YUY2, 16, 0, 0);
  EXPECT_NE(S_OK, filter_->VideoPin()->CheckMediaType(&empty));
  CMediaType sound = AudioType(WAVE_FORMAT_PCM, 2, 48000, 16);
  EXPECT_NE(S_OK, filter_->VideoPin()->CheckMediaType(&sound));

  struct A {
    WORD tag, channels;
    DWORD rate;
    WORD bits;
    const GUID* sub;
    bool taken;
  };
  // Each refused row breaks one condition: channels above 2, a rate just outside 4000 to 96000, a
  // depth of 24 bits, or a tag or sub-format that is not PCM. Both ends of the rate range are
  // taken.
  for (const A& a : {A{WAVE_FORMAT_PCM, 1, 44100, 16, nullptr, true}, A{WAVE_FORMAT_PCM, 2, 4000, 8, nullptr, true},
                     A{WAVE_FORMAT_PCM, 2, 96000, 16, nullptr, true}, A{WAVE_FORMAT_PCM, 3, 48000, 16, nullptr, false},
                     A{WAVE_FORMAT_PCM, 2, 3999, 16, nullptr, false}, A{WAVE_FORMAT_PCM, 2, 96001, 16, nullptr, false},
                     A{WAVE_FORMAT_PCM, 2, 48000, 24, nullptr, false},
                     A{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 16, nullptr, false},
                     A{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, &MEDIASUBTYPE_PCM, true},
                     A{WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, &MEDIASUBTYPE_IEEE_FLOAT, false}}) {
    CMediaType mt = AudioType(a.tag, a.channels, a.rate, a.bits, a.sub);
    EXPECT_EQ(a.taken, filter_->AudioPin()->CheckMediaType(&mt) == S_OK)
        << a.tag << " " << a.channels << " " << a.rate << " " << a.bits;
  }

  // The listener gets 20 bytes: those of an extensible format, an 18-byte format and two zeros.
  const GUID pcm = MEDIASUBTYPE_PCM;
  CMediaType ext = AudioType(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, &pcm);
  ASSERT_EQ(S_OK, filter_->AudioPin()->SetMediaType(&ext));
  EXPECT_EQ(0, std::memcmp(host_.format, ext.Format(), 20));
  // The extensible format also left zeros in bytes 18 and 19, so the array is filled with another
  // value to prove that the pin writes the two zeros itself.
  std::memset(host_.format, 0xAA, sizeof(host_.format));
  CMediaType plain = AudioType(WAVE_FORMAT_PCM, 1, 44100, 16);
  ASSERT_EQ(S_OK, filter_->AudioPin()->SetMediaType(&plain));
  EXPECT_EQ(0, std::memcmp(host_.format, plain.Format(), 18));
  EXPECT_EQ(0, host_.format[18]);
  EXPECT_EQ(0, host_.format[19]);
}

TEST_F(RenderFilterTest, StoppedPausedAndFlushingSamples) {
  UseVideo(MEDIASUBTYPE_RGB32, 32);
  EXPECT_EQ(400000, host_.frameDuration);
  QBVideoPin* pin = filter_->VideoPin();
  const DWORD timed = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT;
  EXPECT_EQ(VFW_E_WRONG_STATE, pin->Receive(Sample(timed, 0, 1, 32).Get()));
  EXPECT_EQ(0u, host_.FrameCount());

  ASSERT_EQ(S_OK, filter_->Pause());
  // Paused: delivered at once with times 0, then held until the filter runs, stops or flushes.
  auto held = std::async(std::launch::async, [&] { return pin->Receive(Sample(timed, 5, 6, 32, 0x11).Get()); });
  while (host_.FrameCount() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The picture has already arrived by now, so a timeout shows that the hold comes after delivery,
  // not before it.
  EXPECT_EQ(std::future_status::timeout, held.wait_for(std::chrono::milliseconds(20)));
  // The flush releases the held call with S_FALSE. Its result is collected before EndFlush, so the
  // call has left while the pin is still flushing.
  pin->BeginFlush();
  EXPECT_EQ(S_FALSE, held.get());
  pin->EndFlush();
  {
    // The scope ends the lock before the next sample, whose delivery needs the same mutex on
    // another thread.
    std::lock_guard<std::mutex> lock(host_.mutex);
    ASSERT_EQ(1u, host_.frames.size());
    EXPECT_EQ(0, host_.frames[0].start);
    EXPECT_EQ(0, host_.frames[0].stop);
    EXPECT_EQ(0x11u, host_.frames[0].firstPixel);
    EXPECT_TRUE(host_.frames[0].borrowed);
  }
  // A sample that is only a splice point stands for no picture.
  auto grey = std::async(std::launch::async, [&] { return pin->Receive(Sample(AM_SAMPLE_SPLICEPOINT, 0, 0, 0).Get()); });
  while (host_.FrameCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(S_OK, filter_->Stop());
  EXPECT_EQ(S_OK, grey.get());  // the stop drops it
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    ASSERT_EQ(2u, host_.frames.size());
    // The sample had no bytes, so this pixel comes from the filter's own picture, and the frame is
    // not marked as borrowed from a sample.
    EXPECT_EQ(0xFFC0C0C0u, host_.frames[1].firstPixel);
    EXPECT_FALSE(host_.frames[1].borrowed);
  }

  // Running without a clock: at once, with the sample's times; short and preroll samples are dropped.
  ASSERT_EQ(S_OK, filter_->Run(0));
  EXPECT_EQ(S_OK, pin->Receive(Sample(timed, 400000, 800000, 32, 0x22).Get()));
  // One byte short of the 32 a picture needs. Dropping it still returns S_OK, so the missing frame
  // shows only in the final count of three.
  EXPECT_EQ(S_OK, pin->Receive(Sample(timed, 800000, 1200000, 31, 0x33).Get()));
  EXPECT_EQ(S_OK, pin->Receive(Sample(timed | AM_SAMPLE_PREROLL, 800000, 1200000, 32, 0x44).Get()));
  std::lock_guard<std::mutex> lock(host_.mutex);
  ASSERT_EQ(3u, host_.frames.size());
  EXPECT_EQ(400000, host_.frames[2].start);
  EXPECT_EQ(800000, host_.frames[2].stop);
  EXPECT_EQ(0x22u, host_.frames[2].firstPixel);
}

TEST_F(RenderFilterTest, AudioTimesFollowTheBytesOfAFile) {
  UseAudio(2, 48000);  // 192,000 bytes per second
  QBAudioPin* pin = filter_->AudioPin();
  ASSERT_EQ(S_OK, filter_->Run(0));
  const DWORD timed = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  // The first sample anchors; later ones follow on from the byte count whatever
  // their own times; a discontinuity anchors again.
  pin->Receive(Sample(timed, 1000, 99, 48).Get());
  pin->Receive(Sample(timed, 777777, 888888, 48).Get());
  // Carries neither valid times nor flags, yet is stamped from the running byte count.
  pin->Receive(Sample(0, 0, 0, 24).Get());
  pin->Receive(Sample(timed | AM_SAMPLE_DATADISCONTINUITY, 5000000, 0, 48).Get());
  pin->Receive(Sample(timed, 0, 0, 48).Get());
  host_.live = true;
  pin->Receive(Sample(timed, 123, 456, 48).Get());
  std::lock_guard<std::mutex> lock(host_.mutex);
  ASSERT_EQ(6u, host_.blocks.size());
  // At 192,000 bytes per second, 48 bytes last 2500 units of 100 ns. From the anchor at 1000, the
  // 48 + 48 + 24 = 120 bytes of the first three blocks end at 1000 + 6250. The stop times given
  // with the anchoring samples, 99 and 0, are ignored. The last row was sent with a live source
  // and keeps its times.
  const int64_t expected[6][2] = {{1000, 1000 + 2500},      {3500, 1000 + 5000},       {6000, 1000 + 6250},
                                  {5000000, 5000000 + 2500}, {5002500, 5000000 + 5000}, {123, 456}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(expected[i][0], host_.blocks[i].start) << i;
    EXPECT_EQ(expected[i][1], host_.blocks[i].stop) << i;
  }
  // The flag belongs to the one block that had it and does not carry over to the next.
  EXPECT_TRUE(host_.blocks[3].discontinuity);
  EXPECT_FALSE(host_.blocks[4].discontinuity);
}

}  // namespace
