// The FLV parameters pane on a 720 x 480 source (no peer): opening it until
// its first preview frame is drawn (goal: under 300 ms), and one slider step
// (the source's preview at the new time and the repaint; goal: within one
// 29.97 fps frame period, 33.4 ms). Counter ms: milliseconds per opening or
// per step. The clip is made before timing; the sources' own lines are kept
// off stdout, which carries the JSON only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/FullParametersPane.h"
#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "tools/plvtool/QuietStdout.h"

namespace {

namespace fs = std::filesystem;

using plvtool::QuietStdout;

struct Setup {
  std::string clip;
  FLVCore::Source* source = nullptr;
  HWND host = nullptr;
  bool ok = false;
};

Setup& World() {
  static Setup s = [] {
    Setup w;
    QuietStdout quiet;
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitUiApplication()) return w;
    HMODULE host = LoadResourcePackFile((fs::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string().c_str());
    if (!host) return w;
    FLVCore::Initialize(host);
    w.clip = (fs::temp_directory_path() / "plv-bench-flvparams.avi").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=10 "
                             "-c:v mjpeg -q:v 3 -an " + w.clip;
    if (std::system(make.c_str()) != 0) return w;
    if (FLVCore::Source::Factory(&w.source, w.clip.c_str()) != 0 || !w.source) return w;
    w.host = CreateWindowExW(0, WC_STATICW, u"host", WS_OVERLAPPEDWINDOW, 0, 0, 600, 800, nullptr, nullptr, nullptr,
                             nullptr);
    ShowWindow(w.host, SW_SHOW);
    w.ok = true;
    return w;
  }();
  return s;
}

void OpenToFirstPreview(benchmark::State& state) {
  Setup& w = World();
  if (!w.ok) return state.SkipWithError("no window layer, host pack, ffmpeg clip or source");
  CWnd host;
  host.m_hWnd = w.host;
  QuietStdout quiet;
  for (auto _ : state) {
    FLVCore::Encoder encoder(nullptr, 0);
    encoder.SetSource(w.source);
    CWnd* pane = nullptr;
    encoder.EmbedParametersPane(&host, 10, 10, 0, &pane);
    if (!pane) return state.SkipWithError("the pane was not made");
    UpdateWindow(pane->m_hWnd);
    encoder.EmbedParametersPaneDone(pane, false);
  }
  host.m_hWnd = nullptr;
  state.counters["ms"] = benchmark::Counter(double(state.iterations()) / 1000.0,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SliderStep(benchmark::State& state) {
  Setup& w = World();
  if (!w.ok) return state.SkipWithError("no window layer, host pack, ffmpeg clip or source");
  CWnd host;
  host.m_hWnd = w.host;
  QuietStdout quiet;
  FLVCore::Encoder encoder(nullptr, 0);
  encoder.SetSource(w.source);
  CWnd* made = nullptr;
  encoder.EmbedParametersPane(&host, 10, 10, 0, &made);
  auto* pane = dynamic_cast<FLVCore::CFullParametersPane*>(made);
  if (!pane) return state.SkipWithError("the pane was not made");
  uint64_t t = 0;
  const uint64_t duration = w.source->GetDuration();
  for (auto _ : state) {
    t = (t + 1001 / 30 + 1) % (duration ? duration : 1);
    pane->Slider().SetTime(t);
  }
  encoder.EmbedParametersPaneDone(pane, false);
  host.m_hWnd = nullptr;
  state.counters["ms"] = benchmark::Counter(double(state.iterations()) / 1000.0,
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(OpenToFirstPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
