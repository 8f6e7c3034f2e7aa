// Full-range (JPEG) video keeps its colours through the decoder: RGB output
// matches ffmpeg's own decode, and YUV output is limited range as the YUV
// subtypes expect. The clip decodes to 4:2:0, so I420 is the decoder's own
// format (the copy path).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "tests/common/GraphFixture.h"
#include "tests/platform/dshow/MediaClips.h"

using dshow::ComPtr;
namespace fs = std::filesystem;

namespace {

constexpr CLSID kFirstFrameSinkClsid = DShowIid(0x911);
// The size is repeated in the ffmpeg command and every offset below relies on it. Both numbers are
// even, so a 4:2:0 chroma plane is exactly 32x24.
constexpr LONG kWidth = 64, kHeight = 48;

// Keeps the first video frame of one subtype.
class FirstFrameSink final : public CBaseRenderer {
 public:
  explicit FirstFrameSink(GUID want) : CBaseRenderer(u"Frame Sink", kFirstFrameSinkClsid), m_want(want) {}
  // Refusing all but one subtype forces the graph to end in that format, so each test parameter
  // exercises its own output path.
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return AcceptsDecodedVideo(mt) && mt->subtype == m_want ? S_OK : S_FALSE;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Later frames are dropped but still answered with S_OK, so the stream runs on to its normal
    // end.
    if (!frame.empty()) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The bytes are copied because the sample's buffer can be reused once the renderer lets it go.
    frame.assign(data, data + sample->GetActualDataLength());
    return S_OK;
  }
  std::vector<uint8_t> frame;

 private:
  GUID m_want;
  std::mutex m_lock;
};

struct Rgb {
  int r, g, b;
};

// The centre pixel of a frame of the subtype, as 8-bit RGB (BT.601, limited
// range for YUV).
Rgb CentrePixel(REFGUID subtype, const std::vector<uint8_t>& frame) {
  const LONG x = kWidth / 2, y = kHeight / 2;
  if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) {
    const int bytes = subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    // Rows are padded to a multiple of 4 bytes; at this width RGB24 needs no padding, as 64 * 3 =
    // 192.
    const LONG stride = (kWidth * bytes + 3) & ~3;
    // Row 24 from the top is stored as row 48 - 1 - 24 = 23, so the RGB24 pixel starts at 23 * 192
    // + 96 = 4512.
    const uint8_t* p = frame.data() + (kHeight - 1 - y) * stride + x * bytes;  // bottom-up BGR
    return Rgb{p[2], p[1], p[0]};
  }
  int y8, u8, v8;
  if (subtype == MEDIASUBTYPE_I420) {  // planar 4:2:0, top-down
    // With 3072 luma bytes and a chroma index of 12 * 32 + 16 = 400, U is read at 3472 and V at
    // 3072 + 768 + 400 = 4240.
    const size_t luma = static_cast<size_t>(kWidth * kHeight), chroma = (y / 2) * (kWidth / 2) + x / 2;
    y8 = frame[y * kWidth + x];
    u8 = frame[luma + chroma];
    v8 = frame[luma + luma / 4 + chroma];
  } else {  // YUY2: Y0 U Y1 V per two pixels, top-down
    // Clearing the low bit of x finds the start of the pixel pair, whose U and V both pixels
    // share.
    const uint8_t* p = frame.data() + y * kWidth * 2 + (x & ~1) * 2;
    y8 = p[(x & 1) ? 2 : 0];
    u8 = p[1];
    v8 = p[3];
  }
  // Limited range puts black at 16 and white at 235, so y8 = 235 gives 219 * 255 / 219 = 255.
  // Chroma spans 224 steps around 128.
  const double Y = (y8 - 16) * 255.0 / 219.0, U = (u8 - 128) * 255.0 / 224.0, V = (v8 - 128) * 255.0 / 224.0;
  auto clamp = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); };
  return Rgb{clamp(Y + 1.402 * V), clamp(Y - 0.344136 * U - 0.714136 * V), clamp(Y + 1.772 * U)};
}

