// The takes list of 10,000 takes (shuffled, half of them overlapping).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/studio/show/ShowBenchStatics.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/show/ShowNames.h"
#include "studio/show/TakeList.h"

namespace {

// Fills a collector set with 10,000 take records, all under one name and told apart by index, then
// times building the list from it into a single target set that every iteration reuses.
void BM_BuildTakeList(benchmark::State& state) {
  ShowBenchStatics();
  RegisterShowPropertyNames();
  IQBPropertySet* collector = nullptr;
  IQBPropertySet* target = nullptr;
  CreatePropertySet(&collector);
  CreatePropertySet(&target);
  const QBAtom take = AtomFromName("Take");
  uint32_t seed = 11;
  for (uint32_t i = 0; i < 10000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t start = static_cast<int64_t>(seed % 10000) * 10000000;
    // Starts are multiples of 10000000, so a length of 15000000 reaches past the next multiple and
    // 5000000 stops short of it. The first record starts at 54480000000 and gets the longer
    // length.
    QBTakeListRecord r{static_cast<int32_t>(i), 0, start, start + ((seed >> 16) & 1 ? 15000000 : 5000000), 0, 0};
    collector->SetProp(QBATOM_DATA, i, take, &r, sizeof(r));
  }
  for (auto _ : state) {
    int32_t gaps = 0;
    BuildTakeList(collector, target, 100000000000, &gaps);
    benchmark::DoNotOptimize(gaps);
  }
  collector->Release();
  target->Release();
}

}  // namespace

BENCHMARK(BM_BuildTakeList)->Name("BuildTakeList10000")->Unit(benchmark::kMillisecond);
