/*
 * Times single property writes and reads by atom, then saving and loading the shared 100,000-entry
 * set in binary form. Sets, atoms and the large tree are prepared before each timed loop. The save
 * and load cases go through a memory stream, so no disk time enters the figures. Each benchmark
 * releases the sets and streams it creates.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "bench/studio/properties/LargeSet.h"
#include "tests/studio/properties/MemoryStream.h"

namespace {

void BM_SetIntByAtom(benchmark::State& state) {
  RegisterAllStatics();
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  QBAtom atom = AtomFromName("BenchCount");
  int32_t v = 0;
  for (auto _ : state) {
    // The value changes in every pass, so a write never repeats the one before it.
    ++v;
    benchmark::DoNotOptimize(set->SetProp(QBATOM_INT32, 0, atom, &v, 4));
  }
  set->Release();
}
BENCHMARK(BM_SetIntByAtom)->Name("SetIntByAtom/ours");

void BM_GetIntByAtom(benchmark::State& state) {
  RegisterAllStatics();
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  // A set of some size, so the lookup is a real search.
  for (int i = 0; i < 64; ++i) {
    int32_t v = i;
    set->SetProp(QBATOM_INT32, 0, AtomFromName(("BenchProp" + std::to_string(i)).c_str()), &v, 4);
  }
  QBAtom atom = AtomFromName("BenchProp37");
  for (auto _ : state) {
    int32_t type = 0, v = 0;
    // The buffer size goes in by address, so it is set afresh for each read.
    uint32_t len = 4;
    benchmark::DoNotOptimize(set->GetProp(&type, 0, atom, &v, &len));
    benchmark::DoNotOptimize(v);
  }
  set->Release();
}
BENCHMARK(BM_GetIntByAtom)->Name("GetIntByAtom/ours");

void BM_BinarySave(benchmark::State& state) {
  IQBPropertySet* root = MakeLargeSet();
  size_t bytes = 0;
  for (auto _ : state) {
    MemoryStream* out = new MemoryStream;
    // Reserves 4 MiB up front, so that growing the buffer is not timed while the output fits in
    // it.
    out->Bytes().reserve(4 << 20);
    benchmark::DoNotOptimize(root->SaveBinary(out));
    bytes = out->Bytes().size();
    out->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes);
  root->Release();
}
BENCHMARK(BM_BinarySave)->Name("BinarySave100k/ours")->Unit(benchmark::kMillisecond);

void BM_BinaryLoad(benchmark::State& state) {
  IQBPropertySet* root = MakeLargeSet();
  MemoryStream* saved = new MemoryStream;
  root->SaveBinary(saved);
  // Only the saved bytes are needed from here on.
  root->Release();
  size_t bytes = saved->Bytes().size();
  for (auto _ : state) {
    // The save, and later each load, has moved the stream's position, so every pass must go back
    // to the start.
    saved->Rewind();
    IQBPropertySet* back = nullptr;
    CreatePropertySet(&back);
    benchmark::DoNotOptimize(back->LoadBinary(saved, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN));
    // Freeing the loaded tree is kept out of the figure, yet done in each pass so that trees do
    // not pile up in memory.
    state.PauseTiming();
    back->Release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  saved->Release();
}
BENCHMARK(BM_BinaryLoad)->Name("BinaryLoad100k/ours")->Unit(benchmark::kMillisecond);

}  // namespace
