// V4L2 cameras against a scripted device: what a probe keeps, the stream's
// frames, the category records and their monikers, the capture filter's
// formats and pins.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <chrono>
#include <thread>

#include "platform/capture/CameraFilter.h"
#include "platform/capture/CaptureDevices.h"
#include "platform/capture/ScriptedV4l2Io.h"
#include "platform/capture/V4l2FrameSource.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"

namespace {

using namespace capture;

// Intervals are seconds per frame as a fraction, so {1, 30} means 30 frames a second. The list is
// taken by value and moved into the result.
V4l2Format Fmt(uint32_t pf, uint32_t w, uint32_t h, std::vector<V4l2Interval> iv) {
  V4l2Format f;
  f.pixelFormat = pf;
  f.width = w;
  f.height = h;
  f.intervals = std::move(iv);
  return f;
}

// The order of the formats matters, because the tests address them by index. The probe drops H264
// and keeps the rest in order, so index 0 is MJPEG, 1 is YUYV 640x480, 2 is YUYV 320x240 and 3 is
// RGB24.
ScriptedCamera Webcam(const std::string& node, const std::string& card = "Desk Cam") {
  ScriptedCamera c;
  c.node = node;
  c.card = card;
  c.formats = {Fmt(V4L2_PIX_FMT_MJPEG, 640, 480, {{1, 30}}),
               Fmt(V4L2_PIX_FMT_H264, 1920, 1080, {{1, 30}}),
               Fmt(V4L2_PIX_FMT_YUYV, 640, 480, {{1, 30}, {1, 15}}),
               Fmt(V4L2_PIX_FMT_YUYV, 320, 240, {{1, 30}}),
               Fmt(V4L2_PIX_FMT_RGB24, 2, 2, {{1, 10}})};
  // Each frame is 153600 bytes, which is one YUYV picture of 320x240 at two bytes a pixel. The
  // fill values 1, 2 and 3 tell the frames apart.
  for (int i = 0; i < 3; ++i) c.frames.push_back(std::vector<uint8_t>(320 * 240 * 2, static_cast<uint8_t>(i + 1)));
  return c;
}

// Code that reaches the V4L2 layer through the process-wide pointer sees io_ for the length of one
// test. The old pointer must go back in TearDown, since io_ dies with the fixture and the pointer
// would dangle.
class ScriptedIo : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetV4l2IoForTesting(&io_); }
  void TearDown() override { SetV4l2IoForTesting(previous_); }
  ScriptedV4l2Io io_;
  V4l2Io* previous_ = nullptr;
};

TEST_F(ScriptedIo, ProbeKeepsTakenFormatsWithSizesAndIntervals) {
  io_.Add(Webcam("/dev/video3"));
  ScriptedCamera tuner = Webcam("/dev/video4", "Output only");
  // The formats stay those of a good camera, so only the lack of the capture capability can leave
  // this node out.
  tuner.capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  io_.Add(tuner);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the card name
  // cannot be converted.
  io_.Add(Webcam("/dev/video5", "Bad \xC3\x28 name"));
  ScriptedCamera h264 = Webcam("/dev/video6", "H264 only");
  h264.formats = {Fmt(V4L2_PIX_FMT_H264, 640, 480, {{1, 30}})};
  io_.Add(h264);

  std::vector<V4l2CameraInfo> cameras = EnumerateV4l2Cameras(io_);
  ASSERT_EQ(1u, cameras.size());  // not capture, not UTF-8, nothing taken: left out
  const V4l2CameraInfo& c = cameras[0];
  EXPECT_EQ("/dev/video3", c.node);
  EXPECT_EQ(u"Desk Cam", c.name);
  // Five scripted formats less H264 leave four. Index 1 is now YUYV 640x480, the one with two
  // intervals.
  ASSERT_EQ(4u, c.formats.size());
  EXPECT_EQ(uint32_t{V4L2_PIX_FMT_MJPEG}, c.formats[0].pixelFormat);
  EXPECT_EQ(uint32_t{V4L2_PIX_FMT_YUYV}, c.formats[1].pixelFormat);
  ASSERT_EQ(2u, c.formats[1].intervals.size());
  EXPECT_EQ(15u, c.formats[1].intervals[1].denominator);

  std::vector<CameraFormat> f = CameraFormatsOf(c);
  ASSERT_EQ(4u, f.size());
  EXPECT_EQ(MEDIASUBTYPE_MJPG, f[0].subtype);
  EXPECT_EQ(MEDIASUBTYPE_YUY2, f[2].subtype);
  EXPECT_EQ(320, f[2].width);
  // Frame times are in units of 100 ns, rounded down: 10000000 / 30 gives 333333 and 10000000 / 15
  // gives 666666. The shortest time comes from the fastest rate.
  EXPECT_EQ(333333, f[1].minFrameTime);
  EXPECT_EQ(666666, f[1].maxFrameTime);
  EXPECT_EQ(MEDIASUBTYPE_RGB24, f[3].subtype);
}

