/*
 * Plays, encodes and multiplexes DV through filter graphs and checks the frames, sizes and amount
 * of sound that come out. The fixture makes the two clips needed and an empty graph, Make creates
 * a filter and adds it to that graph, and Play runs whatever the test has connected. Two tests end
 * in recording sinks that count frames and bytes. The third writes an AVI file and has ffprobe
 * read it back.
 */
#include <gtest/gtest.h>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/RecordingSink.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

class DVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = plvtest::MakeTempFolder("plv-dv");
    for (const clips::Clip& c : clips::StandardClips()) {
      if (c.name == "dv.dv" || c.name == "mjpeg.avi") {
        ASSERT_TRUE(clips::Make(dir, c));
      }
    }
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
  }
  void TearDown() override {
    // The graph goes first, so that its filters are released before the folder with their files is
    // removed.
    graph.Reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  ComPtr<IBaseFilter> Make(REFCLSID clsid, const char16_t* name) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(DShowCreateInstance(clsid, nullptr, IID_IBaseFilter, f.OutVoid()), S_OK);
    // A filter that could not be created is reported by the check above and not added, and the
    // caller gets an empty pointer.
    if (f) graph->AddFilter(f.Get(), name);
    return f;
  }
  LONG Play() {
    LONG code = 0;
    EXPECT_EQ(RunGraphToCompletion(graph.Get(), true, 30000, &code), S_OK);
    return code;
  }
  fs::path dir;
  ComPtr<IGraphBuilder> graph;
};

TEST_F(DVTest, InterleavedStreamIsSplitAndDecoded) {
  ComPtr<IBaseFilter> source;
  // Not created through Make, because the file is loaded before the filter joins the graph.
  ASSERT_EQ(DShowCreateInstance(CLSID_DVFileSource, nullptr, IID_IBaseFilter, source.OutVoid()), S_OK);
  ComPtr<IFileSourceFilter> load;
  QueryAs(source.Get(), load.Out());
  ASSERT_EQ(load->Load(clips::Wide(dir / "dv.dv").c_str(), nullptr), S_OK);
  graph->AddFilter(source.Get(), u"camcorder");
  ComPtr<IBaseFilter> decoder = Make(CLSID_DVVideoCodec, u"DV Decoder");
  ComPtr<IIPDVDec> resolution;
  ASSERT_EQ(QueryAs(decoder.Get(), resolution.Out()), S_OK);
  // Set before the pins are connected, as the size is part of the media type they agree on. Half
  // of 720 x 480 gives the 360 x 240 checked below.
  ASSERT_EQ(resolution->put_IPDisplay(DVRESOLUTION_HALF), S_OK);
  // Both sinks join the graph before anything is rendered, so that the graph can use them as the
  // ends of the two streams.
  ComPtr<RecordingSink> video(new RecordingSink(true, MEDIASUBTYPE_RGB24)), audio(new RecordingSink(false));
  graph->AddFilter(video.Get(), u"video");
  graph->AddFilter(audio.Get(), u"audio");
  // iavs -> DV splitter (intelligent connect) -> DV decoder -> sink.
  ASSERT_EQ(graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get()), S_OK);
  ComPtr<IBaseFilter> splitter;
  ASSERT_EQ(graph->FindFilterByName(u"DV Splitter", splitter.Out()), S_OK);
  ComPtr<IDVSplitter> dvSplitter;
  EXPECT_EQ(QueryAs(splitter.Get(), dvSplitter.Out()), S_OK);
  LONG w = 0, h = 0;
  ASSERT_TRUE(VideoDimensions(&video->GetPin(0)->CurrentMediaType(), &w, &h, nullptr));
  EXPECT_EQ(w, 360);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(Play(), EC_COMPLETE);
  // A DV frame of the 525-line system takes 120000 bytes, so the file size gives the number of
  // frames.
  EXPECT_EQ(video->frames.size(), static_cast<size_t>(fs::file_size(dir / "dv.dv") / 120000));
  // One second of 48 kHz 16-bit stereo is 48000 * 4 = 192000 bytes, so about two seconds of sound
  // are expected.
  EXPECT_NEAR(static_cast<double>(audio->bytes) / 192000.0, 2.0, 0.05);
  // The second frame starts one frame time in: at 30000/1001 frames per second that is 333666.67
  // units of 100 ns, rounded to 333667.
  EXPECT_EQ(video->frames[1].start, 333667);
}

