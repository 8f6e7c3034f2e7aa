// 20 s of a music-like 44.1 kHz stereo mix (a chord, a high partial, decaying
// noise bursts) at 128 kbit/s CBR: our encoder at quality 6 and 9
// ("mp3/encode-q6/ours", "mp3/encode-q9/ours") against libavcodec's
// libmp3lame at lame quality 5 and 2 ("mp3/encode-q6/peer",
// "mp3/encode-q9/peer"), one thread each. Counters: "realtime" (seconds of
// audio per second) and "snr" (dB, the stream decoded by libavcodec, lag by
// cross-correlation).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "bench/flvlib/mp3encoder/wrappers/enc/AvEncode.h"
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"

namespace {

// A synthetic mix is encoded by either encoder, and the last stream is then decoded and measured
// against its source. Run ties the steps together: Music supplies the PCM, EncodeOurs or
// EncodeWithAvcodec produces the stream inside the timed loop, and Decode and Snr work on it
// afterwards, so the quality measurement costs no benchmark time.
constexpr int kRate = 44100, kSeconds = 20;

const std::vector<int16_t>& Music() {
  static std::vector<int16_t> s = [] {
    const size_t n = static_cast<size_t>(kRate) * kSeconds;
    std::vector<int16_t> v(n * 2);
    uint32_t x = 3;
    double burst = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double chord = 0.0;
      for (double f : {261.63, 329.63, 392.0}) chord += 0.15 * std::sin(2 * M_PI * f * t);
      chord += 0.05 * std::sin(2 * M_PI * 5000 * t);
      // A burst starts at sample 11025 and then every 22050 samples, that is at 0.25 s, 0.75 s and
      // so on.
      if (i % (kRate / 2) == kRate / 4) burst = 0.3;
      // The burst halves about every 277 samples, roughly 6 ms, which gives it a sharp attack and
      // a short tail.
      burst *= 0.9975;
      x = x * 1664525u + 1013904223u;
      const double noise = burst * (static_cast<double>(x >> 8) / 8388608.0 - 1.0);
      // The peaks add up to 0.45 + 0.05 + 0.3 = 0.8 at most, so the clamp is only a guard and does
      // not distort the reference signal.
      v[2 * i] = static_cast<int16_t>(32767 * std::clamp(chord + noise, -1.0, 1.0));
      v[2 * i + 1] = static_cast<int16_t>(32767 * std::clamp(0.9 * chord + 0.5 * noise, -1.0, 1.0));
    }
    return v;
  }();
  return s;
}

std::vector<uint8_t> EncodeOurs(const std::vector<int16_t>& pcm, int32_t quality) {
  std::vector<uint8_t> mp3, out(16384);
  Mp3EncExtParams* p = nullptr;
  Mp3EncNewExtParams(&p);
  Mp3EncSetExtParam(p, 0, &quality);
  Mp3EncInputFormat in{2, kRate, 1, 32768.0f, nullptr};
  Mp3EncFormat f{2, kRate, 128000, 0, 1, 0, 0, 0, {}};
  Mp3EncInstance* e = nullptr;
  // The empty result tells Run that the encoder did not open.
  if (Mp3EncError* err = Mp3EncOpen(&e, &in, &f, p)) {
    Mp3EncFreeError(err);
    Mp3EncFreeExtParams(p);
    return mp3;
  }
  const uint8_t* src = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2, at = 0;
  while (at < total) {
    int32_t consumed = 0, written = 0;
    int32_t n = static_cast<int32_t>(std::min<size_t>(4608, total - at));
    Mp3EncEncode(e, src + at, n, out.data(), 16384, &consumed, &written);
    at += static_cast<size_t>(consumed);
    mp3.insert(mp3.end(), out.begin(), out.begin() + written);
  }
  // The encoder still holds sound after the last input; it is asked for more until a call writes
  // nothing.
  for (;;) {
    int32_t consumed = 0, written = 0;
    Mp3EncEncode(e, nullptr, 0, out.data(), 16384, &consumed, &written);
    if (!written) break;
    mp3.insert(mp3.end(), out.begin(), out.begin() + written);
  }
  Mp3EncClose(e);
  Mp3EncFreeExtParams(p);
  return mp3;
}

