// The DV device graph over virtual DV devices and cameras, through plvtool
// dv and directly: the device list and shown names, the capture format
// chosen, capture to AVI checked by ffprobe and ffmpeg's framemd5, sending a
// DV AVI (or any clip, encoded) to a deck's tape, the transport, the result
// of a wait after an abort.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/DShowTypes.h"
#include "studio/engine/DVGraphRules.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exercises the DV device graph two ways: through plvtool commands whose output is compared, and
// through a QBDShowDVGraph object inside the test process. SetUp makes two clips with ffmpeg and
// writes a device file that both ways find through PLV_VIRTUAL_DEVICES, so the order of its lines
// fixes the indices the tests use. Pictures are compared by ffmpeg's MD5 of each frame. The tests
// that use the object enumerate first, then select a device, then build a graph or query the
// device.
class DvGraphCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffmpeg") || !enginetest::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=720x480:rate=30000/1001:d=0.4", "-f", "lavfi", "-i",
                                  "sine=f=1000:sample_rate=48000:d=0.5", "-target", "ntsc-dv", P("clip.dv")}));
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=320x240:rate=30:d=0.2", "-pix_fmt", "yuv420p", P("web.mp4")}));
    Put("devices.txt", "dv \"Deck\" clip=" + P("clip.dv") + " vendor=080046 type=vcr tape=" + P("tape.dv") + "\n" +
                           "camera \"Web\" clip=" + P("web.mp4") + " formats=YUY2:640x480,YUY2:320x240\n" +
                           "dv \"Pana\" clip=" + P("clip.dv") + " vendor=008045 description=\"My Panasonic\" " +
                           "formats=YUY2:320x240\n" + "dv \"Cam\" clip=" + P("clip.dv") + " type=camera\n");
    setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  int Dv(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> all = {tool_.string(), "dv"};
    all.insert(all.end(), args.begin(), args.end());
    int status = enginetest::Run(all, P("stdout.txt"));
    if (out) *out = enginetest::ReadText(P("stdout.txt"));
    return status;
  }
  std::vector<std::string> Md5s(const std::string& file) { return enginetest::VideoFrameMd5s(file, P("md5.txt")); }
  static std::string Path(int line, const char* kind) {
    return std::string("@device:pnp:\\\\?\\plv-virtual#") + kind + "#" + std::to_string(line) +
           "#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(DvGraphCommandTest, ListsDevicesWithTheirShownNames) {
  std::string out;
  ASSERT_EQ(0, Dv({"list"}, &out));
  // A known company id names the camcorder; Panasonic's 00 80 45 is not in
  // this table, so that device keeps its description.
  EXPECT_EQ("0 Sony Camcorder\t" + Path(1, "dv") + "\n1 Web\t" + Path(2, "camera") + "\n2 My Panasonic\t" +
                Path(3, "dv") + "\n3 Cam\t" + Path(4, "dv") + "\n",
            out);
  ASSERT_EQ(0, Dv({"list", "--control"}, &out));
  EXPECT_EQ("0 Sony Camcorder\t" + Path(1, "dv") + "\n1 My Panasonic\t" + Path(3, "dv") + "\n2 Cam\t" +
                Path(4, "dv") + "\n",
            out);
}

TEST_F(DvGraphCommandTest, ChoosesTheLargestPreferredFormatThatFits) {
  struct Case {
    const char* index;
    const char* format;
  } cases[] = {{"0", "dvsd 720 480\n"}, {"1", "YUY2 320 240\n"}, {"2", "dvsd 720 480\n"}};
  // Web offers 640x480 first, yet 320x240 is expected, so neither list order nor sheer size
  // decides. Pana offers YUY2 320x240 beside its DV clip, and the DV format wins.
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(0, Dv({"format", c.index}, &out)) << c.index;
    EXPECT_EQ(c.format, out) << c.index;
  }
  EXPECT_NE(0, Dv({"format", "9"}));
}

