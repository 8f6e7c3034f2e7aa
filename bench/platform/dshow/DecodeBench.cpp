// Decoding an 8-second 720x480 H.264 + AAC clip in this process: the media
// graph into sinks that take the decoder's own picture format (I420) and
// 16-bit PCM ("ours"), against libavformat and libavcodec reading the same
// file, copying every picture out of the decoder and converting the sound to
// 16-bit PCM ("peer"). Both sides decode on one thread ("/1") and on as many
// threads as the codec library takes ("/0"). The clip is made before timing.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

#include <vector>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 200;

class CountingSink final : public CBaseRenderer {
 public:
  explicit CountingSink(bool video) : CBaseRenderer(u"Sink", DShowIid(0x930)), m_video(video) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (m_video) return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_I420 ? S_OK : S_FALSE;
    return IsPcmType(mt) ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

 private:
  bool m_video;
};

const fs::path& Clip() {
  static const fs::path path = [] {
    const fs::path dir = plvtest::MakeTempFolder("plv-bench");
    clips::Make(dir, {"bench.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
                "720x480", 8.0);
    return dir / "bench.mp4";
  }();
  return path;
}

void BM_DecodeOurs(benchmark::State& state) {
  const std::u16string file = clips::Wide(Clip());
  SetDecoderThreads(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    ComPtr<IGraphBuilder> graph;
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    ComPtr<CountingSink> video(new CountingSink(true)), audio(new CountingSink(false));
    graph->AddFilter(video.Get(), u"video");
    graph->AddFilter(audio.Get(), u"audio");
    ComPtr<IBaseFilter> source;
    graph->AddSourceFilter(file.c_str(), u"source", source.Out());
    graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get());
    LONG code = 0;
    RunGraphToCompletion(graph.Get(), true, -1, &code);
    if (video->RenderedCount() != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
  SetDecoderThreads(0);
}

// One stream's decoder; null when the stream has no decoder.
AVCodecContext* OpenDecoder(const AVStream* stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->thread_count = threads;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Decodes the whole file; returns the pictures decoded, -1 on failure.
int DecodeWithLibav(const char* path, int threads) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return -1;
  int pictures = -1;
  AVCodecContext* codecs[2] = {nullptr, nullptr};  // video, audio
  int streams[2] = {-1, -1};
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> picture, pcm;
  if (avformat_find_stream_info(format, nullptr) >= 0 && packet && frame) {
    streams[0] = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    streams[1] = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (int k = 0; k < 2; ++k)
      if (streams[k] >= 0) codecs[k] = OpenDecoder(format->streams[streams[k]], threads);
    if (codecs[0]) {
      pictures = 0;
      auto drain = [&](int k) {
        while (avcodec_receive_frame(codecs[k], frame) >= 0) {
          if (k == 0) {
            const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), frame->width,
                                                      frame->height, 1);
            picture.resize(static_cast<size_t>(size));
            av_image_copy_to_buffer(picture.data(), size, frame->data, frame->linesize,
                                    static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, 1);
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
  swr_free(&swr);
  for (AVCodecContext*& c : codecs) avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return pictures;
}

void BM_DecodePeer(benchmark::State& state) {
  const std::string file = Clip().string();
  for (auto _ : state) {
    if (DecodeWithLibav(file.c_str(), static_cast<int>(state.range(0))) != kFrames) {
      state.SkipWithError("wrong frame count");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_DecodeOurs)->Name("Decode720x480/ours")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePeer)->Name("Decode720x480/peer")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOurs)->Name("Decode720x480/ours")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePeer)->Name("Decode720x480/peer")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
