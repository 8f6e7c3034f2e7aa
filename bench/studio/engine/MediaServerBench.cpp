// An 8-second 720x480 H.264 + AAC clip played by a media server without a
// clock into a frame listener that counts YUY2 frames and an audio listener
// ("ours"), against libavformat and libavcodec decoding the same file with
// libswscale turning every picture into yuyv422 and libswresample the sound
// into 16-bit PCM in a plain loop ("peer", what `ffmpeg -f null` does).
// Both open the file inside the timed loop and decode on one thread; the
// clip is made and each side runs once before timing.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <mutex>
#include <vector>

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
    const fs::path dir = plvtest::MakeTempFolder("plv-bench-server");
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

AVCodecContext* OpenDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Decodes the file, pictures to yuyv422 and sound to 16-bit PCM; returns the
// pictures, -1 on failure.
int DecodeToYuyv(const char* path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return -1;
  int pictures = -1;
  AVCodecContext* codecs[2] = {nullptr, nullptr};
  int streams[2] = {-1, -1};
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> picture, pcm;
  if (avformat_find_stream_info(format, nullptr) >= 0 && packet && frame) {
    streams[0] = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    streams[1] = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (int k = 0; k < 2; ++k)
      if (streams[k] >= 0) codecs[k] = OpenDecoder(format->streams[streams[k]]);
    if (codecs[0]) {
      pictures = 0;
      auto drain = [&](int k) {
        while (avcodec_receive_frame(codecs[k], frame) >= 0) {
          if (k == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
            const int stride = frame->width * 2;
            picture.resize(static_cast<size_t>(stride) * frame->height);
            uint8_t* out[1] = {picture.data()};
            if (sws) sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, &stride);
            ++pictures;
          } else {
            if (!swr) {
              swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
              if (swr) swr_init(swr);
            }
            if (swr) {
              const int capacity = swr_get_out_samples(swr, frame->nb_samples);
              pcm.resize(static_cast<size_t>(capacity) * 2 * static_cast<size_t>(frame->ch_layout.nb_channels) + 16);
              uint8_t* out[1] = {pcm.data()};
              swr_convert(swr, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            }
          }
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k)
          if (codecs[k] && packet->stream_index == streams[k] && avcodec_send_packet(codecs[k], packet) >= 0) drain(k);
        av_packet_unref(packet);
      }
      for (int k = 0; k < 2; ++k)
        if (codecs[k] && avcodec_send_packet(codecs[k], nullptr) >= 0) drain(k);
    }
  }
  sws_freeContext(sws);
  swr_free(&swr);
  for (AVCodecContext*& c : codecs) avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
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
