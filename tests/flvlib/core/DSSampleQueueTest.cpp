// The media-graph source's sample queues without a graph: samples handed to
// the grabber callback as the streaming threads would, taken out through the
// data procedure and GetSamples on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "flvlib/core/DSSource.h"
#include "flvlib/core/FLVEncoder.h"
#include "platform/media/MovieExport.h"
#include "platform/gdi/Gdi.h"
#include "platform/win32/Clock.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace FLVCore {

// Sets a source up as InitFromFile would and reaches its queue operations.
class DSSourceTestAccess {
 public:
  // Fills in by hand what the queue code reads, so no graph has to be built. Video is pushed
  // before sound, so stream 0 is video when both exist, while a sound-only source has sound at
  // index 0. A zero width or channel count leaves that stream out.
  static void Describe(DSSource& s, uint32_t w, uint32_t h, uint32_t depth, bool topDown, uint32_t channels,
                       uint32_t rate, int64_t graphDuration) {
    s.width = w;
    s.height = h;
    // Rows are rounded up to a multiple of 4 bytes: two 24-bit pixels take 6 bytes, and (6 + 3) &
    // ~3 gives 8.
    s.m_rowBytes = (w * depth / 8 + 3) & ~3u;
    s.m_topDown = topDown;
    s.m_graphDuration = graphDuration;
    if (w) {
      StreamDesc d{};
      d.kind = 1;
      d.timeScale = 1000;
      d.word2 = w;
      d.word3 = h;
      d.unity = 0x00010001;
      d.word5 = depth;
      s.streams.push_back(d);
      s.videoStream = int32_t(s.streams.size() - 1);
    }
    if (channels) {
      StreamDesc d{};
      d.timeScale = rate;
      // The shift binds before the or, so the channel count sits in the low byte and 16 in the
      // byte above it: two channels give 0x1002.
      d.word2 = channels | 16 << 8;
      d.word5 = rate;
      s.streams.push_back(d);
      s.audioStream = int32_t(s.streams.size() - 1);
    }
    s.videoTrack = 1;
    s.audioTrack = 2;
    // A stream that is not described counts as ended from the start. This matters to the other
    // one: how long a lone frame waits for a successor depends on whether sound is still running.
    std::lock_guard<std::timed_mutex> lock(s.m_lock);
    s.m_video.ended = !w;
    s.m_audio.ended = !channels;
  }
  // Enters the queue by the same callback the graph's grabbers use. A null sample marks the end of
  // that stream.
  static void Grab(DSSource& s, IMediaSample* sample, bool video) {
    DSSource::CommonGrabberCallback(&s, sample, video);
  }
  static void SetSwap(DSSource& s, bool on) { s.m_swapChannels = on; }
  static void SetInOut(DSSource& s, uint64_t in, uint64_t out) { s.SetInOut(in, out); }
  static int16_t Data(DSSource& s, plv::media::MovieExportGetDataParams* p) { return s.GetData(p); }
  static void EndAll(DSSource& s) { s.EndBothStreams(); }
  static size_t Queued(DSSource& s, bool video) {
    // The producer may be adding records on another thread, so the count is read under the
    // source's own lock.
    std::lock_guard<std::timed_mutex> lock(s.m_lock);
    return (video ? s.m_video : s.m_audio).records.size();
  }
};

}  // namespace FLVCore

