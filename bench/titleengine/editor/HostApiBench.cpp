// The host functions on one core. The title fill road in-process: a 1920 x
// 1080 template of 200 characters in two fields opened, both fields
// replaced and the page exported as PNG, caches warm (goal: one 29.97 fps
// frame, 33.4 ms); and EBT_API_Open + EBT_API_Close on an existing title
// folder (goal: under 50 ms). No peer fills title templates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/TextImport.h"
#include "titleengine/editor/api/ZEBT.h"

namespace {

namespace fs = std::filesystem;

// A home of its own under the temporary folder, removed at the end.
struct Home {
  Home() {
    char pattern[] = "/tmp/plv_bench_zebt-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
  }
  ~Home() {
    std::error_code ec;
    if (path != "/tmp") fs::remove_all(path, ec);
  }
  std::string path;
};

Home& TheHome() {
  static Home home;
  return home;
}

std::u16string Text(int n, char16_t first) {
  std::u16string s;
  for (int i = 0; i < n; ++i) s.push_back(i % 9 == 8 ? u' ' : static_cast<char16_t>(first + i % 26));
  return s;
}

// Two fields of 100 characters each on a 1920 x 1080 page, saved.
std::string MakeTemplate() {
  CGEditor* e = Engine_Editor();
  e->ResetDocument();
  for (const char* name : {"Headline", "Caption"}) {
    e->AddLayer();
    e->SetCurrentLayer(e->LayerCount() - 1, 0, 0, 0);
    std::strcpy(e->CurrentLayer()->fieldIdName, name);
    const std::u16string text = Text(100, name[0] == 'H' ? u'a' : u'A');
    CGTextImport::InsertWideText(e, reinterpret_cast<const uint16_t*>(text.c_str()));
  }
  e->Relayout();
  e->RefreshLayerContentFlags();
  e->Relayout();
  const std::string path = TheHome().path + "/template.pg";
  e->SavePage(path.c_str());
  return path;
}

void BM_FillRoad(benchmark::State& state) {
  TheHome();
  EBT_API_Open(1920, 1080);
  const std::string page = MakeTemplate();
  const std::string out = TheHome().path + "/out.png";
  const std::u16string a = Text(100, u'k'), b = Text(100, u'K');
  auto road = [&] {
    EBT_API_PageTemplateOpen(page.c_str());
    EBT_API_FieldReplaceText(0, reinterpret_cast<const uint16_t*>(a.c_str()));
    EBT_API_FieldReplaceText(1, reinterpret_cast<const uint16_t*>(b.c_str()));
    EBT_API_PageExportAsPNG(out.c_str());
  };
  road();  // warm: fonts open, shapes and surfaces cached
  double open = 0, replace = 0, exported = 0;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    EBT_API_PageTemplateOpen(page.c_str());
    const auto t1 = Clock::now();
    EBT_API_FieldReplaceText(0, reinterpret_cast<const uint16_t*>(a.c_str()));
    EBT_API_FieldReplaceText(1, reinterpret_cast<const uint16_t*>(b.c_str()));
    const auto t2 = Clock::now();
    EBT_API_PageExportAsPNG(out.c_str());
    const auto t3 = Clock::now();
    open += ms(t0, t1), replace += ms(t1, t2), exported += ms(t2, t3);
  }
  // Where the time goes, in milliseconds an iteration.
  state.counters["open_ms"] = benchmark::Counter(open, benchmark::Counter::kAvgIterations);
  state.counters["replace_ms"] = benchmark::Counter(replace, benchmark::Counter::kAvgIterations);
  state.counters["export_ms"] = benchmark::Counter(exported, benchmark::Counter::kAvgIterations);
  EBT_API_Close();
}
BENCHMARK(BM_FillRoad)->Name("TitleFill_1920x1080_200chars/open_replace2_png/ours")->Unit(benchmark::kMillisecond);

void BM_OpenClose(benchmark::State& state) {
  TheHome();
  EBT_API_Open(640, 480);  // the title folder exists from here on
  EBT_API_Close();
  for (auto _ : state) {
    EBT_API_Open(640, 480);
    EBT_API_Close();
  }
}
BENCHMARK(BM_OpenClose)->Name("TitleEngine/open_close/ours")->Unit(benchmark::kMillisecond);

}  // namespace
