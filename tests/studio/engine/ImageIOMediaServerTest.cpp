// The image-sequence media server against a scripted image module, a
// virtual reference clock and a recording listener.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "studio/engine/ImageIOMediaServer.h"
#include "studio/properties/FormattedAccess.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/ScriptedImageModule.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;
using namespace scriptedimage;

namespace {

// Checked at compile time because the record is exchanged as raw bytes through the property set;
// moving a field would shift what its readers see.
static_assert(offsetof(QBMediaInfo, duration) == 0 && offsetof(QBMediaInfo, position) == 8 &&
              offsetof(QBMediaInfo, rate) == 16 && offsetof(QBMediaInfo, hasVideo) == 56 &&
              offsetof(QBMediaInfo, videoFormat) == 60 && offsetof(QBMediaInfo, frameDuration) == 144 &&
              offsetof(QBMediaInfo, started) == 148 && offsetof(QBMediaInfo, paused) == 149);

// One delivered frame; start and stop are stream times in units of 100 ns, so 400000 is one frame
// at 25 fps.
struct Frame {
  uint32_t number;
  int64_t start, stop;
};

class Listener final : public QBVideoNotification {
 public:
  std::vector<Frame> frames;
  std::vector<ImageBuffer> formats;
  int starts = 0, ends = 0;
  HRESULT OnFormatChange(uint32_t, const ImageBuffer* format) override {
    formats.emplace_back(*format);
    return 0;
  }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* frame, int64_t start, int64_t stop) override {
    // The frame's number is taken from the first byte of its pixels, so only numbers up to 255 can
    // be told apart.
    frames.push_back({frame->MemoryRow(0)[0], start, stop});
    return 0;
  }
  HRESULT OnStart(uint32_t) override {
    ++starts;
    return 0;
  }
  HRESULT OnEnd(uint32_t) override {
    ++ends;
    return 0;
  }
  std::vector<uint32_t> Numbers() const {
    std::vector<uint32_t> out;
    for (const Frame& f : frames) out.push_back(f.number);
    return out;
  }
};

class ImageIOMediaServerTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterForTests();
    // The file has to exist, as a missing path is refused, but its bytes are no picture: the
    // frames come from the scripted module.
    std::ofstream(dir_ / "movie.bin") << "frames";
  }
  void TearDown() override {
    // The server goes first, while the folder and the manager, clock and listener it was given
    // still exist.
    server_.reset();
    TempFolderTest::TearDown();
  }
  // A server on the scripted manager with `setting` applied, file assigned.
  void Open(int32_t frameRate, bool loop) {
    server_.reset(NewImageIOMediaServer(&manager_));
    ASSERT_EQ(0, server_->Initialize());
    server_->GetPropertySet(set_.out());
    // The whole record is read, changed and written back, so the other settings keep their
    // starting values.
    QBMediaServerSetting s = ReadRecord<QBMediaServerSetting>(set_.get(), "mediaServerSetting");
    s.frameRate = frameRate;
    s.loop = loop ? 1 : 0;
    ASSERT_EQ(0, WriteRecord(set_.get(), "mediaServerSetting", s));
    // The setting and the listener must be in place before the assignment, which computes the
    // durations from the rate and announces the format.
    server_->AddVideoNotification(&listener_, 7);
    server_->SetReferenceClock(&clock_);
    ASSERT_EQ(0, server_->AssignAVStream(Utf8ToUtf16((dir_ / "movie.bin").string()).c_str(), FALSE));
  }
  QBMediaInfo Info() { return ReadRecord<QBMediaInfo>(set_.get(), "mediaInfo"); }

  ScriptedManager manager_;
  VirtualClock clock_;
  Listener listener_;
  Ref<IQBAVS1_MediaServer> server_;
  Ref<IQBPropertySet> set_;
};

