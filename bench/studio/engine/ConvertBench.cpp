// Frame conversion through the engine's row converters (the best variant of
// this processor, a row at a time as the video source converts) against
// libswscale converting the same frame on one thread.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "studio/engine/ColorSpace.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

using Op = void (IQBAVS1_CST::*)(QBAVS_CSTParams*);

// The generator starts from the same seed on each call, so the bytes are the same from run to run,
// and two buffers of equal length hold the same noise. That gives both sides of a case the same
// picture when their row sizes agree.
std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The member pointer op picks the output conversion, so one function serves all the cases. Colour
// space, converter and parameters are set up before the timed loop, which then changes only the
// row pointers in p. outBytes must fit what op writes for each pixel, as it sizes the output
// buffer.
void RunOurs(benchmark::State& state, int w, int h, uint32_t format, Op op, int outBytes) {
  RegisterAllStatics();
  IQBAVS1_ColorSpace* cs = nullptr;
  IQBAVS1_CST* cst = nullptr;
  if (FAILED(CreateColorSpace(&cs)) || FAILED(cs->Initialize()) || FAILED(cs->CreateConverter(format, &cst))) {
    state.SkipWithError("no converter");
    return;
  }
  const size_t stride = CstSourceRowBytes(format, w);
  std::vector<uint8_t> in = Noise(stride * static_cast<size_t>(h));
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * outBytes);
  std::vector<int16_t> errors(static_cast<size_t>(w) * 4);
  QBAVS_CSTParams p{};
  cs->BuildParams(format, &p);
  p.count = w;
  p.errors = errors.data();
  for (auto _ : state) {
    // All rows of a frame share this buffer through p, so what a conversion leaves in it reaches
    // the next row. Clearing it here starts each frame from the same state, whatever the last
    // iteration left.
    std::fill(errors.begin(), errors.end(), 0);
    for (int y = 0; y < h; ++y) {
      // Source rows are stride bytes apart, while output rows follow each other without padding:
      // at 720 pixels of 3 bytes, row 1 is written at byte 2160.
      p.src = in.data() + stride * static_cast<size_t>(y);
      p.dest = out.data() + static_cast<size_t>(w) * outBytes * static_cast<size_t>(y);
      (cst->*op)(&p);
    }
    benchmark::DoNotOptimize(out.data());
  }
  cst->Release();
  cs->Release();
  state.SetItemsProcessed(state.iterations() * w * h);
}

void RunPeer(benchmark::State& state, int w, int h, AVPixelFormat from, int inBytes, AVPixelFormat to, int outBytes,
             bool dither) {
  std::vector<uint8_t> in = Noise(static_cast<size_t>(w) * h * inBytes);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * outBytes);
  // The unscaled copy does not dither; a dithered result takes the
  // filtering path (at the same size).
  SwsContext* ctx = sws_alloc_context();
  // The options must be in place before sws_init_context, which builds the conversion from them.
  // Source and destination sizes are equal, so nothing is scaled.
  av_opt_set_int(ctx, "srcw", w, 0);
  av_opt_set_int(ctx, "srch", h, 0);
  av_opt_set_int(ctx, "src_format", from, 0);
  av_opt_set_int(ctx, "dstw", w, 0);
  av_opt_set_int(ctx, "dsth", h, 0);
  av_opt_set_int(ctx, "dst_format", to, 0);
  av_opt_set_int(ctx, "sws_flags", dither ? SWS_BILINEAR : SWS_POINT, 0);
  av_opt_set_int(ctx, "threads", 1, 0);
  if (dither) av_opt_set(ctx, "sws_dither", "auto", 0);
  if (sws_init_context(ctx, nullptr, nullptr) < 0) {
    sws_freeContext(ctx);
    state.SkipWithError("swscale has no such conversion");
    return;
  }
  const uint8_t* src[1] = {in.data()};
  int srcStride[1] = {w * inBytes};
  uint8_t* dst[1] = {out.data()};
  int dstStride[1] = {w * outBytes};
  for (auto _ : state) {
    sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations() * w * h);
}

// One conversion as both sides need it: format and op drive RunOurs, from, to, inBytes and dither
// drive RunPeer, and outBytes sizes the output of both.
struct Case {
  const char* name;
  uint32_t format;
  Op op;
  int inBytes, outBytes;
  AVPixelFormat from, to;
  bool dither;
};

// The PixelFormat names run from the high bits down and the libav names follow the bytes in
// memory, so A8R8G8B8 pairs with BGRA and R8G8B8 with BGR24.
const Case kCases[] = {
    {"Yuy2ToA8R8G8B8", PixelFormat::YUY2, &IQBAVS1_CST::ToA8R8G8B8, 2, 4, AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA, false},
    {"UyvyToA8R8G8B8", PixelFormat::UYVY, &IQBAVS1_CST::ToA8R8G8B8, 2, 4, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA, false},
    {"Rgb24ToA8R8G8B8", PixelFormat::R8G8B8, &IQBAVS1_CST::ToA8R8G8B8, 3, 4, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA, false},
    {"A8R8G8B8ToR5G6B5Dither", PixelFormat::A8R8G8B8, &IQBAVS1_CST::ToR5G6B5Dither, 4, 2, AV_PIX_FMT_BGRA,
     AV_PIX_FMT_RGB565LE, true},
    {"X8R8G8B8ToR8G8B8", PixelFormat::X8R8G8B8, &IQBAVS1_CST::ToR8G8B8, 4, 3, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR24, false},
};

// The initializer runs the lambda before main, so the benchmarks are registered by the time the
// library runs them. Five cases at two sizes for two sides make 20 entries, such as
// "Convert/Yuy2ToA8R8G8B8_720x480/ours". The inner lambdas capture by value because w, h and the
// names are gone when a benchmark runs.
const bool kRegistered = [] {
  const int sizes[][2] = {{720, 480}, {1920, 1080}};
  for (const Case& c : kCases)
    for (const auto& s : sizes) {
      const std::string base = std::string("Convert/") + c.name + "_" + std::to_string(s[0]) + "x" + std::to_string(s[1]);
      const int w = s[0], h = s[1];
      benchmark::RegisterBenchmark((base + "/ours").c_str(), [c, w, h](benchmark::State& st) {
        RunOurs(st, w, h, c.format, c.op, c.outBytes);
      })->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((base + "/peer").c_str(), [c, w, h](benchmark::State& st) {
        RunPeer(st, w, h, c.from, c.inBytes, c.to, c.outBytes, c.dither);
      })->Unit(benchmark::kMicrosecond);
    }
  return true;
}();

}  // namespace
