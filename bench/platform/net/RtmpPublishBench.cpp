// Our RTMP client publishing the tags of a 2 Mbit/s FLV file (flv1 + MP3,
// 640 x 480, 30 frames, 20 s) to a loopback nginx RTMP server as fast as it
// takes them, against ffmpeg -re-less "-c copy -f flv rtmp://..." of the
// same file in the same run. JSON on stdout (google benchmark), bytes per
// second as the counters; skipped without nginx's RTMP module.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/RtmpClient.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Replays the audio and video tags of a generated FLV file to a local nginx, once through
// RtmpClient and once through ffmpeg, and reports the throughput of both. The shared fixture makes
// the file, splits it into tags held in memory, writes the nginx configuration and starts the
// server. Each step depends on the one before, and a failure leaves the ready flag false, which
// makes both benchmarks skip. Both rates are based on the same payload total, so they can be
// compared directly.
struct Tag {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

struct Fixture {
  Fixture() {
    dir = plvtest::MakeTempFolder("plv_rtmp_bench");
    if (!fs::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so")) return;
    const std::string flv = (dir / "in.flv").string();
    if (plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480:r=30:d=20", "-f",
                             "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "flv1", "-b:v", "2M", "-c:a",
                             "libmp3lame", "-b:a", "128k", flv}) != 0)
      return;
    ReadTags(flv);
    port = plvtest::FreeLoopbackPort();
    fs::create_directories(dir / "nginx/logs");
    // The configuration is closed at the end of this statement, before nginx reads it. Turning off
    // the daemon and master process keeps nginx in the foreground as a single process, so the one
    // that Start launches is the server itself.
    std::ofstream((dir / "nginx/nginx.conf").string())
        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\nmaster_process off;\nerror_log "
        << (dir / "nginx/logs/error.log").string() << ";\npid " << (dir / "nginx/nginx.pid").string()
        << ";\nevents { worker_connections 64; }\nrtmp { server { listen 127.0.0.1:" << port
        << "; application live { live on; } } }\n";
    ready = nginx.Start({"/usr/sbin/nginx", "-p", (dir / "nginx").string(), "-c", (dir / "nginx/nginx.conf").string()},
                        port, (dir / "nginx.log").string());
  }
  // Runs after an early return from the constructor too, when nginx was never started.
  ~Fixture() {
    nginx.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void ReadTags(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Skips the 9-byte FLV header and the 4-byte size field that follows it, so the first tag
    // starts at 13.
    size_t at = 13;
    while (at + 11 <= b.size()) {
      // The payload size is a 24-bit big-endian number: bytes 00 01 2C give 300, and the next tag
      // then starts 11 + 300 + 4 = 315 bytes further on.
      const uint32_t size = uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
      // A tag cut off by the end of the file is dropped, which also keeps the copy below inside
      // the buffer.
      if (at + 11 + size + 4 > b.size()) break;
      // The fourth timestamp byte holds the highest bits, not the lowest. Bytes 00 03 E8 00 give
      // 1000 ms, and 00 00 00 01 give 16777216 ms.
      const uint32_t stamp = uint32_t(b[at + 7]) << 24 | uint32_t(b[at + 4]) << 16 | uint32_t(b[at + 5]) << 8 | b[at + 6];
      const uint8_t type = b[at] & 0x1F;
      // Keeps audio (8) and video (9); script data is left out of both the tags and the byte
      // total.
      if (type == 8 || type == 9) {
        tags.push_back({type, stamp, std::vector<uint8_t>(b.begin() + long(at + 11), b.begin() + long(at + 11 + size))});
        bytes += size;
      }
      at += 11 + size + 4;
    }
    fileBytes = b.size();
  }
  // The path has to match the application name in the nginx configuration. The stream name is
  // given separately, to Publish or as a suffix for ffmpeg.
  std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port) + "/live"; }

  fs::path dir;
  std::vector<Tag> tags;
  uint64_t bytes = 0, fileBytes = 0;
  int port = 0;
  bool ready = false;
  plvtest::LoopbackServer nginx;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_OurClient(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ready || f.tags.empty()) return state.SkipWithError("nginx with its RTMP module or ffmpeg is missing");
  int n = 0;
  for (auto _ : state) {
    plv::rtmp::RtmpClient client;
    std::string error;
    // A new stream name per iteration, ours0, ours1 and so on, keeps a publish from meeting the
    // stream of the previous one. Connecting is part of the measured time.
    if (FAILED(client.Connect(f.Url(), "", &error)) || FAILED(client.Publish("ours" + std::to_string(n++))))
      return state.SkipWithError(("connect: " + error).c_str());
    // The timestamps are passed on but do not pace the loop: tags go out back to back in file
    // order.
    for (const Tag& t : f.tags) client.SendMedia(t.type, t.timestamp, t.data.data(), t.data.size());
    client.StopPublishing();
    client.Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
}
BENCHMARK(BM_OurClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FfmpegClient(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ready || f.tags.empty()) return state.SkipWithError("nginx with its RTMP module or ffmpeg is missing");
  int n = 0;
  for (auto _ : state) {
    // Unlike the client above, which sends from memory, this time includes starting ffmpeg and
    // reading and parsing the file. Copying the codecs avoids any encoding.
    if (plvtest::RunProgram({"ffmpeg", "-v", "error", "-i", (f.dir / "in.flv").string(), "-c", "copy", "-f", "flv",
                             f.Url() + "/theirs" + std::to_string(n++)}) != 0)
      return state.SkipWithError("ffmpeg failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
}
BENCHMARK(BM_FfmpegClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
