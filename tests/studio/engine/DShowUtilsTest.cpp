/*
 * Checks the DirectShow helpers against real graphs, generated media files and hand-built media
 * types. The graph tests share a fixture that links a test source directly to a test sink; each
 * test then cuts, extends or searches that link and looks at both ends. The media type tests go in
 * both directions, from a type to an image description and from a frame or audio format to a type.
 * Types filled by the Build functions own a format block, which the tests release with
 * FreeMediaType.
 */
#include <gtest/gtest.h>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/TestFilters.h"

#include "studio/imaging/ImageBuffer.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

TEST(DShowUtils, PlaneCounts) {
  for (const char* three : {"QB40", "QB41", "QB42", "QB44", "QB50", "QB51", "QB52", "QB54", "IMC1", "IMC4", "YV12", "YV16"})
    EXPECT_EQ(PlaneCountOfFormat(DShowFourCC(three[0], three[1], three[2], three[3])), 3) << three;
  EXPECT_EQ(PlaneCountOfFormat(DShowFourCC('N', 'V', '1', '2')), 2);
  // Packed and RGB formats count as one plane, and so does the value 0, so a caller gets 1 rather
  // than an error for a format without separate planes.
  for (uint32_t one : {20u, 21u, DShowFourCC('Y', 'U', 'Y', '2'), DShowFourCC('I', 'M', 'C', '5'), 0u})
    EXPECT_EQ(PlaneCountOfFormat(one), 1);
}

TEST(DShowUtils, AudioMediaTypeFromTheRingFormat) {
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(BuildAudioMediaType(QBAVS_AudioFormat{0, 48000, 2, 16}, &mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
  EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
  EXPECT_EQ(mt.lSampleSize, 0u);
  // 18 is the full WAVEFORMATEX including its cbSize field, not the 16 bytes of the shorter PCM
  // header.
  ASSERT_EQ(mt.cbFormat, 18u);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
  EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes per block, and 48000 blocks a second make
  // 192000 bytes.
  EXPECT_EQ(wf->nBlockAlign, 4);
  EXPECT_EQ(wf->nAvgBytesPerSec, 192000u);
  FreeMediaType(mt);
}

class GraphUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    source = new TestSource(6);
    sink = new TestSink();
    // Both filters have to be in the graph before Connect, because a graph only joins pins of
    // filters it holds.
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(sink.Get(), u"sink");
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
  }
  void Play() {
    LONG code = 0;
    EXPECT_EQ(RunGraphToCompletion(graph.Get(), true, 5000, &code), S_OK);
  }
  ComPtr<IGraphBuilder> graph;
  ComPtr<TestSource> source;
  ComPtr<TestSink> sink;
};

TEST_F(GraphUtils, InsertFilterInConnectionOnEitherEnd) {
  // The same link is cut once from the sink's input pin and once from the source's output pin; the
  // inserted filter must end up between them either way.
  for (bool cutInput : {true, false}) {
    ComPtr<TestCounter> counter(new TestCounter());
    ASSERT_EQ(graph->AddFilter(counter.Get(), u"counter"), S_OK);
    IPin* cut = cutInput ? static_cast<IPin*>(sink->GetPin(0)) : static_cast<IPin*>(source->GetPin(0));
    ASSERT_EQ(InsertFilterInConnection(cut, counter.Get()), S_OK) << cutInput;
    EXPECT_TRUE(IsPinConnected(counter->GetPin(0)));
    EXPECT_TRUE(IsPinConnected(counter->GetPin(1)));
    ComPtr<IPin> peer;
    // Asking the sink for its peer shows that the counter's output took the place of the source,
    // not just that some connection exists.
    sink->GetPin(0)->ConnectedTo(peer.Out());
    EXPECT_EQ(peer.Get(), static_cast<IPin*>(counter->GetPin(1)));
    Play();
    EXPECT_EQ(counter->seen.load(), 6);
    // The counter is new in each round and sees 6 samples, but the sink lives through both, so its
    // list grows from 6 to 12.
    EXPECT_EQ(sink->Starts().size(), cutInput ? 6u : 12u);
    // Removing the counter breaks both of its connections, so source and sink have to be joined
    // again before the next round can cut the link.
    graph->RemoveFilter(counter.Get());
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
  }
}

