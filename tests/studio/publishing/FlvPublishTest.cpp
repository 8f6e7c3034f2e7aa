// Publishing to FLV end to end through plvtool studio publish --out, every
// file checked by independent tools: ffprobe and ffmpeg (streams, frames,
// times, key frames, a silent decode, the still's colour, the tone's
// pitch), flvmeta (structure and onMetaData), mpg123 and mp3val (the MP3
// stream copied out). Also the writer's level and metadata rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "studio/publishing/DSFlvWriter.h"
#include "studio/publishing/EncoderProfile.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";

bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// SetUp makes a one-colour picture and a 1 kHz tone and has plvtool build show.tsh from them. A
// test publishes that show with Publish, reads the printed length with Value and hands file and
// length to CheckFile, whose expected colour and pitch are those of SetUp. Tool output goes to
// files in the temporary folder that are read back through Get, so a later call can replace what
// an earlier one left.
class FlvPublishTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    for (const char* tool : {"ffmpeg", "ffprobe", "flvmeta", "mpg123", "mp3val"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    // Child processes inherit these, so plvtool keeps its data and settings inside the temporary
    // folder. ProfileFolder builds on the XDG_DATA_HOME value set here; change both together.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=640x480", "-frames:v",
                      "1", P("pic.png")}));
    // CheckFile measures the pitch from 1 s to 2 s, so the tone has to run past 2 s; 3 s leaves
    // room at both ends.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5",
                      P("tone.wav") + "@10"}, "make.txt"));
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // An empty out names no file for standard output. stderr.txt is shared by all calls through Run,
  // so look at it before the next one.
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  std::vector<std::string> Publish(const std::string& out, std::vector<std::string> extra, int* status) const {
    std::vector<std::string> args = {kTool, "studio", "publish", P("show.tsh"), "--out", P(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("out.txt"), &lines);
    return lines;
  }
  // rfind at position 0 is a prefix test: with the key "length", the line "length 60000000" gives
  // "60000000", and the first match wins. Without a match the result is empty, on which std::stoll
  // in the callers throws.
  static std::string Value(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& l : lines)
      if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    return {};
  }
  // The exit status is dropped, so a failing tool shows only through its text. tool.txt keeps the
  // last call's output, which CheckFile uses to print the flvmeta report.
  std::string Output(const std::vector<std::string>& args) const {
    Run(args, "tool.txt");
    return Get("tool.txt");
  }
  // With -count_frames ffprobe decodes the stream to fill nb_read_frames. The result is text like
  // "vp6f,320,240,180"; the trailing newline and commas are stripped so that callers can compare
  // it or split it into exactly its fields.
  std::string Probe(const std::string& file, const char* stream, const char* keys) const {
    std::string text = Output({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                               std::string("stream=") + keys, "-of", "csv=p=0", file});
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
  }
  std::string ProfileFolder() const { return P("data/Tamrin/Tamrin Plovora 3/Profiles"); }
  // The custom profile: 320 x 240, 25 fps, 400 kbit/s, key frames every 20,
  // MP3 128 kbit/s, and `extra` key-value pairs.
  bool WriteCustomProfile(const std::vector<std::string>& extra) const {
    fs::create_directories(ProfileFolder());
    std::vector<std::string> args = {kTool, "props", "set", ProfileFolder() + "/QBFlvCustom.xml", "videoCodecID%i",
                                     "4", "videoWidth%i", "320", "videoHeight%i", "240", "videoFramerate%i", "25",
                                     "videoBitrate%i", "400000", "videoQuality%d", "2", "videoKeyframes%i", "20",
                                     "videoDatarateWindow%i", "500", "audioCodecID%i", "2", "audioChannels%uw", "2",
                                     "audioSamplesPerSec%i", "44100", "audioBitrate%i", "128000"};
    // The arguments after the file name alternate name and value, so extra must hold an even
    // number of strings.
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args) == 0;
  }

  struct Expect {
    int width, height, fps, keyFrames;
    // Both are in bits per second; the file's metadata holds thousands, so 500000 is looked up as
    // 500.
    uint32_t videoRate, audioRate;
  };

  // Everything the tools can see of a published file.
  void CheckFile(const std::string& file, const Expect& e, int64_t length, const std::string& title) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    // length counts 100 ns units, 10,000,000 to the second: 60000000 at 30 fps gives 180 frames.
    // Multiplying before the integer division keeps the part below a second.
    const int64_t due = length * e.fps / 10000000;
    // The video: codec, size, frames.
    const std::string video = Probe(file, "v", "codec_name,width,height,nb_read_frames");
    std::vector<std::string> f;
    std::stringstream vs(video);
    for (std::string part; std::getline(vs, part, ',');) f.push_back(part);
    ASSERT_EQ(4u, f.size()) << video;
    EXPECT_EQ("vp6f", f[0]);
    EXPECT_EQ(std::to_string(e.width), f[1]);
    EXPECT_EQ(std::to_string(e.height), f[2]);
    EXPECT_NEAR(double(due), std::stod(f[3]), 1.0);
    // Packet times n x 1000 / fps ms, key frames on 0 and every K.
    const auto packets = Lines(Output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                       "packet=pts,flags", "-of", "csv=p=0", file}));
    ASSERT_FALSE(packets.empty());
    for (size_t n = 0; n < packets.size(); ++n) {
      const size_t comma = packets[n].find(',');
      ASSERT_NE(std::string::npos, comma);
      // Times are worked out from n rather than summed, so rounding does not pile up: at 30 fps
      // packets 1, 2 and 3 stand at 33, 67 and 100 ms.
      EXPECT_EQ(std::llround(double(n) * 1000.0 / e.fps), std::stoll(packets[n].substr(0, comma))) << n;
      // The comparison works both ways: with a distance of 20, packets 0, 20 and 40 must carry K
      // as their first flag and those between must not.
      EXPECT_EQ(n % size_t(e.keyFrames) == 0, packets[n][comma + 1] == 'K') << n;
    }
    // The sound.
    EXPECT_EQ("mp3,44100,2", Probe(file, "a", "codec_name,sample_rate,channels"));
    // A silent decode.
    EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}));
    // At -v error ffmpeg prints only errors, so an empty stderr.txt also rules out damage that it
    // decoded past with status 0. This must come straight after that Run.
    EXPECT_EQ("", Get("stderr.txt"));
    // flvmeta: no errors, warnings only on the data rates.
    const auto check = Lines(Output({"flvmeta", "--check", file}));
    bool summary = false;
    for (const std::string& l : check) {
      if (l.find("warning W") != std::string::npos) {
        EXPECT_NE(std::string::npos, l.find("W80062")) << l;
      }
      // The match is at the start of the line, so "10 error(s)" does not pass.
      if (l.rfind("0 error(s)", 0) == 0) summary = true;
    }
    EXPECT_TRUE(summary) << Get("tool.txt");
    const std::string meta = Output({"flvmeta", "--dump", "--json", file});
    for (const std::string& item :
         {"\"title\":\"" + title + "\"", std::string("\"author\":\"Made with Plovora\""),
          "\"framerate\":" + std::to_string(e.fps), "\"width\":" + std::to_string(e.width),
          "\"height\":" + std::to_string(e.height), std::string("\"videocodecid\":4"),
          "\"videodatarate\":" + std::to_string(e.videoRate / 1000),
          "\"videokeyframe_frequency\":" + std::to_string(e.keyFrames), std::string("\"audiosamplerate\":44100"),
          std::string("\"audiochannels\":2"), std::string("\"audiocodecid\":2"),
          "\"audiodatarate\":" + std::to_string(e.audioRate / 1000)})
      EXPECT_NE(std::string::npos, meta.find(item)) << item << "\n" << meta;
    const size_t at = meta.find("\"duration\":");
    ASSERT_NE(std::string::npos, at);
    const double duration = std::stod(meta.substr(at + 11));
    const double probed = std::stod(Output({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "csv=p=0", file}));
    // One frame plus a millisecond, about 34 ms at 30 fps.
    EXPECT_NEAR(probed, duration, 1.0 / e.fps + 1e-3);
    // The MP3 stream copied out.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-i", file, "-c:a", "copy", "-f", "mp3", P("copy.mp3")}));
    EXPECT_EQ(0, Run({"mpg123", "-q", "-t", P("copy.mp3")}));
    const std::string val = Output({"mp3val", P("copy.mp3")});
    EXPECT_EQ(std::string::npos, val.find("WARNING")) << val;
    EXPECT_EQ(std::string::npos, val.find("PROBLEM")) << val;
    // The still keeps its colour.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", "select=eq(n\\,10)", "-frames:v", "1", "-f",
                      "rawvideo", "-pix_fmt", "rgb24", P("frame.rgb")}));
    const std::string rgb = Get("frame.rgb");
    ASSERT_EQ(size_t(e.width * e.height * 3), rgb.size());
    double sum[3] = {0, 0, 0};
    // i % 3 selects the channel. The cast matters where char is signed: 0xC0 would otherwise add
    // -64.
    for (size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += uint8_t(rgb[i]);
    const double want[3] = {0x30, 0x70, 0xC0};
    // Averaging over the whole frame evens out coding noise; the tolerance of 6 covers the lossy
    // codec and colour conversion.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(want[c], sum[c] / (rgb.size() / 3), 6.0) << c;
    // The 1 kHz tone: zero crossings of the middle second.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-i", file, "-ss", "1", "-t", "1", "-ac", "1", "-f", "s16le",
                      "-ar", "44100", P("tone.raw")}));
    const std::string pcm = Get("tone.raw");
    ASSERT_GE(pcm.size(), 80000u);
    int crossings = 0;
    int16_t last = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      const int16_t s = int16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8);
      // Zero counts as positive. The first sample has no predecessor, so i > 0 keeps the starting
      // value of last from making a false crossing.
      if ((last < 0) != (s < 0) && i > 0) ++crossings;
      last = s;
    }
    const double seconds = double(pcm.size() / 2) / 44100.0;
    // A sine crosses zero twice a period, so 2000 crossings in one second are 1000 Hz; 2 percent
    // either way is accepted.
    EXPECT_NEAR(1000.0, crossings / 2.0 / seconds, 20.0);
  }
};

