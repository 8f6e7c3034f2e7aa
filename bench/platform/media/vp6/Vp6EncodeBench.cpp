// Encoding 60 frames of testsrc2 with the VP6 kit ("ours": 400 kbit/s,
// 30 fps, key frames every 2 s) against libavcodec's flv1 encoder and
// libvpx VP8 (realtime deadline, its default speed, one thread), each peer at the bit rate
// whose PSNR comes closest to ours (chosen before timing). Counters: frames
// per second (items_per_second), PSNR of Y against the source, kbit/s.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/media/vp6/Vp6Kit.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

// Measures encoding speed at comparable picture quality. A generated clip is read into memory, the
// VP6 kit encodes it at fixed settings, and MatchRate looks for the rate or quantiser at which a
// libavcodec encoder comes closest to that PSNR. Both encode functions have a measuring mode, used
// before timing to get PSNR and bit rate, and a plain mode for the timed loop, so the cost of
// decoding and comparing stays out of the figures. Clips and matched rates are kept in static
// maps, since the library may call a benchmark function several times.
constexpr int kFrames = 60;
constexpr int kFps = 30;

struct Clip {
  int w = 0, h = 0;
  std::vector<std::vector<uint8_t>> frames;  // yuv420p, tightly packed
};

const Clip& GetClip(int w, int h) {
  static std::map<int, Clip> clips;
  // The key packs both sizes, 720 x 480 as 7200480, and is unique while the height is below 10000.
  // References to std::map elements stay valid when other clips are added.
  Clip& c = clips[w * 10000 + h];
  if (!c.frames.empty()) return c;
  const std::filesystem::path dir = plvtest::MakeTempFolder("plv-vp6-bench");
  const std::string raw = (dir / "clip.yuv").string();
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30",
                       "-frames:v", std::to_string(kFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
  FILE* f = std::fopen(raw.c_str(), "rb");
  // One full-size Y plane and two quarter-size chroma planes: 518,400 bytes for 720 x 480.
  const size_t frameSize = size_t(w) * h * 3 / 2;
  c.w = w;
  c.h = h;
  // A file that did not open gives no frames, and a short read ends the clip early, so c.frames
  // holds complete pictures only.
  for (int i = 0; f && i < kFrames; ++i) {
    std::vector<uint8_t> frame(frameSize);
    if (std::fread(frame.data(), 1, frameSize, f) != frameSize) break;
    c.frames.push_back(std::move(frame));
  }
  if (f) std::fclose(f);
  std::filesystem::remove_all(dir);
  return c;
}

// Each picture has its own stride because decoders often pad their rows while the clip's rows are
// tight.
double PsnrY(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
      se += d * d;
    }
  const double mse = se / (double(w) * h);
  // Identical pictures would divide by zero, so they count as 99 dB. A mean squared error of 1
  // gives about 48.13 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Result {
  double psnr = 0;
  double kbps = 0;
};

// Ours: the clip through one kit instance.
Result EncodeOurs(const Clip& c, bool measure) {
  std::vector<uint8_t> record(plv::vp6::kRecordSize, 0);
  // Writes a 32-bit value at a byte offset; memcpy avoids any alignment demand. The offset plus 4
  // must stay within kRecordSize.
  auto put = [&](size_t o, int32_t v) { std::memcpy(record.data() + o, &v, 4); };
  // Width in the upper 16 bits and height in the lower: 720 x 480 gives 47186400.
  put(0, c.w * 65536 + c.h);
  put(4, 400);
  put(8, kFps);
  put(12, 2 * kFps);
  put(20, 63);
  put(40, 4);
  put(44, 2 * kFps);
  plv::vp6::Encoder* e = nullptr;
  if (plv::vp6::StartEncoder(record.data(), record.size(), &e) != 0) return {};
  // Three bytes per pixel, twice the size of the raw 4:2:0 picture.
  std::vector<uint8_t> out(size_t(c.w) * c.h * 3);
  Result r;
  double bytes = 0;
  for (const auto& frame : c.frames) {
    plv::vp6::PlaneSet p;
    p.yWidth = p.yStride = c.w;
    p.yHeight = c.h;
    p.uvWidth = p.uvStride = c.w / 2;
    p.uvHeight = c.h / 2;
    p.y = const_cast<uint8_t*>(frame.data());
    // U follows the w * h bytes of Y, and V follows the quarter-size U plane. This relies on even
    // sizes, as do the halved widths and heights.
    p.u = p.y + size_t(c.w) * c.h;
    p.v = p.u + size_t(c.w) * c.h / 4;
    plv::vp6::FrameResult fr;
    bytes += plv::vp6::EncodeFrame(e, p, out.data(), out.size(), -1, &fr);
    // The reconstruction is read straight after its frame, before the next call to EncodeFrame.
    // Without measure the PSNR stays 0, so only a measuring pass may supply the reported figures.
    if (measure) {
      const plv::vp6::PlaneView v = plv::vp6::Reconstruction(e, 0);
      r.psnr += PsnrY(v.data, v.stride, frame.data(), c.w, c.w, c.h);
    }
  }
  plv::vp6::StopEncoder(e);
  r.psnr /= double(c.frames.size());
  // Bytes to kbit/s over the clip's playing time: 60 frames at 30 fps last 2 s, so 100,000 bytes
  // make 400 kbit/s.
  r.kbps = bytes * 8 / (double(c.frames.size()) / kFps) / 1000;
  return r;
}