namespace {

using FLVCore::DSSource;
using FLVCore::DSSourceTestAccess;
using plv::media::MovieExportGetDataParams;

// A sample of bytes and times, as a decoder hands it to a renderer.
class FakeSample final : public IMediaSample {
 public:
  FakeSample(std::vector<uint8_t> bytes, int64_t start, int64_t stop)
      : bytes_(std::move(bytes)), start_(start), stop_(stop) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants and nothing is freed through them. The fixture's Grab keeps the
  // sample on its stack, so a reference or buffer pointer held after the callback returns would
  // dangle; the queue has to have its own copy by then.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** buffer) override {
    *buffer = bytes_.data();
    return S_OK;
  }
  LONG GetSize() override { return LONG(bytes_.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    *start = start_;
    *stop = stop_;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
  LONG GetActualDataLength() override { return LONG(bytes_.size()); }
  HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t start_, stop_;
};

// Bytes that count upwards from `from` and wrap after 255, so that a shifted, swapped or missing
// byte shows up in a comparison. With the default start the bytes run 1 to 255, then 0, then 1
// again.
std::vector<uint8_t> Counting(size_t n, uint8_t from = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
  return v;
}

// Holds one source on a virtual clock and plays both sides of its queues: Grab and End act as the
// streaming threads, Data as the reader. Tests that need several sources replace source_. The
// member order matters: scoped_ takes the address of clock_, and source_, declared last, is
// destroyed while the clock is still in place.
class DSSampleQueueTest : public ::testing::Test {
 protected:
  DSSampleQueueTest() : clock_(0, true), scoped_(&clock_) {
    DSSource::Input in{};
    source_ = std::make_unique<DSSource>(&in);
  }
  void Grab(std::vector<uint8_t> bytes, int64_t start, int64_t stop, bool video) {
    FakeSample sample(std::move(bytes), start, stop);
    DSSourceTestAccess::Grab(*source_, &sample, video);
  }
  void End(bool video) { DSSourceTestAccess::Grab(*source_, nullptr, video); }
  // Clears the whole parameter block first, so results of an earlier request cannot pass for new
  // ones. Track numbers 1 and 2 are those set by Describe. A video time is in milliseconds, a
  // sound time in sample frames.
  int16_t Data(bool video, int32_t requested, MovieExportGetDataParams* p) {
    *p = {};
    p->trackID = video ? 1 : 2;
    p->requestedTime = requested;
    return DSSourceTestAccess::Data(*source_, p);
  }
  // Copies the data out, so a comparison does not depend on how long the source keeps dataPtr
  // valid.
  static std::vector<uint8_t> Bytes(const MovieExportGetDataParams& p) {
    const auto* b = static_cast<const uint8_t*>(p.dataPtr);
    return {b, b + p.dataSize};
  }

  VirtualClock clock_;
  ScopedClock scoped_;
  std::unique_ptr<DSSource> source_;
};

// The buffer holds 17640 / 4 = 4410 frames, or 100 ms, of which 25 ms lie before zero. The 75 ms
// that remain are 3307.5 frames, delivered as 3308, so 1102 frames go from the front and 3308 * 4
// = 13232 bytes stay.
TEST_F(DSSampleQueueTest, SoundBeforeTimeZeroIsCutToTheFramesAfterIt) {
  DSSourceTestAccess::Describe(*source_, 0, 0, 0, false, 2, 44100, 10000000);
  const std::vector<uint8_t> buffer = Counting(17640);
  Grab(buffer, -250000, 750000, false);
  // Both times negative: dropped by the producer.
  Grab(Counting(400), -500000, -250000, false);
  EXPECT_EQ(DSSourceTestAccess::Queued(*source_, false), 1u);
  End(false);
  MovieExportGetDataParams p;
  ASSERT_EQ(Data(false, 0, &p), 0);
  EXPECT_EQ(p.dataSize, 13232);
  EXPECT_EQ(p.actualSampleCount, 3308);
  EXPECT_EQ(Bytes(p), std::vector<uint8_t>(buffer.end() - 13232, buffer.end()));
  EXPECT_EQ(p.descType, plv::media::FourCC("soun"));
  // -39 is the data procedure's answer once an ended stream has nothing left.
  EXPECT_EQ(Data(false, 3308, &p), -39);
}

// A gap before the first sound is filled with zeros, at most one second (44100 * 4 = 176400 bytes)
// a request. A start at 2.5 s gives two full seconds, then the last half second (88200 bytes)
// joined to the 400 bytes of tone in one piece.
TEST_F(DSSampleQueueTest, LateSoundGetsLeadingSilenceInPiecesOfASecond) {
  struct Case {
    int64_t start;  // 100-ns units
    std::vector<int32_t> pieces;
  };
  for (const Case& c : {Case{5000000, {88200 + 400}}, Case{25000000, {176400, 176400, 88200 + 400}}}) {
    DSSource::Input in{};
    // The stream of the previous case has ended and would take no more samples, so each case needs
    // a new source.
    source_ = std::make_unique<DSSource>(&in);
    DSSourceTestAccess::Describe(*source_, 0, 0, 0, false, 2, 44100, 40000000);
    const std::vector<uint8_t> tone = Counting(400);
    Grab(tone, c.start, c.start + 22675, false);
    End(false);
    std::vector<uint8_t> all;
    MovieExportGetDataParams p;
    int32_t t = 0;
    for (int32_t piece : c.pieces) {
      ASSERT_EQ(Data(false, t, &p), 0);
      EXPECT_EQ(p.dataSize, piece);
      EXPECT_EQ(p.actualTime, t);
      const std::vector<uint8_t> b = Bytes(p);
      all.insert(all.end(), b.begin(), b.end());
      // Sound time advances by the sample frames received, which keeps the next request right
      // behind the last piece.
      t += p.actualSampleCount;
    }
    EXPECT_EQ(Data(false, t, &p), -39);
    // Frames of silence times 4 bytes each: 5000000 * 44100 / 10000000 = 22050 frames, or 88200
    // bytes. The product exceeds 32 bits, so it relies on `start` being 64 bits wide.
    const size_t zeros = size_t(c.start * 44100 / 10000000) * 4;
    ASSERT_EQ(all.size(), zeros + tone.size());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + zeros), std::vector<uint8_t>(zeros, 0));
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + zeros, all.end()), tone);
  }
}

