// The movie source: exporter procedures given by a host, trims and the
// procedures rebuilt for them, a host's movie given back as it was, and the
// ratings of data references and movies (clips made by ffmpeg).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/QTSource.h"
#include "platform/media/Movies.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace mv = plv::media;
using FLVCore::QTSource;
using FLVCore::Source;
using mv::FourCC;

// A host exporter's procedures: fixed sizes and durations.
struct FakeTrack {
  int64_t durationValue;
  int32_t durationScale;
  // Holds the track id that the last FakeData call received, so the test can see the id as the
  // exporter sees it.
  uint32_t seenTrack = 0;
};

// Answers width, height and duration and refuses other properties with -50. The refCon tells the
// video track from the sound track, so one function serves both.
int16_t FakeProperty(void* refCon, uint32_t, uint32_t type, void* value) {
  auto* t = static_cast<FakeTrack*>(refCon);
  if (type == FourCC("wdth") || type == FourCC("hegt")) {
    // Sizes are passed as 16.16 fixed point, so 320 is written as 320 * 65536.
    const int32_t fixed = (type == FourCC("wdth") ? 320 : 240) << 16;
    std::memcpy(value, &fixed, 4);
    return 0;
  }
  if (type != FourCC("dura")) return -50;
  auto* r = static_cast<mv::TimeRecord*>(value);
  r->value = t->durationValue;
  r->scale = t->durationScale;
  return 0;
}

// Delivers no media. It records the requested track id and reports success, which is enough to
// check how ids are translated.
int16_t FakeData(void* refCon, void* params) {
  static_cast<FakeTrack*>(refCon)->seenTrack = uint32_t(static_cast<mv::MovieExportGetDataParams*>(params)->trackID);
  return 0;
}

TEST(QTSourceTest, ExporterProceduresDescribeTheirStreams) {
  struct Case {
    int64_t video, sound;  // durations in their scales (600 and 22050)
    uint32_t result;
    size_t streams;
    uint64_t duration;
  };
  // 1200 / 600 is 2 s and 66150 / 22050 is 3 s, and the longer one gives 3000 ms. A track of
  // length 0 yields no stream, and with no stream left the factory fails.
  for (const Case& c : {Case{1200, 66150, 0, 2, 3000}, Case{1200, 0, 0, 1, 2000}, Case{0, 22050, 0, 1, 1000},
                        Case{0, 0, 0xDEAD0005, 0, 0}}) {
    FakeTrack video{c.video, 600}, sound{c.sound, 22050};
    // The exporter's own track ids are 7 for video and 8 for sound. The checks at the end look for
    // these numbers.
    Source::QTExporterCallbacks cb{FakeProperty, FakeData, &video, 7, 600, FakeProperty, FakeData, &sound, 8, 22050};
    Source::Input in{};
    in.kind = Source::InputExporterCallbacks;
    std::memcpy(in.payload, &cb, sizeof cb);
    Source* s = nullptr;
    EXPECT_EQ(QTSource::Factory(&s, &in), c.result);
    // Ownership is taken before the first check that can leave the loop body, so the source is
    // released on those paths too.
    std::unique_ptr<Source> owner(s);
    if (c.result) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_EQ(s->GetNumStreams(), c.streams);
    EXPECT_EQ(s->GetDuration(), c.duration);
    EXPECT_EQ(s->GetWidth(), 0u) << "the source's own size stays 0";
    for (uint8_t i = 0; i < s->GetNumStreams(); ++i) {
      FLVCore::StreamDesc d{};
      s->GetStreamDescription(i, &d);
      if (d.kind == 1) {
        EXPECT_EQ(d.word2, 320u);
        EXPECT_EQ(d.word3, 240u);
        EXPECT_EQ(d.sizeBytes, 320u * 240 * 4);
        EXPECT_EQ(s->GetFPS(), 30.0);
      } else {
        EXPECT_EQ(d.timeScale, 22050u);
        EXPECT_EQ(d.word5, 44100u);
        // Two values are packed into one word, 2 in the low byte and 16 in the next, which makes
        // 0x1002.
        EXPECT_EQ(d.word2, 2u | 16u << 8);
      }
    }
    // The writer's track ids reach the procedures as the exporter's.
    FLVCore::FLVEncoder writer;
    // Connecting gives the writer its own track ids, which need not be 7 and 8. The requests below
    // use the writer's ids.
    s->ConnectToEncoder(&writer);
    mv::MovieExportGetDataParams p{};
    if (writer.video()) {
      p.trackID = int32_t(writer.video()->source.trackId);
      EXPECT_EQ(Source::GetDataProc(s, &p), 0);
      EXPECT_EQ(video.seenTrack, 7u);
      // The id is swapped for the exporter's during the call and put back afterwards, so the
      // writer finds its own number in the block again.
      EXPECT_EQ(uint32_t(p.trackID), writer.video()->source.trackId);
    }
    if (writer.audioSourceCount()) {
      p.trackID = int32_t(writer.audio().trackId);
      EXPECT_EQ(Source::GetDataProc(s, &p), 0);
      EXPECT_EQ(sound.seenTrack, 8u);
    }
    // An id that was given to neither track is refused with -50 instead of being passed on to the
    // exporter.
    p.trackID = 99;
    EXPECT_EQ(Source::GetDataProc(s, &p), -50);
  }
}

class QTSourceMovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests never look for clips
    // that were not made.
    if (plvtest::RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    clip_ = (dir_.path() / "clip.mov").string();
    // The clip has 64x48 video at 25 fps and 22050 Hz sound, both 2 s long. The durations expected
    // in the trim test rest on these 2 s.
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                                   "sine=sample_rate=22050:duration=2", "-c:v", "qtrle", "-c:a", "pcm_s16le", clip_}),
              0);
    sound_ = (dir_.path() / "tone.m4a").string();
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=sample_rate=22050:duration=1", sound_}),
              0);
  }
  // Turns a path into a file spec and then into an alias handle. The handle belongs to the caller,
  // who must release it with DisposeHandle.
  char** Alias(const std::string& path) {
    mv::FSSpec spec{};
    char** alias = nullptr;
    EXPECT_EQ(mv::NativePathNameToFSSpec(path.c_str(), &spec, 0), 0);
    EXPECT_EQ(mv::QTNewAlias(&spec, &alias, true), 0);
    return alias;
  }
  std::unique_ptr<Source> Open(const std::string& path) {
    Source::Input in{};
    in.kind = Source::InputAnsiPath;
    // The NUL is not copied. It comes from the zeroed payload, so the path has to be shorter than
    // the payload.
    std::memcpy(in.payload, path.c_str(), path.size());
    Source* s = nullptr;
    EXPECT_EQ(QTSource::Factory(&s, &in), 0u);
    return std::unique_ptr<Source>(s);
  }
  // The 'dura' of the video procedures in seconds, through the writer's track.
  double VideoSeconds(Source* s) {
    FLVCore::FLVEncoder writer;
    // The track id used in the query below exists only after the source has been connected to a
    // writer.
    s->ConnectToEncoder(&writer);
    mv::TimeRecord t{};
    EXPECT_EQ(Source::GetPropertyProc(s, writer.video()->source.trackId, FourCC("dura"), &t), 0);
    // The cast makes this a floating-point division. Whole numbers would cut 0.3 s to 0.
    return double(t.value) / t.scale;
  }

  plvtest::TempFolder dir_{"qtsource"};
  std::string clip_, sound_;
};

TEST_F(QTSourceMovieTest, TrimsRebuildTheProcedures) {
  struct Case {
    // The marks are in movie units of 1/600 s and the in and out points in milliseconds. Marks of
    // 300 and 900 are therefore 1 s apart, and a trim from 200 to 500 lies within that second.
    int32_t markIn, markOut;
    uint64_t in, out;
    uint64_t duration;
    double seconds;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2000, 2.0},
      {300, 900, 0, 0, 1000, 1.0},
      {300, 900, 200, 500, 1000, 0.3},
      {0, 0, 1000, 1001, 2000, 1.0 / 600},  // a length of 0 units becomes 1
      {0, 0, 1000, 0, 2000, 1.0},           // a lone in point runs to the end
      {0, 0, 500, 1500, 2000, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + "-" + std::to_string(c.out));
    std::unique_ptr<Source> s = Open(clip_);
    ASSERT_TRUE(s);
    static_cast<QTSource*>(s.get())->SetOriginalTrimMarkers(c.markIn, c.markOut);
    // Read before SetInOut, so this is the length between the marks, or of the whole movie when
    // both marks are 0.
    EXPECT_EQ(s->GetDuration(), c.duration);
    s->SetInOut(c.in, c.out);
    // The markers and the in and out points must be set before Prepare, which rebuilds the
    // procedures from them. The duration is read from those procedures afterwards.
    EXPECT_EQ(s->Prepare(), 0u);
    // The tolerance is smaller than one unit of 1/600 s, about 0.00167, so a length of 0 units
    // would still fail the fourth case.
    EXPECT_NEAR(VideoSeconds(s.get()), c.seconds, 0.001);
  }
}

