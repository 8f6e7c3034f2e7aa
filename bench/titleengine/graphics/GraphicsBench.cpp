// The title engine's hot paths against their peers, single-threaded, same
// input and work on both sides: the straight-alpha composite against
// QPainter's SourceOver, one halving against swscale's area filter, and the
// tracked allocator against malloc/free.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Straight-alpha pixels with every alpha from 0 to 255.
std::vector<uint32_t> Pixels(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(static_cast<size_t>(kW) * kH);
  for (uint32_t& v : p) v = rng();
  return p;
}

void OneThread() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

void BM_BlendSpanOurs(benchmark::State& state) {
  const std::vector<uint32_t> src = Pixels(1);
  std::vector<uint32_t> dst = Pixels(2);
  CGBitmap bitmap;
  bitmap.InitOnBuffer(kW, kH, 32, const_cast<uint32_t*>(src.data()));
  for (auto _ : state) {
    bitmap.BlendSpan(0, 0, kW, kH, kW * 4, reinterpret_cast<uint8_t*>(dst.data()), kW * 4);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BlendSpanOurs)->Name("BlendSpan_1920x1080/ours")->Unit(benchmark::kMillisecond);

void BM_BlendSpanPeer(benchmark::State& state) {
  OneThread();
  const std::vector<uint32_t> src = Pixels(1);
  std::vector<uint32_t> dst = Pixels(2);
  const QImage source(reinterpret_cast<const uchar*>(src.data()), kW, kH, kW * 4, QImage::Format_ARGB32);
  QImage target(reinterpret_cast<uchar*>(dst.data()), kW, kH, kW * 4, QImage::Format_ARGB32);
  for (auto _ : state) {
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, source);
    p.end();
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BlendSpanPeer)->Name("BlendSpan_1920x1080/peer")->Unit(benchmark::kMillisecond);

void BM_HalveOurs(benchmark::State& state) {
  const std::vector<uint32_t> src = Pixels(3);
  CGBitmap bitmap;
  bitmap.InitOnBuffer(kW, kH, 32, const_cast<uint32_t*>(src.data()));
  for (auto _ : state) {
    CGBitmap* half = bitmap.HalveRepeatedly(1);
    benchmark::DoNotOptimize(half->pixels);
    half->Delete();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_HalveOurs)->Name("HalveRepeatedly1_1920x1080/ours")->Unit(benchmark::kMillisecond);

void BM_HalvePeer(benchmark::State& state) {
  const std::vector<uint32_t> src = Pixels(3);
  std::vector<uint32_t> dst(static_cast<size_t>(kW / 2) * (kH / 2));
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGRA, kW / 2, kH / 2, AV_PIX_FMT_BGRA, SWS_AREA, nullptr,
                                   nullptr, nullptr);
  const uint8_t* in[4] = {reinterpret_cast<const uint8_t*>(src.data()), nullptr, nullptr, nullptr};
  const int inStride[4] = {kW * 4, 0, 0, 0};
  uint8_t* out[4] = {reinterpret_cast<uint8_t*>(dst.data()), nullptr, nullptr, nullptr};
  const int outStride[4] = {kW / 2 * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, in, inStride, 0, kH, out, outStride);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(sws);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_HalvePeer)->Name("HalveRepeatedly1_1920x1080/peer")->Unit(benchmark::kMillisecond);

// Batches of live blocks of mixed sizes, freed in reverse.
constexpr int kBatch = 256;
constexpr int32_t kSizes[8] = {16, 40, 64, 100, 256, 24, 512, 8};

void BM_MemOurs(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = Mem_Alloc(kSizes[i & 7]);
    benchmark::DoNotOptimize(blocks);
    for (int i = kBatch - 1; i >= 0; --i) Mem_Free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MemOurs)->Name("MemAllocFree/ours");

void BM_MemPeer(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) blocks[i] = std::malloc(static_cast<size_t>(kSizes[i & 7]));
    benchmark::DoNotOptimize(blocks);
    for (int i = kBatch - 1; i >= 0; --i) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MemPeer)->Name("MemAllocFree/peer");

}  // namespace