// Checks row order, channel order and padding together. In the padded 24-bit case bytes 7, 8, 15
// and 16 are padding and must not appear, so 16 bytes in become 12 out; the second row in the
// buffer (9 to 14) comes out first, each pixel reversed.
TEST_F(DSSampleQueueTest, FramesAreCopiedTopRowFirstWithTheirBytesReversed) {
  struct Case {
    uint32_t depth;
    bool topDown, swap;
    std::vector<uint8_t> in;  // 2 x 2, rows padded to 4 bytes
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      // B,G,R,A -> A,R,G,B; the bottom row comes first in the buffer.
      {32, false, true, Counting(16), {12, 11, 10, 9, 16, 15, 14, 13, 4, 3, 2, 1, 8, 7, 6, 5}},
      {32, false, false, Counting(16), {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
      // B,G,R -> R,G,B; each 6-byte row padded to 8.
      {24, false, true, Counting(16), {11, 10, 9, 14, 13, 12, 3, 2, 1, 6, 5, 4}},
      // A top-down block keeps its rows in order.
      {24, true, false, Counting(16), {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    DSSource::Input in{};
    source_ = std::make_unique<DSSource>(&in);
    DSSourceTestAccess::Describe(*source_, 2, 2, c.depth, c.topDown, 0, 0, 10000000);
    DSSourceTestAccess::SetSwap(*source_, c.swap);
    Grab(c.in, 0, 400000, true);
    End(true);
    MovieExportGetDataParams p;
    ASSERT_EQ(Data(true, 0, &p), 0);
    EXPECT_EQ(Bytes(p), c.out);
    EXPECT_EQ(p.actualSampleCount, 1);
  }
}

// Sample times in 100-ns units come out as milliseconds: 200000 becomes 20. A frame lasts until
// the next one starts, and the last one until the end: 2000 - 60 = 1940.
TEST_F(DSSampleQueueTest, FrameTimesAndDurations) {
  DSSourceTestAccess::Describe(*source_, 1, 1, 32, false, 2, 44100, 20000000);
  Grab(Counting(4), -800000, -400000, true);  // both negative: dropped
  Grab(Counting(4), -200000, 200000, true);   // delivered from 0
  Grab(Counting(4), 200000, 600000, true);
  Grab(Counting(4), 600000, 1000000, true);
  End(true);
  MovieExportGetDataParams p;
  // The loops below ask for time 0 each time and still move on, because a video request takes the
  // next queued frame whatever time it names.
  std::vector<std::pair<int32_t, int32_t>> got;
  while (Data(true, 0, &p) == 0) got.emplace_back(p.actualTime, p.durationPerSample);
  // The last frame reaches the file's end (2 s).
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{0, 20}, {20, 40}, {60, 1940}}));

  // With an in and an out point the times count from the in point and the
  // last frame reaches the out point.
  DSSource::Input in{};
  source_ = std::make_unique<DSSource>(&in);
  DSSourceTestAccess::Describe(*source_, 1, 1, 32, false, 0, 0, 20000000);
  // The range is 500 ms long, so the second frame, at 40 ms, lasts 460 ms. The file's own 2 s
  // duration no longer counts.
  DSSourceTestAccess::SetInOut(*source_, 1000, 1500);
  Grab(Counting(4), 0, 400000, true);
  Grab(Counting(4), 400000, 800000, true);
  End(true);
  got.clear();
  while (Data(true, 0, &p) == 0) got.emplace_back(p.actualTime, p.durationPerSample);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{0, 40}, {40, 460}}));
}

