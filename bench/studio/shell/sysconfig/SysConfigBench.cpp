// The machine check (no peer):
//   SysConfigGather/ours   Gather with the shipped config.txt over this
//                          machine, the DxDiag provider's reading of /proc,
//                          /sys and ALSA included (budget 30 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/sysconfig/SysConfig.h"

namespace {

void SysConfigGather(benchmark::State& state) {
  RegisterAllStatics();
  const std::u16string script = Utf8ToUtf16(PLV_BINARY_DIR "/bin/config.txt");
  for (auto _ : state) {
    auto* config = new sysconfig::CSysConfig();
    IQBPropertySet* set = nullptr;
    config->Gather(script.c_str(), &set, nullptr);
    config->Release();
    benchmark::DoNotOptimize(set);
    if (set) set->Release();
  }
}
BENCHMARK(SysConfigGather)->Name("SysConfigGather/ours")->Unit(benchmark::kMillisecond);

}  // namespace
