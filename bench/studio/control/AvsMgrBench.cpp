// One frame of the engine manager (its per-frame step with a full layer grid
// and 62 registered contents, present, render, the sample writer without a
// sink) against the same scene presented and rendered directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "studio/control/AvsMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/studio/control/FakeAvsHost.h"

namespace {

// Runs one shared engine manager through three cases: its whole frame step, a bare present and
// render on the same device and scene, and its real-time loop. Shared() builds the Studio on first
// use, so the filled grid and the manager's state carry over from one case to the next. The two
// frame cases call the manager from the benchmark's thread, while the real-time case starts the
// loop, collects ticks through an observer and stops it again.
class Host : public plvtest::FakeAvsHost {
 public:
  Host() { renderRate = 60; }
};

// Holds one reference to a video object for its whole life. The pointer stays null if creation
// fails, which is why the destructor and Studio test it.
class ObjectContent : public CQBContentStored {
 public:
  explicit ObjectContent(IQBShowHost* host) : CQBContentStored(host, nullptr, 5) {
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_VideoObject, reinterpret_cast<void**>(&object_));
  }
  ~ObjectContent() override {
    if (object_) object_->Release();
  }
  // Lends the pointer without adding a reference: callers must not release it or use it after this
  // content is gone.
  IQBAVS1_VideoObject* GetVideoObject() override { return object_; }
  HRESULT Reset() override { return 0; }

 private:
  IQBAVS1_VideoObject* object_ = nullptr;
};

// The manager with its engine running, every grid cell and 62 registered slots filled.
struct Studio {
  Studio() {
    RegisterAllStatics();
    manager = std::make_unique<CQBAvsMgr>(&host);
    manager->Initialize(nullptr, nullptr, nullptr, nullptr);
    for (int32_t l = 0; l < CQBAvsMgr::kLayers; ++l)
      for (int32_t s = 0; s < CQBAvsMgr::kSlots; ++s) {
        // The manager gets raw pointers; holding each content by unique_ptr keeps its address
        // fixed while the vector grows.
        contents.push_back(std::make_unique<ObjectContent>(&showHost));
        if (IQBAVS1_VideoObject* o = contents.back()->GetVideoObject()) o->Initialize(manager->Device());
        manager->AssignObject(l, s, contents.back().get());
      }
    for (int32_t i = 0; i < CQBAvsMgr::kMaxRegistered; ++i) {
      contents.push_back(std::make_unique<ObjectContent>(&showHost));
      manager->RegisterContent(contents.back().get());
    }
    manager->ShowOverlay(0);
  }
  // The order matters: rendering stops and the manager forgets each content while it still exists,
  // then the manager goes before the contents, and the shared engine instances go last.
  ~Studio() {
    manager->StopRendering();
    for (auto& c : contents) manager->ForgetContent(c.get());
    manager->StopDrawThread();
    manager.reset();
    contents.clear();
    ReleaseEngineSharedInstances();
  }
  // Declared ahead of manager and contents, which hold pointers to the two hosts, so the hosts are
  // destroyed after them.
  Host host;
  HeadlessShowHost showHost;
  std::unique_ptr<CQBAvsMgr> manager;
  std::vector<std::unique_ptr<ObjectContent>> contents;
};

Studio& Shared() {
  static Studio studio;
  return studio;
}

void BM_ManagerFrame_ours(benchmark::State& state) {
  Studio& s = Shared();
  int64_t t = 0;
  // One untimed frame at time 0, so the first timed frame is not the first one drawn.
  s.manager->RenderFrameNow(t);
  for (auto _ : state) {
    // Times count 100 ns units: 10,000,000 / 60 gives 166,666, one frame at 60 per second.
    t += 166666;
    benchmark::DoNotOptimize(s.manager->RenderFrameNow(t));
  }
}

void BM_ManagerFrame_peer(benchmark::State& state) {
  Studio& s = Shared();
  s.manager->RenderFrameNow(0);
  IQBGraphicDevice* device = s.manager->Device();
  IQBAVS1* scene = s.manager->Scene();
  for (auto _ : state) {
    device->Present();
    benchmark::DoNotOptimize(scene->Render());
  }
}

}  // namespace

BENCHMARK(BM_ManagerFrame_ours)->Name("ManagerFrame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerFrame_peer)->Name("ManagerFrame/peer")->Unit(benchmark::kMicrosecond);

namespace {

// The real-time loop on the real clock at 60 frames per second: ticks missed
// and the wake-up lateness (the draw thread's wake against the tick's time).
// PLOVORA_TICK_SECONDS sets the length of the run (2 s unless given).
void BM_RealClockTicks(benchmark::State& state) {
  Studio& s = Shared();
  double seconds = 2;
  // Text that is not a number reads as 0 and so runs for 0.5 s, as "0.1" does; "10" runs for 10 s.
  if (const char* text = std::getenv("PLOVORA_TICK_SECONDS")) seconds = std::max(0.5, std::atof(text));
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<QBAvsTick> ticks;
    // The observer captures this iteration's mutex and vector by reference, so it must be removed
    // before they go out of scope.
    s.manager->SetTickObserver([&](const QBAvsTick& t) {
      std::lock_guard<std::mutex> lock(mutex);
      ticks.push_back(t);
    });
    s.manager->StartRendering();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    s.manager->StopRendering();
    s.manager->SetTickObserver(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    int64_t missed = 0;
    std::vector<int64_t> late;
    for (size_t i = 0; i < ticks.size(); ++i) {
      // Counters 7 then 10 mean ticks 8 and 9 were missed: 10 - 7 - 1 = 2. The first tick has no
      // predecessor and adds nothing.
      if (i > 0) missed += ticks[i].tickCounter - ticks[i - 1].tickCounter - 1;
      late.push_back(ticks[i].wokeAt - ticks[i].dueAt);
    }
    std::sort(late.begin(), late.end());
    // Takes the sorted value at the rounded-down rank and turns 100 ns units into microseconds.
    // With 120 ticks, q = 0.99 gives 117.81, so index 117; a lateness of 2,500 there reports 250.
    const auto at = [&](double q) {
      return late.empty() ? 0.0 : static_cast<double>(late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))]) / 10.0;
    };
    state.counters["ticks"] = static_cast<double>(ticks.size());
    state.counters["missed"] = static_cast<double>(missed);
    state.counters["late_p50_us"] = at(0.5);
    state.counters["late_p99_us"] = at(0.99);
  }
}

}  // namespace

BENCHMARK(BM_RealClockTicks)->Name("RealClockTicks")->Iterations(1)->Unit(benchmark::kMillisecond);