TEST_F(FlvPublishTest, EachShippedProfileWritesAFileTheToolsAccept) {
  const struct {
    int index;
    Expect e;
  } cases[] = {{0, {240, 180, 30, 360, 300000, 64000}},
               {1, {320, 240, 30, 360, 500000, 96000}},
               {2, {640, 480, 30, 360, 1000000, 128000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    int status = -1;
    const std::string out = "p" + std::to_string(c.index);
    const auto lines = Publish(out, {"--set", "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", std::to_string(c.index)},
                               &status);
    ASSERT_EQ(0, status) << Get("out.txt");
    CheckFile(P(out + "/show.flv"), c.e, std::stoll(Value(lines, "length")), "show");
    // A one-pass publication must leave no statistics file; the two-pass test below expects one
    // under this name.
    EXPECT_FALSE(fs::exists(P(out + "/show.flv.fpf")));
  }
}

TEST_F(FlvPublishTest, CustomProfileKeyFramesAndSettingsTexts) {
  ASSERT_TRUE(WriteCustomProfile({}));
  int status = -1;
  // Index 3 picks the custom profile: CheckFile below expects the size, rates and key frame
  // distance that WriteCustomProfile stored. The title holds a two-byte UTF-8 character, which has
  // to reach the metadata unchanged.
  const auto lines = Publish("c", {"--fps", "25", "--set", "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "3",
                                   "--set", "Title%S", "Caf\xC3\xA9 show"},
                             &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  CheckFile(P("c/show.flv"), {320, 240, 25, 20, 400000, 128000}, std::stoll(Value(lines, "length")),
            "Caf\xC3\xA9 show");
}

TEST_F(FlvPublishTest, TwoPassesWriteTheStatisticsFileAndShowTheSecondPass) {
  int status = -1;
  const auto lines = Publish("t", {"--set", "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "1", "--set",
                                   "TwoPassEncoding%i", "1"},
                             &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // Comparing the filtered list as a whole checks the order and that neither status comes twice.
  std::vector<std::string> statuses;
  for (const std::string& l : lines)
    if (l == "status 14274" || l == "status 14043") statuses.push_back(l);
  EXPECT_EQ((std::vector<std::string>{"status 14274", "status 14043"}), statuses) << Get("out.txt");
  // One size per frame of the first pass.
  const int64_t due = std::stoll(Value(lines, "length")) * 30 / 10000000;
  ASSERT_TRUE(fs::exists(P("t/show.flv.fpf")));
  // Four bytes a frame: 180 frames make 720 bytes, with one frame either way accepted.
  EXPECT_NEAR(double(due * 4), double(fs::file_size(P("t/show.flv.fpf"))), 4.0);
  CheckFile(P("t/show.flv"), {320, 240, 30, 360, 500000, 96000}, std::stoll(Value(lines, "length")), "show");
}

// A still then a busy picture: one pass cannot spend in the still what the
// busy half lacks, two passes share the whole budget by the first's sizes.
TEST_F(FlvPublishTest, SecondPassMeetsTheRateWhereOnePassFallsShort) {
  // Three seconds of one colour, then three of a test picture with noise, both at 30 fps: 180
  // frames in all.
  ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=320x240:r=30:d=3", "-f",
                    "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3,noise=alls=20:allf=t", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:d=6", "-filter_complex", "[0:v][1:v]concat=n=2:v=1[v]",
                    "-map", "[v]", "-map", "2:a", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le",
                    P("busy.avi")}));
  ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("busy.tsh"), "--speed", "10", P("busy.avi") + "@10"}, "make.txt"));
  const double target = 500000.0 * 6 / 8;  // profile 1's rate x the clip's length, in bytes
  double bytes[2] = {0, 0};
  for (int passes = 1; passes <= 2; ++passes) {
    const std::string out = "busy" + std::to_string(passes);
    // The two runs differ only in TwoPassEncoding and in the output folder, so their byte counts
    // can be compared.
    std::vector<std::string> args = {kTool, "studio", "publish", P("busy.tsh"), "--out", P(out), "--set",
                                     "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "1", "--set",
                                     "TwoPassEncoding%i", passes == 2 ? "1" : "0"};
    std::vector<std::string> lines;
    ASSERT_EQ(0, plvtest::RunProgramLines(args, P("out.txt"), &lines)) << Get("out.txt");
    const auto sizes = Lines(Output({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                     "packet=size", "-of", "csv=p=0", P(out + "/busy.flv")}));
    ASSERT_EQ(180u, sizes.size());
    for (const std::string& size : sizes) bytes[passes - 1] += std::stod(size);
  }
  // The distance from the target is taken without sign, so overspending counts like falling short.
  // Two passes must land between 337500 and 412500 bytes.
  const double onePass = std::fabs(bytes[0] - target) / target, twoPasses = std::fabs(bytes[1] - target) / target;
  EXPECT_LT(twoPasses, 0.10) << bytes[1];
  EXPECT_LT(twoPasses, onePass) << bytes[0] << " " << bytes[1];
}