TEST_F(ScriptedIo, StreamSetsTheFormatAndHandsOutFramesInTurn) {
  ScriptedCamera cam = Webcam("/dev/video0");
  cam.frames = {{1, 2, 3}, {4, 5}};
  io_.Add(cam);
  V4l2Stream stream;
  // A size the driver does not have is answered with another: refused.
  EXPECT_FALSE(stream.Start(io_, "/dev/video0", V4L2_PIX_FMT_YUYV, 800, 600, {1, 30}));
  ASSERT_TRUE(stream.Start(io_, "/dev/video0", V4L2_PIX_FMT_YUYV, 320, 240, {1, 30}));
  EXPECT_EQ(320u, io_.SetWidth());
  EXPECT_EQ(30u, io_.SetInterval().denominator);
  uint8_t data[8];
  size_t used = 0;
  std::vector<std::vector<uint8_t>> got;
  // Two frames are scripted and three are read, so the third read must wrap round to the first
  // frame.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(1, stream.ReadFrame(data, sizeof(data), &used, 10));
    got.emplace_back(data, data + used);
  }
  EXPECT_EQ((std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4, 5}, {1, 2, 3}}), got);
  // The turn has come to {4, 5}, and a one-byte buffer still counts as a successful read, with
  // used telling how much was stored.
  ASSERT_EQ(1, stream.ReadFrame(data, 1, &used, 10));  // cut to the caller's buffer
  EXPECT_EQ(1u, used);
  stream.Stop();
  // The count covers both calls to Start, so the refused one must have closed its device as well.
  EXPECT_EQ(0, io_.OpenCount());
}

TEST_F(ScriptedIo, RgbFramesBecomeBottomUpBgr) {
  ScriptedCamera cam;
  cam.node = "/dev/video1";
  cam.card = "RGB";
  cam.formats = {Fmt(V4L2_PIX_FMT_RGB24, 2, 2, {{1, 10}})};
  // The top row is bytes 1 to 6 and the bottom row 7 to 12. Flipped, the bottom row comes first,
  // and each pixel turns from RGB to BGR: 7, 8, 9 becomes 9, 8, 7.
  cam.frames = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  io_.Add(cam);
  V4l2CameraInfo info;
  ASSERT_TRUE(ProbeV4l2Camera(io_, "/dev/video1", &info));
  auto source = CreateV4l2FrameSource(info);
  // A frame time of 1000000 units of 100 ns is a tenth of a second, matching the scripted interval
  // {1, 10}.
  ASSERT_TRUE(source->Start(source->Formats()[0], 1000000));
  uint8_t out[16] = {};
  uint32_t used = 0;
  ASSERT_EQ(1, source->Next(out, sizeof(out), &used, 10));
  // A row of two pixels takes 6 bytes and is padded to 8, so two rows make 16.
  ASSERT_EQ(16u, used);  // rows padded to 4 bytes
  const uint8_t want[16] = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0};
  // Bytes 6, 7, 14 and 15 are padding, and their values are left unchecked.
  for (int i = 0; i < 16; ++i) {
    if (i % 8 < 6) {
      EXPECT_EQ(want[i], out[i]) << i;
    }
  }
  source->Stop();
}

// A display name binds only while the latest enumeration of the category holds it, so a name kept
// from an earlier one goes stale.
TEST_F(ScriptedIo, OnlyTheCurrentEnumerationBinds) {
  io_.Add(Webcam("/dev/video2"));
  std::vector<CaptureDeviceInfo> first = EnumerateCaptureDevices(CLSID_VideoInputDeviceCategory, {});
  // The category can also list devices of other backends, so the name is picked by backend and not
  // by position.
  std::u16string name;
  for (const CaptureDeviceInfo& d : first)
    if (d.backend == CaptureBackend::kV4l2) name = d.displayName;
  ASSERT_FALSE(name.empty());
  std::u16string path;
  ASSERT_EQ(S_OK, ReadCaptureDeviceProperty(name, u"DevicePath", &path));
  EXPECT_EQ(0u, name.find(u"@device:pnp:"));
  EXPECT_NE(std::u16string::npos, path.find(u"/dev/video2"));
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(S_OK, BindDeviceMoniker(name, &filter));
  filter->Release();
  EXPECT_EQ(VFW_E_NOT_FOUND, BindDeviceMoniker(name + u"x", &filter));

  // Enumerating with no cameras replaces the earlier list. The pointer returns to io_ before the
  // checks, so the camera is present again, yet the old name must stay dead until a new
  // enumeration. It also keeps the pointer from outliving the local object.
  ScriptedV4l2Io empty;
  SetV4l2IoForTesting(&empty);
  EnumerateCaptureDevices(CLSID_VideoInputDeviceCategory, {});
  SetV4l2IoForTesting(&io_);
  EXPECT_EQ(VFW_E_NOT_FOUND, BindDeviceMoniker(name, &filter));
  EXPECT_EQ(VFW_E_NOT_FOUND, ReadCaptureDeviceProperty(name, u"DevicePath", &path));
}

