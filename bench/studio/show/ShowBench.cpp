// A 1,000-action show (effects of two entries with contents): opening and
// saving both forms, the XML form beside libxml2 only parsing the same
// bytes, and recalculating its times.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

namespace {

// One large show is built in code, saved in binary and XML form to a temporary directory, and then
// used by all the benchmarks here. The fixture is made by whichever benchmark asks for it first,
// before that benchmark's timed loop, and its directory stays until the program ends. Opening and
// XML parsing start from the saved files in every iteration, while saving and recalculating open
// the binary file once and repeat their work on that show.
struct Fixture {
  std::filesystem::path dir;
  std::u16string binary;
  std::u16string xml;
  HeadlessShowHost host{u"/opt/Plovora"};

  Fixture() {
    RegisterAllStatics();
    RegisterShowPropertyNames();
    dir = std::filesystem::temp_directory_path() / ("plv_showbench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    binary = Utf8ToUtf16((dir / "big.tsh").string());
    xml = Utf8ToUtf16((dir / "big.xml").string());
    CQBShow show(&host);
    show.Load(binary);
    for (int i = 0; i < 1000; ++i) {
      auto action = std::make_unique<CQBAction>(&host);
      auto effect = std::make_unique<CQBEffect>(&host);
      effect->SetLength(30);
      IQBPropertySet* effectSet = effect->GetPropertySet();
      const int32_t fxId = 1100;
      effectSet->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &fxId, 4);
      // GetPropertySet hands out a reference that the caller has to give back.
      effectSet->Release();
      for (int32_t slot = 1; slot <= 2; ++slot) {
        QBEffectSet* entry = effect->AddEntry(2, slot);
        CQBContent* content = nullptr;
        // Slot 1 gets a content of type 4 and slot 2 one of type 1. Both carry the same path,
        // which differs from action to action.
        ContentFactory::CreateContent(&host, nullptr, slot == 1 ? 4 : 1, &content);
        const std::u16string path = u"/opt/Plovora/Media/clip" + Utf8ToUtf16(std::to_string(i)) + u".png";
        content->SetPath(&path, false);
        entry->SetContent(content);
      }
      action->SetActOffset(static_cast<float>(i * 10));
      action->SetEffect(std::move(effect));
      // Ownership passes to the show here, so the action is given its offset and effect
      // beforehand.
      show.Actions().Add(std::move(action));
    }
    show.RecalculateTimes(0, -1);
    show.Save();
    show.Save(&xml);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The fixture also makes the registrations, so a benchmark has to call this before it creates a
// show.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Open(benchmark::State& state, bool xml) {
  Fixture& f = Shared();
  int32_t actions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto show = std::make_unique<CQBShow>(&f.host);
    state.ResumeTiming();
    benchmark::DoNotOptimize(show->Open(xml ? f.xml : f.binary));
    state.PauseTiming();
    // Read while the timer is stopped. The counter should report 1000, which shows that the file
    // was really loaded.
    actions = show->Actions().Count();
    show.reset();  // closing the show is not part of opening it
    // The timer must be running again when the loop comes round, because the next pass begins by
    // pausing it.
    state.ResumeTiming();
  }
  state.counters["actions"] = actions;
}

void BM_OpenBinary(benchmark::State& state) { Open(state, false); }
BENCHMARK(BM_OpenBinary)->Name("ShowOpenBinary1000/ours")->Unit(benchmark::kMillisecond);

void BM_OpenXml(benchmark::State& state) { Open(state, true); }
BENCHMARK(BM_OpenXml)->Name("ShowOpenXml1000/ours")->Unit(benchmark::kMillisecond);

void BM_ParseXmlLibxml2(benchmark::State& state) {
  Fixture& f = Shared();
  std::ifstream in(f.dir / "big.xml", std::ios::binary);
  // The whole file is read before the loop, so only parsing from memory is timed.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    // The huge option lifts libxml2's built-in size limits, and the other one forbids network
    // access.
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    xmlFreeDoc(doc);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseXmlLibxml2)->Name("ShowOpenXml1000/peer")->Unit(benchmark::kMillisecond);

void BM_SaveBinary(benchmark::State& state) {
  Fixture& f = Shared();
  CQBShow show(&f.host);
  show.Open(f.binary);
  const std::u16string target = Utf8ToUtf16((f.dir / "saved.tsh").string());
  // The save that takes a path stays outside the loop; only the call without one is timed.
  show.Save(&target);
  for (auto _ : state) benchmark::DoNotOptimize(show.Save());
}
BENCHMARK(BM_SaveBinary)->Name("ShowSaveBinary1000")->Unit(benchmark::kMillisecond);

void BM_RecalculateTimes(benchmark::State& state) {
  Fixture& f = Shared();
  CQBShow show(&f.host);
  show.Open(f.binary);
  state.counters["actions"] = show.Actions().Count();
  for (auto _ : state) show.RecalculateTimes(0, -1);
}
BENCHMARK(BM_RecalculateTimes)->Name("ShowRecalculateTimes1000")->Unit(benchmark::kMillisecond);

}  // namespace
