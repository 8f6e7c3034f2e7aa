/*
 * Runs the capture graph builder against a fake camera and a fake crossbar, so that no device is
 * needed. The fixture puts both filters in one graph and connects the crossbar's output to the
 * camera's input. One test searches that path for pins and interfaces by category, media type and
 * direction. The other records the camera to an AVI file while a preview branch runs beside it,
 * then has ffprobe count the frames written. The camera's frame count, set in the fixture, is what
 * that probe result must match.
 */
#include <gtest/gtest.h>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/platform/dshow/MediaClips.h"
#include "tests/platform/dshow/RecordingSink.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

// A camera: one capture pin of YUY2 320 x 240 frames, with dropped-frame
// counts, whose input is fed by a crossbar.
class FakeCamera final : public CSource {
 public:
  // The camera's output pin. Besides the stream itself it answers the property set query that
  // tells its category, and the dropped-frame interface that the search test asks for.
  class Pin final : public CSourceStream, public IKsPropertySet, public IAMDroppedFrames {
   public:
    explicit Pin(FakeCamera* camera) : CSourceStream(camera, u"Capture"), m_camera(camera) {}
    DECLARE_PIN_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
      // The two extra interfaces have to be named here, as the base class is asked for the rest
      // and a query for them would otherwise fall through to it.
      if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
      if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
      return CSourceStream::NonDelegatingQueryInterface(riid, object);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position < 0) return E_INVALIDARG;
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      // The frame time is in units of 100 ns: 400000 is 40 ms, or 25 frames per second. FillBuffer
      // stamps its samples with the same step.
      return MakeVideoType(mt, MEDIASUBTYPE_YUY2, 320, 240, 400000) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      // YUY2 takes two bytes per pixel, so each of the four buffers holds 320 * 240 * 2 = 153600
      // bytes, the amount FillBuffer writes.
      ALLOCATOR_PROPERTIES want{4, 320 * 240 * 2, 16, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    HRESULT OnThreadStartPlay() override {
      // Each start of play counts from frame 0 again, so the time stamps also restart at 0.
      m_next = 0;
      return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
      // S_FALSE tells the base class that the stream is over. With 25 frames, the calls with
      // m_next from 0 to 24 deliver and the next one ends the stream.
      if (m_next >= m_camera->frames) return S_FALSE;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      // Each frame is one flat byte value that rises with its number: 16 for frame 0, 40 for frame
      // 24.
      std::memset(p, 16 + m_next, 320 * 240 * 2);
      sample->SetActualDataLength(320 * 240 * 2);
      // Frames follow each other without a gap: frame 3 runs from 1200000 to 1600000. The LL
      // suffix makes the product 64 bits wide.
      REFERENCE_TIME start = m_next * 400000LL, stop = start + 400000;
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      ++m_next;
      return S_OK;
    }
    HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
    HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
      // Answers the pin category and nothing else, and refuses a buffer too small for a GUID
      // before writing to it. The category given is capture, which is why a search for a preview
      // pin on this camera fails.
      if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || length < sizeof(GUID)) return E_NOTIMPL;
      *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
      *returned = sizeof(GUID);
      return S_OK;
    }
    HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
      *support = KSPROPERTY_SUPPORT_GET;
      return S_OK;
    }
    // A fixed count that the search test reads back, to show that the interface it was given is
    // this pin's.
    HRESULT GetNumDropped(LONG* n) override { *n = 3; return S_OK; }
    HRESULT GetNumNotDropped(LONG* n) override { *n = m_next; return S_OK; }
    HRESULT GetDroppedInfo(LONG, LONG*, LONG* copied) override { *copied = 0; return S_OK; }
    HRESULT GetAverageFrameSize(LONG* size) override { *size = 320 * 240 * 2; return S_OK; }

   private:
    FakeCamera* m_camera;
    int m_next = 0;
  };
  class Input final : public CBaseInputPin {
   public:
    explicit Input(FakeCamera* camera) : CBaseInputPin(camera, camera->StateLock(), u"Video In") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_AnalogVideoTest ? S_OK : S_FALSE; }
    // A major type private to these fakes. The crossbar's output offers it and this input accepts
    // nothing else, so the two pins can agree on a connection.
    static constexpr GUID MEDIATYPE_AnalogVideoTest = DShowIid(0x940);
  };

  explicit FakeCamera(int n) : CSource(u"Camera", DShowIid(0x941)), frames(n), m_input(this) { AddPin(new Pin(this)); }
  int GetPinCount() override { return 2; }
  // Index 1 is the input pin, a plain member. Other indexes go to CSource, where the capture pin
  // was added, so that pin is index 0.
  CBasePin* GetPin(int index) override { return index == 1 ? static_cast<CBasePin*>(&m_input) : CSource::GetPin(index); }
  int frames;

 private:
  Input m_input;
};