// A frame's duration needs the start of the next one, so a lone frame in an open stream makes the
// reader wait: up to 10 s while sound is still running, 500 ms when there is none. After that the
// frame is delivered as the last one.
TEST_F(DSSampleQueueTest, ALoneFrameWaitsForTheBudgetThenOneMorePoll) {
  struct Case {
    bool soundRuns;
    int64_t budgetMs;
  };
  for (const Case& c : {Case{true, 10000}, Case{false, 500}}) {
    DSSource::Input in{};
    source_ = std::make_unique<DSSource>(&in);
    DSSourceTestAccess::Describe(*source_, 1, 1, 32, false, c.soundRuns ? 2 : 0, 44100, 20000000);
    Grab(Counting(4), 0, 400000, true);
    MovieExportGetDataParams p;
    // Nothing in the test moves clock_ by hand; the time measured comes from the source's own
    // waiting. The 20 ms of slack leave room for the final poll.
    const int64_t before = clock_.Now();
    ASSERT_EQ(Data(true, 0, &p), 0);
    const int64_t waited = (clock_.Now() - before) / kClockTicksPerMs;
    EXPECT_GE(waited, c.budgetMs);
    EXPECT_LE(waited, c.budgetMs + 20);
    EXPECT_EQ(p.durationPerSample, 2000) << "the lone frame reaches the file's end";
    EXPECT_EQ(Data(true, 40, &p), -39);
    // The stream is ended: a late frame is dropped.
    Grab(Counting(4), 400000, 800000, true);
    EXPECT_EQ(DSSourceTestAccess::Queued(*source_, true), 0u);
  }
}

// GetSamples reads the same queues as the data procedure but picks a stream by index, reports
// times in 100-ns units and answers with its own codes: 0xDEAD0002 for an index that does not
// exist, 0xDEAD000A at the end of a stream.
TEST_F(DSSampleQueueTest, SamplesForHostsAndTheirCodes) {
  DSSourceTestAccess::Describe(*source_, 1, 1, 32, false, 1, 22050, 10000000);
  Grab(Counting(4), 0, 400000, true);
  Grab(Counting(4), 400000, 800000, true);
  End(true);
  Grab(Counting(100), 5000000, 5226757, false);
  End(false);
  FLVCore::Samples s{};
  EXPECT_EQ(source_->GetSamples(5, &s), 0xDEAD0002u);
  ASSERT_EQ(source_->GetSamples(0, &s), 0u);
  EXPECT_EQ(s.duration, 400000u);
  EXPECT_EQ(s.sampleCount, 1u);
  ASSERT_EQ(source_->GetSamples(0, &s), 0u);
  // The second frame starts at 400000 and the file ends at 10000000, which leaves 9600000.
  EXPECT_EQ(s.duration, 9600000u) << "to the file's end in 100-ns units";
  EXPECT_EQ(source_->GetSamples(0, &s), 0xDEAD000Au);
  ASSERT_EQ(source_->GetSamples(1, &s), 0u);
  EXPECT_EQ(s.startTime, 5000000u) << "no silence in front for hosts";
  EXPECT_EQ(s.sampleCount, 50u);
  EXPECT_EQ(source_->GetSamples(1, &s), 0xDEAD000Au);
  MovieExportGetDataParams p;
  // GetSamples has already emptied this queue, so the data procedure finds its end too.
  EXPECT_EQ(Data(true, 0, &p), -39);
  p.trackID = 7;
  // Goes past the fixture's Data, which would overwrite the track number. A track the source does
  // not have gives -50.
  EXPECT_EQ(DSSourceTestAccess::Data(*source_, &p), -50);
}