TEST_F(DvGraphCommandTest, CaptureWritesTheDevicesDvFramesToAvi) {
  std::string out;
  ASSERT_EQ(0, Dv({"capture", "0", P("cap.avi"), "--seconds", "1"}, &out));
  ASSERT_EQ(0, enginetest::Run({"ffprobe", "-v", "error", "-show_entries",
                                "stream=codec_type,codec_name,width,height,r_frame_rate", "-of", "csv=p=0", P("cap.avi")},
                               P("probe.txt")));
  // A type-1 DV file ("iavs"): ffprobe reads the DV frames' picture and sound.
  EXPECT_EQ("dvvideo,video,720,480,30000/1001\npcm_s16le,audio,0/0\n", enginetest::ReadText(P("probe.txt")));
  std::vector<std::string> clip = Md5s(P("clip.dv")), captured = Md5s(P("cap.avi"));
  ASSERT_FALSE(clip.empty());
  // Up to a second at 29.97 frames a second: the clip's frames unchanged,
  // looped, from its first (a frame dropped under load leaves a gap).
  ASSERT_FALSE(captured.empty());
  // One second at 29.97 frames a second is about 30 frames; 32 leaves a little slack at the end.
  EXPECT_LE(captured.size(), 32u);
  EXPECT_EQ(clip[0], captured[0]);
  // The clip position of the last captured frame. Each step looks for the nearest later clip frame
  // with the same hash, wrapping at the end. In a 12-frame clip, going from 11 with next 1 gives
  // 12 % 12 = 0, the loop point; from 3 with one frame dropped, next is 2 and the position becomes
  // 5. When next passes the clip's size, the whole loop was searched without a match.
  size_t at = 0;
  for (size_t i = 1; i < captured.size(); ++i) {
    size_t next = 1;
    while (next <= clip.size() && clip[(at + next) % clip.size()] != captured[i]) ++next;
    ASSERT_LE(next, clip.size()) << "frame " << i << " is none of the clip's";
    at = (at + next) % clip.size();
  }
  ASSERT_EQ(0, Dv({"isdv", P("cap.avi")}, &out));
  EXPECT_EQ("1\n", out);
}

TEST_F(DvGraphCommandTest, TapeHoldsTheFramesSentToIt) {
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=720x480:rate=30000/1001:d=0.3", "-f", "lavfi", "-i",
                                "sine=f=500:sample_rate=48000:d=0.4", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a",
                                "pcm_s16le", P("src.avi")}));
  ASSERT_EQ(0, Dv({"totape", "0", P("src.avi")}));
  std::vector<std::string> sent = Md5s(P("src.avi")), tape = Md5s(P("tape.dv"));
  // 0.3 s at 30000/1001 frames a second makes 9 frames. Fixing the count first keeps two empty
  // lists from passing as equal.
  ASSERT_EQ(9u, sent.size());
  EXPECT_EQ(sent, tape);

  // Any clip, encoded to DV on the way.
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=720x480:rate=30000/1001:d=0.3", "-f", "lavfi", "-i",
                                "sine=f=500:sample_rate=48000:d=0.4", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
                                P("src.mov")}));
  ASSERT_EQ(0, Dv({"totape", "0", P("src.mov"), "--encode"}));
  ASSERT_EQ(0, enginetest::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,nb_frames",
                                "-of", "csv=p=0", "-select_streams", "v", P("tape.dv")},
                               P("probe.txt")));
  // Position 0 means the text starts with this codec and size; the frame count that follows is
  // left open. Hashes can't be compared here, since encoding changes the pictures.
  EXPECT_EQ(0u, enginetest::ReadText(P("probe.txt")).find("dvvideo,720,480"));
  // A camera is no deck.
  EXPECT_NE(0, Dv({"totape", "1", P("src.avi")}));
}

