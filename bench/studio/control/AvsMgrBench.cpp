// One frame of the engine manager (its per-frame step with a full layer grid
// and 62 registered contents, present, render, the sample writer without a
// sink) against the same scene presented and rendered directly.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "studio/control/AvsMgr.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"

namespace {

class Host : public IQBAvsHost {
 public:
  int32_t RenderFramerate() override { return 60; }
  bool EnableHiResPrev() override { return false; }
  bool EnableVSync() override { return false; }
  int32_t EnableSWVertexProcessing() override { return 1; }
  void SetEnableSWVertexProcessing(int32_t) override {}
  QBSecondMonOutput SecondMonOutput() override { return QBSecondMonOutput{0, {0, 0, 0}, 320, 240, 1}; }
  bool ShowAudioClipLight() override { return false; }
  int32_t AudioOutputId() override { return 0; }
  HWND OutputWindow() override { return nullptr; }
  HWND ViewWindow() override { return nullptr; }
  std::u16string ContentFolder() override { return {}; }
  void CheckSecondMonitorAdapter() override {}
  bool IsOutputFree() override { return true; }
};

class ObjectContent : public CQBContentStored {
 public:
  explicit ObjectContent(IQBShowHost* host) : CQBContentStored(host, nullptr, 5) {
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_VideoObject, reinterpret_cast<void**>(&object_));
  }
  ~ObjectContent() override {
    if (object_) object_->Release();
  }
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
  ~Studio() {
    manager->StopRendering();
    for (auto& c : contents) manager->ForgetContent(c.get());
    manager->StopDrawThread();
    manager.reset();
    contents.clear();
    ReleaseEngineSharedInstances();
  }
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
  s.manager->RenderFrameNow(t);
  for (auto _ : state) {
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
