// Screen video on 1280x720 screen-like frames (flat panels, a moving window
// of text-like stripes): ScreenVideoBlocks Fill + Encode ("ours") against
// libavcodec's flashsv encoder ("peer") on the same frames, 64 x 64 blocks
// and zlib both; key frames (every frame) and inter frames (a key frame
// every 100).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <vector>

#include "flvlib/core/ScreenVideoBlocks.h"

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 8;

// Frame i as top-down B,G,R,A: a desktop colour, a window moving by 8
// pixels a frame with stripes of "text".
std::vector<uint8_t> Frame(int i) {
  std::vector<uint8_t> p(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* q = &p[(size_t(y) * kW + x) * 4];
      const bool window = x >= 200 + i * 8 && x < 900 + i * 8 && y >= 100 && y < 600;
      const bool text = window && (y / 4) % 4 == 0 && ((x * 7 + y * 3) / 5) % 3 != 0;
      q[0] = text ? 20 : window ? 240 : 120;
      q[1] = text ? 20 : window ? 240 : 80;
      q[2] = text ? 20 : window ? 240 : 40;
      q[3] = 255;
    }
  return p;
}

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (int i = 0; i < kFrames; ++i) f.push_back(Frame(i));
    return f;
  }();
  return frames;
}

void Ours(benchmark::State& state, bool inter) {
  FLVCore::ScreenVideoBlocks blocks(kW, kH, 64, 64);
  blocks.Allocate(inter);
  std::vector<uint8_t> out(blocks.MaxFrameBytes());
  size_t n = 0, bytes = 0;
  for (auto _ : state) {
    const auto& f = Frames()[n % kFrames];
    uint32_t size = 0;
    bool key = false;
    blocks.Fill(f.data(), kW * 4);
    blocks.Encode(out.data(), &size, &key, inter && n % 100 != 0);
    bytes += size;
    ++n;
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(n ? n : 1);
}

void Peer(benchmark::State& state, bool inter) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLASHSV);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_BGR24;
  ctx->time_base = {1, 30};
  ctx->gop_size = inter ? 100 : 1;
  ctx->compression_level = 9;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("flashsv encoder unavailable");
    return;
  }
  // The same frames as packed B,G,R (the peer's input form), made before timing.
  std::vector<AVFrame*> frames;
  for (const auto& f : Frames()) {
    AVFrame* fr = av_frame_alloc();
    fr->format = AV_PIX_FMT_BGR24;
    fr->width = kW;
    fr->height = kH;
    av_frame_get_buffer(fr, 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) fr->data[0][y * fr->linesize[0] + x * 3 + c] = f[(size_t(y) * kW + x) * 4 + c];
    frames.push_back(fr);
  }
  AVPacket* pkt = av_packet_alloc();
  size_t n = 0, bytes = 0;
  for (auto _ : state) {
    AVFrame* fr = frames[n % kFrames];
    fr->pts = int64_t(n);
    avcodec_send_frame(ctx, fr);
    if (avcodec_receive_packet(ctx, pkt) == 0) {
      bytes += size_t(pkt->size);
      av_packet_unref(pkt);
    }
    ++n;
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(n ? n : 1);
  av_packet_free(&pkt);
  for (AVFrame*& fr : frames) av_frame_free(&fr);
  avcodec_free_context(&ctx);
}

void BM_ScreenVideoKey_Ours(benchmark::State& s) { Ours(s, false); }
void BM_ScreenVideoKey_Peer(benchmark::State& s) { Peer(s, false); }
void BM_ScreenVideoInter_Ours(benchmark::State& s) { Ours(s, true); }
void BM_ScreenVideoInter_Peer(benchmark::State& s) { Peer(s, true); }
BENCHMARK(BM_ScreenVideoKey_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenVideoKey_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenVideoInter_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenVideoInter_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
