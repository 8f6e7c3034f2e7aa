// The media publisher: a 60 s 720 x 480 show (two stills and their change,
// a minute of sound) published through plvtool studio publish --out
//   - to the MPEG-4 AVI profile, against the road without overlap: the same
//     show stepped into an uncompressed file (the test publisher,
//     SteppedPublish60s's road), then ffmpeg encoding those rendered frames
//     with the profile's settings (MPEG-4 at 1 Mbit/s without B-frames,
//     MP3 at 128 kbit/s); goal: ours >= 1.2x faster, render and encode
//     overlapping;
//   - to the uncompressed AVI profile, against the stepped publication alone
//     (the test publisher); goal: within 1.1x;
//   - to FLV (a custom profile: 720 x 480, 30 fps, 800 kbit/s, quality 2,
//     MP3 128 kbit/s), against the same publication (render, graph, mux)
//     with libavcodec's flv1 coding in the VP6 compressor and libmp3lame's
//     compressor in place of our MP3 encoder; goal: ours >= 1.0x;
//   - to the shipped Windows Media file-archive profile (720 x 480, WMV2 at
//     3 Mbit/s, WMA 2 at 128 kbit/s), against the stepped uncompressed file
//     then ffmpeg encoding it with wmv2/wmav2 at the same rates into ASF;
//     goal: ours >= 1.2x, render and encode overlapping.
// Each side is one process run (tool start and show opening included, about
// half a second of each side). Their outputs go to files; stdout carries the
// benchmark's JSON only.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct Rig {
  Rig() {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    tool = (bin / "plvtool").string();
    setenv("HOME", P("home").c_str(), 1);
    setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", P("config").c_str(), 1);
    fs::create_directories(P("home"));
    ok = Run({"convert", "-size", "720x480", "xc:#2060c0", "-fill", "white", "-draw", "circle 360,240 360,100",
              P("pic1.png")}) == 0 &&
         Run({"convert", "-size", "720x480", "gradient:red-yellow", P("pic2.png")}) == 0 &&
         Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ar", "48000",
              "-ac", "2", P("tone.wav")}) == 0 &&
         Run({tool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic1.png") + "@5",
              P("tone.wav") + "@10", P("pic2.png") + "@200"}) == 0;
  }
  std::string P(const std::string& name) const { return (folder.path() / name).string(); }
  int Run(const std::vector<std::string>& args) const {
    return plvtest::RunProgram(args, P("run.out"), P("run.err"));
  }
  // Seconds of one run; negative when it failed.
  double Timed(const std::vector<std::string>& args) const {
    const auto start = std::chrono::steady_clock::now();
    const int code = Run(args);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return code == 0 ? seconds : -1;
  }
  double Publish(int profile) const {
    fs::remove_all(P("out"));
    return Timed({tool, "studio", "publish", P("show.tsh"), "--out", P("out"), "--set", "WhatIndex%i", "2", "--set",
                  "AviProfileIndex%i", std::to_string(profile), "--size", "720x480", "--fps", "30"});
  }
  // The custom FLV profile, with the peer's audio compressor or ours.
  bool FlvProfile(bool peer) const {
    const std::string folder = P("data/Tamrin/Tamrin Plovora 3/Profiles");
    fs::create_directories(folder);
    fs::remove(folder + "/QBFlvCustom.xml");
    std::vector<std::string> args = {tool, "props", "set", folder + "/QBFlvCustom.xml", "videoCodecID%i", "4",
                                     "videoWidth%i", "720", "videoHeight%i", "480", "videoFramerate%i", "30",
                                     "videoBitrate%i", "800000", "videoQuality%d", "2", "videoKeyframes%i", "360",
                                     "videoDatarateWindow%i", "500", "audioCodecID%i", "2", "audioChannels%uw", "2",
                                     "audioSamplesPerSec%i", "44100", "audioBitrate%i", "128000"};
    if (peer) {
      args.push_back("audCodecCLSIDName%S");
      args.push_back("@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\85MPEG Layer-3");
    }
    return Run(args) == 0;
  }
  double PublishFlv(bool peer) const {
    if (!FlvProfile(peer)) return -1;
    fs::remove_all(P("out"));
    std::vector<std::string> args = {tool, "studio", "publish", P("show.tsh"), "--out", P("out"), "--set",
                                     "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "3", "--set",
                                     "TwoPassEncoding%i", "0", "--fps", "30"};
    if (peer) args.insert(args.end(), {"--peer-video", "flv1"});
    return Timed(args);
  }
  double Stepped() const {
    return Timed({tool, "studio", "publish", P("show.tsh"), P("raw.avi"), "--size", "720x480", "--fps", "30"});
  }
  double Encode() const {
    return Timed({"ffmpeg", "-v", "error", "-y", "-i", P("raw.avi"), "-c:v", "mpeg4", "-b:v", "1000000", "-bf", "0",
                  "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", P("peer.avi")});
  }

  double PublishWm() const {
    fs::remove_all(P("out"));
    return Timed({tool, "studio", "publish", P("show.tsh"), "--out", P("out"), "--set", "WhatIndex%i", "0", "--set",
                  "WMVersion%i", "1", "--set", "ProfileIndex%i", "4", "--fps", "30"});
  }
  double EncodeWm() const {
    return Timed({"ffmpeg", "-v", "error", "-y", "-i", P("raw.avi"), "-c:v", "wmv2", "-b:v", "3000000", "-c:a",
                  "wmav2", "-b:a", "128k", "-ar", "44100", P("peer.wmv")});
  }

  plvtest::TempFolder folder{"plv-publisher-bench"};
  std::string tool;
  bool ok = false;
};

Rig& SharedRig() {
  static Rig rig;
  return rig;
}

void Report(benchmark::State& state, double seconds) {
  if (seconds < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.SetIterationTime(seconds);
  state.counters["x_real_time"] = 60.0 / seconds;
}

void BM_Mpeg4_ours(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) Report(state, r.Publish(0));
}

void BM_Mpeg4_peer(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) {
    const double render = r.Stepped();
    const double encode = render < 0 ? -1 : r.Encode();
    Report(state, encode < 0 ? -1 : render + encode);
    state.counters["encode_s"] = encode;
  }
}

void BM_Raw_ours(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) Report(state, r.Publish(2));
}

void BM_Raw_peer(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) Report(state, r.Stepped());
}

void BM_Flv_ours(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  r.PublishFlv(false);  // warm-up
  for (auto _ : state) Report(state, r.PublishFlv(false));
}

void BM_Flv_peer(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  r.PublishFlv(true);  // warm-up
  for (auto _ : state) Report(state, r.PublishFlv(true));
}

void BM_Wm_ours(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) Report(state, r.PublishWm());
}

void BM_Wm_peer(benchmark::State& state) {
  Rig& r = SharedRig();
  if (!r.ok) return state.SkipWithError("the show could not be made");
  for (auto _ : state) {
    const double render = r.Stepped();
    const double encode = render < 0 ? -1 : r.EncodeWm();
    Report(state, encode < 0 ? -1 : render + encode);
    state.counters["encode_s"] = encode;
  }
}

}  // namespace

BENCHMARK(BM_Mpeg4_ours)->Name("PublishMpeg4Avi60s/ours")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4_peer)->Name("PublishMpeg4Avi60s/peer")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ours)->Name("PublishRawAvi60s/ours")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_peer)->Name("PublishRawAvi60s/peer")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flv_ours)->Name("PublishFlv60s/ours")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flv_peer)->Name("PublishFlv60s/peer")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wm_ours)->Name("PublishWmv60s/ours")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wm_peer)->Name("PublishWmv60s/peer")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
