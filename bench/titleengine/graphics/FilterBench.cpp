// The 9-tap Gaussian convolution of a 720 x 486 alpha plane (a full result of
// 736 x 502) on one thread: Filter_ConvolveChannel against pixman's separable
// convolution filter of the same taps on an a8 image composited into an a8
// result of the same size.
#include <benchmark/benchmark.h>

#include <pixman.h>

#include <cstdint>
#include <vector>

#include "titleengine/graphics/ChannelFilters.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

constexpr int kW = 720, kH = 486;
const int32_t kTaps[9] = {3, 6, 11, 14, 16, 14, 11, 6, 3};

uint8_t Sample(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y)); }

void BM_ConvolveOurs(benchmark::State& state) {
  Chan_Init();
  int32_t in = -1;
  Chan_Alloc(kW, kH, 0, &in, 0, "bench");
  const WorkChannel* c = Chan_Get(in);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) c->pixels[(y * kW + x) * 4 + 3] = Sample(x, y);
  for (auto _ : state) {
    int32_t out = -1;
    Filter_ConvolveChannel(in, &out, kTaps, 9, 255);
    benchmark::DoNotOptimize(Chan_Get(out)->pixels);
    Chan_Free(out);
  }
  Chan_Shutdown();
}

void BM_ConvolvePeer(benchmark::State& state) {
  const int ow = kW + 16, oh = kH + 16;
  std::vector<uint32_t> src(static_cast<size_t>(kW) * kH / 4 + kH), dst(static_cast<size_t>(ow) * oh / 4 + oh);
  const int srcStride = (kW + 3) / 4 * 4, dstStride = (ow + 3) / 4 * 4;
  src.assign(static_cast<size_t>(srcStride) * kH / 4, 0);
  dst.assign(static_cast<size_t>(dstStride) * oh / 4, 0);
  auto* s8 = reinterpret_cast<uint8_t*>(src.data());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) s8[y * srcStride + x] = Sample(x, y);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8, kW, kH, src.data(), srcStride);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8, ow, oh, dst.data(), dstStride);
  std::vector<pixman_fixed_t> params(4 + 18);
  params[0] = pixman_int_to_fixed(9);
  params[1] = pixman_int_to_fixed(9);
  params[2] = params[3] = 0;
  for (int i = 0; i < 9; ++i) params[4 + i] = params[13 + i] = pixman_double_to_fixed(kTaps[i] / 84.0);
  pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(), static_cast<int>(params.size()));
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, -8, -8, 0, 0, 0, 0, ow, oh);
    benchmark::DoNotOptimize(dst.data());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

BENCHMARK(BM_ConvolveOurs)->Name("convolve9/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvolvePeer)->Name("convolve9/peer")->Unit(benchmark::kMillisecond);

}  // namespace
