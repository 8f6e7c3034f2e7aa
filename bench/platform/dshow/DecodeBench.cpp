// Decoding an 8-second 720x480 H.264 + AAC clip in this process: the media
// graph into sinks that take the decoder's own picture format (I420) and
// 16-bit PCM ("ours"), against libavformat and libavcodec reading the same
// file, copying every picture out of the decoder and converting the sound to
// 16-bit PCM ("peer"). Both sides decode on one thread ("/1") and on as many
// threads as the codec library takes ("/0"). The clip is made before timing.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <vector>

#include "bench/common/LibavPeer.h"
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
    const fs::path dir = plvtest::MakeTempFolderRemovedAtExit("plv-bench");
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

// Decodes the whole file, each picture copied out; returns the pictures
// decoded, -1 on failure.
int DecodeWithLibav(const char* path, int threads) {
  std::vector<uint8_t> picture;
  return benchpeer::DecodeFile(path, threads, [&](const AVFrame* frame) {
    const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
    const int size = av_image_get_buffer_size(f, frame->width, frame->height, 1);
    picture.resize(static_cast<size_t>(size));
    av_image_copy_to_buffer(picture.data(), size, frame->data, frame->linesize, f, frame->width, frame->height, 1);
  });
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
