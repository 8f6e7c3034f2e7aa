// YUY2 <-> 32-bit row conversion of a 1920 x 1080 frame: the row converters
// against libswscale's unscaled conversion of the same frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "studio/imaging/PixelFormats.h"
#include "studio/imaging/RowConverters.h"

namespace {

// A pass covers 1920 x 1080 = 2,073,600 pixels, and the items reported by both sides are pixels.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The seed is fixed, so both sides of a pair, asking for the same length, convert identical bytes.
std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 rng(99);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The target format comes before the source, the order GetRowConverter takes. inBytes and outBytes
// are bytes per pixel and must fit those formats, because the buffers and row offsets are computed
// from them.
void RunOurs(benchmark::State& state, uint32_t to, uint32_t from, int inBytes, int outBytes) {
  std::vector<uint8_t> in = Noise(static_cast<size_t>(kWidth) * kHeight * inBytes);
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * outBytes);
  // Looked up once, outside the loop; the timed part is 1080 calls per pass, one for each row.
  RowConverter convert = GetRowConverter(to, from);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      convert(out.data() + static_cast<size_t>(y) * kWidth * outBytes, in.data() + static_cast<size_t>(y) * kWidth * inBytes,
              kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void RunPeer(benchmark::State& state, AVPixelFormat to, AVPixelFormat from, int inBytes, int outBytes) {
  std::vector<uint8_t> in = Noise(static_cast<size_t>(kWidth) * kHeight * inBytes);
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * outBytes);
  // Equal sizes on both sides mean that nothing is scaled. The result is null when the library
  // cannot do the conversion.
  SwsContext* ctx = sws_getContext(kWidth, kHeight, from, kWidth, kHeight, to, SWS_POINT, nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("swscale has no such conversion");
    return;
  }
  const uint8_t* src[1] = {in.data()};
  // Strides are in bytes and without padding: 3840 for YUY2 and 7680 for 32-bit rows.
  int srcStride[1] = {kWidth * inBytes};
  uint8_t* dst[1] = {out.data()};
  int dstStride[1] = {kWidth * outBytes};
  for (auto _ : state) {
    // One call converts all rows from 0 to kHeight, where our side makes a call per row.
    sws_scale(ctx, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Yuy2ToRgb32Ours(benchmark::State& s) { RunOurs(s, PixelFormat::A8R8G8B8, PixelFormat::YUY2, 2, 4); }
// A8R8G8B8 lies in memory as B, G, R, A, hence BGRA for the peer; YUYV422 is the library's name
// for the YUY2 byte order.
void BM_Yuy2ToRgb32Peer(benchmark::State& s) { RunPeer(s, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUYV422, 2, 4); }
void BM_Rgb32ToYuy2Ours(benchmark::State& s) { RunOurs(s, PixelFormat::YUY2, PixelFormat::A8R8G8B8, 4, 2); }
void BM_Rgb32ToYuy2Peer(benchmark::State& s) { RunPeer(s, AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA, 4, 2); }

}  // namespace

BENCHMARK(BM_Yuy2ToRgb32Ours)->Name("Yuy2ToRgb32_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuy2ToRgb32Peer)->Name("Yuy2ToRgb32_1080p/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb32ToYuy2Ours)->Name("Rgb32ToYuy2_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb32ToYuy2Peer)->Name("Rgb32ToYuy2_1080p/peer")->Unit(benchmark::kMillisecond);
