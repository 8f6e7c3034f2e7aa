#include <gtest/gtest.h>

#include <mutex>

#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/RecordingSink.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class MediaTest : public ::testing::TestWithParam<clips::Clip> {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(plvtest::MakeTempFolder("plv-dshow"));
    for (const clips::Clip& c : clips::StandardClips()) ASSERT_TRUE(clips::Make(*dir, c)) << c.name;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    delete dir;
  }

  // Builds source -> ... -> the two sinks; returns the render result.
  HRESULT Build(const fs::path& file, GUID wantVideo = GUID_NULL) {
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    video = new RecordingSink(true, wantVideo);
    audio = new RecordingSink(false);
    graph->AddFilter(video.Get(), u"video sink");
    graph->AddFilter(audio.Get(), u"audio sink");
    ComPtr<IBaseFilter> source;
    HRESULT hr = graph->AddSourceFilter(clips::Wide(file).c_str(), u"source", source.Out());
    if (FAILED(hr)) return hr;
    hr = graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get());
    ComPtr<IMediaFilter> mf;
    QueryAs(graph.Get(), mf.Out());
    mf->SetSyncSource(nullptr);
    QueryAs(graph.Get(), control.Out());
    QueryAs(graph.Get(), events.Out());
    QueryAs(graph.Get(), seeking.Out());
    return hr;
  }
  LONG Play() {
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    control->Stop();
    return code;
  }
  static GUID WantedVideo(const std::string& name) { return name == "dv.dv" ? FourCCGuid("Y41B") : GUID_NULL; }

  static fs::path* dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<RecordingSink> video, audio;
};

fs::path* MediaTest::dir = nullptr;

TEST_P(MediaTest, FramesAndTimesMatchFfprobe) {
  const fs::path file = *dir / GetParam().name;
  ASSERT_EQ(Build(file, WantedVideo(GetParam().name)), S_OK);
  EXPECT_TRUE(video->GetPin(0)->IsConnected());
  EXPECT_TRUE(audio->GetPin(0)->IsConnected());
  EXPECT_EQ(Play(), EC_COMPLETE);
  const std::vector<int64_t> expected = clips::ProbeVideoTimes(file, *dir);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(video->frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(video->frames[i].start, expected[i]) << "frame " << i;
  // About two seconds of sound.
  const WAVEFORMATEX* wf = WaveFormatOf(&audio->GetPin(0)->CurrentMediaType());
  ASSERT_NE(wf, nullptr);
  const double seconds = static_cast<double>(audio->bytes) / wf->nAvgBytesPerSec;
  EXPECT_NEAR(seconds, 2.0, 0.15);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, 2.0, 0.15);
}

TEST_P(MediaTest, SeekingToAFrameGivesThatFrame) {
  const fs::path file = *dir / GetParam().name;
  ASSERT_EQ(Build(file, WantedVideo(GetParam().name)), S_OK);
  const std::vector<int64_t> times = clips::ProbeVideoTimes(file, *dir);
  // Full-range (JPEG) frames are converted to the limited range of the YUV
  // subtypes, so ffmpeg's hashes of its own frames do not apply; the frames
  // of a play from the start do (their colours are checked elsewhere).
  std::vector<std::string> hashes;
  if (GetParam().name == "mjpeg.avi") {
    Play();
    for (const Frame& f : video->frames) hashes.push_back(f.md5);
  } else {
    hashes = clips::FrameMd5(file, *dir);
  }
  ASSERT_GT(times.size(), 30u);
  ASSERT_EQ(hashes.size(), times.size());
  for (size_t target : {size_t{17}, size_t{3}, size_t{30}}) {
    LONGLONG position = times[target];
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    video->frames.clear();
    Play();
    ASSERT_FALSE(video->frames.empty());
    EXPECT_EQ(video->frames[0].start, 0) << "target " << target;
    EXPECT_EQ(video->frames[0].md5, hashes[target]) << "target " << target;
    EXPECT_EQ(video->frames.size(), times.size() - target);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaTest, ::testing::ValuesIn(clips::StandardClips()),
                         [](const ::testing::TestParamInfo<clips::Clip>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
