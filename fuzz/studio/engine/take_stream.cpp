// Arbitrary bytes as a take's only stream file, beside a descriptor of the
// old form (one "StreamID"): the media server opens it through the take
// player (the index is rebuilt from the file), runs unpaced and is updated
// until it stops or a bound passes. Also walks the blocks in memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

struct Silent final : QBVideoNotification, IQBAVS_AudioNotification {
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t, int64_t) override {
    if (f->plane[0] && f->height && f->stride[0] > 0) {
      volatile uint8_t b = f->PictureRow(f->height - 1)[f->stride[0] - 1];
      (void)b;
    }
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*, BOOL) override {
    if (data && bytes) {
      volatile uint8_t last = static_cast<const uint8_t*>(data)[bytes - 1];
      (void)last;
    }
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    RegisterAllStatics();
    char dir[] = "/tmp/plv_fuzz_take_stream_XXXXXX";
    return std::string(mkdtemp(dir) ? dir : "/tmp") + "/t";
  }();
  TakeMemoryBytes bytes(data, size);
  AM_MEDIA_TYPE mt{};
  std::vector<uint8_t> format;
  int64_t at = 0;
  if (SUCCEEDED(ReadTakeStreamHeader(bytes, &mt, &format, &at))) {
    for (int n = 0; n < 4096; ++n) {
      TakeBlockHeader h;
      int64_t payload = 0;
      if (FAILED(ReadTakeBlock(bytes, at, &h, &payload, &at))) break;
    }
  }
  FILE* f = std::fopen((base + ".stream0").c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A fresh old-form descriptor each time (opening saves the rebuilt one).
  IQBPropertySet* descriptor = nullptr;
  CreatePropertySet(&descriptor);
  descriptor->SetProp(QBATOM_STRING, 0, AtomFromName("StreamID"), "stream0", 8);
  SavePropertySetBinary(Utf8ToUtf16(base + ".source").c_str(), descriptor);
  descriptor->Release();

  Silent listener;
  IQBAVS1_MediaServer* server = NewMediaServer();
  if (server->Initialize() >= 0) {
    IQBPropertySet* settings = nullptr;
    if (server->GetPropertySet(&settings) >= 0) {
      QBMediaServerSetting mss = DefaultMediaServerSetting();
      mss.loop = 0;
      settings->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &mss, sizeof(mss));
      settings->Release();
    }
    server->AddVideoNotification(&listener, 0);
    server->SetAudioNotification(&listener);
    if (server->AssignAVStream(Utf8ToUtf16(base).c_str(), FALSE) >= 0 && server->Run() >= 0) {
      IQBPropertySet* set = nullptr;
      server->GetPropertySet(&set);
      for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->Update();
        QBMediaInfo info{};
        uint32_t length = sizeof(info);
        int32_t type = 0;
        if (!set || set->GetProp(&type, 0, AtomFromName("mediaInfo"), &info, &length) < 0 || !info.started) break;
      }
      if (set) set->Release();
      server->Stop();
    }
    server->RemoveVideoNotification(&listener);
    server->SetAudioNotification(nullptr);
  }
  server->Release();
  return 0;
}
