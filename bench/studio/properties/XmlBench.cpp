// The XML form of the 100,000-entry set: writing, and reading it back beside
// libxml2 parsing the same document.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include "bench/studio/properties/LargeSet.h"
#include "studio/properties/PropertySetCast.h"
#include "tests/studio/properties/MemoryStream.h"

namespace {

// Builds the set, writes it once and returns a copy of the bytes, taken before the stream that
// owns them is released. Both load benchmarks call this, so they parse documents made the same
// way.
std::vector<uint8_t> SavedDocument() {
  IQBPropertySet* root = MakeLargeSet();
  auto* out = new MemoryStream;
  WritePropertySetXml(out, root);
  std::vector<uint8_t> bytes = out->Bytes();
  out->Release();
  root->Release();
  return bytes;
}

void BM_XmlSave(benchmark::State& state) {
  IQBPropertySet* root = MakeLargeSet();
  size_t bytes = 0;
  for (auto _ : state) {
    auto* out = new MemoryStream;
    // Reserves 16 MiB, four times the binary benchmark's buffer, since the XML form needs more
    // room.
    out->Bytes().reserve(16 << 20);
    benchmark::DoNotOptimize(WritePropertySetXml(out, root));
    bytes = out->Bytes().size();
    out->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes);
  root->Release();
}
BENCHMARK(BM_XmlSave)->Name("XmlSave100k/ours")->Unit(benchmark::kMillisecond);

void BM_XmlLoad(benchmark::State& state) {
  std::vector<uint8_t> document = SavedDocument();
  auto* in = new MemoryStream(document);
  for (auto _ : state) {
    in->Rewind();
    IQBPropertySet* back = nullptr;
    // A new empty set in each pass, so no load has to deal with entries left by the previous one.
    CreatePropertySet(&back);
    benchmark::DoNotOptimize(ReadPropertySetXml(in, back));
    state.PauseTiming();
    back->Release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(document.size()) * state.iterations());
  in->Release();
}
BENCHMARK(BM_XmlLoad)->Name("XmlLoad100k/ours")->Unit(benchmark::kMillisecond);

// libxml2 reading the same UTF-16 document into its tree.
void BM_XmlLoadLibxml2(benchmark::State& state) {
  std::vector<uint8_t> document = SavedDocument();
  for (auto _ : state) {
    // With no encoding given, libxml2 detects it from the document itself. XML_PARSE_NONET forbids
    // network access, and XML_PARSE_HUGE lifts the parser's built-in size limits.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(document.data()), static_cast<int>(document.size()),
                                  nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    // The tree is freed outside the timing, as in BM_XmlLoad, so both figures cover parsing alone.
    state.PauseTiming();
    xmlFreeDoc(doc);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(document.size()) * state.iterations());
}
BENCHMARK(BM_XmlLoadLibxml2)->Name("XmlLoad100k/peer")->Unit(benchmark::kMillisecond);

}  // namespace