TEST_F(DvGraphCommandTest, TransportModesAndDeviceTypes) {
  std::string out;
  ASSERT_EQ(0, Dv({"transport", "0", "record"}, &out));
  EXPECT_EQ("mode record\n", out);
  ASSERT_EQ(0, Dv({"transport", "0", "rew"}, &out));
  EXPECT_EQ("mode rew\n", out);
  EXPECT_NE(0, Dv({"transport", "1", "play"}));   // no transport
  EXPECT_NE(0, Dv({"transport", "0", "eject"}));  // no such mode

  QBDShowDVGraph graph;
  ASSERT_EQ(S_OK, graph.EnumDVDevices(false));
  ASSERT_EQ(4u, graph.Devices().size());
  int32_t type = -1;
  // Four devices have indices 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(E_INVALIDARG, graph.SelectDeviceByIndex(4));
  EXPECT_EQ(E_INVALIDARG, graph.SelectDevice(nullptr));
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(0));
  EXPECT_EQ(S_OK, graph.GetDeviceType(&type));
  EXPECT_EQ(1, type);  // a deck
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(3));
  EXPECT_EQ(S_OK, graph.GetDeviceType(&type));
  EXPECT_EQ(0, type);  // a camcorder
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(1));
  // The call fails but still writes its result: 2 replaces the 0 left by the camcorder query.
  EXPECT_EQ(E_FAIL, graph.GetDeviceType(&type));
  EXPECT_EQ(2, type);
  // S_FALSE passes a SUCCEEDED check, so a caller must compare the exact code to learn that this
  // device took no transport mode.
  EXPECT_EQ(S_FALSE, graph.SetTransportMode(ED_MODE_PLAY));
}

TEST_F(DvGraphCommandTest, DeckTakesTheTransportCodesAndRefusesOthers) {
  QBDShowDVGraph graph;
  ASSERT_EQ(S_OK, graph.EnumDVDevices(false));
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(0));
  struct Case {
    LONG mode;
    bool taken;
  };
  // The external-transport codes; 4377 (the stop sequence's last) is none of them.
  const Case cases[] = {{4296, true}, {4297, true}, {4298, true}, {4300, true}, {4301, true}, {4304, true},
                        {4905, true}, {5029, true}, {5031, true}, {4377, false}, {4101, false}};
  // The mode is read before each attempt because a refused code must leave it as it was. When 4377
  // is tried, the mode is still 5031 from the row before, and 5031 must be read back.
  for (const Case& c : cases) {
    LONG before = 0, after = 0;
    ASSERT_EQ(S_OK, graph.GetTransportMode(&before));
    EXPECT_EQ(c.taken, SUCCEEDED(graph.SetTransportMode(c.mode))) << c.mode;
    ASSERT_EQ(S_OK, graph.GetTransportMode(&after));
    EXPECT_EQ(c.taken ? c.mode : before, after) << c.mode;
  }
}

TEST_F(DvGraphCommandTest, PreviewOfADeckNeverFeedsItsOwnTapeInput) {
  // The preview's streams end in renderers; the deck's own input would close
  // a loop that no teardown could walk.
  QBDShowDVGraph graph;
  ASSERT_EQ(S_OK, graph.EnumDVDevices(false));
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(0));
  // The result is not checked; what counts is that the graph can be taken down afterwards.
  graph.RenderPreview();
  EXPECT_EQ(S_OK, graph.RemoveSource());
  // The second graph is built on the same object after RemoveSource, with the device still
  // selected and no new enumeration.
  ASSERT_TRUE(SUCCEEDED(graph.BuildCaptureToFileGraph(Utf8ToUtf16(P("again.avi")).c_str())));
  EXPECT_EQ(S_OK, graph.RemoveSource());
  graph.Close();
}

TEST_F(DvGraphCommandTest, WaitAfterAbortReportsTheUsersAbort) {
  QBDShowDVGraph graph;
  ASSERT_EQ(S_OK, graph.EnumDVDevices(true));
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(0));
  ASSERT_TRUE(SUCCEEDED(graph.BuildCaptureToFileGraph(Utf8ToUtf16(P("abort.avi")).c_str())));
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  // The abort comes before the wait, so the wait has to report a request already made. The graph
  // mode survives the abort, whereas after Close a Run fails.
  graph.Abort();
  EXPECT_EQ(dvgraph::kAbortedByUser, graph.WaitForCompletion(nullptr));
  EXPECT_EQ(QBDShowDVGraph::kCaptureToFile, graph.GraphMode());
  graph.Close();
  EXPECT_EQ(E_FAIL, graph.Run());
}

