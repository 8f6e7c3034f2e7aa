// The media server as an engine object: its records, the assignment rules
// that choose filters, the listeners it drives and how the video and audio
// sources attach to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

using enginetest::Ref;

namespace {

// Counts what the server reports to a video listener. The counters are atomic because tests read
// them while playback is still delivering frames.
struct CountingListener final : QBVideoNotification {
  std::atomic<int> formats{0}, frames{0}, ends{0};
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override {
    ++formats;
    return 0;
  }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t start, int64_t) override {
    EXPECT_NE(nullptr, f->plane[0]);
    // The start time is stored before the counter rises, so a test that has seen ten frames finds
    // at least ten entries in starts. The vector itself needs the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    starts.push_back(start);
    ++frames;
    return 0;
  }
  std::mutex mutex;
  std::vector<int64_t> starts;
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override {
    ++ends;
    return 0;
  }
};

// Keeps the raw bytes of the last wave format it was told, so that a test can also look at what
// follows the plain structure.
struct FormatListener final : IQBAVS_AudioNotification {
  uint8_t format[20] = {};
  std::atomic<int> blocks{0};
  HRESULT OnFormat(uint32_t cookie, const WAVEFORMATEX* wf) override {
    // SetAudioNotification takes no cookie, unlike AddVideoNotification, so the server passes 0
    // here.
    EXPECT_EQ(0u, cookie);
    // This reads 20 bytes, two more than a plain WAVEFORMATEX has, so the block the server passes
    // must be at least that long.
    std::memcpy(format, wf, sizeof(format));
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void*, uint32_t, const QBAudioTime*, const QBAudioTime*, BOOL) override {
    ++blocks;
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return 0; }
};

// Records the fractions it is told and answers a level of half the fraction.
struct Envelope final : QBEnvelopeNotification {
  std::vector<double> fractions;
  std::mutex mutex;
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are constants and Release never destroys
  // it. The test has to detach it from the server before it goes out of scope.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnPlayedFraction(double fraction, float* levels) override {
    std::lock_guard<std::mutex> lock(mutex);
    fractions.push_back(fraction);
    // Half the fraction makes the answer easy to recognise further on: the final fraction 1.0
    // comes back as 0.5 in the stop level of the last audio block.
    levels[1] = static_cast<float>(fraction / 2);
    return 0;
  }
};

// Collects the pair of levels that the server attaches to the start and stop time of each audio
// block. There is no lock, so levels may be read only once playback has ended.
struct LevelListener final : IQBAVS_AudioNotification {
  std::vector<std::pair<float, float>> levels;
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void*, uint32_t, const QBAudioTime* start, const QBAudioTime* stop,
                    BOOL) override {
    levels.emplace_back(start->level, stop->level);
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return 0; }
};

class MediaServerTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    enginetest::RegisterForTests();
    if (!enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }
  // Runs ffmpeg with the inputs first, then the codec options and the output path last, because
  // ffmpeg applies options to the file that follows them. A failure is reported with EXPECT, as
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Clip(const std::string& name, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back((dir_ / name).string());
    EXPECT_EQ(0, enginetest::Run(args));
    return (dir_ / name).string();
  }
  // One second of 25 fps video and mono 16-bit sound. The tests rely on these figures for the
  // duration, frame duration, picture size and wave format they expect.
  std::string Yuy2Avi() {
    return Clip("clip.avi",
                {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100"},
                {"-t", "1", "-c:v", "rawvideo", "-pix_fmt", "yuyv422", "-c:a", "pcm_s16le", "-ac", "1"});
  }
  Ref<IQBAVS1_MediaServer> Server() {
    Ref<IQBAVS1_MediaServer> s = enginetest::Make<IQBAVS1_MediaServer>(IID_IQBAVS1_MediaServer);
    EXPECT_EQ(0, s->Initialize());
    return s;
  }
  Ref<IQBPropertySet> SetOf(IQBAVS1_MediaServer* s) {
    Ref<IQBPropertySet> set;
    EXPECT_EQ(0, s->GetPropertySet(set.out()));
    return set;
  }
  // Plays until the started flag in mediaInfo drops, calling Update before each look at it. 2000
  // rounds of 5 ms give the clip at least 10 seconds. Loop must be off, or the end of the clip
  // does not stop the server. A failed ASSERT leaves only this helper, and the calling test
  // carries on.
  static void RunUntilStopped(IQBAVS1_MediaServer* s, IQBPropertySet* set) {
    ASSERT_EQ(0, s->Run());
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      s->Update();
      if (!enginetest::ReadRecord<QBMediaInfo>(set, "mediaInfo").started) return;
    }
    ADD_FAILURE() << "the server did not stop";
  }
};