TEST_F(ImageIOMediaServerTest, MadeByItsFactoryWithTheStartingRecordsAndArgumentChecks) {
  Ref<IQBAVS1_MediaServer> made;
  ASSERT_EQ(0, QBCreateInstance(CLSID_QBImageIOMediaServerFactory, IID_IQBAVS1_MediaServer, made.outVoid()));
  void* other = nullptr;
  EXPECT_EQ(E_NOINTERFACE, made->QueryInterface(IID_IQBAVS1_VideoSource, &other));
  EXPECT_EQ(QBIMS_E_NULL_ARGUMENT, made->GetPropertySet(nullptr));
  Ref<IQBPropertySet> set;
  EXPECT_EQ(QBIMS_E_NOT_READY, made->GetPropertySet(set.out()));
  EXPECT_EQ(QBIMS_E_NOT_READY, made->AssignAVStream(u"x.png", FALSE));
  EXPECT_EQ(QBIMS_E_NO_CLOCK, made->Run());
  ASSERT_EQ(0, made->Initialize());
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, made->Initialize());
  ASSERT_EQ(0, made->GetPropertySet(set.out()));
  EXPECT_EQ(QBIMS_E_NULL_ARGUMENT, made->AssignAVStream(nullptr, FALSE));
  EXPECT_EQ(E_NOTIMPL, made->SetEnvelopeNotification(nullptr));

  QBMediaInfo info = ReadRecord<QBMediaInfo>(set.get(), "mediaInfo");
  EXPECT_EQ(1, info.hasVideo);
  EXPECT_EQ(0, info.hasAudio);
  EXPECT_EQ(1, info.canDoSegments);
  EXPECT_EQ(1.0, info.rate);
  // 333667 is one frame at 30000/1001 fps. The integer rate of 29 in the settings replaces it only
  // on assignment, giving 344827.
  EXPECT_EQ(333667, info.frameDuration);
  QBMediaServerSetting s = ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
  int32_t at48 = 0;
  std::memcpy(&at48, bytes + 48, 4);
  EXPECT_EQ(0, s.loop);
  EXPECT_EQ(1, s.flag1);
  EXPECT_EQ(29, s.frameRate);
  EXPECT_EQ(4, at48);
  EXPECT_EQ(static_cast<int32_t>(MakeFourCC('A', 'Y', '6', '4')), s.field52);
}

TEST_F(ImageIOMediaServerTest, RunWithoutAClockFailsAndStaysStopped) {
  Open(25, false);
  // Open has set a clock and assigned a file, so after this the clock is the only thing lacking.
  server_->SetReferenceClock(nullptr);
  EXPECT_EQ(QBIMS_E_NO_CLOCK, server_->Run());
  EXPECT_EQ(QBIMS_E_NO_CLOCK, server_->RunAt(0));
  EXPECT_EQ(0, Info().started);
  EXPECT_EQ(S_FALSE, server_->Update());
  EXPECT_TRUE(listener_.frames.empty());
  EXPECT_EQ(0, listener_.starts);
}

TEST_F(ImageIOMediaServerTest, AssignmentReadsTheHeaderAndAnnouncesTheFormat) {
  // The frame duration is 10000000 / rate, cut to an integer: 10000000 / 29 gives 344827. The
  // total is not a multiple of that cut value, since 29 x 344827 is only 9999983; it is frames x
  // 10000000 / rate, exactly 10000000 here.
  struct Case {
    bool header;
    uint32_t frames;
    float rate, aspect;
    // Values 1 and 2 mark sequences whose frames form pairs; 3 behaves like 0 here and in the seek
    // test.
    int32_t interlace;
    int32_t frameRate;
    int64_t duration;
    int32_t frameDuration;
    uint32_t announcedHeight;
  } cases[] = {
      // The settings' rate wins over the header's.
      {true, 25, 50.0f, 1.0f, 0, 25, 10000000, 400000, 2},
      {true, 29, 50.0f, 1.0f, 0, 29, 10000000, 344827, 2},
      // A rate of 0 is 1 frame per second; no count and a count of 0 are one frame.
      {true, 3, 50.0f, 1.0f, 0, 0, 30000000, 10000000, 2},
      {false, 0, 0.0f, 0.0f, 0, 25, 400000, 400000, 2},
      {true, 0, 25.0f, 5.0f, 0, 25, 400000, 400000, 2},
      // Interlaced sequences of several frames announce twice their height.
      {true, 10, 25.0f, 1.0f, 1, 25, 4000000, 400000, 4},
      {true, 1, 25.0f, 1.0f, 2, 25, 400000, 400000, 2},
      {true, 10, 25.0f, 1.0f, 3, 25, 4000000, 400000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameDuration);
    manager_.script = Script{};
    manager_.script.header = c.header;
    manager_.script.frames = c.frames;
    manager_.script.rate = c.rate;
    manager_.script.aspect = c.aspect;
    manager_.script.interlace = c.interlace;
    listener_ = Listener{};
    Open(c.frameRate, false);
    QBMediaInfo info = Info();
    EXPECT_EQ(c.duration, info.duration);
    EXPECT_EQ(c.frameDuration, info.frameDuration);
    EXPECT_EQ(0, info.position);
    // The module is given 4:3 in every case, whether the header's aspect is 0, 1 or 5.
    EXPECT_FLOAT_EQ(4.0f / 3.0f, manager_.last->ratioSeen);
    ASSERT_EQ(1u, listener_.formats.size());
    EXPECT_EQ(4u, listener_.formats[0].width);
    EXPECT_EQ(c.announcedHeight, listener_.formats[0].height);
    int32_t width = 0, format = 0;
    // The format is a plain byte block inside the record, with the width at offset 0 and the pixel
    // format at 44.
    std::memcpy(&width, info.videoFormat, 4);
    std::memcpy(&format, info.videoFormat + 44, 4);
    EXPECT_EQ(4, width);
    EXPECT_EQ(static_cast<int32_t>(PixelFormat::X8R8G8B8), format);
    // The same format assigned again announces nothing.
    ASSERT_EQ(0, server_->AssignAVStream(Utf8ToUtf16((dir_ / "movie.bin").string()).c_str(), FALSE));
    EXPECT_EQ(1u, listener_.formats.size());
  }
}

