/*
 * Plays each standard clip through a filter graph into recording sinks and holds the result
 * against ffprobe and ffmpeg. The clips are made once for the suite, while each test builds its
 * own graph for its clip. One test plays from start to end and compares frame times, sound length
 * and duration; the other seeks to chosen frames and compares picture hashes. Both rely on the
 * sinks' records being read after the graph has stopped.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/common/GraphFixture.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/RecordingSink.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class MediaTest : public plvtest::GraphFixture<::testing::TestWithParam<clips::Clip>> {
 protected:
  static void SetUpTestSuite() { MakeClipFolder("plv-dshow", AllClips); }

  // Builds source -> ... -> the two sinks; returns the render result.
  HRESULT Build(const fs::path& file, GUID wantVideo = GUID_NULL) {
    // The graph and the wanted video subtype have to be settled before RenderClip connects the
    // pins.
    NewGraph(wantVideo);
    return RenderClip(file);
  }
  // Runs to the end of the clip, waiting 30 seconds at most, and returns the completion event's
  // code. The checks are EXPECTs, so a failed wait still reaches Stop.
  LONG Play() {
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    control->Stop();
    return code;
  }
  // The DV clip is encoded as planar 4:1:1. Asking for Y41B keeps that layout up to the sink, so
  // its hashes can equal those of ffmpeg's unconverted frames. GUID_NULL leaves the choice open.
  static GUID WantedVideo(const std::string& name) { return name == "dv.dv" ? FourCCGuid("Y41B") : GUID_NULL; }

};

TEST_P(MediaTest, FramesAndTimesMatchFfprobe) {
  const fs::path file = Folder() / GetParam().name;
  ASSERT_EQ(Build(file, WantedVideo(GetParam().name)), S_OK);
  EXPECT_TRUE(video->GetPin(0)->IsConnected());
  EXPECT_TRUE(audio->GetPin(0)->IsConnected());
  EXPECT_EQ(Play(), EC_COMPLETE);
  const std::vector<int64_t> expected = clips::ProbeVideoTimes(file, Folder());
  ASSERT_FALSE(expected.empty());
  // An ASSERT, because the loop below indexes both lists.
  ASSERT_EQ(video->frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(video->frames[i].start, expected[i]) << "frame " << i;
  // About two seconds of sound.
  const WAVEFORMATEX* wf = WaveFormatOf(&audio->GetPin(0)->CurrentMediaType());
  ASSERT_NE(wf, nullptr);
  // For example, 192000 bytes of 48 kHz mono 16-bit sound at 96000 bytes a second make 2.0
  // seconds. The tolerance leaves room for whole codec frames at the ends.
  const double seconds = static_cast<double>(audio->bytes) / wf->nAvgBytesPerSec;
  EXPECT_NEAR(seconds, 2.0, 0.15);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, 2.0, 0.15);
}

TEST_P(MediaTest, SeekingToAFrameGivesThatFrame) {
  const fs::path file = Folder() / GetParam().name;
  ASSERT_EQ(Build(file, WantedVideo(GetParam().name)), S_OK);
  const std::vector<int64_t> times = clips::ProbeVideoTimes(file, Folder());
  // Full-range (JPEG) frames are converted to the limited range of the YUV
  // subtypes, so ffmpeg's hashes of its own frames do not apply; the frames
  // of a play from the start do (their colours are checked elsewhere).
  std::vector<std::string> hashes;
  if (GetParam().name == "mjpeg.avi") {
    // Play leaves the graph stopped at the end; the hashes are copied out because the loop below
    // clears the frames.
    Play();
    for (const Frame& f : video->frames) hashes.push_back(f.md5);
  } else {
    hashes = clips::FrameMd5(file, Folder());
  }
  // The largest target is frame 30, so at least 31 frames are needed.
  ASSERT_GT(times.size(), 30u);
  ASSERT_EQ(hashes.size(), times.size());
  // The order makes the seeks go both ways: back from the end to 17, back again to 3, then from
  // the end to 30.
  for (size_t target : {size_t{17}, size_t{3}, size_t{30}}) {
    LONGLONG position = times[target];
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    video->frames.clear();
    Play();
    ASSERT_FALSE(video->frames.empty());
    // Sample times count from the seek position, so the target frame arrives at 0, not at its time
    // in the file.
    EXPECT_EQ(video->frames[0].start, 0) << "target " << target;
    EXPECT_EQ(video->frames[0].md5, hashes[target]) << "target " << target;
    // Nothing before the target may be delivered and nothing after it lost: with 50 frames, target
    // 17 leaves 33.
    EXPECT_EQ(video->frames.size(), times.size() - target);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaTest, ::testing::ValuesIn(clips::StandardClips()),
                         [](const ::testing::TestParamInfo<clips::Clip>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // mjpeg.avi becomes mjpeg_avi.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
