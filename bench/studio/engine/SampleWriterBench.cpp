// The sample writer's frame step (read-back of a 720 x 480 X8R8G8B8 target
// and conversion to bottom-up RGB24 into the sink's buffer), its conversion
// against libswscale's bgr0 -> bgr24 with the flip of the same frame, and
// the writer's 44.1 -> 22.05 kHz converter against swr_convert, one thread
// each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "studio/core/ClassRegistry.h"
#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/AudioSampleConverter.h"
#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Times the sample writer as a whole, then its two conversions on their own. The whole step links
// a device, an audio buffer and a writer to NullSink, which lends memory and drops what it is
// given, so no encoder or file adds to the time. Both sides of the picture conversion work on the
// same constant frame, and both sides of the audio conversion on the same Tone. Each benchmark
// does its work once before the loop, which keeps first-call costs such as growing the sink's
// buffer out of the result.
constexpr uint32_t kW = 720, kH = 480;

// Hands out one fixed buffer; takes every delivery.
class NullSink : public IQBPushSample {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the sink is a local variable of BM_FrameOurs: no Release may
  // destroy it, and holding a reference does not keep it alive.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return Give(r); }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return Give(r); }
  HRESULT DeliverAudio(QBSampleRecord*) override { return 0; }
  HRESULT DeliverVideo(QBSampleRecord*) override { return 0; }
  HRESULT Marker(QBSampleRecord*) override { return 0; }
  HRESULT EndOfStream() override { return 0; }

 private:
  // Audio and video requests share one buffer that only grows. A larger request can move it, so a
  // pointer handed out earlier holds only until then.
  HRESULT Give(QBSampleRecord* r) {
    if (buffer_.size() < r->length) buffer_.resize(r->length);
    r->data = buffer_.data();
    return 0;
  }
  std::vector<uint8_t> buffer_;
};

// The result passes through void*, so the compiler cannot check that iid belongs to T; the caller
// must pair them. It is null if creation stores nothing, and otherwise the caller has to release
// it.
template <typename T>
T* Make(REFIID iid) {
  void* p = nullptr;
  QBCreateInstance(CLSID_QBAVS1Factory, iid, &p);
  return static_cast<T*>(p);
}

void BM_FrameOurs(benchmark::State& state) {
  RegisterAllStatics();
  RegisterEngineStatics();
  IQBGraphicDeviceManager* manager = Make<IQBGraphicDeviceManager>(IID_IQBGraphicDeviceManager);
  IQBGraphicDevice* device = nullptr;
  if (!manager || manager->Initialize() < 0 || manager->CreateDevice(&device) < 0) {
    state.SkipWithError("no device");
    return;
  }
  manager->Release();
  device->Initialize(nullptr);
  IQBPropertySet* set = nullptr;
  device->GetPropertySet(&set);
  // 22 is the same format number that BM_ConvertOurs uses for its X8R8G8B8 frame. The surface and
  // the setting are both stored before CreateDirect3DDevice is called.
  QBAVS1_RenderSurface surface{kW, kH, 22, 0};
  set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
  QBAVS1_DeviceSetting setting{};
  int32_t type = 0;
  uint32_t length = sizeof(setting);
  // The setting is read, changed and written back whole, so the fields other than frameRate keep
  // their values. length tells GetProp how large the buffer is.
  set->GetProp(&type, 0, AtomFromName("setting"), &setting, &length);
  setting.frameRate = 30;
  set->SetProp(QBATOM_DATA, 0, AtomFromName("setting"), &setting, sizeof(setting));
  set->Release();
  device->CreateDirect3DDevice();
  IDirect3DDevice9* d3d = nullptr;
  device->GetDirect3DDevice(&d3d);
  // Fills the target with one known colour. Nothing is drawn afterwards, so each Process call
  // finds the same picture.
  d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
  IQBAudioBuffer* ring = Make<IQBAudioBuffer>(IID_IQBAudioBuffer);
  const QBAudioFormat f{0, 48000, 2, 16};
  ring->Allocate(&f, 192000);
  IQBSampleWriter* writer = Make<IQBSampleWriter>(IID_IQBSampleWriter);
  writer->Initialize(device, ring);
  QBVideoDescriptor d{};
  writer->GetVideoFormat(0, &d);
  // The flag is added to the writer's own description, which keeps its other fields. Formats and
  // sink are set before Start.
  d.flags |= kVideoBottomUp;
  writer->SetVideoFormat(&d);
  writer->SetAudioFormat(&f);
  NullSink sink;
  writer->SetSink(&sink);
  writer->Start(0);
  int64_t t = 0;
  writer->Process(t);  // warm-up
  for (auto _ : state) {
    // 333333 is a thirtieth of ten million: one frame further in 100 ns units, matching the frame
    // rate of 30 set above.
    t += 333333;
    writer->Process(t);
  }
  // The sink is detached before the writer is released, so the writer does not keep a pointer to a
  // local object. The shared instances go last, after the objects made here.
  writer->SetSink(nullptr);
  writer->Release();
  ring->Release();
  d3d->Release();
  device->Release();
  ReleaseEngineSharedInstances();
}