TEST_F(ImageIOMediaServerTest, PacesFramesAgainstTheClockAndLoopsAtTheEnd) {
  manager_.script.frames = 25;
  Open(25, true);
  // Starting at a clock time other than 0 shows that the stream time counts from the time passed
  // to RunAt.
  clock_.now = 5000000;
  ASSERT_EQ(0, server_->RunAt(clock_.now));
  EXPECT_EQ(1, listener_.starts);
  EXPECT_EQ(1, Info().started);
  // One Update every 20 ms for 1.5 s: each frame once, frame 0 again at 1 s.
  for (int i = 1; i <= 75; ++i) {
    // The 20 ms step is half a frame, so each frame is due at two Updates in a row but must be
    // delivered at only one.
    clock_.now = 5000000 + i * 200000;
    ASSERT_GE(server_->Update(), 0);
  }
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k < 25; ++k) expected.push_back(k);
  // The last Update is at 15000000; less one pass of 10000000 that leaves 5000000, and 5000000 /
  // 400000 is 12.5, so frame 12 is the last one shown.
  for (uint32_t k = 0; k <= 12; ++k) expected.push_back(k);
  EXPECT_EQ(expected, listener_.Numbers());
  EXPECT_EQ(7 * 400000, listener_.frames[7].start);
  EXPECT_EQ(8 * 400000, listener_.frames[7].stop);
  // Reads while running ask the module to read two frames ahead.
  ASSERT_FALSE(manager_.reads.empty());
  EXPECT_EQ(9, manager_.reads[7].preload);
  // Wrapping round to frame 0 is not reported as a new start.
  EXPECT_EQ(1, listener_.starts);
}

TEST_F(ImageIOMediaServerTest, WithoutLoopTheLastFrameStaysAndAStillIsReadOnce) {
  for (uint32_t frames : {25u, 1u}) {
    SCOPED_TRACE(frames);
    manager_.script.frames = frames;
    manager_.reads.clear();
    listener_ = Listener{};
    Open(25, false);
    clock_.now = 0;
    ASSERT_EQ(0, server_->RunAt(0));
    for (int i = 1; i <= 100; ++i) {
      // The first Update already falls on frame 1. RunAt itself delivers frame 0, which is why the
      // count of reads below still reaches the full number of frames.
      clock_.now = i * 400000;
      ASSERT_GE(server_->Update(), 0);
    }
    // The clock runs to 4 s, far past the end, yet the last frame is not read again.
    EXPECT_EQ(frames, manager_.reads.size());
    EXPECT_EQ(frames - 1, listener_.frames.back().number);
    // The position stops at the duration.
    EXPECT_EQ(int64_t{frames} * 400000, Info().position);
  }
}

TEST_F(ImageIOMediaServerTest, FreezeHoldsThePositionAndRunResumesFromIt) {
  Open(25, false);
  ASSERT_EQ(0, server_->RunAt(0));
  clock_.now = 1200000;  // frame 3
  server_->Update();
  ASSERT_EQ(0, server_->Freeze());
  EXPECT_EQ(1, Info().paused);
  clock_.now = 9000000;
  EXPECT_EQ(S_FALSE, server_->Update());
  // The held position of 1200000 is tied to the clock time 9000000, so the time spent frozen does
  // not count.
  ASSERT_EQ(0, server_->RunAt(clock_.now));
  EXPECT_EQ(0, Info().paused);
  EXPECT_EQ(1, listener_.starts);  // leaving pause is no new start
  // 1200000 + 800000 = 2000000, which is the start of frame 5.
  clock_.now += 800000;
  server_->Update();
  EXPECT_EQ(5u, listener_.frames.back().number);
  ASSERT_EQ(0, server_->Stop());
  EXPECT_EQ(0, Info().started);
  EXPECT_EQ(1, listener_.ends);
  // Stopping a stopped server succeeds but sends no second OnEnd.
  EXPECT_EQ(0, server_->Stop());
  EXPECT_EQ(1, listener_.ends);
}