// At quality 2 the level goes up as bits per pixel go down: 300000 / (320 x 240 x 30) is about
// 0.13 and gives 40, half that rate gives 56, and 0.26 at 15 fps gives 32. With the bits per pixel
// held at 0.13, a higher quality number raises the level too: 30, 40 and 63 for qualities 1, 2 and
// 4.
TEST(FlvWriterRules, LevelByBitsPerPixelAndQuality) {
  const struct {
    int w, h, fps;
    uint32_t rate;
    int quality, level;
  } cases[] = {{320, 240, 15, 300000, 2, 32}, {320, 240, 15, 300000, 0, 12}, {640, 480, 30, 200000, 3, 63},
               {640, 480, 30, 200000, 2, 62}, {320, 240, 30, 300000, 1, 30}, {320, 240, 30, 300000, 4, 63},
               {320, 240, 30, 300000, 2, 40}, {320, 240, 30, 150000, 2, 56}, {320, 240, 30, 250000, 2, 50}};
  for (const auto& c : cases) {
    EncoderProfile p;
    p.width = c.w;
    p.height = c.h;
    p.frameRate = c.fps;
    p.videoBitRate = c.rate;
    p.flvQuality = c.quality;
    EXPECT_EQ(c.level, FlvVp6Level(p)) << c.w << " " << c.rate << " q" << c.quality;
  }
  // The key frame distance in milliseconds is keyFrames x 1000 / frameRate: 360 frames at 30 fps
  // are 12000, and 10 at 7 fps are 1428.57, where the fraction is dropped.
  EncoderProfile p;
  p.frameRate = 30;
  p.keyFrames = 360;
  EXPECT_EQ(12000, FlvKeyFrameMs(p));
  p.frameRate = 7;
  p.keyFrames = 10;
  EXPECT_EQ(1428, FlvKeyFrameMs(p));  // truncated
}

