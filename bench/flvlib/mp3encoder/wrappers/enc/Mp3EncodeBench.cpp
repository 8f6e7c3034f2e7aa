// 30 s of 44.1 kHz stereo PCM (a tone over noise) encoded at 128 kbit/s:
// our encoder at quality 6 ("mp3/encode/ours") against libavcodec's libshine
// encoder ("mp3/encode/peer"), one thread each, 1152-frame blocks. Counter
// "realtime": seconds of audio encoded per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/flvlib/mp3encoder/wrappers/enc/AvEncode.h"
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"

namespace {

// Both benchmarks encode the same generated PCM, which Pcm builds once, before the timed loop.
// Ours opens an encoder per iteration, feeds it by byte offset and then flushes it; Peer leaves
// all of that to EncodeWithAvcodec. Opening and closing are therefore part of both timings.
constexpr int kRate = 44100, kSeconds = 30, kBlock = 1152;

const std::vector<int16_t>& Pcm() {
  static std::vector<int16_t> s = [] {
    std::vector<int16_t> v(static_cast<size_t>(kRate) * kSeconds * 2);
    uint32_t x = 1;
    for (size_t i = 0; i < v.size() / 2; ++i) {
      x = x * 1664525u + 1013904223u;
      // The top 24 bits are scaled to -3000..3000; with the tone's 8000 the sum stays within
      // 11000, so the cast to 16 bits cannot overflow.
      double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 6000;
      double tone = 8000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / kRate);
      v[2 * i] = static_cast<int16_t>(tone + noise);
      v[2 * i + 1] = static_cast<int16_t>(0.5 * tone - noise);
    }
    return v;
  }();
  return s;
}

void Ours(benchmark::State& state) {
  const std::vector<int16_t>& pcm = Pcm();
  std::vector<uint8_t> out(16384);
  size_t bytes = 0;
  for (auto _ : state) {
    Mp3EncExtParams* p = nullptr;
    Mp3EncNewExtParams(&p);
    int32_t q = 6;
    Mp3EncSetExtParam(p, 0, &q);
    Mp3EncInputFormat in{2, kRate, 1, 32768.0f, nullptr};
    Mp3EncFormat f{2, kRate, 128000, 0, 1, 0, 0, 0, {}};
    Mp3EncInstance* e = nullptr;
    if (Mp3EncError* err = Mp3EncOpen(&e, &in, &f, p)) {
      Mp3EncFreeError(err);
      state.SkipWithError("open failed");
      break;
    }
    // Reset on each pass, so the counter shows the size of one stream and not a running total.
    bytes = 0;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t total = pcm.size() * 2, at = 0;
    while (at < total) {
      int32_t consumed = 0, written = 0;
      // A block is 1152 * 4 = 4608 bytes, two 16-bit channels per sample; the 5292000 bytes end
      // with a shorter one of 2016.
      int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock * 4, total - at));
      Mp3EncEncode(e, src + at, n, out.data(), 16384, &consumed, &written);
      // The position moves by what the encoder took, which may differ from what was offered.
      at += static_cast<size_t>(consumed);
      bytes += static_cast<size_t>(written);
    }
    // Calls without input draw out the buffered sound until one writes nothing.
    for (;;) {
      int32_t consumed = 0, written = 0;
      Mp3EncEncode(e, nullptr, 0, out.data(), 16384, &consumed, &written);
      if (!written) break;
      bytes += static_cast<size_t>(written);
    }
    Mp3EncClose(e);
    Mp3EncFreeExtParams(p);
  }
  state.counters["realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void Peer(benchmark::State& state) {
  const std::vector<int16_t>& pcm = Pcm();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = EncodeWithAvcodec("libshine", pcm, kRate, 128000, -1).size();
    // An empty stream is how the helper reports an encoder that is missing or does not open.
    if (!bytes) {
      state.SkipWithError("libshine missing");
      return;
    }
  }
  state.counters["realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(Ours)->Name("mp3/encode/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Peer)->Name("mp3/encode/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