TEST_F(ImageIOMediaServerTest, SeekShowsWholeFieldPairsOfInterlacedSequences) {
  // Pairs start at even numbers: with interlace 1 or 2, a seek to frame 6 or 7 shows 6 and then 7.
  // With 0 or 3 only the target is shown.
  struct Case {
    int32_t interlace;
    uint32_t target;
    std::vector<uint32_t> shown;
  } cases[] = {{0, 7, {7}}, {1, 7, {6, 7}}, {2, 6, {6, 7}}, {3, 7, {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interlace);
    manager_.script.interlace = c.interlace;
    manager_.reads.clear();
    listener_ = Listener{};
    Open(25, false);
    // Seek delivers its frames at once, with the server stopped and without an Update.
    ASSERT_EQ(0, server_->Seek(int64_t{c.target} * 400000));
    EXPECT_EQ(c.shown, listener_.Numbers());
    // Not running: no read-ahead asked.
    for (const ReadCall& r : manager_.reads) EXPECT_EQ(-1, r.preload);
  }
}

TEST_F(ImageIOMediaServerTest, AModuleErrorIsReturnedAndTheFrameIsTriedAgain) {
  manager_.script.failFrame = 2;
  Open(25, false);
  ASSERT_EQ(0, server_->RunAt(0));
  clock_.now = 800000;
  EXPECT_EQ(MakeHResult(0xC6710099), server_->Update());
  // 900000 / 400000 is 2.25, still frame 2. The same error shows that a failed frame is not marked
  // as presented.
  clock_.now = 900000;
  EXPECT_EQ(MakeHResult(0xC6710099), server_->Update());
  EXPECT_EQ((std::vector<uint32_t>{0}), listener_.Numbers());
  clock_.now = 1200000;
  EXPECT_EQ(0, server_->Update());
  // Frame 1 is missing because the clock jumped over it; frames that were passed are not made up
  // for.
  EXPECT_EQ((std::vector<uint32_t>{0, 3}), listener_.Numbers());
}

TEST_F(ImageIOMediaServerTest, ExtremeTimesPresentTheFirstOrLastFrame) {
  for (int32_t interlace : {0, 1}) {
    manager_.script.interlace = interlace;
    listener_ = Listener{};
    Open(25, true);
    // The span from INT64_MIN to INT64_MAX does not fit in 64 signed bits, so a plain subtraction
    // of the two times would overflow.
    ASSERT_EQ(0, server_->RunAt(INT64_MIN));
    clock_.now = INT64_MAX;
    ASSERT_GE(server_->Update(), 0);
    ASSERT_EQ(0, server_->Seek(INT64_MIN));
    ASSERT_EQ(0, server_->Seek(INT64_MAX));
    for (const Frame& f : listener_.frames) EXPECT_LT(f.number, 25u);
    // Looping does not wrap a seek beyond the end; it stops at frame 24. With interlace 1 that
    // frame opens a pair whose second, 25, does not exist and must not be delivered.
    EXPECT_EQ(24u, listener_.frames.back().number);
  }
}

TEST_F(ImageIOMediaServerTest, OnlyLocalFilesAreOpened) {
  server_.reset(NewImageIOMediaServer(&manager_));
  ASSERT_EQ(0, server_->Initialize());
  for (const char16_t* path : {u"http://example.invalid/a.png", u"res:?DEFAULTS/IMGDEF.XML", u"props://x"})
    EXPECT_LT(server_->AssignAVStream(path, FALSE), 0);
  EXPECT_EQ(E_FAIL, server_->AssignAVStream(Utf8ToUtf16((dir_ / "missing.png").string()).c_str(), FALSE));
  // No module was handed out for any of these paths.
  EXPECT_EQ(nullptr, manager_.last);
  // There is no clock either, yet the missing stream is reported: RunAt checks the stream first,
  // while Run on an uninitialised server names the clock.
  EXPECT_EQ(QBIMS_E_NOT_READY, server_->RunAt(0));
}

}  // namespace
