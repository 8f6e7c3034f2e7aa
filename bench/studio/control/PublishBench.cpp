// Publishing: a 60 s show of two 720 x 480 stills, the upper one half
// transparent (a dissolve's frame), published through the stepped loop into
// a sink that takes every frame at once, against the same frames rendered,
// read back and presented directly on the calling thread (both warmed up by
// a short run first);
// and an export of a show with a large media folder against a recursive
// copy of the same folder (std::filesystem, in process).
// PLOVORA_RASTER_THREADS picks the rasteriser's threads (4 for the goal);
// PLOVORA_EXPORT_MB the media folder's size (1024 unless given).
// Single runs of either side move by 10 % or more on a shared machine:
// compare the sides with --benchmark_repetitions=N and
// --benchmark_enable_random_interleaving=true (minimum and median).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/studio/control/PublishEngine.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/win32/WideChar.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/Controller.h"
#include "studio/control/MediaPublisher.h"
#include "studio/control/ShowExporter.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kWidth = 720, kHeight = 480, kRate = 30, kSeconds = 60;
constexpr int32_t kFrames = kRate * kSeconds;
constexpr int32_t kWarmUpFrames = 60;

// Takes every frame and sound block at once.
class NullSink final : public IQBPushSample {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return Buffer(r); }
  HRESULT DeliverAudio(QBSampleRecord*) override { return 0; }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return Buffer(r); }
  HRESULT DeliverVideo(QBSampleRecord* r) override {
    if (r && r->data && r->length >= 4) std::memcpy(&middle, static_cast<const uint8_t*>(r->data) + (r->length / 2 & ~3u), 4);
    ++frames;
    return 0;
  }
  HRESULT Marker(QBSampleRecord*) override { return 0; }
  HRESULT EndOfStream() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ends_;
    ended_.notify_all();
    return 0;
  }
  // Waits (bounded) for the end of stream after `seen` earlier ones.
  bool WaitForEnd(int64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_ > seen; });
  }
  int64_t Ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }
  int64_t frames = 0;
  uint32_t middle = 0;  // the middle pixel of the last frame

 private:
  HRESULT Buffer(QBSampleRecord* r) {
    if (buffer_.size() < r->length) buffer_.resize(r->length);
    r->data = buffer_.data();
    return 0;
  }
  std::vector<uint8_t> buffer_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int64_t ends_ = 0;
};