class FakeCrossbar final : public CBaseFilter, public IAMCrossbar {
 public:
  class Out final : public CBaseOutputPin {
   public:
    explicit Out(FakeCrossbar* f) : CBaseOutputPin(f, &f->m_lock, u"Video Decoder Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == FakeCamera::Input::MEDIATYPE_AnalogVideoTest ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      // A negative position is an error, while one past the single type ends the enumeration.
      if (position != 0) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
      *mt = CMediaType(FakeCamera::Input::MEDIATYPE_AnalogVideoTest);
      mt->subtype = MEDIASUBTYPE_YUY2;
      mt->formattype = FORMAT_None;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
      // The link has to connect but no code here sends a sample over it, so one buffer of one byte
      // is enough.
      ALLOCATOR_PROPERTIES want{1, 1, 1, 0}, actual{};
      return a->SetProperties(&want, &actual);
    }
  };
  FakeCrossbar() : CBaseFilter(u"Crossbar", &m_lock, DShowIid(0x942)), m_out(this) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int i) override { return i == 0 ? &m_out : nullptr; }
  HRESULT get_PinCounts(LONG* o, LONG* i) override { *o = 1; *i = 0; return S_OK; }
  HRESULT CanRoute(LONG, LONG) override { return S_OK; }
  HRESULT Route(LONG, LONG) override { return S_OK; }
  HRESULT get_IsRoutedTo(LONG, LONG* i) override { *i = 0; return S_OK; }
  HRESULT get_CrossbarPinInfo(BOOL, LONG, LONG* related, LONG* type) override {
    *related = 0;
    *type = PhysConn_Video_Composite;
    return S_OK;
  }
  // Declared before m_out, so the lock exists when the pin is built with its address and is
  // destroyed after the pin.
  CCritSec m_lock;
  Out m_out;
};

class CaptureGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = plvtest::MakeTempFolder("plv-capture");
    DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid());
    DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder.OutVoid());
    // The builder must know the graph before it is asked to find or render anything.
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    camera = new FakeCamera(25);
    crossbar = new FakeCrossbar();
    graph->AddFilter(camera.Get(), u"Input device");
    graph->AddFilter(crossbar.Get(), u"Crossbar");
    // Both filters have to be in the graph before their pins can be connected. This link is the
    // path by which a search going upstream from the camera reaches the crossbar.
    ASSERT_EQ(graph->Connect(crossbar->GetPin(0), camera->GetPin(1)), S_OK);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<FakeCamera> camera;
  ComPtr<FakeCrossbar> crossbar;
};

TEST_F(CaptureGraphTest, FindsPinsAndInterfacesOnTheCapturePath) {
  ComPtr<IPin> pin;
  EXPECT_EQ(builder->FindPin(camera.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, TRUE, 0, pin.Out()), S_OK);
  // The camera has no pin of the preview category, and in the next call the category matches but
  // the pin's video type is not the interleaved one. Either mismatch is enough to fail.
  EXPECT_EQ(builder->FindPin(camera.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, pin.Out()), E_FAIL);
  EXPECT_EQ(builder->FindPin(camera.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, FALSE, 0, pin.Out()), E_FAIL);
  ComPtr<IAMCrossbar> xbar;
  EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, camera.Get(), IID_IAMCrossbar, xbar.OutVoid()), S_OK);
  // Comparing the pointers proves that the crossbar in the graph was found, not another object
  // with the same interface.
  EXPECT_EQ(xbar.Get(), static_cast<IAMCrossbar*>(crossbar.Get()));
  ComPtr<IAMDroppedFrames> dropped;
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), IID_IAMDroppedFrames, dropped.OutVoid()), S_OK);
  LONG n = 0;
  dropped->GetNumDropped(&n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.Get(), IID_IAMDroppedFrames, dropped.OutVoid()), E_FAIL);
}

TEST_F(CaptureGraphTest, CaptureToFileWithPreviewThroughATee) {
  const fs::path out = dir / "capture.avi";
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, clips::Wide(out).c_str(), mux.Out(), sink.Out()), S_OK);
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), nullptr, mux.Get()), S_OK);
  // A success code that still says there was no preview pin: the builder splits the capture stream
  // with a Smart Tee instead, which is looked up by name below.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, nullptr), VFW_S_NOPREVIEWPIN);
  ComPtr<IBaseFilter> tee, renderer;
  ASSERT_EQ(graph->FindFilterByName(u"Smart Tee", tee.Out()), S_OK);
  ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.Out()), S_OK);
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(QueryAs(renderer.Get(), window.Out()), S_OK);
  // Keeps the renderer from showing its window when the graph runs.
  EXPECT_EQ(window->put_AutoShow(0), S_OK);
  LONG code = 0;
  EXPECT_EQ(RunGraphToCompletion(graph.Get(), true, 10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  clips::Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_name,pix_fmt,nb_read_frames",
              "-of", "csv=p=0", out.string()},
             (dir / "probe.txt").string());
  // The probe prints codec, pixel format and frame count. All 25 camera frames must be in the
  // file, so the preview branch may not cost the capture any.
  EXPECT_EQ(clips::ReadText((dir / "probe.txt").string()), "rawvideo,yuyv422,25\n");
}

}  // namespace
