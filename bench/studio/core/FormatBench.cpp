// String formatting and copying against the standard library.
// Format/peer: std::snprintf into a char buffer, then widened unit by unit into
// a char16_t buffer (what a swprintf for UTF-16 would have to do here).
// StringCopy/peer: copy construction of a std::u16string of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "studio/core/String.h"

namespace {

using Quelbrook::String;

void BM_FormatOurs(benchmark::State& state) {
  String s;
  int n = 0;
  for (auto _ : state) {
    s.Format(u"%s: %d items, %5.2f%%", u"Library", 42 + (n++ & 7), 3.14159);
    benchmark::DoNotOptimize(s.GetString());
  }
}
BENCHMARK(BM_FormatOurs)->Name("Format/ours");

void BM_FormatPeer(benchmark::State& state) {
  char narrow[128];
  char16_t wide[128];
  int n = 0;
  for (auto _ : state) {
    int len = std::snprintf(narrow, sizeof(narrow), "%s: %d items, %5.2f%%", "Library", 42 + (n++ & 7), 3.14159);
    for (int i = 0; i <= len; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
    benchmark::DoNotOptimize(wide);
  }
}
BENCHMARK(BM_FormatPeer)->Name("Format/peer");

constexpr char16_t kText[] = u"C:/Users/Shared/Shows/Evening news 2024-05-17.show";

void BM_StringCopyOurs(benchmark::State& state) {
  String source(kText);
  for (auto _ : state) {
    String copy(source);
    benchmark::DoNotOptimize(copy.GetString());
  }
}
BENCHMARK(BM_StringCopyOurs)->Name("StringCopy/ours");

void BM_StringCopyPeer(benchmark::State& state) {
  std::u16string source(kText);
  for (auto _ : state) {
    std::u16string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StringCopyPeer)->Name("StringCopy/peer");

}  // namespace