// Thirty frames of 40 ms, 1.2 s in all, fill the video queue. The next Grab must block its thread
// until a reader makes room or the streams end, which is why it runs on a thread of its own.
TEST_F(DSSampleQueueTest, AFullQueueHoldsItsProducerUntilTheStreamsEnd) {
  DSSourceTestAccess::Describe(*source_, 1, 1, 32, false, 2, 44100, 200000000);
  for (int i = 0; i < 30; ++i) Grab(Counting(4), i * 400000, (i + 1) * 400000, true);
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    Grab(Counting(4), 30 * 400000, 31 * 400000, true);
    returned = true;
  });
  // This sleep is in real time, unlike the source's clock: it gives the producer thread a chance
  // to reach its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "30 records and 1.2 s queued: no room";
  MovieExportGetDataParams p;
  ASSERT_EQ(Data(true, 0, &p), 0);
  producer.join();
  // One frame was taken and the waiting one took its place, so the count is 30 again.
  EXPECT_EQ(DSSourceTestAccess::Queued(*source_, true), 30u);
  // Full again: ending both streams lets a waiting producer go.
  returned = false;
  std::thread second([&] {
    Grab(Counting(4), 31 * 400000, 32 * 400000, true);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  // Has to come before the join, since no reader frees a place this time and the producer would
  // wait on.
  DSSourceTestAccess::EndAll(*source_);
  second.join();
  // Still 30: the producer is released, but its frame is dropped because the stream has ended.
  EXPECT_EQ(DSSourceTestAccess::Queued(*source_, true), 30u);
}

TEST_F(DSSampleQueueTest, WithoutAGraph) {
  EXPECT_EQ(source_->Prepare(), 0xDEAD000Eu);
  EXPECT_EQ(source_->Done(), 0xDEAD000Eu);
  DSSource::Input graph{};
  graph.kind = DSSource::InputGraph;
  DSSource refused(&graph);
  EXPECT_EQ(refused.Initialize(), 0xDEAD0005u) << "a graph input is refused";
  uint8_t priority = 0;
  // CanOpen accepts the graph input with priority 1 even though Initialize refuses it, so a
  // successful rating does not promise that the source will open.
  EXPECT_EQ(DSSource::CanOpen(&graph, &priority), 0u);
  EXPECT_EQ(priority, 1);
  DSSourceTestAccess::Describe(*source_, 0, 0, 0, false, 2, 44100, 123456789);
  // 100-ns units are cut down to whole milliseconds: 123456789 / 10000 gives 12345.
  EXPECT_EQ(source_->GetDuration(), 12345u);
  // Only sound was described, so index 0 is the one stream and index 1 is out of range.
  EXPECT_EQ(source_->RequestStreamFormat(1, nullptr), 0xDEAD0002u);
  EXPECT_EQ(source_->RequestStreamFormat(0, nullptr), 0u);
}

}  // namespace

namespace {

// The rating looks at the extension of the last path component only, in either case of letters,
// and is the same for narrow and wide paths: "a.avi/clip" has no extension and is refused.
TEST(DSSourceRatingTest, ByLowerCasedExtension) {
  struct Case {
    const char* path;
    uint8_t priority;
    uint32_t result;
  };
  for (const Case& c : {Case{"/m/CLIP.AVI", 2, 0}, Case{"clip.mov", 10, 0}, Case{"a.b/clip.MP4", 10, 0},
                        Case{"clip.dv", 10, 0}, Case{"clip.wmv", 2, 0}, Case{"a.avi/clip", 0, 0xDEAD0007},
                        Case{"clip", 0, 0xDEAD0007}, Case{"clip.xyz", 0, 0xDEAD0007}}) {
    for (bool wide : {false, true}) {
      DSSource::Input in{};
      in.kind = wide ? DSSource::InputWidePath : DSSource::InputAnsiPath;
      if (wide) {
        for (size_t i = 0; c.path[i]; ++i) {
          const char16_t ch = char16_t(c.path[i]);
          // Widens the ASCII path one unit at a time into the payload. The input was zeroed
          // beforehand, and that supplies the terminator here and in the narrow branch, which
          // copies strlen bytes without it.
          std::memcpy(in.payload + 2 * i, &ch, 2);
        }
      } else {
        std::memcpy(in.payload, c.path, std::strlen(c.path));
      }
      // Starts at a value no case expects, so a refusal has to write 0 itself to pass.
      uint8_t priority = 99;
      EXPECT_EQ(DSSource::CanOpen(&in, &priority), c.result) << c.path;
      EXPECT_EQ(priority, c.priority) << c.path;
    }
  }
}

}  // namespace