// The engine at 720 x 480 with two stills on the picture.
struct Rig {
  Rig() {
    for (int k = 0; k < 2; ++k) {
      std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          pixels[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | static_cast<uint32_t>((x + k * 90) & 255) << 16 |
                                                         static_cast<uint32_t>(y & 255) << 8 | (k ? 200u : 40u);
      const std::string path = (folder.path() / ("still" + std::to_string(k) + ".png")).string();
      d3d9::WritePngFile(path, pixels.data(), kWidth, kHeight, false);
      CQBContent* content = engine.AddContent(path, 5);
      if (!content) continue;
      engine.StartContent(content, 1 + k, 1);
      IQBPropertySet* objectSet = nullptr;
      if (k == 1 && content->GetVideoObject() && content->GetVideoObject()->GetPropertySet(&objectSet) == 0 && objectSet) {
        const float half = 0.5f;
        objectSet->SetProp(QBATOM_FLOAT32, 0, AtomFromName("opacity"), &half, sizeof(half));
        objectSet->Release();
      }
    }
    QBVideoDescriptor d{};
    writer->GetVideoFormat(1, &d);
    writer->SetVideoFormat(&d);
    QBAudioFormat audio{0, 48000, 2, 16};
    writer->SetAudioFormat(&audio);
    writer->SetSink(&sink);
    started = writer->Start(0);
    // The grid's pictures reach the engine's layers with the first frame.
    if (started == 0) manager->RenderFrameNow(0);
  }
  plvtest::TempFolder folder{"plv-publish-bench"};
  benchpublish::PublishEngine engine{kWidth, kHeight, kRate};
  benchpublish::PublishHost& host = engine.host;
  CQBAvsMgr* manager = engine.manager.get();
  IQBSampleWriter* writer = engine.writer;
  NullSink sink;
  HRESULT started = E_FAIL;
};

Rig& SharedRig() {
  static Rig rig;
  return rig;
}

// One publication of `frames` frames through the stepped loop.
void PublishStepped(Rig& r, int32_t frames) {
  r.host.frames = frames;
  const int64_t ends = r.sink.Ends();
  r.manager->StartSteppedLoop();
  r.sink.WaitForEnd(ends);
  while (r.manager->SteppedLoopRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The sink's end of stream stopped the writer: it starts again for the next run.
  r.writer->Start(0);
}

// The same frames rendered, read back and presented on this thread.
void RenderDirect(Rig& r, int32_t frames) {
  IQBAVS1* scene = r.manager->Scene();
  IQBGraphicDevice* device = r.manager->Device();
  for (int32_t f = 0; f < frames; ++f) {
    const int64_t t = static_cast<int64_t>(static_cast<double>(f) * 10000000.0 / kRate);
    scene->Render();
    r.writer->Process(t);
    device->Present();
  }
  r.writer->Start(0);
}

void Report(benchmark::State& state, double seconds) {
  state.counters["x_real_time"] = kSeconds / seconds;
}

// Frames of the clear colour mean the stills never reached the picture.
void CheckPicture(benchmark::State& state, const Rig& r) {
  if ((r.sink.middle & 0xFFFFFFu) == 0) state.SkipWithError("the frames are black: the stills were not drawn");
}

void BM_SteppedPublish_ours(benchmark::State& state) {
  Rig& r = SharedRig();
  if (r.started != 0) {
    state.SkipWithError("the sample writer did not start");
    return;
  }
  PublishStepped(r, kWarmUpFrames);
  r.sink.frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PublishStepped(r, kFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Report(state, seconds);
  }
  CheckPicture(state, r);
  state.counters["frames"] = static_cast<double>(r.manager->SteppedFrames());
  state.counters["delivered"] = static_cast<double>(r.sink.frames);
  QBVideoDescriptor d{};
  r.writer->GetVideoFormat(1, &d);
  state.counters["width"] = d.width;
}

void BM_SteppedPublish_peer(benchmark::State& state) {
  Rig& r = SharedRig();
  if (r.started != 0) {
    state.SkipWithError("the sample writer did not start");
    return;
  }
  RenderDirect(r, kWarmUpFrames);
  r.sink.frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RenderDirect(r, kFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Report(state, seconds);
  }
  CheckPicture(state, r);
  state.counters["delivered"] = static_cast<double>(r.sink.frames);
}

// A show whose media folder holds `PLOVORA_EXPORT_MB` megabytes in 16 files.
struct ExportRig {
  ExportRig() {
    int64_t mb = 1024;
    if (const char* text = std::getenv("PLOVORA_EXPORT_MB")) mb = std::max<int64_t>(16, std::atoll(text));
    RegisterAllStatics();
    IQBTavCtrl* made = nullptr;
    RegisterControllerFactory();
    QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made));
    ctrl = static_cast<CQBTavCtrl*>(made);
    auto show = std::make_unique<CQBShow>(ctrl);
    show->Load(Utf8ToUtf16((folder.path() / "src" / "show.tsh").string()));
    show->Save();
    ctrl->ReplaceShow(std::move(show));
    // The media folder is filled once the show has made it.
    const fs::path media = folder.path() / "src" / "show_files";
    fs::create_directories(media);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (int f = 0; f < 16; ++f) {
      std::ofstream out(media / ("file" + std::to_string(f) + ".bin"), std::ios::binary);
      for (int64_t m = 0; m < mb / 16; ++m) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    bytes = mb << 20;
  }
  ~ExportRig() {
    ctrl->ReplaceShow(nullptr);
    ctrl->Release();
  }
  plvtest::TempFolder folder{"plv-export-bench"};
  CQBTavCtrl* ctrl = nullptr;
  int64_t bytes = 0;
};

ExportRig& SharedExportRig() {
  static ExportRig rig;
  return rig;
}

// A fresh destination, with every dirty page of the file system written
// out, so no write-back of an earlier copy runs into the timed one.
fs::path FreshExportDestination(ExportRig& rig) {
  const fs::path dest = rig.folder.path() / "dest";
  fs::remove_all(dest);
  fs::create_directories(dest);
  ::sync();
  return dest;
}

// The end of an export, waited for without polling.
class ExportEnd final : public IQBTavCtrl_ExportNotification {
 public:
  void OnExportProgress(int32_t, const WCHAR*) override {}
  void OnExportError(HRESULT code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    code_ = code;
    done_.notify_all();
  }
  HRESULT Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ended_; });
    ended_ = false;
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  HRESULT code_ = 0;
};

void BM_Export_ours(benchmark::State& state) {
  ExportRig& rig = SharedExportRig();
  ExportEnd end;
  fs::path dest;
  for (auto _ : state) {
    state.PauseTiming();
    dest = FreshExportDestination(rig);
    state.ResumeTiming();
    CQBShowExporter exporter(rig.ctrl);
    exporter.Reset();
    exporter.SetNotification(&end);
    exporter.SetDestination(Utf8ToUtf16(dest.string()));
    exporter.SetFlags(0);
    exporter.Start();
    if (end.Wait() != 0) state.SkipWithError("export failed");
    exporter.EndExport();
    state.counters["files"] = static_cast<double>(exporter.Sources().size());
  }
  fs::remove_all(dest);
  state.SetBytesProcessed(state.iterations() * rig.bytes);
}

void BM_Export_peer(benchmark::State& state) {
  ExportRig& rig = SharedExportRig();
  fs::path dest;
  for (auto _ : state) {
    state.PauseTiming();
    dest = FreshExportDestination(rig);
    state.ResumeTiming();
    fs::copy(rig.folder.path() / "src", dest / "show", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::remove_all(dest);
  state.SetBytesProcessed(state.iterations() * rig.bytes);
}

}  // namespace

BENCHMARK(BM_SteppedPublish_ours)->Name("SteppedPublish60s/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteppedPublish_peer)->Name("SteppedPublish60s/peer")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ours)->Name("ExportFolder/ours")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_peer)->Name("ExportFolder/peer")->Iterations(3)->Unit(benchmark::kMillisecond);