// A camcorder plays at its rate from its first frame, stamped from 0: no
// frame reaches the renderer late (which would drop seven in eight).
TEST_F(DvGraphCommandTest, CamcorderPlaysAtItsRateStampedFromZero) {
  ASSERT_EQ(0, enginetest::Run({tool_.string(), "media", "play", Path(4, "dv"), "--device", "--seconds", "2"},
                               P("play.txt")));
  std::istringstream text(enginetest::ReadText(P("play.txt")));
  std::vector<long long> starts;
  for (std::string l; std::getline(text, l);) {
    long long start = 0, stop = 0;
    // A video-format line doesn't count: after "video" the scan meets a hyphen where a number must
    // start, so fewer than two values are read.
    if (std::sscanf(l.c_str(), "video %lld %lld", &start, &stop) == 2) starts.push_back(start);
  }
  // Keeping one frame in eight would leave about 7 of the 60, so a floor of 45 tells that apart
  // from a few drops on a busy machine.
  ASSERT_GE(starts.size(), 45u);  // about 60 at 29.97 a second
  EXPECT_EQ(0, starts[0]);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GT(starts[i], starts[i - 1]) << i;
    // Stamps are in units of 100 ns, and 10000000 * 1001 / 30000 rounds to 333667. They are
    // multiples of the rounded value, so frame 2 is at 667334, not 667333. A dropped frame leaves
    // a larger gap that is still a multiple.
    EXPECT_EQ(0, starts[i] % 333667) << i;
  }
}

TEST_F(DvGraphCommandTest, CamcorderPlaysThroughTheMediaServerAtHalfSize) {
  ASSERT_EQ(0, enginetest::Run({tool_.string(), "media", "play", Path(1, "dv"), "--device", "--frames", "3"},
                               P("play.txt")));
  // 360 x 240 is half of the clip's 720 x 480 in each direction, and the format must be the first
  // thing printed.
  EXPECT_EQ(0u, enginetest::ReadText(P("play.txt")).find("video-format 20 360 240"));
}

}  // namespace

namespace {

TEST_F(DvGraphCommandTest, CrossbarInputsAreListedAndThePictureStillFlows) {
  // This replaces the file SetUp wrote; the environment variable already names the same path. The
  // first device differs by its unknown input "bogus".
  Put("devices.txt", "crossbar \"Capture card\" clip=" + P("web.mp4") +
                         " video=composite,svideo,bogus audio=line\n" + "crossbar \"Card\" clip=" + P("web.mp4") +
                         " video=composite,svideo audio=line,mic\n");
  QBDShowDVGraph graph;
  ASSERT_EQ(S_OK, graph.EnumDVDevices(false));
  ASSERT_EQ(1u, graph.Devices().size());  // an unknown input kind: the device does not open
  ASSERT_EQ(S_OK, graph.SelectDeviceByIndex(0));
  // Inputs from the last to the first, with their crossbar pin indices.
  ASSERT_EQ(2u, graph.VideoInputs().size());
  EXPECT_EQ(u"S-Video", graph.VideoInputs()[0].kind);
  EXPECT_EQ(1, graph.VideoInputs()[0].pinIndex);
  EXPECT_EQ(u"Composite", graph.VideoInputs()[1].kind);
  ASSERT_EQ(2u, graph.AudioInputs().size());
  EXPECT_EQ(u"Mic", graph.AudioInputs()[0].kind);
  EXPECT_EQ(3, graph.AudioInputs()[0].pinIndex);
  EXPECT_EQ(u"Line", graph.AudioInputs()[1].kind);
  graph.Close();

  ASSERT_EQ(0, enginetest::Run({tool_.string(), "media", "play", Path(2, "crossbar"), "--device", "--frames", "2"},
                               P("play.txt")));
  EXPECT_EQ(0u, enginetest::ReadText(P("play.txt")).find("video-format YUY2 320 240"));
}

}  // namespace
