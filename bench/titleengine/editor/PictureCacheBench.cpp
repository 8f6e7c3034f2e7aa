// A 120 x 90 picture cache file read at 60 x 45 (file read, header, pixels,
// scaled), against the same file's pixels read into a QImage and scaled
// with QImage::scaled (smooth), same run; goal peer / ours >= 1.0.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "titleengine/editor/PictureCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// Compares two ways to get a 60 x 45 picture out of one small cache file. CacheFile writes the
// file at first use, the two read benchmarks store their mean seconds here, and BM_Ratio divides
// them and deletes the file, so it must stay last.
double ours = 0, peer = 0;

const std::string& CacheFile() {
  static const std::string path = [] {
    Tables_Init();
    // The process id keeps runs at the same time from sharing a file.
    const std::string p = "/tmp/plv_bench_picture_cache_" + std::to_string(getpid()) + ".pic";
    CGBitmap* b = CGBitmap::Create(120, 90, 32, "bench");
    auto* px = reinterpret_cast<uint32_t*>(b->pixels);
    // The index takes rows as exactly 120 pixels apart. The last pixel, x = 119 and y = 89, gets
    // red 238, green 178 and blue 208, that is 0xFFEEB2D0.
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) px[y * 120 + x] = 0xFF000000u | (x * 2) << 16 | (y * 2) << 8 | ((x + y) & 255);
    PictureCache::Write(PictureCache::MakeHeader(120, 90, 1033, u"Page 1"), b, p.c_str());
    b->Delete();
    return p;
  }();
  return path;
}

double Mean(const benchmark::State& state, double seconds) {
  return state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
}

void BM_ReadOurs(benchmark::State& state) {
  const std::string& path = CacheFile();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // 1033 is the same value that CacheFile put into the header.
    CGBitmap* b = PictureCache::Read(60, 45, path.c_str(), 1033);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(b->pixels);
    b->Delete();
  }
  ours = Mean(state, total);
}
BENCHMARK(BM_ReadOurs)->Name("PictureCache_120x90_at_60x45/read/ours")->Unit(benchmark::kMicrosecond);

void BM_ReadPeer(benchmark::State& state) {
  const std::string& path = CacheFile();
  // Room for 156 bytes ahead of the pixels and 43,200 bytes of pixels, 43,356 in all.
  std::vector<uint8_t> bytes(156 + 120 * 90 * 4);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // QImage wraps the buffer without copying it, so bytes must outlive the image; 480 is the row
    // length, 120 * 4.
    const QImage image(bytes.data() + 156, 120, 90, 480, QImage::Format_ARGB32);
    const QImage scaled = image.scaled(60, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(scaled.constBits());
    benchmark::DoNotOptimize(n);
  }
  peer = Mean(state, total);
}
BENCHMARK(BM_ReadPeer)->Name("PictureCache_120x90_at_60x45/read/qimage_scaled_smooth")->Unit(benchmark::kMicrosecond);

void BM_Ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(peer);
  state.counters["peer_over_ours"] = ours > 0 ? peer / ours : 0;
  std::remove(CacheFile().c_str());
}
BENCHMARK(BM_Ratio)->Name("PictureCache_120x90_at_60x45/ratio")->Iterations(1);

}  // namespace