namespace {

// A real graph: two passes of the writer over the same source (a second
// Prepare after Done), and the preview between them.
TEST(DSSourceGraphTest, PreparedAgainAfterDoneDeliversTheSameFrames) {
  if (plvtest::RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
  plvtest::TempFolder dir("dssource");
  const std::string clip = (dir.path() / "clip.avi").string();
  // Raw video and PCM keep the counts exact: one second gives 25 frames and 8000 sound samples.
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
                                 "sine=sample_rate=8000:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a",
                                 "pcm_s16le", clip}),
            0);
  DSSource::Input in{};
  in.kind = DSSource::InputAnsiPath;
  std::memcpy(in.payload, clip.c_str(), clip.size());
  FLVCore::Source* made = nullptr;
  ASSERT_EQ(DSSource::Factory(&made, &in), 0u);
  // The factory hands back a bare pointer; from here on the test owns the source.
  std::unique_ptr<FLVCore::Source> source(made);
  EXPECT_EQ(source->GetMovie(), nullptr);
  FLVCore::FLVEncoder writer;
  // Connecting fills in the writer's data sources once. Both passes go on using them through the
  // references below, so a second Prepare must leave that connection working.
  source->ConnectToEncoder(&writer);
  const FLVCore::DataSource& video = writer.video()->source;
  const FLVCore::DataSource& audio = writer.audio();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(source->Prepare(), 0u);
    int frames = 0, samples = 0;
    int32_t videoTime = 0, audioTime = 0;
    bool videoOn = true, audioOn = true;
    while (videoOn || audioOn) {
      MovieExportGetDataParams p{};
      // Takes from whichever stream is behind, as a full queue blocks its producer and draining
      // one stream alone could stall the graph. Video time is in milliseconds and sound time in
      // samples at 8000 a second, hence the factor 8: a frame at 40 ms is due once sound has
      // reached sample 320.
      const bool takeVideo = videoOn && (!audioOn || videoTime * 8 <= audioTime);
      const FLVCore::DataSource& s = takeVideo ? video : audio;
      p.trackID = int32_t(s.trackId);
      p.requestedTime = takeVideo ? videoTime : audioTime;
      // Any non-zero result ends this stream for the pass; the loop then drains the other one
      // alone.
      if (s.dataProc(s.refCon, &p) != 0) {
        (takeVideo ? videoOn : audioOn) = false;
        continue;
      }
      if (takeVideo) {
        ++frames;
        videoTime = p.actualTime + p.durationPerSample;
      } else {
        samples += p.actualSampleCount;
        audioTime = p.actualTime + p.actualSampleCount;
      }
    }
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(samples, 8000);
    EXPECT_EQ(source->Done(), 0u);
    // The preview runs between the passes, so the second one also shows that it leaves the source
    // fit to be prepared again.
    if (pass == 0) {
      HBITMAP bitmap = nullptr;
      EXPECT_EQ(source->BeginPreview(nullptr, &bitmap), 0u);
      EXPECT_EQ(source->DoPreview(600), 0u);
      EXPECT_EQ(source->EndPreview(), 0u);
      EXPECT_NE(bitmap, nullptr);
      // The bitmap outlives EndPreview and is the caller's to delete.
      DeleteObject(bitmap);
    }
  }
}

}  // namespace
