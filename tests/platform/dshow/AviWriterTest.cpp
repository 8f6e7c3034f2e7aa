/*
 * Remuxes generated clips into AVI through a filter graph and judges the result by the file left
 * on disk. The fixture gives each test its own temporary folder, and Transcode builds a new graph
 * for each call, returning both the HRESULT and the completion code. One test compares decoded
 * frame checksums and audio sample counts of input and output. The other makes the source fail and
 * checks that a file already at the target path keeps its content.
 */
#include <gtest/gtest.h>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class AviWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = plvtest::MakeTempFolder("plv-avi"); }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir, ec);
  }

  // in -> splitter -> (decoder) -> AVI mux -> file writer; runs to the end.
  HRESULT Transcode(const fs::path& in, const fs::path& out, LONG* code) {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid());
    builder->SetFiltergraph(graph.Get());
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    // The mux and the writer are set up before the source is opened, so a source that fails to
    // load returns after the output path has been handed over. The failed write test depends on
    // this order.
    HRESULT hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, clips::Wide(out).c_str(), mux.Out(), sink.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> splitter;
    hr = AddSplitSource(graph.Get(), clips::Wide(in).c_str(), splitter.Out());
    if (FAILED(hr)) return hr;
    // The first index without an output pin ends the loop, so every stream the splitter shows is
    // sent to the mux. A clip without sound just takes one turn fewer.
    for (int i = 0;; ++i) {
      ComPtr<IPin> stream = FindFilterPin(splitter.Get(), PINDIR_OUTPUT, i);
      if (!stream) break;
      hr = builder->RenderStream(nullptr, nullptr, stream.Get(), nullptr, mux.Get());
      if (FAILED(hr)) return hr;
    }
    return RunGraphToCompletion(graph.Get(), true, 60000, code);
  }

  fs::path dir;
};

TEST_F(AviWriterTest, WrittenFilesHoldTheSameFramesAndSamples) {
  for (const clips::Clip& clip : clips::StandardClips()) {
    if (clip.name != "mjpeg.avi" && clip.name != "h264.mp4" && clip.name != "dv.dv") continue;
    ASSERT_TRUE(clips::Make(dir, clip));
    const fs::path in = dir / clip.name, out = dir / (clip.name + ".out.avi");
    LONG code = 0;
    ASSERT_EQ(Transcode(in, out, &code), S_OK) << clip.name;
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_TRUE(fs::exists(out)) << clip.name;
    const auto expected = clips::FrameMd5(in, dir);
    const auto written = clips::FrameMd5(out, dir);
    // Two empty checksum lists would compare equal, so the input must have given some frames.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(written, expected) << clip.name;
    const int64_t samplesIn = clips::ProbeAudioSamples(in, dir);
    const int64_t samplesOut = clips::ProbeAudioSamples(out, dir);
    if (clip.name == "h264.mp4") {
      // The encoder's priming samples are not cut.
      EXPECT_NEAR(static_cast<double>(samplesOut), static_cast<double>(samplesIn), 2048.0);
    } else {
      EXPECT_EQ(samplesOut, samplesIn) << clip.name;
    }
    // No temporary file is left beside the result.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().string().find(".plvtmp-") != std::string::npos) ++files;
    EXPECT_EQ(files, 0);
  }
}

TEST_F(AviWriterTest, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(clips::Make(dir, clips::StandardClips()[0]));
  const fs::path out = dir / "kept.avi";
  { std::ofstream(out) << "old content"; }
  LONG code = 0;
  // A source that cannot be read leaves the old file as it was.
  EXPECT_NE(Transcode(dir / "missing.avi", out, &code), S_OK);
  EXPECT_EQ(clips::ReadText(out.string()), "old content");
}

}  // namespace
