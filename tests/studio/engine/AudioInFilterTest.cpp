// The audio capture filter over the kernel-streaming stand-in's virtual
// microphones: its pins and formats, the refused connection, the stamps of
// a device whose clock runs 1 % fast, paths that are not capture devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/CaptureDevices.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/Renderer.h"
#include "platform/win32/Clock.h"
#include "studio/engine/QBAudioInFilter.h"
#include "tests/common/TempFolder.h"

namespace {

// The tests connect the audio capture filter to a sink that records samples, and check pins,
// formats, connections and time stamps. The fixture writes a list of virtual devices, points an
// environment variable at it and enumerates them before a filter is made. While a graph runs, the
// capture filter delivers samples to the sink, which stores one record for each under a mutex. The
// test thread polls the count under the same mutex and copies the records out once the graph has
// stopped. Times are in 100-nanosecond units, so 500,000 is 50 ms.
struct Stamp {
  int64_t start, stop;
  long bytes;
};

class StampSink final : public CBaseRenderer {
 public:
  StampSink() : CBaseRenderer(u"stamps", GUID_NULL) {}
  // Takes audio of whatever rate or layout, so when a connection fails in these tests it is not
  // the sink that objects to the format.
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // The test thread calls Count() while samples are still arriving, so the vector must not grow
    // under its eyes.
    std::lock_guard<std::mutex> hold(lock);
    stamps.push_back({start, stop, sample->GetActualDataLength()});
    return S_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return stamps.size();
  }
  std::mutex lock;
  std::vector<Stamp> stamps;
};

class AudioInFilterTest : public plvtest::TempFolderTest {
 protected:
  // The base class must run first because dir_ is used here. A device's line in the list is the
  // number that Name() takes: 1 is "Tone", 2 "Fast", 3 "Narrow" and 4 the camera. Adding a line in
  // the middle renumbers those after it.
  void SetUp() override {
    TempFolderTest::SetUp();
    Put("devices.txt",
        "mic \"Tone\" tone=1000\nmic \"Fast\" tone=1000 drift=10000\nmic \"Narrow\" tone=440 rates=8000:8000\n"
        "camera \"Cam\" clip=none.mp4\n");
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
    capture::EnumerateCaptureDevices(capture::KSCATEGORY_CAPTURE, {});
    capture::EnumerateCaptureDevices(capture::CLSID_VideoInputDeviceCategory, {});
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise leak this fixture's list into
    // later tests.
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  // Builds the device path from kind, line and category. Name(2) gives
  // "@device:pnp:\\?\plv-virtual#mic#2#" followed by the category in braces.
  static std::u16string Name(int line, const char* kind = "mic", const char* category = "{65E8773D-8F56-11D0-A3B9-00A0C9223196}") {
    return Utf8ToUtf16(std::string("@device:pnp:\\\\?\\plv-virtual#") + kind + "#" + std::to_string(line) + "#" + category);
  }
};

TEST_F(AudioInFilterTest, OneOutputPinPerCapturePinWithTheDevicesFormat) {
  dshow::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, CreateQBAudioInFilter(Name(1).c_str(), filter.Out()));
  std::vector<dshow::ComPtr<IPin>> pins = FilterPins(filter.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(1u, pins.size());  // the device's bridge pin takes data in
  PIN_INFO info{};
  pins[0]->QueryPinInfo(&info);
  // QueryPinInfo hands out the filter with a reference added, which the caller has to give back.
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(std::u16string(u"Output 0"), std::u16string(info.achName));
  dshow::ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, pins[0]->EnumMediaTypes(types.Out()));
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  ASSERT_EQ(S_OK, types->Next(1, &mt, &got));
  ASSERT_EQ(FORMAT_WaveFormatEx, mt->formattype);
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(48000u, wf->nSamplesPerSec);
  EXPECT_EQ(2, wf->nChannels);
  EXPECT_EQ(16, wf->wBitsPerSample);
  EXPECT_EQ(S_OK, pins[0]->QueryAccept(mt));
  DeleteMediaType(mt);
  EXPECT_EQ(S_FALSE, types->Next(1, &mt, &got));  // one range: index 1 is past the end
  IBaseFilter* none = nullptr;
  EXPECT_EQ(VFW_E_NOT_FOUND, CreateQBAudioInFilter(Name(9).c_str(), &none));
  EXPECT_EQ(E_FAIL, CreateQBAudioInFilter(Name(4, "camera", "{860BB310-5D01-11D0-BD3B-00A0C911CE86}").c_str(), &none));
  EXPECT_EQ(E_FAIL, OpenQBAudioInFilter(W("devices.txt").c_str(), &none));  // a file is no device
  EXPECT_EQ(E_FAIL, OpenQBAudioInFilter(u"/dev/null", &none));
}

