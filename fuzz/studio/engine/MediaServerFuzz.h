// A media server assigned a path, run unpaced (no loop) and updated until it
// stops or `updates` passes; every delivered frame and sample is touched at
// its ends, so a sample shorter than it claims shows up under ASan.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"

namespace enginefuzz {

struct Silent final : QBVideoNotification, IQBAVS_AudioNotification {
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t, int64_t) override {
    // The first and last visible row must lie inside the sample.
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

inline void PlayThroughMediaServer(const std::string& path, int updates) {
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
      for (int i = 0; i < updates; ++i) {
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
}

}  // namespace enginefuzz
