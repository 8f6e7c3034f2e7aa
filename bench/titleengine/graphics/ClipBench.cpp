// A clip frame (720 x 480, two fields of 4:2:2) read from the page cache and
// converted to 32-bit pixels: the clip writer (I/O thread and field
// conversion) against pread + libswscale uyvy422 -> bgra of the same fields,
// one frame per iteration, cycling over four frames so every read transfers;
// and a whole 300-frame clip per iteration (frames per second as items).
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

constexpr int kLongFrames = 300;

// A clip of `frames` frames of varied bytes in /tmp, removed at exit.
struct BenchClip {
  explicit BenchClip(int frames) {
    path = "/tmp/plv_clip_bench_" + std::to_string(getpid()) + "_" + std::to_string(frames) + ".rtv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::vector<uint8_t> frame(kFrame);
    const std::vector<uint8_t> header(512, 0);
    std::fwrite(header.data(), 1, header.size(), f);
    for (int n = 0; n < frames; ++n) {
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7 + n) ^ (i >> 11));
      std::fwrite(frame.data(), 1, frame.size(), f);
    }
    std::fclose(f);
  }
  ~BenchClip() { std::remove(path.c_str()); }
  std::string path;
};

const std::string& ClipPath() {
  static const BenchClip clip(kFrames);
  return clip.path;
}

const std::string& LongClipPath() {
  static const BenchClip clip(kLongFrames);
  return clip.path;
}

void ConvertWithSwscale(SwsContext* sws, const uint8_t* frame, uint32_t* out) {
  for (int field = 0; field < 2; ++field) {
    const uint8_t* src[1] = {frame + field * 240 * 1440};
    const int srcStride[1] = {1440};
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out + field * 720)};
    const int dstStride[1] = {2 * 720 * 4};
    sws_scale(sws, src, srcStride, 0, 240, dst, dstStride);
  }
}

SwsContext* FieldScaler() {
  return sws_getContext(720, 240, AV_PIX_FMT_UYVY422, 720, 240, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                        nullptr);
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
  SwsContext* sws = FieldScaler();
  if (fd < 0 || !sws) state.SkipWithError("no peer");
  auto one = [&](int64_t n) {
    if (pread(fd, frame.data(), kFrame, 512 + n * kFrame) != kFrame) return;
    ConvertWithSwscale(sws, frame.data(), out.data());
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

// The whole clip once before timing, so it plays from the page cache.
void BM_LongClipOurs(benchmark::State& state) {
  CGClipWriter* writer = CGClipWriter::Open(nullptr, 1, 720, 480, 4, 30);
  writer->OpenFile(LongClipPath().c_str(), writer->FileEvent());
  CGBitmap* bitmap = CGBitmap::Create(720, 480, 32);
  for (int n = 0; n < kLongFrames; ++n)
    if (!writer->ReadFrame(n, bitmap, 0)) state.SkipWithError("clip not readable");
  for (auto _ : state) {
    for (int n = 0; n < kLongFrames; ++n) writer->ReadFrame(n, bitmap, 0);
    benchmark::DoNotOptimize(bitmap->pixels);
  }
  state.SetItemsProcessed(state.iterations() * kLongFrames);
  bitmap->Delete();
  writer->Destroy();
}

void BM_LongClipPeer(benchmark::State& state) {
  const int fd = open(LongClipPath().c_str(), O_RDONLY);
  std::vector<uint8_t> frame(kFrame);
  std::vector<uint32_t> out(720 * 480);
  SwsContext* sws = FieldScaler();
  if (fd < 0 || !sws) state.SkipWithError("no peer");
  auto all = [&] {
    for (int n = 0; n < kLongFrames; ++n)
      if (pread(fd, frame.data(), kFrame, 512 + int64_t{n} * kFrame) == kFrame)
        ConvertWithSwscale(sws, frame.data(), out.data());
  };
  all();
  for (auto _ : state) {
    all();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kLongFrames);
  sws_freeContext(sws);
  if (fd >= 0) close(fd);
}

BENCHMARK(BM_ClipFrameOurs)->Name("clip_frame/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ClipFramePeer)->Name("clip_frame/peer")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LongClipOurs)->Name("clip_300_frames/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongClipPeer)->Name("clip_300_frames/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
