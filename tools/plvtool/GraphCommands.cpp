// plvtool graph: play a media file through the media graph into a test
// sink, and transcode a file into an AVI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

using dshow::ComPtr;

namespace {

constexpr CLSID kPlaySinkClsid = DShowIid(0x920);

// Prints each sample's start time; video frames optionally go to PNG files.
class PlaySink final : public CBaseRenderer {
 public:
  // A negative frame limit means no limit, and an empty directory means no PNG files.
  PlaySink(bool video, std::string pngDir, long frames)
      : CBaseRenderer(video ? u"Video Sink" : u"Audio Sink", kPlaySinkClsid),
        m_video(video),
        m_pngDir(std::move(pngDir)),
        m_limit(frames) {}
  // S_FALSE refuses a type, which leaves the graph to offer another one or put a converter in
  // between. The PNG restriction applies to the video sink alone.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    if (!m_video) return IsPcmType(mt) ? S_OK : S_FALSE;
    if (!AcceptsDecodedVideo(mt)) return S_FALSE;
    // PNG frames are written from 24-bit RGB.
    return (m_pngDir.empty() || mt->subtype == MEDIASUBTYPE_RGB24) ? S_OK : S_FALSE;
  }
  // Prints and counts one sample; a sample without a time stamp still gets a line, with a dash for
  // the time.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Samples that arrive once the limit is reached are neither printed nor counted.
    if (m_limit >= 0 && m_count >= m_limit) return S_FALSE;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed) std::printf("%s %lld\n", m_video ? "video" : "audio", static_cast<long long>(start));
    else std::printf("%s -\n", m_video ? "video" : "audio");
    // The picture is written before the count goes up, so the first file is frame00000.png.
    if (m_video && !m_pngDir.empty()) WritePng(sample);
    ++m_count;
    // Ends the video stream at the limit instead of at the end of the file. The audio sink is made
    // with limit -1 and plays to its own end.
    if (m_video && m_limit >= 0 && m_count >= m_limit) EndOfStream();
    return S_OK;
  }
  long Count() const { return m_count; }

 private:
  void WritePng(IMediaSample* sample) {
    LONG w = 0, h = 0;
    const CMediaType& mt = m_pin.CurrentMediaType();
    // The size comes from the pin's current media type, not from the sample, which carries only
    // bytes.
    if (!VideoDimensions(&mt, &w, &h, nullptr) || w <= 0 || h <= 0) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Rows of a 24-bit bitmap are padded to a multiple of four bytes: a width of 5 needs 15 bytes
    // and takes 16, while a width of 4 takes exactly 12.
    const int32_t stride = (w * 3 + 3) & ~3;
    // A sample too short for the full picture gets no file, but it is still counted, so the file
    // numbers can have a gap.
    if (!data || sample->GetActualDataLength() < stride * h) return;
    char name[32];
    std::snprintf(name, sizeof name, "/frame%05ld.png", m_count);
    // Rows arrive bottom-up, blue first.
    plvtool::WritePngPicture(m_pngDir + name, data, static_cast<uint32_t>(w), static_cast<uint32_t>(h), stride,
                             PixelFormat::R8G8B8, true);
  }

  bool m_video;
  std::string m_pngDir;
  long m_limit;
  long m_count = 0;
};

