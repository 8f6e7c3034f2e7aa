// Every transition pattern kind at 720 x 486 on one thread (no peer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "titleengine/graphics/TransitionPatterns.h"

namespace {

void BM_Pattern(benchmark::State& state) {
  const uint32_t code = (2u << 16) | static_cast<uint32_t>(state.range(0));
  std::vector<uint32_t> buffer(720 * 486);
  Trans_MakePattern(code, 720, 486, 7, buffer.data());
  for (auto _ : state) {
    Trans_MakePattern(code, 720, 486, 7, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_Pattern)
    ->Name("pattern")
    ->ArgName("code")
    ->Arg(0x0202)->Arg(0x0204)->Arg(0x0201)->Arg(0x0400)->Arg(0x0500)->Arg(0x0600)->Arg(0x0602)->Arg(0x0700)
    ->Arg(0x0702)->Arg(0x0804)->Arg(0x0903)->Arg(0x0907)->Arg(0x0908)->Arg(0x090A)->Arg(0x0A08)->Arg(0x0C00)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