// A libavcodec encoder over the clip; with `measure`, every packet is also
// decoded for the PSNR.
Result EncodePeer(const char* encoder, const char* decoder, const Clip& c, int64_t bitrate, bool measure) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = c.w;
  ctx->height = c.h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, kFps};
  ctx->framerate = {kFps, 1};
  // The sign of bitrate selects the mode: a positive value is bits per second, and a negative one
  // is a fixed quantiser, so -5 means quantiser 5.
  if (bitrate < 0) {
    // A fixed quantiser (the flv1 encoder's rate control does not go below
    // its default quality on this clip).
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = int(-bitrate) * FF_QP2LAMBDA;
  } else {
    ctx->bit_rate = bitrate;
  }
  ctx->gop_size = 2 * kFps;
  ctx->thread_count = 1;
  // The deadline is a private option of the libvpx wrapper, so it is set for that encoder alone
  // and must be in place before avcodec_open2.
  if (std::strcmp(encoder, "libvpx") == 0) {
    av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return {};
  }
  // Stays null unless measuring, and drain() takes that as the sign to skip decoding.
  AVCodecContext* dec = nullptr;
  if (measure) {
    const AVCodec* d = avcodec_find_decoder_by_name(decoder);
    dec = avcodec_alloc_context3(d);
    dec->thread_count = 1;
    avcodec_open2(dec, d, nullptr);
  }
  AVFrame* frame = av_frame_alloc();
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = c.w;
  frame->height = c.h;
  double bytes = 0, psnr = 0;
  int decoded = 0;
  // Takes all packets that are ready, until the encoder wants more input or has reached its end.
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      bytes += packet->size;
      if (dec && avcodec_send_packet(dec, packet) == 0) {
        while (avcodec_receive_frame(dec, picture) == 0) {
          // Pictures are paired with source frames by counting them as they come out, which holds
          // as long as none is dropped. The modulo keeps the index within the clip.
          const auto& src = c.frames[size_t(decoded++) % c.frames.size()];
          psnr += PsnrY(picture->data[0], picture->linesize[0], src.data(), c.w, c.w, c.h);
          av_frame_unref(picture);
        }
      }
      av_packet_unref(packet);
    }
  };
  for (size_t i = 0; i < c.frames.size(); ++i) {
    uint8_t* base = const_cast<uint8_t*>(c.frames[i].data());
    // The frame only points into the clip and has no buffer reference of its own, so an encoder
    // that keeps the picture has to copy it.
    frame->data[0] = base;
    frame->data[1] = base + size_t(c.w) * c.h;
    frame->data[2] = frame->data[1] + size_t(c.w) * c.h / 4;
    frame->linesize[0] = c.w;
    frame->linesize[1] = frame->linesize[2] = c.w / 2;
    frame->pts = int64_t(i);
    // With a fixed quantiser the encoder takes the value from each frame, so setting it on the
    // context alone is not enough.
    frame->quality = ctx->global_quality;
    avcodec_send_frame(ctx, frame);
    drain();
  }
  // A null frame tells the encoder that the input has ended; the second drain() then collects the
  // packets it held back.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&picture);
  // The planes belong to the clip, so the frame lets go of them before it is freed.
  frame->data[0] = nullptr;
  av_frame_free(&frame);
  avcodec_free_context(&dec);
  avcodec_free_context(&ctx);
  Result r;
  // The mean is over the pictures decoded, and zero when there were none.
  r.psnr = decoded ? psnr / decoded : 0;
  r.kbps = bytes * 8 / (double(c.frames.size()) / kFps) / 1000;
  return r;
}