// The first argument is the file and the options follow it. The graph is built in order: sinks,
// source, connection, run.
int GraphPlay(const plvtool::Args& args) {
  if (args.empty()) return plvtool::Fail("graph play: a file is needed");
  long frames = -1;
  std::string pngDir;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--frames" && i + 1 < args.size()) {
      frames = std::strtol(args[++i].c_str(), nullptr, 10);
    } else if (args[i] == "--sink" && i + 1 < args.size()) {
      const std::string sink = args[++i];
      // "png:out" gives the directory "out"; "null" leaves it empty, so only the sample times are
      // printed.
      if (sink.rfind("png:", 0) == 0) pngDir = sink.substr(4);
      else if (sink != "null") return plvtool::Fail("graph play: --sink takes png:DIR or null");
    } else {
      return plvtool::Fail("graph play: unknown option " + args[i]);
    }
  }
  ComPtr<IGraphBuilder> graph;
  if (FAILED(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid())))
    return plvtool::Fail("graph play: no filter graph");
  ComPtr<PlaySink> video(new PlaySink(true, pngDir, frames)), audio(new PlaySink(false, "", -1));
  // Both sinks join the graph before Render, because connecting tries filters already in the graph
  // before it adds others. Added later, they could find the streams already taken by default
  // renderers.
  graph->AddFilter(video.Get(), u"video sink");
  graph->AddFilter(audio.Get(), u"audio sink");
  const std::u16string path = Utf8ToUtf16(args[0]);
  ComPtr<IBaseFilter> source;
  HRESULT hr = graph->AddSourceFilter(path.c_str(), u"source", source.Out());
  if (FAILED(hr)) return plvtool::Fail("graph play: cannot open " + args[0] + " (" + std::to_string(static_cast<uint32_t>(hr)) + ")");
  hr = graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get());
  if (FAILED(hr)) return plvtool::Fail("graph play: cannot render " + args[0]);
  LONG code = 0;
  hr = RunGraphToCompletion(graph.Get(), true, -1, &code);
  // Pushes out the sample lines before a failure is reported. A successful hr is not enough: the
  // run must also have ended with EC_COMPLETE, not with an abort or error event.
  std::fflush(stdout);
  if (FAILED(hr) || code != EC_COMPLETE) return plvtool::Fail("graph play: the stream ended with an error");
  return 0;
}

// Builds source, splitter and AVI writer in one graph, connects each stream of the input to the
// multiplexer, then runs the graph to its end.
int GraphTranscode(const plvtool::Args& args) {
  if (args.size() != 2) return plvtool::Fail("graph transcode: IN OUT.avi");
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
  DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid());
  // The results of the two creations are not looked at; a failed one shows here as an empty
  // pointer. The builder must have its graph before it can add the output filters.
  if (!graph || !builder || FAILED(builder->SetFiltergraph(graph.Get()))) return plvtool::Fail("graph transcode: no graph");
  ComPtr<IBaseFilter> mux;
  const std::u16string in = Utf8ToUtf16(args[0]), out = Utf8ToUtf16(args[1]);
  // The multiplexer returned here is the target of each RenderStream call below.
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, out.c_str(), mux.Out(), nullptr)))
    return plvtool::Fail("graph transcode: cannot write " + args[1]);
  ComPtr<IBaseFilter> splitter;
  if (FAILED(AddSplitSource(graph.Get(), in.c_str(), splitter.Out()))) return plvtool::Fail("graph transcode: cannot open " + args[0]);
  // Output pins are taken by index until none is found: with one video and one audio stream, i = 2
  // ends the loop. A stream that cannot be connected is reported and skipped, and the others are
  // still written.
  for (int i = 0;; ++i) {
    ComPtr<IPin> stream = FindFilterPin(splitter.Get(), PINDIR_OUTPUT, i);
    if (!stream) break;
    if (FAILED(builder->RenderStream(nullptr, nullptr, stream.Get(), nullptr, mux.Get())))
      std::fprintf(stderr, "plvtool: graph transcode: stream %d is left out\n", i);
  }
  LONG code = 0;
  HRESULT hr = RunGraphToCompletion(graph.Get(), true, -1, &code);
  if (FAILED(hr) || code != EC_COMPLETE) return plvtool::Fail("graph transcode: the stream ended with an error");
  return 0;
}

}  // namespace

PLV_COMMAND("graph play", "FILE [--frames N] [--sink png:DIR|null]", GraphPlay);
PLV_COMMAND("graph transcode", "IN OUT.avi", GraphTranscode);