TEST_F(ScriptedIo, CaptureFilterOffersItsFormatsAndRuns) {
  io_.Add(Webcam("/dev/video7"));
  V4l2CameraInfo info;
  ASSERT_TRUE(ProbeV4l2Camera(io_, "/dev/video7", &info));
  dshow::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(S_OK, CreateCameraFilter(u"Desk Cam", CreateV4l2FrameSource(info), filter.Out()));
  dshow::ComPtr<IPin> capturePin = FindFilterPin(filter.Get(), PINDIR_OUTPUT, 0);
  dshow::ComPtr<IPin> previewPin = FindFilterPin(filter.Get(), PINDIR_OUTPUT, 1);
  ASSERT_TRUE(capturePin && previewPin);
  // A pin without the property set, or one that fails the query, yields an all-zero GUID, which
  // matches neither category and fails the comparison.
  auto category = [](IPin* pin) {
    dshow::ComPtr<IKsPropertySet> ks;
    GUID g{};
    DWORD got = 0;
    if (FAILED(QueryAs(pin, ks.Out())) || FAILED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g,
                                                          sizeof(g), &got)))
      return GUID{};
    return g;
  };
  EXPECT_EQ(PIN_CATEGORY_CAPTURE, category(capturePin.Get()));
  EXPECT_EQ(PIN_CATEGORY_PREVIEW, category(previewPin.Get()));
  dshow::ComPtr<ISpecifyPropertyPages> pages;
  EXPECT_TRUE(FAILED(QueryAs(filter.Get(), pages.Out())));

  dshow::ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(S_OK, QueryAs(capturePin.Get(), config.Out()));
  INT count = 0, size = 0;
  ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
  EXPECT_EQ(4, count);
  // This is the size of VIDEO_STREAM_CONFIG_CAPS, which callers use to size the buffer for
  // GetStreamCaps.
  EXPECT_EQ(128, size);
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  // Index 2 is YUY2 at 320x240, the format whose picture size equals that of the scripted frames.
  ASSERT_EQ(S_OK, config->GetStreamCaps(2, &mt, reinterpret_cast<BYTE*>(&caps)));
  EXPECT_EQ(MEDIASUBTYPE_YUY2, mt->subtype);
  EXPECT_EQ(320, caps.MaxOutputSize.cx);
  EXPECT_EQ(333333, caps.MinFrameInterval);
  AM_MEDIA_TYPE* none = nullptr;
  // Index 4 is one past the last of four formats, and the answer is S_FALSE, which the SUCCEEDED
  // macro would let through.
  EXPECT_EQ(S_FALSE, config->GetStreamCaps(4, &none, reinterpret_cast<BYTE*>(&caps)));
  // The format is set before the pins connect, and the connection must then settle on it. The
  // caller owns mt and frees it once SetFormat has returned.
  ASSERT_EQ(S_OK, config->SetFormat(mt));
  DeleteMediaType(mt);

  dshow::ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(S_OK, CreateFilterGraph(graph.Out()));
  dshow::ComPtr<IBaseFilter> sink;
  ASSERT_EQ(S_OK, DShowCreateInstance(CLSID_NullRenderer, nullptr, IID_IBaseFilter,
                                      reinterpret_cast<void**>(sink.Out())));
  ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"cam"));
  ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), u"sink"));
  ASSERT_EQ(S_OK, graph->ConnectDirect(capturePin.Get(), FindFilterPin(sink.Get(), PINDIR_INPUT, 0).Get(), nullptr));
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(S_OK, capturePin->ConnectionMediaType(&connected));
  EXPECT_EQ(MEDIASUBTYPE_YUY2, connected.subtype);
  // The structure itself is on the stack, so only the format block it points to is freed, unlike
  // the heap-allocated mt above.
  FreeMediaType(connected);
  dshow::ComPtr<IMediaControl> control;
  ASSERT_EQ(S_OK, QueryAs(graph.Get(), control.Out()));
  dshow::ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(S_OK, QueryAs(filter.Get(), dropped.Out()));
  // Run may return S_FALSE while the graph is still changing state, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG delivered = 0;
  // Waits in steps of 10 ms, about two seconds at least before giving up. Five deliveries are more
  // than the three scripted frames, so the source has to wrap round.
  for (int i = 0; i < 200 && delivered < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dropped->GetNumNotDropped(&delivered);
  }
  EXPECT_GE(delivered, 5);
  control->Stop();
  EXPECT_EQ(0, io_.OpenCount());  // the stream closed with the run
  graph->RemoveFilter(filter.Get());
  graph->RemoveFilter(sink.Get());
}

}  // namespace
