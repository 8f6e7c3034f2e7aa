// Delivering the frames of a 4-second 720x480 29.97 fps MJPEG clip through
// the FLV sources' data procedure as the writer pulls them ("media graph"
// and "movie layer"), against libavformat and libavcodec decoding the same
// clip with swscale to RGB32 and one row-reversing copy ("peer"): the same
// pictures. One decoder thread each. Counters: frames per second and the
// multiple of real time. The clip is made before timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/common/LibavPeer.h"
#include "flvlib/core/DSSource.h"
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/QTSource.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/media/MovieExport.h"
#include "platform/media/Movies.h"
#include "tests/platform/dshow/MediaClips.h"

namespace fs = std::filesystem;

namespace {

// Three ways of getting the same 120 pictures out of one clip are timed and compared. Two build an
// FLV source and let PullFrames ask its data procedure for frame after frame; the third decodes
// with DecodeFile and converts each picture in a callback. Every iteration opens the clip afresh
// and must yield exactly kFrames pictures, because Report computes its rates from that constant
// and not from a measured count.
constexpr int kFrames = 120;
constexpr double kSeconds = kFrames * 1001.0 / 30000.0;

const std::string& Clip() {
  static const std::string path = [] {
    const fs::path dir = plvtest::MakeTempFolderRemovedAtExit("plv-bench-flvsource");
    const std::string file = (dir / "clip.avi").string();
    // The duration is passed as "4.004000" (120 * 1001 / 30000), which at 30000/1001 frames per
    // second makes exactly the kFrames pictures that the checks expect.
    clips::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=" +
                std::to_string(kSeconds), "-c:v", "mjpeg", "-q:v", "3", "-an", file});
    return file;
  }();
  return path;
}

// Pulls every frame through the source's data procedure; the frames delivered.
int PullFrames(FLVCore::Source* source) {
  source->EnableAudio(false);
  FLVCore::FLVEncoder writer;
  source->ConnectToEncoder(&writer);
  source->Prepare();
  // Without a video track the pointer stays null, the loop is skipped and 0 is returned, which the
  // callers report as a wrong count.
  const FLVCore::DataSource* video = writer.video() ? &writer.video()->source : nullptr;
  int frames = 0;
  int32_t time = 0;
  while (video) {
    plv::media::MovieExportGetDataParams p{};
    p.trackID = int32_t(video->trackId);
    p.requestedTime = time;
    // Any non-zero result ends the pull, the end of the clip and an error alike; only the frame
    // count tells them apart.
    if (video->dataProc(video->refCon, &p) != 0) break;
    benchmark::DoNotOptimize(p.dataPtr);
    // The next request starts where this frame ends: a frame at 2002 lasting 1001 leads to a
    // request for 3003.
    time = p.actualTime + p.durationPerSample;
    ++frames;
  }
  source->Done();
  return frames;
}

void Report(benchmark::State& state) {
  // The library multiplies the value by the iterations and divides by the elapsed time, so 10 ms
  // per pass would show 12000 fps and a realtime of 400.4.
  state.counters["fps"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MediaGraph(benchmark::State& state) {
  SetDecoderThreads(1);
  const std::string file = Clip();
  // Zeroed first, because the copy below leaves out the path's terminator and relies on the zero
  // bytes after it.
  FLVCore::Source::Input in{};
  in.kind = FLVCore::Source::InputAnsiPath;
  std::memcpy(in.payload, file.c_str(), file.size());
  for (auto _ : state) {
    FLVCore::Source* source = nullptr;
    FLVCore::DSSource::Factory(&source, &in);
    const int frames = source ? PullFrames(source) : -1;
    delete source;
    if (frames != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  SetDecoderThreads(0);
  Report(state);
}

// The movie is opened by the host (no rating lines on stdout).
void BM_MovieLayer(benchmark::State& state) {
  namespace mv = plv::media;
  const std::string file = Clip();
  mv::FSSpec spec{};
  char** alias = nullptr;
  mv::NativePathNameToFSSpec(file.c_str(), &spec, 0);
  mv::QTNewAlias(&spec, &alias, true);
  for (auto _ : state) {
    MovieRecord* movie = nullptr;
    mv::NewMovieFromDataRef(&movie, 0, nullptr, alias, mv::kAliasDataRefType);
    FLVCore::Source::Input in{};
    in.kind = FLVCore::Source::InputMovie;
    // The payload receives the pointer itself, not the movie's contents, so the source is deleted
    // before the movie is disposed of.
    std::memcpy(in.payload, &movie, sizeof movie);
    FLVCore::Source* source = nullptr;
    FLVCore::QTSource::Factory(&source, &in);
    const int frames = source ? PullFrames(source) : -1;
    delete source;
    mv::DisposeMovie(movie);
    if (frames != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  mv::DisposeHandle(alias);
  Report(state);
}

void BM_Peer(benchmark::State& state) {
  const std::string file = Clip();
  for (auto _ : state) {
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgb, flipped;
    const int frames = benchpeer::DecodeFile(file.c_str(), 1, [&](const AVFrame* f) {
      // The context is reused while size and format stay the same, so only the first picture of a
      // pass pays for its setup.
      sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                 AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
      const size_t row = size_t(f->width) * 4;
      rgb.resize(row * f->height);
      flipped.resize(rgb.size());
      uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
      int stride[4] = {int(row), 0, 0, 0};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
      // Row 0 of the copy takes the last row, 479 for this clip, giving a bottom-up picture.
      for (int y = 0; y < f->height; ++y)
        std::memcpy(flipped.data() + size_t(y) * row, rgb.data() + size_t(f->height - 1 - y) * row, row);
      benchmark::DoNotOptimize(flipped.data());
    });
    sws_freeContext(sws);
    if (frames != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_MediaGraph)->Name("MjpegFrames720x480/media_graph")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MovieLayer)->Name("MjpegFrames720x480/movie_layer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Peer)->Name("MjpegFrames720x480/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
