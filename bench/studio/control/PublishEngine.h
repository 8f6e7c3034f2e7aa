// The engine manager of the publishing benchmarks, without a controller:
// a host in publish mode (so the stepped clock is the engine's clock), the
// publish set's format handshake done for the given size and rate, the
// sample writer started on a ring of its own, and contents made from files
// the way a show's actions make them.
//
// Lifecycle: construct (the engine runs) -> AddContent, the writer's sink
// and frames -> destroy (contents forgotten, draw thread joined).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/MediaPublisher.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ShowHost.h"
#include "tests/studio/control/FakeAvsHost.h"

namespace benchpublish {

// The build's program folder (packs, default effects), beside bench/.
inline std::filesystem::path BinFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

class PublishHost : public plvtest::FakeAvsHost {
 public:
  explicit PublishHost(int32_t rate) { renderRate = rate, secondMonitor = {}; }
  int32_t DirectorMode() override { return kDirectorPublish; }
  void DirectorBeginPublishing(CQBAvsMgr* manager) override { manager->SetFrameCount(frames); }
  int32_t frames = 0;
};

class EngineShowHost : public HeadlessShowHost {
 public:
  explicit EngineShowHost(CQBAvsMgr* manager) : manager_(manager) {}
  IQBShowEngine* Engine() override { return manager_->ShowEngine(); }
  QBLayerGrid* LayerGrid() override { return manager_->ContentGrid(); }

 private:
  CQBAvsMgr* manager_;
};

struct PublishEngine {
  PublishEngine(int32_t width, int32_t height, int32_t rate) : host(rate) {
    setenv("PLOVORA_PACK_PATH", BinFolder().c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
    RegisterContentKinds();
    manager = std::make_unique<CQBAvsMgr>(&host);
    manager->Initialize(nullptr, nullptr, nullptr, nullptr);
    CreatePropertySet(&publishSet);
    manager->SetPublishSet(publishSet);
    publishSet->AddNotification(manager.get(), 0, 0, 2);
    const int32_t surface[4] = {width, height, 0, 0};
    publishSet->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), surface, sizeof(surface));
    psetf(publishSet, "FrameRate%i Prepare%i", rate, static_cast<int32_t>(kPrepareAskFormat));
    for (int i = 0; i < 5000; ++i) {
      int32_t prepare = 0;
      if (SUCCEEDED(pgetf(publishSet, "Prepare%i", &prepare)) && prepare == kPrepareFormatApplied) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    showHost = std::make_unique<EngineShowHost>(manager.get());
    manager->GetSampleWriter(&writer);
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAudioBuffer, reinterpret_cast<void**>(&ring));
    if (ring) {
      ring->Reset();
      const QBAudioFormat format{0, 48000, 2, 16};
      ring->Allocate(&format, 384000);
      writer->Initialize(manager->Device(), ring);
    }
  }
  ~PublishEngine() {
    writer->SetSink(nullptr);
    publishSet->RemoveNotification(manager.get(), 0, 2);
    manager->SetPublishSet(nullptr);
    for (auto& c : contents) manager->ForgetContent(c.get());
    manager->StopDrawThread();
    contents.clear();
    manager.reset();
    publishSet->Release();
    if (ring) ring->Release();
    ReleaseEngineSharedInstances();
  }
  // A content of `type` for `path` (not started); owned by the engine.
  CQBContent* AddContent(const std::string& path, int32_t type) {
    CQBContent* content = nullptr;
    ContentFactory::CreateContent(showHost.get(), nullptr, type, &content);
    if (!content) return nullptr;
    const std::u16string wide = Utf8ToUtf16(path);
    content->SetPath(&wide, true);
    contents.emplace_back(content);
    return content;
  }
  // Starts a content on layer/slot and puts it into the grid there.
  HRESULT StartContent(CQBContent* content, int32_t layer, int32_t slot) {
    const HRESULT hr = content->Start(layer, slot, 1);
    int32_t l = -1, s = -1;
    if (!manager->ContentGrid()->FindObject(content, &l, &s) || l != layer || s != slot)
      manager->ContentGrid()->AssignObject(layer, slot, content);
    return hr;
  }

  PublishHost host;
  std::unique_ptr<CQBAvsMgr> manager;
  std::unique_ptr<EngineShowHost> showHost;
  std::vector<std::unique_ptr<CQBContent>> contents;
  IQBPropertySet* publishSet = nullptr;
  IQBSampleWriter* writer = nullptr;
  IQBAudioBuffer* ring = nullptr;
};

}  // namespace benchpublish
