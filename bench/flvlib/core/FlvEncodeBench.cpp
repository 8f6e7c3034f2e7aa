// Encoding a 10-second 320x240 30 fps clip (testsrc pictures as rawvideo
// bgr24, a 1 kHz 44.1 kHz stereo tone) to FLV at preset 2 (Sorenson Spark
// and MP3) through the library's Encoder, one decoder thread
// ("flv/encode-spark-mp3-preset2/ours"; the goal is a multiple of real time,
// there is no peer). Counter "realtime": seconds of the clip encoded per
// second. The clip is made before timing; the encoder's log lines go to
// stderr.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/resources/Resources.h"
#include "tests/platform/dshow/MediaClips.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 10;

const std::string& Folder() {
  static const std::string dir = plvtest::MakeTempFolderRemovedAtExit("plv-bench-flvencode").string();
  return dir;
}

const std::string& Clip() {
  static const std::string path = [] {
    const std::string file = (fs::path(Folder()) / "clip.avi").string();
    clips::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=320x240:rate=30:duration=" + std::to_string(kSeconds), "-f", "lavfi", "-i",
                "sine=frequency=1000:sample_rate=44100:duration=" + std::to_string(kSeconds), "-ac", "2", "-c:v",
                "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", file});
    return file;
  }();
  return path;
}

HMODULE HostPack() {
  static HMODULE module =
      LoadResourcePackFile((fs::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string().c_str());
  return module;
}

void Preset2(benchmark::State& state) {
  SetDecoderThreads(1);
  const std::string in = Clip(), out = (fs::path(Folder()) / "out.flv").string();
  FLVCore::Initialize(HostPack());
  if (FLVCore::s_Presets.size() < 3) {
    state.SkipWithError("no presets");
    return;
  }
  for (auto _ : state) {
    FLVCore::Source* source = nullptr;
    FLVCore::Destination* destination = nullptr;
    if (FLVCore::Source::Factory(&source, in.c_str()) || !source ||
        FLVCore::Destination::Factory(&destination, out.c_str()) || !destination) {
      delete source;
      delete destination;
      state.SkipWithError("source or destination refused");
      break;
    }
    uint32_t r = 0;
    {
      FLVCore::Encoder encoder(nullptr, 0);
      encoder.SetSource(source);
      encoder.SetDestination(destination);
      encoder.SetParameters(&FLVCore::s_Presets[2].settings, 0);
      r = encoder.Encode();
    }
    const uint32_t c = destination->Close();
    delete destination;
    delete source;
    if (r || c) {
      state.SkipWithError("encode failed");
      break;
    }
  }
  SetDecoderThreads(0);
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
  state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(Preset2)->Name("flv/encode-spark-mp3-preset2/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