// The peer's bit rate (or, negated, fixed quantiser) whose PSNR is closest
// to `target`.
int64_t MatchRate(const char* encoder, const char* decoder, const Clip& c, double target) {
  int64_t lo = 50000, hi = 8000000, best = 400000;
  double bestErr = 1e9;
  if (std::strcmp(encoder, "flv") == 0) {
    // Tries all 30 quantisers rather than searching; on a tie the lower one stays, because only a
    // smaller error replaces the best.
    for (int q = 2; q <= 31; ++q) {
      const Result r = EncodePeer(encoder, decoder, c, -q, true);
      if (std::fabs(r.psnr - target) < bestErr) {
        bestErr = std::fabs(r.psnr - target);
        best = -q;
      }
    }
    return best;
  }
  // Bisection, starting at 4,025,000 bit/s. Twelve halvings narrow the range of 7,950,000 to about
  // 1,940 bit/s.
  for (int i = 0; i < 12; ++i) {
    const int64_t mid = (lo + hi) / 2;
    const Result r = EncodePeer(encoder, decoder, c, mid, true);
    if (std::fabs(r.psnr - target) < bestErr) {
      bestErr = std::fabs(r.psnr - target);
      best = mid;
    }
    // Relies on PSNR rising with the bit rate. The best try is kept separately, since the last
    // midpoint need not be the closest.
    if (r.psnr < target) lo = mid; else hi = mid;
  }
  return best;
}

void Report(benchmark::State& state, const Result& r) {
  // Each iteration encodes the whole clip, so items per second are frames per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
  state.counters["psnr"] = r.psnr;
  state.counters["kbps"] = r.kbps;
}

void BM_Ours(benchmark::State& state) {
  const Clip& c = GetClip(int(state.range(0)), int(state.range(1)));
  // One untimed pass supplies the PSNR and bit rate; the timed passes leave the measuring out.
  const Result r = EncodeOurs(c, true);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeOurs(c, false));
  Report(state, r);
}

void BM_Peer(benchmark::State& state, const char* encoder, const char* decoder) {
  const Clip& c = GetClip(720, 480);
  // Keyed by encoder name, so the long search runs once for each peer in the process.
  static std::map<std::string, std::pair<int64_t, Result>> matched;
  auto it = matched.find(encoder);
  if (it == matched.end()) {
    const Result ours = EncodeOurs(c, true);
    const int64_t rate = MatchRate(encoder, decoder, c, ours.psnr);
    const Result peer = EncodePeer(encoder, decoder, c, rate, true);
    // Printed to stderr so that it does not mix with results on stdout. The sign is removed again
    // for a quantiser.
    std::fprintf(stderr, "%s at %s %lld: PSNR %.2f dB, %.1f kbit/s (ours %.2f dB, %.1f kbit/s)\n", encoder,
                 rate < 0 ? "quantiser" : "bit/s", static_cast<long long>(rate < 0 ? -rate : rate), peer.psnr,
                 peer.kbps, ours.psnr, ours.kbps);
    it = matched.emplace(encoder, std::make_pair(rate, peer)).first;
  }
  const int64_t rate = it->second.first;
  const Result r = it->second.second;
  for (auto _ : state) benchmark::DoNotOptimize(EncodePeer(encoder, decoder, c, rate, false));
  Report(state, r);
}

// Args gives width and height in the order in which BM_Ours reads them. The peers take no Args, as
// their size is fixed at 720 x 480 in BM_Peer.
BENCHMARK(BM_Ours)->Name("vp6/encode720x480/ours")->Args({720, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours)->Name("vp6/encode320x240/ours")->Args({320, 240})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Peer, flv1, "flv", "flv")
    ->Name("vp6/encode720x480/flv1")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The two strings are the encoder and decoder names that BM_Peer receives; the encoder name also
// decides how MatchRate searches.
BENCHMARK_CAPTURE(BM_Peer, vp8, "libvpx", "vp8")
    ->Name("vp6/encode720x480/vp8")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
