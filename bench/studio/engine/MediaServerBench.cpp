// An 8-second 720x480 H.264 + AAC clip played by a media server without a
// clock into a frame listener that counts YUY2 frames and an audio listener
// ("ours"), against libavformat and libavcodec decoding the same file with
// libswscale turning every picture into yuyv422 and libswresample the sound
// into 16-bit PCM in a plain loop ("peer", what `ffmpeg -f null` does).
// Both open the file inside the timed loop and decode on one thread; the
// clip is made and each side runs once before timing.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <mutex>
#include <vector>

#include "bench/common/LibavPeer.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/platform/dshow/MediaClips.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 200;

const fs::path& Clip() {
  static const fs::path path = [] {
    const fs::path dir = plvtest::MakeTempFolderRemovedAtExit("plv-bench-server");
    clips::Make(dir, {"bench.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                "720x480", 8.0);
    return dir / "bench.mp4";
  }();
  return path;
}

// Counts YUY2 frames; the run is over when both streams have ended.
class Listener final : public QBVideoNotification, public IQBAVS_AudioNotification {
 public:
  HRESULT OnFormatChange(uint32_t, const ImageBuffer*) override { return 0; }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t, int64_t) override {
    if (f->format == DShowFourCC('Y', 'U', 'Y', '2')) ++frames;
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override { return Ended(); }
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnSamples(uint32_t, const void*, uint32_t bytes, const QBAudioTime*, const QBAudioTime*, BOOL) override {
    audioBytes += bytes;
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return Ended(); }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return ends >= 2; });
  }
  int frames = 0;
  size_t audioBytes = 0;

 private:
  HRESULT Ended() {
    std::lock_guard<std::mutex> lock(mutex);
    ++ends;
    done.notify_all();
    return 0;
  }
  std::mutex mutex;
  std::condition_variable done;
  int ends = 0;
};

int PlayThroughServer(const std::u16string& file) {
  Listener listener;
  IQBAVS1_MediaServer* server = NewMediaServer();
  int frames = -1;
  if (server->Initialize() >= 0) {
    IQBPropertySet* set = nullptr;
    server->GetPropertySet(&set);
    QBMediaServerSetting s = DefaultMediaServerSetting();
    s.loop = 0;
    set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &s, sizeof(s));
    set->Release();
    server->AddVideoNotification(&listener, 0);
    server->SetAudioNotification(&listener);
    if (server->AssignAVStream(file.c_str(), FALSE) >= 0 && server->Run() >= 0) {
      listener.Wait();
      frames = listener.frames;
    }
    server->Stop();
    server->RemoveVideoNotification(&listener);
    server->SetAudioNotification(nullptr);
  }
  server->Release();
  return frames;
}

void BM_ServerOurs(benchmark::State& state) {
  RegisterAllStatics();
  const std::u16string file = Utf8ToUtf16(Clip().string());
  SetDecoderThreads(1);
  if (PlayThroughServer(file) != kFrames) state.SkipWithError("wrong frame count");
  for (auto _ : state) {
    if (PlayThroughServer(file) != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  SetDecoderThreads(0);
}

// Decodes the file, pictures to yuyv422 (bilinear, as the stand-in's
// decoders scale) and sound to 16-bit PCM; returns the pictures, -1 on
// failure.
int DecodeToYuyv(const char* path) {
  SwsContext* sws = nullptr;
  std::vector<uint8_t> picture;
  const int pictures = benchpeer::DecodeFile(path, 1, [&](const AVFrame* frame) {
    sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                               frame->width, frame->height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr,
                               nullptr);
    const int stride = frame->width * 2;
    picture.resize(static_cast<size_t>(stride) * frame->height);
    uint8_t* out[1] = {picture.data()};
    if (sws) sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, &stride);
  });
  sws_freeContext(sws);
  return pictures;
}

void BM_ServerPeer(benchmark::State& state) {
  const std::string file = Clip().string();
  if (DecodeToYuyv(file.c_str()) != kFrames) state.SkipWithError("wrong frame count");
  for (auto _ : state) {
    if (DecodeToYuyv(file.c_str()) != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_ServerOurs)->Name("MediaServer720x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerPeer)->Name("MediaServer720x480/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