// The conversion alone: the writer's row converter over a system-memory
// X8R8G8B8 frame into bottom-up RGB24 rows, with the prefetch of each row.
void BM_ConvertOurs(benchmark::State& state) {
  RegisterAllStatics();
  RegisterEngineStatics();
  IQBAVS1_ColorSpace* space = Make<IQBAVS1_ColorSpace>(IID_IQBAVS1_ColorSpace);
  IQBAVS1_CST* cst = nullptr;
  QBAVS_CSTParams params{};
  if (!space || space->Initialize() < 0 || space->CreateConverter(22, &cst) < 0 || !cst) {
    state.SkipWithError("no converter");
    return;
  }
  space->BuildParams(22, &params);
  space->Release();
  // Output rows are rounded up to a multiple of 4 bytes. 720 pixels need 2160, which already fits;
  // 721 would need 2163 and take 2164.
  const size_t pitch = kW * 4, stride = (kW * 3 + 3) / 4 * 4;
  std::vector<uint8_t> source(pitch * kH, 0x5A), dest(stride * kH);
  auto run = [&] {
    // The source is read from its last row upwards while the output is written forwards, which
    // produces the bottom-up order.
    const uint8_t* src = source.data() + pitch * (kH - 1);
    uint8_t* dst = dest.data();
    params.count = kW;
    for (uint32_t y = 0; y < kH; ++y, src -= pitch, dst += stride) {
      PrefetchRangeNT(src, kW * 3);
      params.src = src;
      params.dest = dst;
      cst->ToR8G8B8(&params);
    }
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dest.data());
  }
  cst->Release();
}

// The same frame converted by libswscale with the flip.
void BM_ConvertPeer(benchmark::State& state) {
  std::vector<uint8_t> source(static_cast<size_t>(kW) * kH * 4, 0x5A), dest(static_cast<size_t>(kW * 3 + 3) / 4 * 4 * kH);
  SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_BGR0, kW, kH, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr,
                                   nullptr);
  const int srcStride = static_cast<int>(kW * 4);
  // A negative stride makes libswscale write upwards. dst therefore starts at the last row, at
  // byte 2160 * 479 = 1034640, and the picture comes out flipped in the same pass.
  const int dstStride = -static_cast<int>((kW * 3 + 3) / 4 * 4);
  const uint8_t* src[1] = {source.data()};
  uint8_t* dst[1] = {dest.data() + static_cast<size_t>(-dstStride) * (kH - 1)};
  int srcStrides[1] = {srcStride}, dstStrides[1] = {dstStride};
  sws_scale(sws, src, srcStrides, 0, kH, dst, dstStrides);  // warm-up
  for (auto _ : state) {
    sws_scale(sws, src, srcStrides, 0, kH, dst, dstStrides);
    benchmark::DoNotOptimize(dest.data());
  }
  sws_freeContext(sws);
}

constexpr int kBlock = 4410;  // 100 ms of 44.1 kHz stereo

// Left and right carry the same sine of about 491 Hz (0.07 radians a sample at 44.1 kHz). That is
// far below the 11025 Hz limit of the halved rate, so the tone survives the conversion.
std::vector<int16_t> Tone() {
  std::vector<int16_t> s(kBlock * 2);
  for (int i = 0; i < kBlock; ++i) s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(i * 0.07));
  return s;
}

void BM_HalfRateOurs(benchmark::State& state) {
  const std::vector<int16_t> in = Tone();
  std::vector<uint8_t> out(QBAudioSampleConverter::kOutputBytes);
  auto* k = new QBAudioSampleConverter(22050, 2, 16, 2);
  // The filter is designed once, before the first Push and outside the timing.
  k->DesignFilter();
  auto run = [&] {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    uint32_t left = kBlock * 4;
    // Push may take only part of the 17640 bytes and returns how many it took, so the loop pulls
    // output after each call and offers the rest again. It stops if nothing was taken, as it would
    // otherwise never end. Each Pull writes to the start of out, over the earlier result.
    while (left) {
      const uint32_t took = k->Push(p, left);
      p += took;
      left -= took;
      k->Pull(out.data(), static_cast<uint32_t>(out.size()));
      if (!took) break;
    }
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(out.data());
  }
  delete k;
}

void BM_HalfRatePeer(benchmark::State& state) {
  const std::vector<int16_t> in = Tone();
  std::vector<int16_t> out(kBlock * 2);
  SwrContext* swr = nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  // The output's layout, format and rate come first and the input's after them, so this converts
  // 44100 to 22050. swr_init must follow before any samples are converted.
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 22050, &stereo, AV_SAMPLE_FMT_S16, 44100, 0, nullptr);
  swr_init(swr);
  auto run = [&] {
    const uint8_t* i[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* o[1] = {reinterpret_cast<uint8_t*>(out.data())};
    // Both counts are samples per channel, not bytes. out has room for 4410, about twice what half
    // the rate yields from one block.
    swr_convert(swr, o, kBlock, i, kBlock);
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(out.data());
  }
  swr_free(&swr);
}

}  // namespace

// The whole step (read-back, conversion, the sink's calls): no peer.
BENCHMARK(BM_FrameOurs)->Name("WriterProcess720x480")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOurs)->Name("WriterConvert720x480/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPeer)->Name("WriterConvert720x480/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfRateOurs)->Name("Decimate44to22/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalfRatePeer)->Name("Decimate44to22/peer")->Unit(benchmark::kMicrosecond);
