// A live 720 x 480 camera frame keyed into its texture: the camera content's
// texture preference and keying on an engine video source with the first
// keyer (calibrated on a green plate), one YUY2 frame delivered as the
// media server delivers it and the keyed texture fetched. The budget is a
// quarter of a 29.97 fps frame period (8.34 ms); no peer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/studio/engine/BenchEngine.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/Atom.h"
#include "studio/show/CameraContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

namespace {

constexpr int kW = 720, kH = 480;
constexpr double kBudgetMs = 1000.0 / 29.97 / 4;

// BGRA of a green plate, with a subject when asked.
std::vector<uint8_t> Plate(bool subject) {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * kW + x) * 4];
      const bool in = subject && x > 250 && x < 470 && y > 80;
      q[0] = in ? 110 : static_cast<uint8_t>(50 + x % 9), q[1] = in ? 140 : static_cast<uint8_t>(170 + y % 7);
      q[2] = in ? 200 : 60, q[3] = 255;
    }
  return p;
}

std::vector<uint8_t> ToYuy2(const std::vector<uint8_t>& bgr) {
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 2);
  auto y = [](const uint8_t* p) { return static_cast<uint8_t>(16 + (65.7 * p[2] + 129.1 * p[1] + 25.1 * p[0]) / 256); };
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH; i += 2) {
    const uint8_t *a = &bgr[i * 4], *b = &bgr[i * 4 + 4];
    out[i * 2] = y(a);
    out[i * 2 + 1] = static_cast<uint8_t>(128 + (-37.9 * a[2] - 74.5 * a[1] + 112.4 * a[0]) / 256);
    out[i * 2 + 2] = y(b);
    out[i * 2 + 3] = static_cast<uint8_t>(128 + (112.4 * a[2] - 94.1 * a[1] - 18.3 * a[0]) / 256);
  }
  return out;
}

void BM_LiveKeyedCamera(benchmark::State& state) {
  BenchEngine engine(kW, kH, 4);
  if (!engine.ok()) {
    state.SkipWithError("no graphic device");
    return;
  }
  RegisterShowPropertyNames();
  HeadlessShowHost host;
  // A camera over a stored set with keying on.
  IQBPropertySet* stored = nullptr;
  CreatePropertySet(&stored);
  const int32_t type = 10, on = 1;
  stored->SetProp(QBATOM_INT32, 0, AtomFromName("ContentType"), &type, 4);
  stored->SetProp(QBATOM_INT32, 0, AtomFromName("MstrKeyEnable"), &on, 4);
  QBAVS_CKS cks{};
  cks.Enabled = 1;
  cks.Tolerance = 0.1f, cks.SpillSlope = 2.0f, cks.TransparencySlope = 2.0f;
  cks.RedWeight = cks.BlueWeight = cks.GreenWeight = 1.0f;
  stored->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &cks, sizeof(cks));
  {
    CQBContentCam camera(&host, stored);
    IQBAVS1_VideoSource* source = MakeEngineObject<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
    source->Initialize(nullptr, engine.device);
    IQBAVS1_Keyer* keyer = NewKeyer1(PickKeyer1Variant());
    keyer->Initialize();
    std::vector<uint8_t> plate = Plate(false);
    keyer->Calibrate(plate.data(), kW, kH, kW * 4);
    source->SetKeyer(keyer);
    camera.ApplyTexturePreference(source);
    IQBPropertySet* set = nullptr;
    source->GetPropertySet(&set);
    set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &cks, sizeof(cks));
    set->Release();
    std::vector<uint8_t> bytes = ToYuy2(Plate(true));
    ImageBuffer frame;
    frame.width = kW, frame.height = kH, frame.format = PixelFormat::YUY2, frame.bytesPerPixel = 2;
    frame.stride[0] = kW * 2, frame.plane[0] = bytes.data(), frame.flags = ImageBuffer::kNotOwned;
    auto one = [&] {
      source->GetVideoNotification()->OnNewFrame(0, &frame, 0, 0);
      IDirect3DTexture9* texture = nullptr;
      if (source->GetTexture(&texture) >= 0 && texture) texture->Release();
    };
    one();
    for (auto _ : state) one();
    frame.plane[0] = nullptr;
    state.counters["budget_ms"] = kBudgetMs;
    source->SetKeyer(nullptr);
    keyer->Release();
    source->Release();
  }
  stored->Release();
}

}  // namespace

BENCHMARK(BM_LiveKeyedCamera)->Name("live_keyed_camera_720x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