TEST_F(DVTest, EncoderAndMuxMakeInterleavedFramesAndAvi) {
  ComPtr<IBaseFilter> splitter;
  ASSERT_EQ(AddSplitSource(graph.Get(), clips::Wide(dir / "mjpeg.avi").c_str(), splitter.Out()), S_OK);
  ComPtr<IBaseFilter> encoder = Make(CLSID_DVVideoEnc, u"DV Encoder");
  ComPtr<IBaseFilter> mux = Make(CLSID_DVMux, u"DV Mux");
  ComPtr<IBaseFilter> dvSplit = Make(CLSID_DVSplitter, u"DV Splitter");
  ComPtr<RecordingSink> video(new RecordingSink(true)), audio(new RecordingSink(false));
  graph->AddFilter(video.Get(), u"video");
  graph->AddFilter(audio.Get(), u"audio");
  IPin* muxVideo = nullptr;
  IPin* muxAudio = nullptr;
  // FindPin hands out a counted reference. These are raw pointers, so they are released by hand
  // once the connections are made.
  mux->FindPin(u"Video", &muxVideo);
  mux->FindPin(u"Audio", &muxAudio);
  // The splitter's output 0 carries the picture, which goes through the encoder, and output 1 the
  // sound, which goes straight to the mux.
  ASSERT_EQ(graph->Connect(FindFilterPin(splitter.Get(), PINDIR_OUTPUT, 0).Get(), FindFilterPin(encoder.Get(), PINDIR_INPUT).Get()), S_OK);
  ASSERT_EQ(graph->Connect(FindFilterPin(encoder.Get(), PINDIR_OUTPUT).Get(), muxVideo), S_OK);
  ASSERT_EQ(graph->Connect(FindFilterPin(splitter.Get(), PINDIR_OUTPUT, 1).Get(), muxAudio), S_OK);
  muxVideo->Release();
  muxAudio->Release();
  // The mux output is split again, so the sinks see what survived being interleaved, not what went
  // in.
  ASSERT_EQ(graph->Connect(FindFilterPin(mux.Get(), PINDIR_OUTPUT).Get(), FindFilterPin(dvSplit.Get(), PINDIR_INPUT).Get()), S_OK);
  ASSERT_EQ(graph->Render(FindFilterPin(dvSplit.Get(), PINDIR_OUTPUT, 0).Get()), S_OK);
  ASSERT_EQ(graph->Render(FindFilterPin(dvSplit.Get(), PINDIR_OUTPUT, 1).Get()), S_OK);
  EXPECT_EQ(Play(), EC_COMPLETE);
  // 25 frames per second in: 720 x 576 DV out, every frame with its sound.
  EXPECT_EQ(video->frames.size(), 50u);
  LONG w = 0, h = 0;
  VideoDimensions(&video->GetPin(0)->CurrentMediaType(), &w, &h, nullptr);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 576);
  EXPECT_NEAR(static_cast<double>(audio->bytes) / 192000.0, 2.0, 0.1);
}

TEST_F(DVTest, EncodedDvIsWrittenToAvi) {
  ComPtr<ICaptureGraphBuilder2> builder;
  DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid());
  builder->SetFiltergraph(graph.Get());
  ComPtr<IBaseFilter> aviMux;
  const fs::path out = dir / "dv-out.avi";
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, clips::Wide(out).c_str(), aviMux.Out(), nullptr), S_OK);
  ComPtr<IConfigInterleaving> interleaving;
  ComPtr<IConfigAviMux> config;
  ASSERT_EQ(QueryAs(aviMux.Get(), interleaving.Out()), S_OK);
  ASSERT_EQ(QueryAs(aviMux.Get(), config.Out()), S_OK);
  // Both settings are made on the mux before any stream is connected to it.
  EXPECT_EQ(interleaving->put_Mode(INTERLEAVE_NONE), S_OK);
  EXPECT_EQ(config->SetOutputCompatibilityIndex(TRUE), S_OK);
  ComPtr<IBaseFilter> splitter;
  ASSERT_EQ(AddSplitSource(graph.Get(), clips::Wide(dir / "mjpeg.avi").c_str(), splitter.Out()), S_OK);
  ComPtr<IBaseFilter> encoder = Make(CLSID_DVVideoEnc, u"DV Encoder");
  // The encoder is passed as the filter to go between the splitter and the mux. The sound in the
  // next call has none.
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, FindFilterPin(splitter.Get(), PINDIR_OUTPUT, 0).Get(), encoder.Get(), aviMux.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, FindFilterPin(splitter.Get(), PINDIR_OUTPUT, 1).Get(), nullptr, aviMux.Get()), S_OK);
  EXPECT_EQ(Play(), EC_COMPLETE);
  clips::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
              "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", out.string()},
             (dir / "probe.txt").string());
  // The 576 lines show that the encoder took the 25 frame system from its input, and 50 frames
  // that none was lost.
  EXPECT_EQ(clips::ReadText((dir / "probe.txt").string()), "dvvideo,720,576,50\n");
}

}  // namespace
