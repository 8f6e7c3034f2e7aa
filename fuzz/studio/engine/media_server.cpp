// Damaged media files through a media server: the assignment builds the
// graph, then it runs unpaced and is updated until it stops (or a bound of
// updates passes). The extension the rules look at follows the file's
// signature, else the last byte.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

struct Silent final : QBVideoNotification, IQBAVS_AudioNotification {
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t, int64_t) override {
    // Touch the first and last visible row: they must lie inside the sample.
    if (f->plane[0] && f->height && f->stride[0] > 0) {
      volatile uint8_t a = f->PictureRow(0)[0];
      volatile uint8_t b = f->PictureRow(f->height - 1)[f->stride[0] - 1];
      (void)a;
      (void)b;
    }
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return 0; }
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*,
                    BOOL) override {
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
  static const std::string folder = [] {
    av_log_set_level(AV_LOG_QUIET);
    RegisterAllStatics();
    char dir[] = "/tmp/plv_fuzz_media_XXXXXX";
    return std::string(mkdtemp(dir) ? dir : "/tmp");
  }();
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".avi", ".mpg", ".wmv", ".wma", ".asf", ".wav", ".mp4", ".dv"};
  auto starts = [&](size_t at, const char* magic, size_t n) { return size >= at + n && std::memcmp(data + at, magic, n) == 0; };
  const char* extension = kExtensions[data[size - 1] % 8];
  if (starts(0, "RIFF", 4) && starts(8, "AVI ", 4)) extension = ".avi";
  else if (starts(0, "RIFF", 4) && starts(8, "WAVE", 4)) extension = ".wav";
  else if (starts(0, "\x00\x00\x01\xba", 4)) extension = ".mpg";
  else if (starts(0, "\x30\x26\xb2\x75", 4)) extension = data[size - 1] % 2 ? ".wma" : ".wmv";
  const std::string path = folder + "/input" + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  Silent listener;
  IQBAVS1_MediaServer* server = NewMediaServer();
  if (server->Initialize() >= 0) {
    IQBPropertySet* settings = nullptr;
    if (server->GetPropertySet(&settings) >= 0) {
      // Without Loop a file that plays to its end stops the server.
      QBMediaServerSetting mss = DefaultMediaServerSetting();
      mss.loop = 0;
      settings->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &mss, sizeof(mss));
      settings->Release();
    }
    server->AddVideoNotification(&listener, 0);
    server->SetAudioNotification(&listener);
    if (server->AssignAVStream(Utf8ToUtf16(path).c_str(), FALSE) >= 0 && server->Run() >= 0) {
      IQBPropertySet* set = nullptr;
      server->GetPropertySet(&set);
      for (int i = 0; i < 400; ++i) {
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
  std::remove(path.c_str());
  return 0;
}
