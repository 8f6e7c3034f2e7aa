// Sorted insertion and lookup: moSortedList against a std::vector of the same
// element pointers kept sorted with std::upper_bound / std::lower_bound. Both
// order by the elements' own Compare, called through moBase as the list calls it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "studio/core/MoList.h"

namespace {

// Measures building a sorted list of element pointers and finding each element in it again, at
// 1,000 and 100,000 elements. The elements live in a vector filled from a fixed seed, and the
// lists hold only addresses into it, so that vector must neither grow nor die while a list is in
// use. Compare casts its argument to Key unchecked, so a list may hold nothing else; it compares
// instead of subtracting because an unsigned difference such as 0 - 3,000,000,000 would wrap.
class Key : public moBase {
 public:
  explicit Key(uint32_t v) : value(v) {}
  int32_t Compare(const moBase* other) const override {
    uint32_t o = static_cast<const Key*>(other)->value;
    return value < o ? -1 : value > o ? 1 : 0;
  }
  uint32_t value;
};

// The constant seed gives both contenders the same keys in the same order on every run.
std::vector<Key> MakeKeys(size_t n) {
  std::mt19937 rng(12345);
  std::vector<Key> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i) keys.emplace_back(static_cast<uint32_t>(rng()));
  return keys;
}

// Strict ordering for the standard algorithms; it goes through the virtual Compare, so the peer
// pays for the same kind of call.
bool Less(const moBase* a, const moBase* b) { return a->Compare(b) < 0; }

template <int N>
void BM_SortedInsertOurs(benchmark::State& state) {
  auto keys = MakeKeys(size_t{N});
  for (auto _ : state) {
    moSortedList list;
    for (Key& k : keys) list.Add(&k);
    benchmark::DoNotOptimize(list.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * N);
}

template <int N>
void BM_SortedInsertPeer(benchmark::State& state) {
  auto keys = MakeKeys(size_t{N});
  for (auto _ : state) {
    std::vector<const moBase*> list;
    // Equal keys go behind their run, like the sorted list.
    for (Key& k : keys) list.insert(std::upper_bound(list.begin(), list.end(), &k, Less), &k);
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * N);
}

template <int N>
void BM_SortedLookupOurs(benchmark::State& state) {
  auto keys = MakeKeys(size_t{N});
  // Built once outside the loop, so only the lookups are timed.
  moSortedList list;
  for (Key& k : keys) list.Add(&k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (Key& k : keys) sum += list.Find(&k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

template <int N>
void BM_SortedLookupPeer(benchmark::State& state) {
  auto keys = MakeKeys(size_t{N});
  std::vector<const moBase*> list;
  for (Key& k : keys) list.insert(std::upper_bound(list.begin(), list.end(), &k, Less), &k);
  for (auto _ : state) {
    int64_t sum = 0;
    for (Key& k : keys) {
      auto it = std::lower_bound(list.begin(), list.end(), &k, Less);
      // lower_bound gives the first element not less than the key, which need not be equal, hence
      // the second test. In 5, 7, 7, 9 a search for 7 gives index 1, while 8 stops at the 9 and
      // counts as -1.
      sum += (it != list.end() && (*it)->Compare(&k) == 0) ? it - list.begin() : -1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * N);
}

}  // namespace

BENCHMARK(BM_SortedInsertOurs<1000>)->Name("SortedInsert1000/ours");
BENCHMARK(BM_SortedInsertPeer<1000>)->Name("SortedInsert1000/peer");
BENCHMARK(BM_SortedInsertOurs<100000>)->Name("SortedInsert100000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedInsertPeer<100000>)->Name("SortedInsert100000/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedLookupOurs<1000>)->Name("SortedLookup1000/ours");
BENCHMARK(BM_SortedLookupPeer<1000>)->Name("SortedLookup1000/peer");
BENCHMARK(BM_SortedLookupOurs<100000>)->Name("SortedLookup100000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedLookupPeer<100000>)->Name("SortedLookup100000/peer")->Unit(benchmark::kMillisecond);
