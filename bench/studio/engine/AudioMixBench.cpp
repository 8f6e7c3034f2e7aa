// Ten seconds of a 44.1 kHz stereo 1 kHz sine in 100-ms blocks resampled to
// 48 kHz: through an audio source into a passive ring ("Resample/ours"),
// against libswresample's swr_convert 44.1 -> 48 kHz s16 of the same blocks
// ("Resample/peer"), one thread each. Both outputs' SNR against the ideal
// sine (least-squares fit) are printed once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "studio/engine/AudioSource.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Resamples the same ten seconds of sine through the engine's audio source and through
// libswresample, and compares speed and signal quality. The input is generated once and fed to
// both in blocks of 4,410 frames. The quality check runs once, ahead of the engine's timed passes,
// on output buffers of its own. Sizes are counted in frames, samples or bytes depending on the
// call: a stereo 16-bit frame is 2 samples or 4 bytes.
constexpr int kInRate = 44100, kOutRate = 48000, kSeconds = 10, kBlock = kInRate / 10;

const std::vector<int16_t>& Sine() {
  static std::vector<int16_t> s = [] {
    std::vector<int16_t> v(static_cast<size_t>(kInRate) * kSeconds * 2);
    for (size_t i = 0; i < v.size() / 2; ++i)
      v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000 * i / kInRate)));
    return v;
  }();
  return s;
}

// SNR of the left channel against a fitted 1 kHz sine, over frames [from, to).
double Snr(const int16_t* s, size_t from, size_t to) {
  // Radians per output frame; at 48 kHz one period of the tone is 48 frames.
  const double w = 2 * M_PI * 1000 / kOutRate;
  // Sums for fitting y = a*sin + b*cos. The pair of terms matches any amplitude and phase, so a
  // resampler's delay or gain does not count as noise.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    double a = std::sin(w * i), b = std::cos(w * i), y = s[2 * i];
    ss += a * a, sc += a * b, cc += b * b, ys += y * a, yc += y * b;
  }
  // Cramer's rule on the 2x2 normal equations. An empty range would make det zero and the result
  // meaningless.
  double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double sig = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    double fit = a * std::sin(w * i) + b * std::cos(w * i);
    sig += fit * fit;
    noise += (s[2 * i] - fit) * (s[2 * i] - fit);
  }
  return 10 * std::log10(sig / noise);
}

// Feeds the whole sine through a fresh source into `ring`.
void Ours(IQBAudioBuffer* ring) {
  IQBAVS1_AudioSource* source = NewAudioSource();
  source->Initialize(ring);
  IQBAVS_AudioNotification* n = source->GetAudioNotification();
  // The last numbers follow from the rate: 176,400 bytes a second, 4 bytes a frame, 16 bits a
  // sample, no extra format bytes.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, kInRate, kInRate * 4, 4, 16, 0};
  n->OnFormat(0, &f);
  n->OnStart(0);
  const std::vector<int16_t>& s = Sine();
  for (size_t at = 0; at + kBlock <= s.size() / 2; at += kBlock) {
    // Times are in units of 100 ns: the second block starts at frame 4,410, which gives 1,000,000,
    // or 100 ms. The cast comes before the multiplication because the product exceeds 32 bits.
    QBAudioTime t0{static_cast<int64_t>(at) * 10000000 / kInRate, 1.0f};
    QBAudioTime t1{static_cast<int64_t>(at + kBlock) * 10000000 / kInRate, 1.0f};
    n->OnSamples(0, &s[at * 2], kBlock * 4, &t0, &t1, FALSE);
  }
  n->OnStop(0);
  source->Release();
}

SwrContext* NewSwr() {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kOutRate, &stereo, AV_SAMPLE_FMT_S16, kInRate, 0, nullptr);
  swr_init(swr);
  return swr;
}

// Each call writes from the start of `out` again, so the buffer can be reused between passes.
void Peer(SwrContext* swr, std::vector<int16_t>* out) {
  const std::vector<int16_t>& s = Sine();
  size_t written = 0;
  for (size_t at = 0; at + kBlock <= s.size() / 2; at += kBlock) {
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(&s[at * 2])};
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out->data() + written * 2)};
    // Room is counted in frames per channel and shrinks as output collects, so swr_convert cannot
    // write past the end.
    int room = static_cast<int>(out->size() / 2 - written);
    int got = swr_convert(swr, o, room, in, kBlock);
    if (got > 0) written += static_cast<size_t>(got);
  }
}

IQBAudioBuffer* BigRing() {
  IQBAudioBuffer* ring = NewAudioBuffer();
  QBAudioFormat format{0, kOutRate, 2, 16};
  // Eleven seconds, 2,112,000 bytes: one second more than a pass produces.
  ring->Allocate(&format, (kSeconds + 1) * kOutRate * 4);
  return ring;
}

void PrintSnrs() {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the flag keeps the report to one line.
  static bool done = false;
  if (done) return;
  done = true;
  IQBAudioBuffer* ring = BigRing();
  Ours(ring);
  QBAudioRegion r;
  ring->Lock(0, (kSeconds + 1) * kOutRate * 4, &r);
  // Leaves out the first and last second, where the filter starts up or runs out of input; frames
  // 48,000 to 432,000 remain, 8,000 whole periods.
  double ours = Snr(reinterpret_cast<const int16_t*>(r.first), kOutRate, kOutRate * (kSeconds - 1));
  ring->Unlock(&r);
  ring->Release();
  SwrContext* swr = NewSwr();
  std::vector<int16_t> out(static_cast<size_t>(kSeconds + 1) * kOutRate * 2);
  Peer(swr, &out);
  swr_free(&swr);
  double peer = Snr(out.data(), kOutRate, kOutRate * (kSeconds - 1));
  std::fprintf(stderr, "SNR ours %.1f dB, peer %.1f dB\n", ours, peer);
}

void BM_ResampleOurs(benchmark::State& state) {
  RegisterAllStatics();
  PrintSnrs();
  IQBAudioBuffer* ring = BigRing();
  Ours(ring);  // warm-up
  for (auto _ : state) Ours(ring);
  ring->Release();
}

void BM_ResamplePeer(benchmark::State& state) {
  std::vector<int16_t> out(static_cast<size_t>(kSeconds + 1) * kOutRate * 2);
  SwrContext* warm = NewSwr();
  // The untimed pass also generates the sine if nothing has asked for it yet.
  Peer(warm, &out);
  swr_free(&warm);
  for (auto _ : state) {
    // A new context for each pass means no samples left over from the last one; creating and
    // freeing it stay outside the timing.
    state.PauseTiming();
    SwrContext* swr = NewSwr();
    state.ResumeTiming();
    Peer(swr, &out);
    state.PauseTiming();
    swr_free(&swr);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ResampleOurs)->Name("Resample/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResamplePeer)->Name("Resample/peer")->Unit(benchmark::kMillisecond);

}  // namespace
