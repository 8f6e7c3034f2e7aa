// Re-wrapping a whole script of 100,000 characters (budget 20 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"

namespace {

// Because 7 and 12 share no factor, the step of 7 visits all twelve words before repeating, giving
// one line break per twelve words. The final resize may cut a word, but makes the length exact.
std::u16string Script(size_t length) {
  static const char16_t* words[] = {u"the ", u"presenter ", u"reads ", u"a ", u"script ", u"while\n",
                                    u"it ",  u"scrolls ",   u"up, ",   u"line ", u"by ", u"line. "};
  std::u16string text;
  for (size_t i = 0; text.size() < length; ++i) text += words[(i * 7) % 12];
  text.resize(length);
  return text;
}

void BM_Rewrap(benchmark::State& state) {
  Quelbrook::CD3DTeleprompter prompter;
  const std::u16string text = Script(100000);
  Quelbrook::SetTeleprompterText(prompter, &text, 22, u"Arial", 0);
  for (auto _ : state) {
    // Starting at 0 re-wraps the entire text, the costliest case.
    prompter.RewrapFrom(0);
    benchmark::DoNotOptimize(prompter.LineIndex().data());
  }
  // The index has one entry more than the lines counted here.
  state.counters["lines"] = static_cast<double>(prompter.LineIndex().size() - 1);
}
BENCHMARK(BM_Rewrap)->Name("rewrap_100k/ours")->Unit(benchmark::kMillisecond);

}  // namespace