TEST_F(GraphUtils, InsertRefusesWhatItCannotDo) {
  ComPtr<TestCounter> outside(new TestCounter());
  // The filter was never added to the graph, so the call fails before the existing link is
  // touched.
  EXPECT_EQ(InsertFilterInConnection(sink->GetPin(0), outside.Get()), E_FAIL);
  EXPECT_TRUE(IsPinConnected(sink->GetPin(0)));
  ComPtr<TestCounter> counter(new TestCounter());
  graph->AddFilter(counter.Get(), u"counter");
  // Here the filter is in the graph but the pin to cut has no connection, so there is nothing to
  // insert into.
  EXPECT_EQ(InsertFilterInConnection(counter->GetPin(0), counter.Get()), E_FAIL);
  // A filter that refuses the type leaves the old connection in place.
  source->subtype = kTestSubtype;
  ComPtr<TestSink> refusing(new TestSink());
  refusing->accept = kOtherSubtype;
  graph->AddFilter(refusing.Get(), u"refusing");
  // Only failure is required, not a certain code. The two checks after it matter more: by then the
  // old link may have been taken apart, and both ends must be joined again.
  EXPECT_TRUE(FAILED(InsertFilterInConnection(sink->GetPin(0), refusing.Get())));
  EXPECT_TRUE(IsPinConnected(sink->GetPin(0)));
  EXPECT_TRUE(IsPinConnected(source->GetPin(0)));
}

TEST_F(GraphUtils, DisconnectFindUpstreamAndTestInGraph) {
  void* found = nullptr;
  EXPECT_EQ(FindInterfaceUpstream(IID_IAMFilterMiscFlags, sink.Get(), &found), S_OK);
  // A successful search hands over a reference, which the caller has to release.
  static_cast<IUnknown*>(found)->Release();
  EXPECT_EQ(FindInterfaceUpstream(IID_IConfigAviMux, sink.Get(), &found), E_FAIL);
  // The variable still held the pointer released above, so null here proves that a failed search
  // clears its output.
  EXPECT_EQ(found, nullptr);
  // Disconnecting one pin must clear both ends, since each pin keeps its own record of the peer. A
  // second call finds nothing to do and answers S_FALSE, which still counts as success.
  EXPECT_EQ(DisconnectPin(sink->GetPin(0)), S_OK);
  EXPECT_FALSE(IsPinConnected(sink->GetPin(0)));
  EXPECT_FALSE(IsPinConnected(source->GetPin(0)));
  EXPECT_EQ(DisconnectPin(sink->GetPin(0)), S_FALSE);
  ComPtr<TestSink> fresh(new TestSink());
  EXPECT_TRUE(TestFilterInGraph(fresh.Get()));
  // The trial must take the filter out again, leaving it free to join another graph.
  EXPECT_EQ(fresh->Graph(), nullptr);
  EXPECT_FALSE(TestFilterInGraph(nullptr));
}

TEST(DShowUtils, MonikersBindOnlyEnumeratedDevices) {
  // The list of monikers is shared by the whole process, so it is emptied before the test and
  // again near its end, to keep the fake camera out of other tests.
  ClearDeviceMonikers();
  RegisterDeviceMoniker(u"@device:pnp:cam0", u"Camera", [](const std::u16string&, IBaseFilter** f) -> HRESULT {
    return QueryAs(static_cast<IBaseFilter*>(new TestSink()), f);
  });
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(BindFilterFromDisplayName(u"@device:pnp:cam0", filter.Out()), S_OK);
  EXPECT_NE(filter.Get(), nullptr);
  // A well-formed class ID name is refused too: only names of registered devices bind, and neither
  // a class ID nor a file path can create a filter.
  EXPECT_EQ(BindFilterFromDisplayName(u"clsid:{00000000-0000-0000-0000-000000000000}", filter.Out()), VFW_E_NOT_FOUND);
  EXPECT_EQ(FilterFromDisplayName(u"/home/user/show_files/clip.avi"), nullptr);
  ClearDeviceMonikers();
  // The name that bound above no longer resolves once the list is cleared, so no earlier result is
  // kept.
  EXPECT_EQ(FilterFromDisplayName(u"@device:pnp:cam0"), nullptr);
}

TEST(DShowUtils, StreamLengthsAndVideoOutputs) {
  const fs::path dir = plvtest::MakeTempFolder("plv-utils");
  ASSERT_TRUE(clips::Make(dir, clips::StandardClips()[0]));
  // A sound-only file of 1.5 seconds, needed for the cases where a video stream is asked for and
  // none exists.
  ASSERT_EQ(clips::Run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "1.5",
                        (dir / "tone.wav").string()}),
            0);
  const std::u16string avi = clips::Wide(dir / "mjpeg.avi"), wav = clips::Wide(dir / "tone.wav");
  EXPECT_NEAR(GetMediaStreamLength(avi.c_str(), true), 2.0, 0.05);
  EXPECT_NEAR(GetMediaStreamLength(avi.c_str(), false), 2.0, 0.05);
  EXPECT_NEAR(GetMediaStreamLength(wav.c_str(), false), 1.5, 0.05);
  // A file without the wanted kind of stream and a file that does not exist both give -1, so the
  // result must be checked before it is used as a length in seconds.
  EXPECT_EQ(GetMediaStreamLength(wav.c_str(), true), -1);
  EXPECT_EQ(GetMediaStreamLength(clips::Wide(dir / "missing.avi").c_str(), true), -1);

  ComPtr<IGraphBuilder> graph;
  DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
  ComPtr<IBaseFilter> videoSplit, audioSplit;
  ASSERT_EQ(AddSplitSource(graph.Get(), avi.c_str(), videoSplit.Out()), S_OK);
  ASSERT_EQ(AddSplitSource(graph.Get(), wav.c_str(), audioSplit.Out()), S_OK);
  EXPECT_TRUE(HasVideoOutput(videoSplit.Get()));
  EXPECT_FALSE(HasVideoOutput(audioSplit.Get()));
  std::error_code ec;
  // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
  fs::remove_all(dir, ec);
}

