/*
 * Checks seeking on a filter graph: capabilities, start and stop positions, segments, playback
 * rate, and seeks made while paused. Most tests render a clip, set positions through the graph's
 * seeking interface, run until completion or a time limit, and then count what the recording sinks
 * received. One test builds its chain by hand around the ASF reader and seeks through the audio
 * renderer instead. The expected counts follow from 25 frames a second, or 400000 units of 100 ns
 * a frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dshow/SystemFilters.h"
#include "tests/common/GraphFixture.h"
#include "tests/platform/dshow/RecordingSink.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class SeekingTest : public plvtest::GraphFixture<> {
 protected:
  // Makes just the two standard clips used here; the tests needing other material encode it
  // themselves into the same folder.
  static void SetUpTestSuite() {
    MakeClipFolder("plv-seek", [](const clips::Clip& c) { return c.name == "mjpeg.avi" || c.name == "wmv2.asf"; });
  }
  void SetUp() override { NewGraph(); }
  void RenderAvi() { ASSERT_EQ(RenderClip(Folder() / "mjpeg.avi"), S_OK); }
  // Polls the event queue about every 10 ms for ms / 10 rounds, stops the graph and returns the
  // codes in order of arrival. The time limit is no failure in itself: callers must look for the
  // code they expect.
  std::vector<LONG> RunAndCollect(int ms) {
    EXPECT_EQ(control->Run(), S_OK);
    std::vector<LONG> codes;
    for (int i = 0; i < ms / 10; ++i) {
      LONG code;
      LONG_PTR p1, p2;
      while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) codes.push_back(code);
      // Only EC_COMPLETE ends the wait early. A run that never sends it takes all rounds, so 500
      // means 50 rounds or about half a second.
      if (std::find(codes.begin(), codes.end(), EC_COMPLETE) != codes.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    control->Stop();
    return codes;
  }
  static bool Has(const std::vector<LONG>& codes, LONG code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }

};

// Sound that starts seconds after the picture puts its packets far behind
// the picture's: the pause still completes, before and after a seek.
TEST_F(SeekingTest, PauseCompletesWhenOneStreamsPacketsComeLate) {
  const fs::path clip = Folder() / "late-sound.mkv";
  // -itsoffset applies to the input after it, so the tone runs from 5 to 8 seconds while the
  // picture starts at 0.
  ASSERT_EQ(clips::Run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8",
                        "-itsoffset", "5", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                        "-c:v", "mjpeg", "-c:a", "pcm_s16le", clip.string()}),
            0);
  ASSERT_EQ(RenderClip(clip), S_OK);
  const LONGLONG positions[] = {0, 10000000};
  // Both positions, 0 and 1 second, lie well before the first sound.
  for (LONGLONG at : positions) {
    SCOPED_TRACE(at);
    LONGLONG start = at;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // Pause may return S_FALSE while the change is still under way, so only failure codes are
    // ruled out here. GetState then waits up to 5 seconds for the end of the change.
    ASSERT_GE(control->Pause(), S_OK);
    OAFilterState state = State_Stopped;
    // Compared with S_OK itself, since a state change that is still pending is also reported by a
    // success code.
    EXPECT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
  }
  control->Stop();
}

TEST_F(SeekingTest, CapabilitiesDurationAndFormats) {
  RenderAvi();
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  const DWORD wanted = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                       AM_SEEKING_CanGetDuration | AM_SEEKING_CanDoSegments;
  // Masked, so further capabilities do not fail the test.
  EXPECT_EQ(caps & wanted, wanted);
  // The argument works both ways: the call clears the bits that are not supported, here backwards
  // play, and S_FALSE says that only some of them were.
  DWORD check = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking->CheckCapabilities(&check), S_FALSE);
  EXPECT_EQ(check, AM_SEEKING_CanSeekAbsolute);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 20000000);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
}

TEST_F(SeekingTest, StopPositionEndsTheStream) {
  RenderAvi();
  // From 0.4 to 1.2 seconds: 8000000 / 400000 = 20 frames. The stop is exclusive, as the frame
  // starting at 12000000 would be the 21st.
  LONGLONG start = 4000000, stop = 12000000;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  const auto codes = RunAndCollect(10000);
  EXPECT_TRUE(Has(codes, EC_COMPLETE));
  ASSERT_EQ(video->frames.size(), 20u);
  EXPECT_EQ(video->frames.front().start, 0);
  EXPECT_EQ(video->frames.back().start, 19 * 400000);
  // The sound is 48 kHz mono 16-bit, 96000 bytes a second, so 0.8 seconds are about 76800 bytes.
  EXPECT_NEAR(static_cast<double>(audio->bytes) / 96000.0, 0.8, 0.05);
}

TEST_F(SeekingTest, SegmentsEndWithEndOfSegment) {
  RenderAvi();
  LONGLONG start = 0, stop = 4000000;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_Segment, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  // With the segment flag no EC_COMPLETE comes, so this waits the full half second, which has to
  // be longer than the 0.4 seconds of the segment.
  const auto codes = RunAndCollect(500);
  EXPECT_TRUE(Has(codes, EC_END_OF_SEGMENT));
  EXPECT_FALSE(Has(codes, EC_COMPLETE));
  EXPECT_EQ(video->frames.size(), 10u);
}

TEST_F(SeekingTest, RateScalesSampleTimes) {
  RenderAvi();
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  // The refused rate must leave the earlier one in force: the run below still shows times for 2.0.
  EXPECT_EQ(seeking->SetRate(0), E_INVALIDARG);
  RunAndCollect(10000);
  ASSERT_EQ(video->frames.size(), 50u);
  // At double rate a frame's 400000 units shrink to 200000; all 50 frames still arrive.
  EXPECT_EQ(video->frames[1].start, 200000);
  EXPECT_EQ(video->frames[49].start, 49 * 200000);
}

TEST_F(SeekingTest, AsfReaderSeeksThroughTheRendererAudioPin) {
  ComPtr<IBaseFilter> reader;
  ASSERT_EQ(DShowCreateInstance(CLSID_WMAsfReader, nullptr, IID_IBaseFilter, reader.OutVoid()), S_OK);
  ComPtr<IFileSourceFilter> load;
  ASSERT_EQ(QueryAs(reader.Get(), load.Out()), S_OK);
  // A network address is refused, and the same reader must still be able to load a local file
  // afterwards.
  EXPECT_EQ(load->Load(u"http://example.invalid/stream.asf", nullptr), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
  ASSERT_EQ(load->Load(clips::Wide(Folder() / "wmv2.asf").c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(reader.Get(), u"WM ASF Reader"), S_OK);
  ComPtr<IPin> audioOut, videoOut;
  // The pins are looked up after Load, as they stand for the streams of the loaded file.
  ASSERT_EQ(reader->FindPin(u"Audio", audioOut.Out()), S_OK);
  ASSERT_EQ(reader->FindPin(u"Video", videoOut.Out()), S_OK);
  CMediaType pcm;
  MakePcmType(&pcm, 2, 48000, 16);
  // The reader's audio is compressed: a direct connection with PCM fails,
  // intelligent connect puts the decoder in.
  EXPECT_TRUE(FAILED(graph->ConnectDirect(audioOut.Get(), audio->GetPin(0), &pcm)));
  ASSERT_EQ(graph->Connect(audioOut.Get(), audio->GetPin(0)), S_OK);
  ASSERT_EQ(graph->Connect(videoOut.Get(), video->GetPin(0)), S_OK);
  ComPtr<IMediaSeeking> viaAudio;
  // The seek enters at the audio renderer and has to travel upstream to the reader, yet the
  // picture must move with it, as the frame count at the end shows.
  ASSERT_EQ(QueryAs(static_cast<IBaseFilter*>(audio.Get()), viaAudio.Out()), S_OK);
  LONGLONG start = 10000000;
  ASSERT_EQ(viaAudio->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  LONGLONG now = -1;
  EXPECT_EQ(viaAudio->GetCurrentPosition(&now), S_OK);
  // Checked before the graph runs, so this is the position just set, not one reached by playing.
  EXPECT_EQ(now, 10000000);
  RunAndCollect(10000);
  ASSERT_FALSE(audio->frames.empty());
  EXPECT_GE(audio->frames.front().start, 0);
  // One of the two seconds is left, about 96000 bytes.
  EXPECT_NEAR(static_cast<double>(audio->bytes) / 96000.0, 1.0, 0.1);
  // ASF stamps frames in milliseconds from 43 ms: the frame holding 1 s is the first.
  EXPECT_NEAR(static_cast<double>(video->frames.size()), 26.0, 1.5);
}

}  // namespace

// A picture-only file has one connected pin, which reads its packets itself:
// seeks made while paused, stop positions and the end of the file give the
// frames of an unbroken run, from the frame holding the position.
TEST_F(SeekingTest, PictureOnlyFilesSeekToTheFrameHoldingThePosition) {
  const fs::path clip = Folder() / "picture-only.avi";
  // A key frame comes every 10 frames at the latest, so most targets need earlier frames decoded
  // first and then held back.
  ASSERT_EQ(clips::Run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4",
                        "-c:v", "mpeg4", "-g", "10", "-q:v", "4", clip.string()}),
            0);
  ASSERT_EQ(RenderClip(clip), S_OK);
  ASSERT_FALSE(audio->GetPin(0)->IsConnected());
  const auto codes = RunAndCollect(10000);
  EXPECT_TRUE(Has(codes, EC_COMPLETE));
  // A copy, since the sink's own list is cleared for each case.
  const std::vector<Frame> whole = video->frames;
  ASSERT_EQ(whole.size(), 100u);
  // The first frame is the start divided by 400000, rounded down: 22100000 gives 55.25, so frame
  // 55 and 100 - 55 = 45 frames. 3900000 gives 9.75, so frame 9, just before frame 10. A stop at
  // 30000000 ends before frame 75, so 25 to 74 make 50.
  const struct {
    LONGLONG start, stop;  // stop 0: none
    size_t first, count;   // of the unbroken run's frames
  } cases[] = {{10000000, 30000000, 25, 50}, {22100000, 0, 55, 45}, {3900000, 0, 9, 91},
               {39000000, 0, 97, 3},         {0, 4000000, 0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    video->frames.clear();
    // Paused first, so the seek flushes running streams.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state;
    // Waits up to 2 seconds for the pause to settle, so that the seek meets streams already
    // holding data.
    control->GetState(2000, &state);
    // Without a stop of its own a case gets the file's end, 4 seconds, which also replaces the
    // stop left by the case before.
    LONGLONG start = c.start, stop = c.stop ? c.stop : 40000000;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    // Cleared again so that nothing recorded from the old position counts towards this case.
    video->frames.clear();
    EXPECT_TRUE(Has(RunAndCollect(10000), EC_COMPLETE));
    ASSERT_EQ(video->frames.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(video->frames[i].md5, whole[c.first + i].md5) << i;
  }
}