TEST_F(QTSourceMovieTest, HostMovieIsGivenBackAsItWas) {
  char** alias = Alias(clip_);
  MovieRecord* movie = nullptr;
  ASSERT_EQ(mv::NewMovieFromDataRef(&movie, 0, nullptr, alias, mv::kAliasDataRefType), 0);
  const mv::Rect box{1, 2, 30, 40};
  // The box, time and active flag are set to values that the preview has to change or could
  // disturb, so a lost one shows at the end.
  mv::SetMovieBox(movie, &box);
  mv::SetMovieTimeValue(movie, 300);
  mv::SetMovieActive(movie, false);
  {
    Source::Input in{};
    in.kind = Source::InputMovie;
    std::memcpy(in.payload, &movie, sizeof movie);
    Source* s = nullptr;
    ASSERT_EQ(QTSource::Factory(&s, &in), 0u);
    // The inner block destroys the source before the movie is examined, so the checks see what is
    // left after EndPreview and the destructor.
    std::unique_ptr<Source> owner(s);
    EXPECT_EQ(s->GetMovie(), movie);
    EXPECT_EQ(s->GetNumStreams(), 2);
    HBITMAP bitmap = nullptr;
    EXPECT_EQ(s->BeginPreview(nullptr, &bitmap), 0u);
    EXPECT_NE(bitmap, nullptr);
    EXPECT_EQ(s->DoPreview(1000), 0u);
    // 1000 ms is 600 units in the movie's scale of 600 per second.
    EXPECT_EQ(mv::GetMovieTime(movie, nullptr), 600);
    EXPECT_EQ(s->EndPreview(), 0u);
  }
  mv::Rect after{};
  mv::GetMovieBox(movie, &after);
  EXPECT_EQ(std::memcmp(&after, &box, sizeof box), 0);
  EXPECT_EQ(mv::GetMovieTime(movie, nullptr), 300);
  EXPECT_FALSE(mv::GetMovieActive(movie));
  mv::GWorldPtr world = nullptr;
  mv::GetMovieGWorld(movie, &world, nullptr);
  EXPECT_EQ(world, nullptr);
  // The movie is still the test's to dispose of: a source built on a host's movie does not take
  // ownership.
  mv::DisposeMovie(movie);
  mv::DisposeHandle(alias);
}

TEST_F(QTSourceMovieTest, RatingsOfDataReferencesAndMovies) {
  uint8_t priority = 0;
  Source::Input in{};
  in.kind = Source::InputDataRef;
  // The zeroed payload stands for a null data handle, which is refused with a code and not
  // followed.
  EXPECT_EQ(QTSource::CanOpen(&in, &priority), 0xDEAD0005u) << "a null handle";
  // An AVI through an importer rates 3, reported as 2 for a data reference.
  const std::string avi = (dir_.path() / "clip.avi").string();
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=64x48:rate=25:duration=1", "-c:v", "mjpeg", avi}),
            0);
  for (const auto& [path, rating] : std::vector<std::pair<std::string, uint8_t>>{{avi, 2}, {clip_, 1}}) {
    char** alias = Alias(path);
    std::memcpy(in.payload, &alias, sizeof alias);
    // For a data reference the payload holds the handle first and the four-byte reference type
    // directly after it.
    std::memcpy(in.payload + sizeof alias, &mv::kAliasDataRefType, 4);
    EXPECT_EQ(QTSource::CanOpen(&in, &priority), 0u);
    EXPECT_EQ(priority, rating) << path;
    mv::DisposeHandle(alias);
  }
  // A sound-only movie: priority 1, no video stream, no preview.
  char** alias = Alias(sound_);
  MovieRecord* movie = nullptr;
  ASSERT_EQ(mv::NewMovieFromDataRef(&movie, 0, nullptr, alias, mv::kAliasDataRefType), 0);
  in.kind = Source::InputMovie;
  std::memcpy(in.payload, &movie, sizeof movie);
  EXPECT_EQ(QTSource::CanOpen(&in, &priority), 0u);
  EXPECT_EQ(priority, 1);
  {
    Source* s = nullptr;
    ASSERT_EQ(QTSource::Factory(&s, &in), 0u);
    std::unique_ptr<Source> owner(s);
    ASSERT_EQ(s->GetNumStreams(), 1);
    // A marker value that is no real bitmap. With no video stream, BeginPreview succeeds but must
    // leave the caller's variable alone.
    HBITMAP untouched = reinterpret_cast<HBITMAP>(uintptr_t(1));
    EXPECT_EQ(s->BeginPreview(nullptr, &untouched), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<HBITMAP>(uintptr_t(1)));
    // The single stream has index 0, so index 1 is already past the end and is refused.
    EXPECT_EQ(s->GetSamples(1, nullptr), 0xDEAD0002u);
  }
  mv::DisposeMovie(movie);
  mv::DisposeHandle(alias);
  in.kind = Source::InputFSSpec;
  // This input kind is not supported here, and the two entry points say so with different codes:
  // 0xDEAD0007 from CanOpen and 0xDEAD0001 from Factory.
  EXPECT_EQ(QTSource::CanOpen(&in, &priority), 0xDEAD0007u);
  Source* s = nullptr;
  EXPECT_EQ(QTSource::Factory(&s, &in), 0xDEAD0001u);
}

}  // namespace