TEST(FlvWriterRules, MetadataTextsCutOnACharacterBoundary) {
  EXPECT_EQ("show", FlvMetaText(u"show"));
  // 255 ASCII bytes then a two-byte character: cut before it.
  std::u16string text(255, u'a');
  text += u"\u00E9";
  EXPECT_EQ(std::string(255, 'a'), FlvMetaText(text));
  // Three-byte characters: 85 of them fill 255 bytes.
  const std::u16string euros(100, u'\u20AC');
  EXPECT_EQ(255u, FlvMetaText(euros).size());
  // One-byte characters can fill the limit of 256 bytes exactly; the results of 255 above come
  // from a character that would have crossed it.
  EXPECT_EQ(256u, FlvMetaText(std::u16string(300, u'b')).size());
}

}  // namespace

namespace {

// Unlike in Publish, out is a full path here and the exit status is dropped, so callers judge by
// the lines alone.
std::vector<std::string> ToolLines(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all = {kTool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> lines;
  plvtest::RunProgramLines(all, out, &lines);
  return lines;
}

TEST_F(FlvPublishTest, Vp6ConfigAndGraphForms) {
  // The whole list is compared, so order and count matter too. Call 8 gets the rate in thousands,
  // 9 gets the level that the rules test expects for this size, rate and quality, and 74 gets 360
  // frames at 15 fps as 24000 ms.
  const std::vector<std::string> file = {"call 8 300", "call 16 1",  "call 31 0",  "call 26 5",    "call 20 5",
                                         "call 19 5",  "call 9 12",  "call 14 360", "call 74 24000"};
  EXPECT_EQ(file, ToolLines({"publish", "vp6-config", "--rate", "300000", "--fps", "15", "--size", "320x240",
                             "--quality", "0", "--keyframes", "360", "--window", "5"},
                            P("cfg.txt")));
  // The live form adds calls 4 and 32 and puts 16 after 32. 360 frames at 30 fps are 12000 ms, and
  // level 63 again matches the rules test.
  const std::vector<std::string> live = {"call 4 1",  "call 8 200", "call 31 0", "call 32 0",  "call 16 1",
                                         "call 26 5", "call 20 5",  "call 19 5", "call 9 63",  "call 14 360",
                                         "call 74 12000"};
  EXPECT_EQ(live, ToolLines({"publish", "vp6-config", "--rate", "200000", "--fps", "30", "--size", "640x480",
                             "--quality", "3", "--keyframes", "360", "--window", "5", "--live"},
                            P("cfg.txt")));
  // The shipped profiles are written on the first publication.
  int status = -1;
  // This run is needed only for the profile files it leaves; QBFlv2.xml, read next, must give the
  // 320x240 format that index 1 selects.
  Publish("g", {"--set", "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "1"}, &status);
  ASSERT_EQ(0, status);
  const auto graph = ToolLines({"publish", "flv-graph", ProfileFolder() + "/QBFlv2.xml"}, P("graph.txt"));
  const std::vector<std::string> filters = {"filter FileWriter",       "filter FlvMux",
                                            "filter VP62_QX8 Compressor", "filter Audio Encoder",
                                            "filter AVS SourceFilter", "filter Audio Resample"};
  ASSERT_GE(graph.size(), filters.size());
  EXPECT_EQ(filters, std::vector<std::string>(graph.begin(), graph.begin() + 6));
  // These lines may stand anywhere in the output. avgbytes 12000 is the profile's 96000 bit/s
  // divided by 8.
  for (const char* line : {"connect FlvMux.stream -> FileWriter.in stream",
                           "connect VP62_QX8 Compressor.Output -> FlvMux.video video VP6F 320x240",
                           "connect Audio Encoder.Output -> FlvMux.audio audio tag 85 rate 44100 channels 2 bits 0 "
                           "avgbytes 12000",
                           "result 0x00000000"})
    EXPECT_NE(graph.end(), std::find(graph.begin(), graph.end(), line)) << line;
}

// A profile naming an audio compressor by moniker: the graph builder offers
// its output to the multiplexer's video pin first, and those refusals must
// not move the format the profile chose.
TEST_F(FlvPublishTest, AnAudioCompressorKeepsTheProfilesFormatThroughRefusedPins) {
  ASSERT_TRUE(WriteCustomProfile(
      {"audCodecCLSIDName%S", "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\85MPEG Layer-3"}));
  const auto graph = ToolLines({"publish", "flv-graph", ProfileFolder() + "/QBFlvCustom.xml"}, P("graph.txt"));
  // avgbytes 16000 is the 128000 bit/s of WriteCustomProfile divided by 8.
  EXPECT_NE(graph.end(), std::find(graph.begin(), graph.end(),
                                   "connect Audio Encoder.Output -> FlvMux.audio audio tag 85 rate 44100 channels 2 "
                                   "bits 0 avgbytes 16000"))
      << Get("graph.txt");
}

}  // namespace