class FullRangeVideoTest : public plvtest::GraphFixture<::testing::TestWithParam<GUID>> {
 protected:
  // Runs once for all subtypes, so they are compared with the same clip and reference pixel.
  static void SetUpTestSuite() {
    MakeClipFolder("plv-fullrange");
    clip = Folder() / "x.avi";
    ASSERT_EQ(clips::Run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0x3366CC:s=64x48:d=1", "-c:v",
                          "mjpeg", "-q:v", "2", "-y", clip.string()}),
              0);
    const fs::path raw = Folder() / "ref.rgb";
    ASSERT_EQ(clips::Run({"ffmpeg", "-loglevel", "error", "-i", clip.string(), "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-y", raw.string()}),
              0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The raw file has no header, so one frame is 64 * 48 * 3 = 9216 bytes. The check must precede
    // the indexing below.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth * kHeight * 3));
    const uint8_t* p = bytes.data() + (kHeight / 2 * kWidth + kWidth / 2) * 3;
    reference = Rgb{p[0], p[1], p[2]};
  }
  static fs::path clip;
  static Rgb reference;
};

fs::path FullRangeVideoTest::clip;
Rgb FullRangeVideoTest::reference{};

TEST_P(FullRangeVideoTest, DecodedColourMatchesFfmpeg) {
  // ffmpeg's own full-range decode of 0x3366CC.
  EXPECT_NEAR(reference.r, 0x33, 3);
  EXPECT_NEAR(reference.g, 0x66, 3);
  EXPECT_NEAR(reference.b, 0xCC, 3);

  ComPtr<IGraphBuilder> graph;
  ASSERT_TRUE(SUCCEEDED(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid())));
  // The sink joins the graph before Render, so that Render can end the chain in it.
  ComPtr<FirstFrameSink> sink(new FirstFrameSink(GetParam()));
  graph->AddFilter(sink.Get(), u"sink");
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(clips::Wide(clip).c_str(), u"source", source.Out()), S_OK);
  ASSERT_TRUE(SUCCEEDED(graph->Render(FindFilterPin(source.Get(), PINDIR_OUTPUT).Get())));
  // Render may succeed with another renderer, so this proves that the chain reached the test's
  // sink.
  ASSERT_TRUE(sink->GetPin(0)->IsConnected());
  LONG code = 0;
  ASSERT_EQ(RunGraphToCompletion(graph.Get(), true, 30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // CentrePixel indexes without bounds checks, so a short or empty frame has to stop the test
  // here.
  ASSERT_EQ(sink->frame.size(), static_cast<size_t>(FrameBytes(GetParam(), kWidth, kHeight)));
  const Rgb got = CentrePixel(GetParam(), sink->frame);
  // A tolerance of 4 absorbs rounding yet catches a range mix-up: full-range values read as
  // limited would turn red 51 into about 42 and blue 204 into about 216.
  EXPECT_NEAR(got.r, reference.r, 4);
  EXPECT_NEAR(got.g, reference.g, 4);
  EXPECT_NEAR(got.b, reference.b, 4);
}

// Test names must be unique, and the last return takes whatever is left, so a new subtype needs
// its own line here.
std::string SubtypeName(const ::testing::TestParamInfo<GUID>& info) {
  if (info.param == MEDIASUBTYPE_RGB24) return "RGB24";
  if (info.param == MEDIASUBTYPE_RGB32) return "RGB32";
  if (info.param == MEDIASUBTYPE_YUY2) return "YUY2";
  return "I420";
}

INSTANTIATE_TEST_SUITE_P(Subtypes, FullRangeVideoTest,
                         ::testing::Values(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YUY2,
                                           MEDIASUBTYPE_I420),
                         SubtypeName);

}  // namespace