TEST_F(MediaServerTest, InitializeBindsTheRecordsWithTheirDefaults) {
  Ref<IQBAVS1_MediaServer> s = Server();
  // A second Initialize is not an error: it returns its own success code, and the defaults checked
  // below still hold.
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, s->Initialize());
  Ref<IQBPropertySet> set = SetOf(s.get());
  QBMediaServerSetting mss = enginetest::ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&mss);
  // The first three bytes are flags that start switched on. Loop is among them, which is why tests
  // that wait for the end clear it first.
  EXPECT_EQ(1, b[0]);
  EXPECT_EQ(1, b[1]);
  EXPECT_EQ(1, b[2]);
  EXPECT_EQ(30, mss.frameRate);
  EXPECT_EQ(320, mss.width);
  EXPECT_EQ(240, mss.height);
  EXPECT_EQ(960, mss.field16);
  EXPECT_EQ(20, mss.field52);
  EXPECT_EQ(0, mss.startTime);
  // -1 stands for no stop time, so the clip plays to its end.
  EXPECT_EQ(-1, mss.stopTime);
  QBMediaInfo info = enginetest::ReadRecord<QBMediaInfo>(set.get(), "mediaInfo");
  QBMediaInfo zero{};
  // Comparing the whole record also covers its padding and any field not named in these tests.
  EXPECT_EQ(0, std::memcmp(&info, &zero, sizeof(info)));
  GUID dv = enginetest::ReadRecord<GUID>(set.get(), "DVDecoderGUID");
  EXPECT_EQ(0xB1B77C00u, dv.Data1);
  WCHAR text[32] = {};
  // The length counts bytes both ways: 64 of room go in and the size of the text comes out. "Not
  // assigned" has 12 characters, so 24 comes back, without a terminator, and is halved for the
  // string.
  uint32_t length = sizeof(text);
  int32_t type = 0;
  ASSERT_EQ(0, set->GetProp(&type, 0, AtomFromName("debugstring"), text, &length));
  EXPECT_EQ(std::u16string(u"Not assigned"), std::u16string(text, length / 2));
  // The take recorder is a member of the server: its IUnknown is the server's.
  IUnknown* recorder = nullptr;
  ASSERT_EQ(0, s->QueryInterface(IID_IQBAVS1_StreamRecorder2, reinterpret_cast<void**>(&recorder)));
  ASSERT_NE(nullptr, recorder);
  IUnknown* back = nullptr;
  ASSERT_EQ(0, recorder->QueryInterface(IID_IQBAVS1_MediaServer, reinterpret_cast<void**>(&back)));
  EXPECT_EQ(static_cast<IUnknown*>(s.get()), back);
  // Each successful QueryInterface added a reference, so both pointers are released here. The
  // server stays alive through the reference held by s.
  back->Release();
  recorder->Release();
}

