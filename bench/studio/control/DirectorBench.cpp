// The director's per-frame work on a 10,000-action show (the draw thread's
// ExecuteDue and the director thread's PrepareUpcoming, one frame each time
// the script moves on by a unit), and the real-time loop's tick wake-up
// lateness at 60 frames per second on the real clock. No peer exists: the
// cases are ours only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/studio/control/BenchController.h"
#include "platform/ui/DialogService.h"
#include "studio/control/Controller.h"
#include "studio/control/DirectorTrace.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/control/RecordingTavUIMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"

namespace {

constexpr int32_t kActions = 10000;

// A started controller (its engine running) with a show of kActions cut
// actions without contents, two script units apart.
struct DirectorStudio {
  DirectorStudio() {
    const std::filesystem::path bin = BenchBinFolder();
    controller = StartBenchController(&null);
    const std::u16string folder = bin.u16string();
    controller->SetFolders({folder, folder, folder});
    IQBPropertySet* settings = nullptr;
    CreateRegisteredPropertySet(&settings);
    ok = controller->Initialize(&view, settings, nullptr, nullptr, GetResourcePackModule(), nullptr, nullptr) == 0;
    auto show = std::make_unique<CQBShow>(controller);
    for (int32_t i = 0; i < kActions; ++i) {
      auto effect = std::make_unique<CQBEffect>(controller);
      IQBPropertySet* set = effect->GetPropertySet();
      const int32_t cut = 1000;
      set->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &cut, sizeof(cut));
      set->Release();
      auto action = std::make_unique<CQBAction>(controller);
      action->SetActOffset(static_cast<float>(30 + 2 * i));
      action->SetEffect(std::move(effect));
      show->Actions().Add(std::move(action));
    }
    controller->ReplaceShow(std::move(show));
  }
  ~DirectorStudio() {
    if (controller) controller->Release();
    SetDirectorTraceStream(nullptr);
    if (null) std::fclose(null);
  }

  plvui::ScriptedDialogService dialogs;
  RecordingTavUIMgr view;
  CQBTavCtrl* controller = nullptr;
  FILE* null = nullptr;
  bool ok = false;
};

DirectorStudio& Studio() {
  static DirectorStudio* studio = new DirectorStudio;
  return *studio;
}

void ExecuteDueAndPrepareUpcoming(benchmark::State& state) {
  DirectorStudio& s = Studio();
  if (!s.ok) {
    state.SkipWithError("the controller did not start");
    return;
  }
  CQBDirector* director = s.controller->Director();
  CQBAvsMgr* engine = s.controller->EngineManager();
  engine->StopRendering();
  director->SetMode(kDirectorRehearse);
  s.controller->ResetAllActions(false);
  director->ActionsReset();
  const float end = static_cast<float>(30 + 2 * kActions);
  float position = 0;
  int64_t time = 0;
  int64_t executed = 0;
  for (auto _ : state) {
    position += 1.0f;
    director->SetScriptPositionSilently(position);
    director->PrepareUpcoming();
    director->ExecuteDue(time += 166666);
    if (position > end) {
      state.PauseTiming();
      executed += kActions;
      engine->StopRunningEffects();
      s.controller->ResetAllActions(false);
      director->ActionsReset();
      position = 0;
      state.ResumeTiming();
    }
  }
  director->SetMode(kDirectorIdle);
  s.controller->ResetAllActions(false);
  director->ActionsReset();
  state.counters["actions"] = static_cast<double>(kActions);
}
BENCHMARK(ExecuteDueAndPrepareUpcoming)->Name("DirectorFrame10000Actions/ours");

// Wake-up lateness of the real-time loop's ticks at 60 frames per second:
// the time from a tick's due time to the draw thread's return from its wait.
void TickWakeUpLateness(benchmark::State& state) {
  DirectorStudio& s = Studio();
  if (!s.ok) {
    state.SkipWithError("the controller did not start");
    return;
  }
  CQBAvsMgr* engine = s.controller->EngineManager();
  engine->SetFrameRate(60.0);
  std::vector<int64_t> lateness;
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<int64_t> seen;
    engine->SetTickObserver([&](const QBAvsTick& tick) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(tick.wokeAt - tick.dueAt);
    });
    engine->StartRendering();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    engine->StopRendering();
    engine->SetTickObserver(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    lateness.insert(lateness.end(), seen.begin() + std::min<size_t>(seen.size(), 10), seen.end());
  }
  if (lateness.empty()) return;
  std::sort(lateness.begin(), lateness.end());
  auto at = [&](double q) {
    return static_cast<double>(lateness[static_cast<size_t>(q * (lateness.size() - 1))]) / 10.0;
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.counters["ticks"] = static_cast<double>(lateness.size());
}
BENCHMARK(TickWakeUpLateness)->Name("TickWakeUpLateness60fps/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
