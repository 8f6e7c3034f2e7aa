// Decoding a 720x480 clip through the media graph into a sink that takes
// the decoder's own format, against ffmpeg decoding the same clip to its
// null muxer (run as a program in the same benchmark run).
#include <benchmark/benchmark.h>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class CountingSink final : public CBaseRenderer {
 public:
  explicit CountingSink(bool video) : CBaseRenderer(u"Sink", DShowIid(0x930)), m_video(video) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return (m_video ? AcceptsDecodedVideo(mt) : IsPcmType(mt)) ? S_OK : S_FALSE;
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
    if (video->RenderedCount() != 200) state.SkipWithError("wrong frame count");
  }
}

void BM_DecodePeer(benchmark::State& state) {
  const std::string file = Clip().string();
  for (auto _ : state) clips::Run({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
}

BENCHMARK(BM_DecodeOurs)->Name("Decode720x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePeer)->Name("Decode720x480/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