TEST(DShowUtils, CpuTicksAreMeasuredOnce) {
  const float first = MeasureCpuTicksPerSecond();
  EXPECT_GT(first, 1e6f);
  // Two separate measurements would hardly agree to the last bit; exact equality holds because the
  // first result is kept.
  EXPECT_EQ(MeasureCpuTicksPerSecond(), first);
}

TEST(DShowUtils, EffectIdPropsAreWritten) {
  ComPtr<IQBPropertySet> set;
  ASSERT_EQ(CreatePropertySet(set.Out()), S_OK);
  const GUID id = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(SetEffectIdProps(set.Get(), id, 7), S_OK);
  GUID back{};
  // The length goes in as the size of the buffer and comes back as the size of the stored value.
  uint32_t length = sizeof(back);
  int32_t type = 0;
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("GUID"), &back, &length), S_OK);
  EXPECT_EQ(type, QBATOM_DATA);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(back, id);
  int32_t version = 0;
  // It has to be set again, as the call above left 16 in it while the next buffer has only 4
  // bytes.
  length = sizeof(version);
  ASSERT_EQ(set->GetProp(&type, 0, AtomFromName("VERSION"), &version, &length), S_OK);
  EXPECT_EQ(type, QBATOM_INT32);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(SetEffectIdProps(nullptr, id, 1), E_POINTER);
}