TEST_F(MediaServerTest, AssignmentFillsTheRecordsAndFailsCleanly) {
  const std::string clip = Yuy2Avi();
  {
    // Other DV decoders than the registered one are left out, not fatal.
    for (GUID id : {CLSID_MainConceptDVDecoder, GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, GUID_NULL}) {
      Ref<IQBAVS1_MediaServer> s = Server();
      Ref<IQBPropertySet> set = SetOf(s.get());
      // The decoder id has to be in the record before AssignAVStream, which is the call that
      // chooses the filters. Each id gets a new server, so no earlier assignment can influence the
      // result.
      enginetest::WriteRecord(set.get(), "DVDecoderGUID", id, QBATOM_GUID);
      CountingListener listener;
      FormatListener audio;
      s->AddVideoNotification(&listener, 7);
      // A null listener must do no harm: the assignment below still succeeds and the real listener
      // is still told the format.
      s->AddVideoNotification(nullptr, 1);
      s->SetAudioNotification(&audio);
      ASSERT_EQ(0, s->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
      // The format is announced during the assignment itself, exactly once and before any call to
      // Run.
      EXPECT_EQ(1, listener.formats.load());
      QBMediaInfo info = enginetest::ReadRecord<QBMediaInfo>(set.get(), "mediaInfo");
      EXPECT_EQ(1, info.hasVideo);
      EXPECT_EQ(1, info.hasAudio);
      // Times are in units of 100 ns: one second is 10000000, and one frame at 25 fps is 10000000
      // / 25 = 400000.
      EXPECT_EQ(10000000, info.duration);
      EXPECT_EQ(400000, info.frameDuration);
      // A plain wave format has 18 bytes: the two after it are zero.
      WAVEFORMATEX wf;
      // Copying into a local structure avoids reading a WAVEFORMATEX through a byte array that may
      // not be aligned for it.
      std::memcpy(&wf, audio.format, sizeof(wf));
      EXPECT_EQ(44100u, wf.nSamplesPerSec);
      EXPECT_EQ(1, wf.nChannels);
      EXPECT_EQ(0, audio.format[18]);
      EXPECT_EQ(0, audio.format[19]);
      // Both listeners were declared after the server and so are destroyed before it. Detaching
      // them here keeps the server from holding pointers to dead objects.
      s->RemoveVideoNotification(&listener);
      s->SetAudioNotification(nullptr);
    }
  }
  Ref<IQBAVS1_MediaServer> s = Server();
  // Any failure code will do for a missing file, and HRESULT failures are negative.
  EXPECT_LT(s->AssignAVStream(Utf8ToUtf16((dir_ / "missing.avi").string()).c_str(), FALSE), 0);
  // Made directly instead of through Server(), so Initialize has not run. Assigning, running and
  // seeking must then each return E_FAIL.
  Ref<IQBAVS1_MediaServer> fresh = enginetest::Make<IQBAVS1_MediaServer>(IID_IQBAVS1_MediaServer);
  EXPECT_EQ(E_FAIL, fresh->AssignAVStream(u"x.avi", FALSE));
  EXPECT_EQ(E_FAIL, fresh->Run());
  EXPECT_EQ(E_FAIL, fresh->Seek(0));
}

// One thread keeps adding and removing listeners while the graph delivers frames. The listener
// that stays must not lose or repeat a frame because of changes to the list around it.
TEST_F(MediaServerTest, ListenersComeAndGoWhileFramesFlow) {
  const std::string clip = Clip("long.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"},
                                {"-t", "8", "-c:v", "rawvideo", "-pix_fmt", "yuyv422"});
  Ref<IQBAVS1_MediaServer> s = Server();
  Ref<IQBPropertySet> set = SetOf(s.get());
  QBMediaServerSetting mss = enginetest::ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
  mss.loop = 0;
  enginetest::WriteRecord(set.get(), "mediaServerSetting", mss);
  CountingListener stays;
  s->AddVideoNotification(&stays, 0);
  ASSERT_EQ(0, s->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
  std::atomic<bool> done{false};
  std::thread churn([&] {
    // A listener destroyed right after its removal is never called again.
    while (!done) {
      auto* passing = new CountingListener;
      s->AddVideoNotification(passing, 1);
      std::this_thread::yield();
      // Once this returns, no callback into the listener may still be running, because the next
      // line frees it. A removal that did not wait for a call in progress would leave that call
      // working on freed memory.
      s->RemoveVideoNotification(passing);
      delete passing;
    }
  });
  RunUntilStopped(s.get(), set.get());
  // This is reached even if RunUntilStopped fails, since its assertions return only from the
  // helper. Without the flag and the join, destroying the running thread object would terminate
  // the test program.
  done = true;
  churn.join();
  // 8 seconds at 25 fps are 200 frames.
  EXPECT_EQ(200, stays.frames.load());
  EXPECT_EQ(1, stays.ends.load());
  QBMediaInfo info = enginetest::ReadRecord<QBMediaInfo>(set.get(), "mediaInfo");
  EXPECT_EQ(0, info.started);
  EXPECT_EQ(0, info.paused);
  QBResourceTime time = enginetest::ReadRecord<QBResourceTime>(set.get(), "resourceTime");
  EXPECT_EQ(0, time.videoActive);
  EXPECT_EQ(0, time.audioActive);
}

TEST_F(MediaServerTest, SourcesAttachThemselves) {
  const std::string clip = Yuy2Avi();
  Ref<IQBAVS1_MediaServer> s = Server();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice();
  Ref<IQBAVS1_VideoSource> video = enginetest::Make<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
  ASSERT_EQ(0, video->Initialize(nullptr, device.get()));
  // Attaching comes before AssignAVStream because formats are announced during the assignment. The
  // checks on the texture size further down depend on that order.
  ASSERT_EQ(0, video->SetMediaServer(s.get()));
  IUnknown* held = nullptr;
  EXPECT_EQ(0, video->GetMediaServer(&held));
  EXPECT_EQ(static_cast<IUnknown*>(s.get()), held);

  Ref<IQBAVS1_AudioSource> audio = enginetest::Make<IQBAVS1_AudioSource>(IID_IQBAVS1_AudioSource);
  Ref<IQBAudioBuffer> ring = enginetest::Make<IQBAudioBuffer>(IID_IQBAudioBuffer);
  // The ring is 48 kHz stereo while the clip is 44.1 kHz mono, and the assignment must succeed
  // despite the difference.
  QBAudioFormat format{0, 48000, 2, 16};
  ASSERT_EQ(0, ring->Allocate(&format, 192000));
  ASSERT_EQ(0, audio->Initialize(ring.get()));
  ASSERT_EQ(0, audio->SetProducer(s.get()));

  ASSERT_EQ(0, s->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
  // The video source took the connected format, the audio source the wave format.
  Ref<IQBPropertySet> vset;
  video->GetPropertySet(vset.out());
  QBAVS1_TextureDimension d = enginetest::ReadRecord<QBAVS1_TextureDimension>(vset.get(), "textureDimension");
  EXPECT_EQ(160u, d.pictureWidth);
  EXPECT_EQ(120u, d.pictureHeight);
  audio.reset();  // detaches from the server before it goes
  video.reset();
  // Without Loop the end of the clip stops the server; no source is called any more.
  Ref<IQBPropertySet> set = SetOf(s.get());
  QBMediaServerSetting mss = enginetest::ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
  mss.loop = 0;
  enginetest::WriteRecord(set.get(), "mediaServerSetting", mss);
  RunUntilStopped(s.get(), set.get());
}

TEST_F(MediaServerTest, EnvelopeIsToldThePlayedFraction) {
  const std::string clip = Clip("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"},
                                {"-t", "1", "-ac", "1", "-c:a", "pcm_s16le"});
  // The first start plays the whole clip. The second, 10000000, is exactly its one-second end, so
  // the length that a fraction would be divided by is zero.
  for (int64_t start : {int64_t{0}, int64_t{10000000}}) {
    SCOPED_TRACE(start);
    Ref<IQBAVS1_MediaServer> s = Server();
    Ref<IQBPropertySet> set = SetOf(s.get());
    QBMediaServerSetting mss = enginetest::ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
    mss.loop = 0;
    mss.startTime = start;
    enginetest::WriteRecord(set.get(), "mediaServerSetting", mss);
    Envelope envelope;
    LevelListener listener;
    s->SetEnvelopeNotification(&envelope);
    s->SetAudioNotification(&listener);
    ASSERT_EQ(0, s->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
    RunUntilStopped(s.get(), set.get());
    // Detaching both ends their use by the server before they go out of scope, and the vectors can
    // then be read without a lock.
    s->SetAudioNotification(nullptr);
    s->SetEnvelopeNotification(nullptr);
    if (start > 0) {
      // Starting at the end leaves a clip of no length: nothing to report.
      EXPECT_TRUE(envelope.fractions.empty());
      continue;
    }
    ASSERT_FALSE(listener.levels.empty());
    // At least one report per audio block plus one more, which fits a first report of 0 before any
    // block has been played.
    ASSERT_GE(envelope.fractions.size(), listener.levels.size() + 1);
    EXPECT_EQ(0.0, envelope.fractions.front());
    EXPECT_NEAR(1.0, envelope.fractions.back(), 1e-9);
    for (size_t i = 1; i < envelope.fractions.size(); ++i) EXPECT_GE(envelope.fractions[i], envelope.fractions[i - 1]);
    EXPECT_EQ(0.0f, listener.levels.front().first);
    // The last fraction is 1.0 and Envelope answers with half of it, so the final stop level is
    // 0.5.
    EXPECT_FLOAT_EQ(0.5f, listener.levels.back().second);
  }
}

TEST_F(MediaServerTest, ChangingTheStopWhilePlayingKeepsThePosition) {
  const std::string clip = Clip("four.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"},
                                {"-t", "4", "-c:v", "rawvideo", "-pix_fmt", "yuyv422"});
  Ref<IQBAVS1_MediaServer> s = Server();
  Ref<IQBPropertySet> set = SetOf(s.get());
  dshow::ComPtr<IReferenceClock> clock;
  // With a clock, frames are paced in real time. Ten frames take about 0.4 s, which leaves time to
  // write the new stop before playback reaches 2 s.
  ASSERT_EQ(0, DShowCreateInstance(CLSID_SystemClock, nullptr, IID_IReferenceClock, clock.OutVoid()));
  s->SetReferenceClock(clock.Get());
  QBMediaServerSetting mss = enginetest::ReadRecord<QBMediaServerSetting>(set.get(), "mediaServerSetting");
  mss.loop = 0;
  enginetest::WriteRecord(set.get(), "mediaServerSetting", mss);
  CountingListener listener;
  s->AddVideoNotification(&listener, 0);
  ASSERT_EQ(0, s->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
  ASSERT_EQ(0, s->Run());
  while (listener.frames < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // 2 seconds in 100 ns units. The rest of the record is written back unchanged, so only the stop
  // moves.
  mss.stopTime = 20000000;
  enginetest::WriteRecord(set.get(), "mediaServerSetting", mss);
  // This calls Run again on a server that is already playing. The call must succeed and must not
  // start the clip over.
  RunUntilStopped(s.get(), set.get());
  // No rewind and the end at the new stop: each frame once, in order, none at 2 s or later (a
  // frame may come late on a busy machine and be left out).
  std::lock_guard<std::mutex> lock(listener.mutex);
  ASSERT_GT(listener.starts.size(), 10u);
  // 2 s at 25 fps allow 50 frames at most, the last one starting at 49 * 400000 = 19600000. More
  // than ten shows that playback went on after the change.
  EXPECT_LE(listener.starts.size(), 50u);
  for (size_t i = 1; i < listener.starts.size(); ++i) EXPECT_GT(listener.starts[i], listener.starts[i - 1]);
  EXPECT_LT(listener.starts.back(), 20000000);
  s->RemoveVideoNotification(&listener);
}

}  // namespace
