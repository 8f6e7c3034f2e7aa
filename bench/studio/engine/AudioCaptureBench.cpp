// The capture thread's own work for ten seconds of 48 kHz stereo 16-bit
// sound: 2,000 buffers of 9,600 bytes, each stamped from a device position
// (1 % fast) and copied into its sample. No peer: the budget is 1 % of one
// core, printed as "core_share" (time taken / 10 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "studio/engine/AudioCaptureClock.h"

namespace {

constexpr uint32_t kRate = 192000, kBuffer = 9600, kBuffers = 2000;

void BM_CaptureThreadOurs(benchmark::State& state) {
  std::vector<uint8_t> device(kBuffer, 7), sample(kBuffer);
  AudioCaptureClock clock(kRate);
  int64_t sink = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    clock.Reset();
    for (uint32_t k = 0; k < kBuffers; ++k) {
      uint64_t position = uint64_t(k + 1) * kBuffer;
      AudioPositionReading reading{position, position * 10000000 / (kRate + kRate / 100)};
      int64_t start = 0, stop = 0;
      clock.Stamp(kBuffer, reading, &start, &stop);
      std::memcpy(sample.data(), device.data(), kBuffer);
      sink += stop + sample[k % kBuffer];
    }
    benchmark::DoNotOptimize(sink);
  }
  // Seconds of work per second of sound, with the loop's own overhead.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  state.counters["core_share"] = seconds / (static_cast<double>(state.iterations()) * 10.0);
}
BENCHMARK(BM_CaptureThreadOurs)->Name("CaptureThread48k10s/ours")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