// Interleaved stereo floats of an MP3 stream, through libavcodec's decoder.
std::vector<float> Decode(const std::vector<uint8_t>& mp3) {
  std::vector<float> pcm;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MP3);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!codec || !parser || avcodec_open2(ctx, codec, nullptr) < 0) {
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return pcm;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int ch = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < 2; ++c) {
          // A mono stream has one plane, which is then read for both channels, so the output is
          // stereo pairs in either case.
          const float* d = reinterpret_cast<const float*>(frame->extended_data[std::min(c, ch - 1)]);
          // Brings the decoder's -1..1 range to the scale of the 16-bit source, as Snr subtracts
          // the two directly.
          pcm.push_back(d[i] * 32768.0f);
        }
    }
  };
  const uint8_t* data = mp3.data();
  int left = static_cast<int>(mp3.size());
  while (left > 0) {
    // The parser may consume bytes without completing a frame; the packet size is then 0 and
    // nothing is sent.
    int used = av_parser_parse2(parser, ctx, &packet->data, &packet->size, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (packet->size && avcodec_send_packet(ctx, packet) == 0) receive();
  }
  // Empty input makes the parser give up the last frame, which it holds until it sees what
  // follows; the null packet after it drains the decoder.
  av_parser_parse2(parser, ctx, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (packet->size && avcodec_send_packet(ctx, packet) == 0) receive();
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return pcm;
}

// SNR of the decoded stream against the source, at the lag (0..4000
// samples) that correlates best.
double Snr(const std::vector<int16_t>& src, const std::vector<float>& dec) {
  const size_t n = src.size() / 2;
  const size_t m = kRate * 2;
  // The search reads decoded samples up to 44100 + 88200 + 4000 = 136300, so a shorter stream
  // cannot be aligned and scores 0.
  if (dec.size() / 2 < m + 4000 + kRate || n < m + kRate) return 0.0;
  size_t lag = 0;
  double best = -1e300;
  for (size_t l = 0; l <= 4000; ++l) {
    double c = 0.0;
    // Correlates the left channel over two seconds, starting one second in to pass the beginning
    // of the stream; every fourth sample is enough to rank the lags and keeps the 4001 trials
    // cheap.
    for (size_t i = kRate; i < kRate + m; i += 4) c += src[2 * i] * static_cast<double>(dec[2 * (i + l)]);
    if (c > best) best = c, lag = l;
  }
  double s = 0.0, e = 0.0;
  // Bounded by both signals, so that i + lag stays inside the decoded samples.
  const size_t end = std::min(n, dec.size() / 2 - lag) - 1;
  for (size_t i = 0; i < end; ++i)
    for (int c = 0; c < 2; ++c) {
      const double a = src[2 * i + c], d = dec[2 * (i + lag) + c] - a;
      s += a * a;
      e += d * d;
    }
  // A signal energy 1000 times the error energy gives 30 dB; an exact match would divide by zero
  // and is given as 200.
  return e > 0 ? 10 * std::log10(s / e) : 200.0;
}

template <bool kOurs, int kQuality>
void Run(benchmark::State& state) {
  const std::vector<int16_t>& pcm = Music();
  const int quality = kQuality;
  std::vector<uint8_t> mp3;
  for (auto _ : state) {
    // The quality number is passed on unchanged, so it is read on the scale of whichever encoder
    // is chosen.
    mp3 = kOurs ? EncodeOurs(pcm, quality) : EncodeWithAvcodec("libmp3lame", pcm, kRate, 128000, quality);
    if (mp3.empty()) {
      state.SkipWithError(kOurs ? "open failed" : "libmp3lame missing");
      return;
    }
  }
  state.counters["realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(mp3.size());
  state.counters["snr"] = Snr(pcm, Decode(mp3));
}

BENCHMARK(Run<true, 6>)->Name("mp3/encode-q6/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
// The q number in a name is our encoder's setting; the paired peer runs at its own number, 5 here
// and 2 for q9.
BENCHMARK(Run<false, 5>)->Name("mp3/encode-q6/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Run<true, 9>)->Name("mp3/encode-q9/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Run<false, 2>)->Name("mp3/encode-q9/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