TEST_F(AudioInFilterTest, EightKilohertzRangeIsWidenedButTheDeviceRefusesTheFormat) {
  dshow::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, CreateQBAudioInFilter(Name(3).c_str(), filter.Out()));
  dshow::ComPtr<IPin> pin = FindFilterPin(filter.Get(), PINDIR_OUTPUT, 0);
  WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof(wf);
  // The format block is the local wf itself, not an allocation. Changing wf further down therefore
  // changes what mt describes, and mt must not go to DeleteMediaType.
  mt.pbFormat = reinterpret_cast<BYTE*>(&wf);
  EXPECT_EQ(S_OK, pin->QueryAccept(&mt));
  dshow::ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(S_OK, CreateFilterGraph(graph.Out()));
  dshow::ComPtr<StampSink> sink(new StampSink);
  graph->AddFilter(filter.Get(), u"mic");
  graph->AddFilter(sink.Get(), u"sink");
  HRESULT hr = graph->ConnectDirect(pin.Get(), FindFilterPin(sink.Get(), PINDIR_INPUT, 0).Get(), &mt);
  // Checks just the upper half of the result: a failure that carries a Win32 error, whatever its
  // code.
  EXPECT_EQ(0x80070000u, static_cast<uint32_t>(hr) & 0xFFFF0000u) << std::hex << hr;
  wf.nSamplesPerSec = 8000;
  // 8000 frames of 4 bytes each make 32,000 bytes a second; rate and byte rate have to change
  // together.
  wf.nAvgBytesPerSec = 32000;
  EXPECT_EQ(S_OK, graph->ConnectDirect(pin.Get(), FindFilterPin(sink.Get(), PINDIR_INPUT, 0).Get(), &mt));
  graph->RemoveFilter(filter.Get());
  graph->RemoveFilter(sink.Get());
}

TEST_F(AudioInFilterTest, FastDeviceStampsFollowItsMeasuredRateWithoutJumpingBack) {
  VirtualClock clock(0, true);
  // Declared after the clock it points to and before the filter and graph, so on leaving the test
  // the graph goes first, then the override, then the clock.
  ScopedClock scoped(&clock);
  dshow::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, CreateQBAudioInFilter(Name(2).c_str(), filter.Out()));
  dshow::ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(S_OK, CreateFilterGraph(graph.Out()));
  dshow::ComPtr<StampSink> sink(new StampSink);
  graph->AddFilter(filter.Get(), u"mic");
  graph->AddFilter(sink.Get(), u"sink");
  dshow::ComPtr<IMediaFilter> clockless;
  QueryAs(graph.Get(), clockless.Out());
  // Without a reference clock the renderer does not hold samples until their start time, so they
  // reach the sink as they are delivered.
  clockless->SetSyncSource(nullptr);
  ASSERT_EQ(S_OK, graph->Connect(FindFilterPin(filter.Get(), PINDIR_OUTPUT, 0).Get(),
                                 FindFilterPin(sink.Get(), PINDIR_INPUT, 0).Get()));
  dshow::ComPtr<IMediaControl> control;
  QueryAs(graph.Get(), control.Out());
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The wait is bounded in real time: at least 20 seconds of 1 ms sleeps before the size check
  // below fails.
  for (int i = 0; i < 20000 && sink->Count() < 220; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  control->Stop();  // reads still pending end with the stop
  std::vector<Stamp> s;
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    s = sink->stamps;
  }
  ASSERT_GE(s.size(), 220u);
  int64_t bytes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(9600, s[i].bytes);
    // The first 151 samples are stamped at the nominal 192,000 bytes a second. With 9600 bytes
    // each, sample 1 runs from 500,000 to 1,000,000. From index 151 on the measured rate takes
    // over.
    if (i < 151) {
      EXPECT_EQ(bytes * 10000000 / 192000, s[i].start) << i;
      EXPECT_EQ((bytes + 9600) * 10000000 / 192000, s[i].stop) << i;
    } else {
      // 9600 bytes at 193,920 bytes a second: about 495,050 units.
      EXPECT_NEAR(495050, s[i].stop - s[i].start, 60) << i;
    }
    if (i > 0) {
      // Holds across the change of rate as well: the first sample at the new rate starts where the
      // last nominal one stopped, with no gap or overlap.
      EXPECT_EQ(s[i - 1].stop, s[i].start) << i;
    }
    bytes += s[i].bytes;
  }
  graph->RemoveFilter(filter.Get());
  graph->RemoveFilter(sink.Get());
}

}  // namespace
