// A clip frame (720 x 480, two fields of 4:2:2) read from the page cache and
// converted to 32-bit pixels: the clip writer (I/O thread and field
// conversion) against pread + libswscale uyvy422 -> bgra of the same fields,
// one frame per iteration, cycling over four frames so every read transfers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <string>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGClipWriter.h"

namespace {

constexpr int kFrames = 4;
constexpr int64_t kFrame = 720 * 480 * 2;

const std::string& ClipPath() {
  static const std::string path = [] {
    std::string p = "/tmp/plv_clip_bench_" + std::to_string(getpid()) + ".rtv";
    std::vector<uint8_t> bytes(512 + kFrames * kFrame);
    for (size_t i = 512; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 11));
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return p;
  }();
  static const struct Remover {
    ~Remover() { std::remove(path.c_str()); }
  } remover;
  return path;
}

void BM_ClipFrameOurs(benchmark::State& state) {
  CGClipWriter* writer = CGClipWriter::Open(nullptr, 1, 720, 480, 4, 30);
  writer->OpenFile(ClipPath().c_str(), writer->FileEvent());
  CGBitmap* bitmap = CGBitmap::Create(720, 480, 32);
  int64_t n = 0;
  if (!writer->ReadFrame(n, bitmap, 0)) state.SkipWithError("clip not readable");
  for (auto _ : state) {
    n = (n + 1) % kFrames;
    writer->ReadFrame(n, bitmap, 0);
    benchmark::DoNotOptimize(bitmap->pixels);
  }
  state.SetItemsProcessed(state.iterations());
  bitmap->Delete();
  writer->Destroy();
}

void BM_ClipFramePeer(benchmark::State& state) {
  const int fd = open(ClipPath().c_str(), O_RDONLY);
  std::vector<uint8_t> frame(kFrame);
  std::vector<uint32_t> out(720 * 480);
  SwsContext* sws = sws_getContext(720, 240, AV_PIX_FMT_UYVY422, 720, 240, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  if (fd < 0 || !sws) state.SkipWithError("no peer");
  auto one = [&](int64_t n) {
    if (pread(fd, frame.data(), kFrame, 512 + n * kFrame) != kFrame) return;
    for (int field = 0; field < 2; ++field) {
      const uint8_t* src[1] = {frame.data() + field * 240 * 1440};
      const int srcStride[1] = {1440};
      uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data() + field * 720)};
      const int dstStride[1] = {2 * 720 * 4};
      sws_scale(sws, src, srcStride, 0, 240, dst, dstStride);
    }
  };
  int64_t n = 0;
  one(n);
  for (auto _ : state) {
    n = (n + 1) % kFrames;
    one(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  sws_freeContext(sws);
  if (fd >= 0) close(fd);
}

BENCHMARK(BM_ClipFrameOurs)->Name("clip_frame/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ClipFramePeer)->Name("clip_frame/peer")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