TEST(DShowUtils, FileVersionIsNotAvailable) {
  std::u16string text = u"kept";
  int major = 7;
  // The version parts that are not wanted may be null. On failure the outputs keep their old
  // values, hence the marks "kept" and 7.
  EXPECT_EQ(GetFileVersionString(u"/usr/bin/ffmpeg", &text, &major, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(major, 7);
}

// Fills in only the width, height and bit depth of the header, so a case built on it can depend on
// nothing else there.
CMediaType VideoInfoType(const GUID& subtype, LONG w, LONG h, WORD bits) {
  CMediaType mt(MEDIATYPE_Video);
  mt.subtype = subtype;
  mt.formattype = FORMAT_VideoInfo;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biBitCount = bits;
  return mt;
}

TEST(DShowImageTypes, MediaTypesDescribeImageBuffers) {
  struct Case {
    GUID subtype;
    WORD bits;
    uint32_t format;
    int32_t stride;
    uint16_t bytes;
    bool bottomUp;
  };
  // An odd width makes the rounding of rows to 4 bytes visible: 2 * 721 = 1442 becomes 1444 and 3
  // * 721 = 2163 becomes 2164, while 4 * 721 = 2884 already fits. YV12 keeps its 721 bytes
  // unrounded.
  const LONG w = 721;
  // Two kinds of row are easy to misread. QB54 is reported as QB44 with three bytes per pixel, and
  // MJPG has no known layout, so format, stride and pixel size are 0 and its row order follows
  // from the bit depth alone: 24 is bottom-up, 16 is not.
  const Case cases[] = {
      {MEDIASUBTYPE_YUYV, 16, DShowFourCC('Y', 'U', 'Y', '2'), (2 * w + 3) & ~3, 2, false},
      {MEDIASUBTYPE_U907, 16, DShowFourCC('U', '7', '0', '9'), (2 * w + 3) & ~3, 2, false},
      {MEDIASUBTYPE_RGB24, 24, 20, (3 * w + 3) & ~3, 3, true},
      {MEDIASUBTYPE_ARGB32, 32, 21, 4 * w, 4, true},
      {MEDIASUBTYPE_RGB32, 32, 22, 4 * w, 4, true},
      {MEDIASUBTYPE_YV12, 12, DShowFourCC('Y', 'V', '1', '2'), w, 1, false},
      {FourCCGuid("QB54"), 24, DShowFourCC('Q', 'B', '4', '4'), (3 * w + 3) & ~3, 3, true},
      {MEDIASUBTYPE_MJPG, 24, 0, 0, 0, true},
      {MEDIASUBTYPE_MJPG, 16, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    CMediaType mt = VideoInfoType(c.subtype, w, 480, c.bits);
    ImageBuffer out;
    ASSERT_EQ(VideoMediaTypeToImageBuffer(&mt, &out), S_OK);
    EXPECT_EQ(out.format, c.format);
    EXPECT_EQ(out.stride[0], c.stride);
    EXPECT_EQ(out.bytesPerPixel, c.bytes);
    EXPECT_EQ((out.flags & ImageBuffer::kBottomUp) != 0, c.bottomUp);
    EXPECT_EQ(out.width, static_cast<uint32_t>(w));
    EXPECT_EQ(out.height, 480u);
  }
  CMediaType wide = VideoInfoType(MEDIASUBTYPE_YUY2, 720, 480, 16);
  ImageBuffer out;
  ASSERT_EQ(VideoMediaTypeToImageBuffer(&wide, &out), S_OK);
  // The plain header gives 4:3 here, not the 720 / 480 = 1.5 of the pixel counts.
  EXPECT_FLOAT_EQ(out.aspect, 1.3333334f);
  CMediaType audio(MEDIATYPE_Audio);
  EXPECT_EQ(VideoMediaTypeToImageBuffer(&audio, &out), E_INVALIDARG);
  CMediaType mpeg = VideoInfoType(MEDIASUBTYPE_YUY2, 720, 480, 16);
  mpeg.formattype = FORMAT_MPEGVideo;
  // A type that is not video is an invalid argument, while a video type with an unsupported format
  // block is a plain failure.
  EXPECT_EQ(VideoMediaTypeToImageBuffer(&mpeg, &out), E_FAIL);

  CMediaType v2(MEDIATYPE_Video);
  v2.subtype = MEDIASUBTYPE_UYVY;
  v2.formattype = FORMAT_VideoInfo2;
  auto* h2 = reinterpret_cast<VIDEOINFOHEADER2*>(v2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  h2->bmiHeader.biWidth = 720;
  h2->bmiHeader.biHeight = 480;
  h2->bmiHeader.biBitCount = 16;
  h2->dwInterlaceFlags = AMINTERLACE_IsInterlaced;
  h2->dwPictAspectRatioX = 16;
  h2->dwPictAspectRatioY = 9;
  ASSERT_EQ(VideoMediaTypeToImageBuffer(&v2, &out), S_OK);
  // The value 12 is two flags, 4 and 8, set together for this interlaced type.
  EXPECT_EQ(out.flags, 12);
  // The aspect comes from the 16:9 pair in the header and overrides the pixel counts.
  EXPECT_FLOAT_EQ(out.aspect, 16.0f / 9.0f);
}

TEST(DShowImageTypes, FrameDescriptionsBecomeRgbTypes) {
  ImageBuffer frame;
  frame.width = 320;
  frame.height = 240;
  frame.format = 23;
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(BuildVideoMediaType(frame, 333667, &mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB565);
  ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFO));
  auto* vi = reinterpret_cast<VIDEOINFO*>(mt.pbFormat);
  // A frame without flags has its first row at the top, which a bitmap header expresses as a
  // negative height.
  EXPECT_EQ(vi->bmiHeader.biHeight, -240);
  // 16-bit RGB needs explicit masks to be told apart from 5-5-5: five bits of red, six of green
  // and five of blue.
  EXPECT_EQ(vi->bmiHeader.biCompression, BI_BITFIELDS);
  EXPECT_EQ(vi->dwBitMasks[0], 0xF800u);
  EXPECT_EQ(vi->dwBitMasks[1], 0x07E0u);
  EXPECT_EQ(vi->dwBitMasks[2], 0x001Fu);
  EXPECT_EQ(vi->bmiHeader.biSizeImage, 320u * 240u * 2u);
  EXPECT_EQ(mt.lSampleSize, 320u * 240u * 2u);
  // The duration is in units of 100 ns. One frame has 16 * 320 * 240 = 1228800 bits, which at
  // 333667 units a frame gives 36827136 bits a second. The product before the division does not
  // fit 32 bits, hence the 16LL.
  EXPECT_EQ(vi->dwBitRate, static_cast<DWORD>(16LL * 320 * 240 * 10000000 / 333667));
  // The next call fills the same variable, so the first format block has to be released before it.
  FreeMediaType(mt);
  frame.format = 20;
  // A duration of 0 means the rate is unknown; it gives a bit rate of 0 instead of a division by
  // zero.
  ASSERT_EQ(BuildVideoMediaType(frame, 0, &mt), S_OK);
  EXPECT_EQ(reinterpret_cast<VIDEOINFO*>(mt.pbFormat)->dwBitRate, 0u);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  FreeMediaType(mt);
}

}  // namespace
