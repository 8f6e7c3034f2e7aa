// The media publisher end to end through plvtool studio publish --out: each
// AVI profile checked by ffprobe and ffmpeg (codec, size, rate, frames,
// sound, a still's colour), the AVI's chunks read by a RIFF reader of the
// test's own (interleaving, DV types), DV tape onto a virtual deck, the
// stored settings, an abort and the refused inputs; and the publish
// commands (codecs, profile, settings, needs-render).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kDeck = "@device:pnp:\\\\?\\plv-virtual#dv#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}";

bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

struct Chunk {
  std::string id;
  uint32_t size;
  std::string list;  // the LIST type holding it
  uint32_t offset;
};

// Every chunk of a RIFF file, LISTs entered.
void ReadChunks(const std::string& data, size_t from, size_t end, const std::string& list, std::vector<Chunk>* out) {
  while (from + 8 <= end) {
    const std::string id = data.substr(from, 4);
    uint32_t size = 0;
    std::memcpy(&size, data.data() + from + 4, 4);
    if (from + 8 + size > end) return;
    if (id == "RIFF" || id == "LIST") {
      const std::string type = data.substr(from + 8, 4);
      out->push_back({id + type, size, list, static_cast<uint32_t>(from)});
      ReadChunks(data, from + 12, from + 8 + size, type, out);
    } else {
      out->push_back({id, size, list, static_cast<uint32_t>(from)});
    }
    from += 8 + size + (size & 1);
  }
}

class PublishCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3070C0:s=320x240", "-frames:v",
                      "1", P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5",
                      P("tone.wav") + "@10"}, "make.txt"))
        << Get("stderr.txt");
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  // Runs plvtool; its output lines.
  std::vector<std::string> Tool(std::vector<std::string> args, int* status = nullptr) const {
    args.insert(args.begin(), kTool);
    std::vector<std::string> lines;
    const int code = plvtest::RunProgramLines(args, P("out.txt"), &lines);
    if (status) *status = code;
    return lines;
  }
  std::vector<std::string> Publish(const std::string& out, std::vector<std::string> extra, int* status) const {
    std::vector<std::string> args = {"studio", "publish", P("show.tsh"), "--out", P(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args, status);
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  static std::string Value(const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& l : lines)
      if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    return {};
  }
  // ffprobe's compact line of a stream ("v" or "a"), the keys given.
  std::string Probe(const std::string& file, const char* stream, const char* keys) const {
    Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
         std::string("stream=") + keys, "-of", "csv=p=0", file},
        "probe.txt");
    std::string text = Get("probe.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
  }
  // Frames the show's length gives at `fps`.
  static int64_t DueFrames(const std::vector<std::string>& lines, int fps) {
    return std::stoll(Value(lines, "length")) * fps / 10000000;
  }
  std::vector<Chunk> Chunks(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string data = s.str();
    std::vector<Chunk> chunks;
    ReadChunks(data, 0, data.size(), "", &chunks);
    riff_ = data;
    return chunks;
  }
  // The stream types and handlers ("vids dvsd") of the file's strh chunks.
  std::vector<std::string> StreamHeaders(const std::string& file) const {
    std::vector<std::string> out;
    for (const Chunk& c : Chunks(file))
      if (c.id == "strh") out.push_back(riff_.substr(c.offset + 8, 4) + " " + riff_.substr(c.offset + 12, 4));
    return out;
  }
  std::string DeckLine(const std::string& extra) const {
    return "dv \"Deck\" clip=" + P("clip.dv") + " type=vcr tape=" + P("tape.dv") + extra + "\n";
  }
  void MakeDeck(const std::string& extra) {
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:d=0.4",
                      "-f", "lavfi", "-i", "sine=f=1000:sample_rate=48000:d=0.5", "-target", "ntsc-dv", P("clip.dv")}));
    Put("devices.txt", DeckLine(extra));
    setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  }
  std::string ProfileFolder() const { return P("data/Tamrin/Tamrin Plovora 3/Profiles"); }

  mutable std::string riff_;
};

// Each AVI profile: its compressors' codecs, the profile's size, 30 frames a
// second for the show's length, every frame decoded, the still's colour.
TEST_F(PublishCommandTest, EachAviProfileWritesItsCompressorsOutput) {
  struct Case {
    int index;
    const char* video;
    int width, height;
    const char* audio;  // codec, rate, channels
  };
  const Case cases[] = {{0, "mpeg4", 320, 240, "mp3,44100,2"},
                        {1, "mjpeg", 640, 480, "pcm_s16le,44100,2"},
                        {2, "rawvideo", 320, 240, "pcm_s16le,22050,1"},
                        {3, "mpeg4", 320, 240, "pcm_s16le,44100,2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::string out = "p" + std::to_string(c.index);
    int status = -1;
    const auto lines = Publish(out, {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", std::to_string(c.index)},
                               &status);
    ASSERT_EQ(0, status) << Get("out.txt");
    const std::string avi = P(out + "/show.avi");
    EXPECT_TRUE(Has(lines, "target " + avi));
    EXPECT_TRUE(Has(lines, "delivered " + avi));
    EXPECT_TRUE(Has(lines, "result 0x00000000"));
    EXPECT_TRUE(Has(lines, c.index == 2 ? "status 14159" : "status 14157"));
    EXPECT_TRUE(Has(lines, "status 14161"));
    EXPECT_TRUE(Has(lines, "progress 100"));
    const int64_t due = DueFrames(lines, 30);
    EXPECT_EQ(std::to_string(due), Value(lines, "frames"));
    std::string probe = Probe(avi, "v", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(std::string(c.video) + "," + std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                  std::to_string(due),
              probe);
    std::string rate = Probe(avi, "v", "r_frame_rate");
    const size_t slash = rate.find('/');
    ASSERT_NE(std::string::npos, slash);
    EXPECT_NEAR(30.0, std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), 0.001);
    EXPECT_EQ(c.audio, Probe(avi, "a", "codec_name,sample_rate,channels"));
    // Every frame decodes.
    EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", avi, "-f", "null", "-"}, "decode.txt"));
    EXPECT_EQ("", Get("stderr.txt"));
    // The still keeps its colour against the picture scaled by ffmpeg.
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-i", avi, "-i", P("pic.png"), "-lavfi",
                      "[1:v]scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                          ",format=yuv420p[ref];[0:v]trim=start_frame=45:end_frame=46,format=yuv420p[pic];"
                          "[pic][ref]psnr=stats_file=" + P("psnr.txt"),
                      "-f", "null", "-"}));
    const std::string stats = Get("psnr.txt");
    const size_t at = stats.find("psnr_avg:");
    ASSERT_NE(std::string::npos, at) << stats;
    const std::string value = stats.substr(at + 9, stats.find(' ', at) - at - 9);
    EXPECT_TRUE(value == "inf" || std::stod(value) >= 30.0) << stats;
  }
}

// A non-DV file is fully interleaved: after the first video chunk, one
// sound chunk follows each video chunk; at 25 frames a second the rate and
// count follow.
TEST_F(PublishCommandTest, NonDvFileInterleavesOneSoundChunkPerFrame) {
  int status = -1;
  const auto lines = Publish("i", {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "3", "--fps", "25"},
                             &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  const std::string avi = P("i/show.avi");
  EXPECT_EQ("25/1", Probe(avi, "v", "r_frame_rate"));
  EXPECT_EQ(std::to_string(DueFrames(lines, 25)), Probe(avi, "v", "nb_read_frames"));
  const std::vector<std::string> headers = StreamHeaders(avi);
  ASSERT_EQ(2u, headers.size());
  EXPECT_EQ("vids FMP4", headers[0]);
  EXPECT_EQ("auds", headers[1].substr(0, 4));
  std::string order;
  for (const Chunk& c : Chunks(avi))
    if (c.list == "movi") order += c.id.substr(2) == "dc" || c.id.substr(2) == "db" ? 'v' : 'a';
  const size_t videos = static_cast<size_t>(std::count(order.begin(), order.end(), 'v'));
  ASSERT_EQ(static_cast<size_t>(DueFrames(lines, 25)), videos);
  // v a v a ...: the engine's sound may end a few frames early.
  const size_t paired = order.find("vv") == std::string::npos ? videos : order.find("vv") / 2 + 1;
  EXPECT_GE(paired + 4, videos) << order;
  EXPECT_EQ(0u, order.find("va"));
}

// DV: type 2 writes a "vids"/"dvsd" and an "auds" stream, type 1 (a user's
// custom profile) one interleaved "iavs" stream; another DV type connects
// nothing.
TEST_F(PublishCommandTest, DvTypesWriteTheirStreams) {
  int status = -1;
  auto lines = Publish("d2", {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "4"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  const std::vector<std::string> headers = StreamHeaders(P("d2/show.avi"));
  ASSERT_EQ(2u, headers.size());
  EXPECT_EQ("vids dvsd", headers[0]);
  EXPECT_EQ("auds", headers[1].substr(0, 4));
  EXPECT_EQ("dvvideo,720,480," + std::to_string(DueFrames(lines, 30)),
            Probe(P("d2/show.avi"), "v", "codec_name,width,height,nb_read_frames"));
  // The user's custom profile, never replaced by the shipped one.
  const std::string custom = ProfileFolder() + "/QBAviCustom.xml";
  fs::remove(custom);
  const std::string dv = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\dvsd";
  const std::string pcm = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM";
  for (const char* type : {"1", "3"}) {
    ASSERT_EQ(0, Run({kTool, "props", "set", custom, "AviVidCodecCLSIDName%S", dv, "AviAudCodecCLSIDName%S", pcm,
                      "AudCodecDisplayName%S", "PCM", "Channels%i", "2", "AudBitRate%i", "1536000", "Samples%i", "48000",
                      "WaveFromat_FormatTag%i", "1", "WaveFromat_BlockAlign%i", "4", "WaveFromat_BitsPerSample%i", "16",
                      "Width%i", "720", "Height%i", "480", "FrameRate%i", "30", "IsDV%i", "1", "DVType%i", type}));
    lines = Publish(std::string("d") + type, {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "3"}, &status);
    if (std::string(type) == "1") {
      ASSERT_EQ(0, status) << Get("out.txt");
      EXPECT_EQ((std::vector<std::string>{"iavs dvsd"}), StreamHeaders(P("d1/show.avi")));
      EXPECT_EQ("dvvideo", Probe(P("d1/show.avi"), "v", "codec_name"));
    } else {
      EXPECT_EQ(1, status);
      EXPECT_TRUE(Has(lines, "result 0x80070057")) << Get("out.txt");
      EXPECT_TRUE(Has(lines, "box 14162 2"));
      EXPECT_FALSE(fs::exists(P("d3/show.avi")));
    }
  }
}

// Tape: the DV file goes onto the virtual deck's tape with every frame. A
// deck that refuses record-pause five times still records; one that refuses
// record five times records at the sixth try, one that refuses it six times
// never records: one try and five more. A device that cannot be bound sends
// nothing.
TEST_F(PublishCommandTest, TapeRecordsTheFileOntoTheDeck) {
  MakeDeck(" refuse=record-freeze:5");
  Put("devices.txt", DeckLine(" refuse=record-freeze:5") +
                         "dv \"Five\" clip=" + P("clip.dv") + " type=vcr tape=" + P("tape5.dv") + " refuse=record:5\n" +
                         "dv \"Six\" clip=" + P("clip.dv") + " type=vcr tape=" + P("tape6.dv") + " refuse=record:6\n");
  auto deck = [](int line) {
    std::string name = kDeck;
    name.replace(name.find("#1#"), 3, "#" + std::to_string(line) + "#");
    return name;
  };
  int status = -1;
  auto lines = Publish("t", {"--set", "PublishType%i", "4", "--set", "AviProfileIndex%i", "4", "--set",
                             "DeviceCLSIDName%S", deck(1), "--set", "DVType%i", "2"},
                       &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "status 14260"));
  EXPECT_TRUE(Has(lines, "status 14259"));
  EXPECT_TRUE(Has(lines, "status 14161"));
  const std::string frames = Probe(P("t/show.avi"), "v", "nb_read_frames");
  EXPECT_EQ("dvvideo,720,480," + frames, Probe(P("tape.dv"), "v", "codec_name,width,height,nb_read_frames"));
  // Type 1 (no DV type named) encodes any AVI on the way.
  lines = Publish("t5", {"--set", "PublishType%i", "4", "--set", "AviProfileIndex%i", "4", "--set",
                         "DeviceCLSIDName%S", deck(2), "--set", "DVType%i", "1"},
                  &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_EQ("dvvideo," + frames, Probe(P("tape5.dv"), "v", "codec_name,nb_read_frames"));
  Publish("t6", {"--set", "PublishType%i", "4", "--set", "AviProfileIndex%i", "4", "--set", "DeviceCLSIDName%S",
                 deck(3), "--set", "DVType%i", "2"},
          &status);
  EXPECT_TRUE(!fs::exists(P("tape6.dv")) || fs::file_size(P("tape6.dv")) == 0);

  lines = Publish("u", {"--set", "PublishType%i", "4", "--set", "AviProfileIndex%i", "4", "--set", "DeviceCLSIDName%S",
                        "@device:pnp:nothing"},
                  &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "box 14261 2")) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "result 0x80040216"));
}

// The stored settings: a first run stores the defaults and none of the
// never-stored names; a plain password of an older file is stored protected.
TEST_F(PublishCommandTest, StoredSettingsKeepDefaultsAndNoTransientNames) {
  const std::string stored = P("data/Tamrin/Tamrin Plovora 3/PubSettings.qbp");
  fs::create_directories(fs::path(stored).parent_path());
  ASSERT_EQ(0, Run({kTool, "props", "set", stored, "Password%S", "open-sesame", "Host%S", "ftp.example"}));
  int status = -1;
  Publish("s", {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "2"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  ASSERT_EQ(0, Run({kTool, "props", "dump", stored}, "dump.txt"));
  const std::string dump = Get("dump.txt");
  for (const char* name : {"DONTSHOWWM9UPDATE[", "FRAMECOUNT[", "INVALIDATE[", "NORENDER[", "NOWIZARD[",
                           "PREPARE[", "TARGETFILENAME[", "TARGETFULLNAME[", "TITLE[", "SYNCMEDIA[", "TPSCRIPTOFFSET["})
    EXPECT_EQ(std::string::npos, dump.find(std::string("\n") + name)) << name << "\n" << dump;
  EXPECT_NE(std::string::npos, dump.find("WHATINDEX[0] INT32 2"));
  EXPECT_NE(std::string::npos, dump.find("RMPROFILEINDEX[0] INT32 1"));
  EXPECT_NE(std::string::npos, dump.find("WEBHEADER[0] BOOLEAN"));
  EXPECT_NE(std::string::npos, dump.find("HOST[0] WCSTRING \"ftp.example\""));
  EXPECT_NE(std::string::npos, dump.find("PASSWORD[0] DATA"));
  EXPECT_EQ(std::string::npos, Get("data/Tamrin/Tamrin Plovora 3/PubSettings.qbp").find("open-sesame"));
  std::string plain;
  for (char c : std::string("open-sesame")) plain += std::string(1, c) + '\0';
  EXPECT_EQ(std::string::npos, Get("data/Tamrin/Tamrin Plovora 3/PubSettings.qbp").find(plain));
}

// Cancel answered Yes once 30 frames went out: the render ends as aborted,
// shows no error and keeps the file that was at the target before.
TEST_F(PublishCommandTest, AbortKeepsTheEarlierFile) {
  Put("a/show.avi", "the earlier file");
  int status = -1;
  const auto lines = Publish("a", {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "3", "--abort-at", "30"},
                             &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "box 14252 6")) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "result 0xC6720003"));
  EXPECT_FALSE(Has(lines, "box 14162 2"));
  EXPECT_FALSE(Has(lines, "status 14161"));
  EXPECT_EQ("the earlier file", Get("a/show.avi"));
}

// A settings file gives the "Publisher" set its properties, each --set
// after it wins, and a given target is kept.
TEST_F(PublishCommandTest, SettingsFileAndSetsChooseThePublication) {
  ASSERT_EQ(0, Run({kTool, "props", "set", P("pub.xml"), "WhatIndex%i", "2", "AviProfileIndex%i", "1",
                    "TargetFullname%S", P("chosen/named.avi")}));
  int status = -1;
  const auto lines = Publish("unused", {"--settings", P("pub.xml"), "--set", "AviProfileIndex%i", "2"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "target " + P("chosen/named.avi")));
  EXPECT_EQ("rawvideo", Probe(P("chosen/named.avi"), "v", "codec_name"));
  EXPECT_FALSE(fs::exists(P("unused")));
}

// Refused inputs: a target of 260 characters or more, an audio compressor
// that cannot be bound, an FLV choice (not here yet).
TEST_F(PublishCommandTest, RefusedInputsFailClearly) {
  int status = -1;
  auto lines = Publish("r", {"--set", "WhatIndex%i", "2", "--set", "TargetFullname%S", P(std::string(260, 'x') + ".avi")},
                       &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "result 0x80070057")) << Get("out.txt");
  fs::create_directories(ProfileFolder());
  ASSERT_EQ(0, Run({kTool, "props", "set", ProfileFolder() + "/QBAviCustom.xml", "AviAudCodecCLSIDName%S",
                    "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\nothing"}));
  lines = Publish("r", {"--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "3"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "result 0x80040216")) << Get("out.txt");
  EXPECT_FALSE(fs::exists(P("r/show.avi")));
  // No SWF profile is shipped: the selection falls back to Windows Media
  // profile 0 and the file is named as one, never FLV or WMV bytes under
  // another format's name.
  lines = Publish("f", {"--set", "WhatIndex%i", "3", "--set", "GlintraMimeType%i", "1", "--set", "FlvProfileIndex%i",
                        "1"},
                  &status);
  EXPECT_EQ(0, status) << Get("out.txt");
  EXPECT_FALSE(fs::exists(P("f/show.swf")));
  EXPECT_FALSE(fs::exists(P("f/show.flv")));
  EXPECT_TRUE(fs::exists(P("f/show.wmv")));
}

TEST_F(PublishCommandTest, CodecsListTheCompressorsAndCapabilities) {
  int status = -1;
  auto lines = Tool({"publish", "codecs", "video"}, &status);
  ASSERT_EQ(0, status);
  EXPECT_EQ((std::vector<std::string>{"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\FMP4\tMPEG-4 Part 2 Video",
                                      "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG\tMotion JPEG",
                                      "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\dvsd\tDV Video Encoder"}),
            lines);
  lines = Tool({"publish", "codecs", "audio"}, &status);
  ASSERT_EQ(0, status);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM\tPCM", lines[0]);
  // Rate x channels x bits, in that order.
  EXPECT_EQ("caps 1 8000 1 8 8000", lines[1]);
  EXPECT_EQ("caps 1 8000 1 16 16000", lines[2]);
  EXPECT_EQ("caps 1 8000 2 8 16000", lines[3]);
  EXPECT_TRUE(Has(lines, "caps 1 44100 2 16 176400"));
  EXPECT_TRUE(Has(lines, "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\85MPEG Layer-3\tMPEG Layer-3"));
  EXPECT_TRUE(Has(lines, "caps 85 44100 2 0 16000"));
}

TEST_F(PublishCommandTest, ProfileDescribesTheSelectedFile) {
  int status = -1;
  auto lines = Tool({"publish", "profile", "--set", "PublishType%i", "4"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "file QBAvi1.xml"));  // AviProfileIndex absent: 0
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "4"}, &status);
  ASSERT_EQ(0, status);
  for (const char* line : {"file QBAviDVtoTape.xml", "VidCodecDisplayName DV Video Encoder", "Width 720", "Height 480",
                           "AudioSamples 48000", "Channels 2", "dvtype 2", "result 0x00000000"})
    EXPECT_TRUE(Has(lines, line)) << line;
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "2", "--set", "AviProfileIndex%i", "2"}, &status);
  EXPECT_TRUE(Has(lines, "VidCodecDisplayName Uncompressed"));
  EXPECT_FALSE(Has(lines, "dvtype 2"));
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "3", "--set", "FlvProfileIndex%i", "1"}, &status);
  EXPECT_TRUE(Has(lines, "file QBFlv2.xml"));
  EXPECT_TRUE(Has(lines, "Width 320"));
  // The custom FLV profile's defaults when its file is missing.
  fs::remove(ProfileFolder() + "/QBFlvCustom.xml");
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "3", "--custom", "flv"}, &status);
  for (const char* line : {"VIDEOWIDTH[0] INT32 240", "VIDEOHEIGHT[0] INT32 180", "VIDEOFRAMERATE[0] INT32 30",
                           "VIDEOBITRATE[0] INT32 300000", "VIDEOKEYFRAMES[0] INT32 360", "AUDIOBITRATE[0] INT32 64000"})
    EXPECT_TRUE(Has(lines, line)) << line << "\n" << Get("out.txt");
  // Windows Media names its .prx file.
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0"}, &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(Has(lines, "file QB1WM9.prx")) << Get("out.txt");
}

TEST_F(PublishCommandTest, NeedsRenderDecidesByTheFirstRuleThatApplies) {
  struct Case {
    std::vector<std::string> current, previous;
    const char* answer;
  };
  const std::vector<std::string> same = {"PublishType%i", "2", "NoRender%B", "true", "WhatIndex%i", "2",
                                         "AviProfileIndex%i", "1", "TargetFullname%S", "/x/a.avi",
                                         "Author%S", "me", "Copyright%S", "c"};
  std::vector<std::string> previous = same;
  previous[9] = "/x/old.avi";
  std::vector<std::string> prevSame = same;
  prevSame.insert(prevSame.end(), {"TargetFilename%S", "/x/a.avi"});
  auto with = [&](std::vector<std::string> base, const std::string& key, const std::string& value) {
    base.insert(base.end(), {key, value});
    return base;
  };
  const Case cases[] = {
      {with(same, "PublishType%i", "1"), prevSame, "needs-render 1 rule 1"},
      {with(same, "NoRender%i", "0"), prevSame, "needs-render 1 rule 2"},
      {with(same, "WhatIndex%i", "3"), prevSame, "needs-render 1 rule 3"},
      {with(same, "AviProfileIndex%i", "2"), prevSame, "needs-render 1 rule 4"},
      {same, previous, "needs-render 1 rule 9"},
      {same, prevSame, "needs-render 0 rule 11"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string a = P("cur" + std::to_string(n)), b = P("prev" + std::to_string(n));
    ++n;
    std::vector<std::string> args = {kTool, "props", "set", a};
    args.insert(args.end(), c.current.begin(), c.current.end());
    ASSERT_EQ(0, Run(args));
    args = {kTool, "props", "set", b};
    args.insert(args.end(), c.previous.begin(), c.previous.end());
    ASSERT_EQ(0, Run(args));
    int status = -1;
    EXPECT_EQ(std::vector<std::string>{c.answer}, Tool({"publish", "needs-render", a, b}, &status));
  }
}

TEST_F(PublishCommandTest, SettingsMergeTheStoredDefaultsUnderTheShowsValues) {
  ASSERT_EQ(0, Run({kTool, "props", "set", P("show.qbp"), "WhatIndex%i", "2", "WebDirExists%i", "1"}));
  int status = -1;
  const auto lines = Tool({"publish", "settings", "--show", P("show.qbp")}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "WHATINDEX[0] INT32 2"));         // the show's value wins
  EXPECT_TRUE(Has(lines, "AVIPROFILEINDEX[0] INT32 2"));   // a default fills in
  EXPECT_TRUE(Has(lines, "PUBLISHTYPE[0] INT32 1"));
  EXPECT_TRUE(Has(lines, "SHOWWIZARD[0] PROPERTYSET"));
  for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("WEBDIREXISTS")) << l;
}

}  // namespace

namespace {

// The progress window's picture: "Progress%i" 150 shows what 100 shows (the
// same picture, "100%"), 99 another; the first pass's prefix leads the line.
TEST_F(PublishCommandTest, ProgressWindowShowsAtMostAHundredPercent) {
  if (!HaveTool("compare")) GTEST_SKIP() << "ImageMagick not installed";
  int status = -1;
  for (const char* p : {"150", "100", "99"}) {
    const auto lines = Tool({"ui", "shot", "progress", P(std::string("p") + p + ".png"), "--progress", p}, &status);
    ASSERT_EQ(0, status) << Get("out.txt");
    EXPECT_TRUE(Has(lines, std::string("percent ") + (std::string(p) == "99" ? "99" : "100") + "% complete"));
  }
  // ImageMagick counts the pixels that differ (on its standard error).
  auto differing = [&](const char* a, const char* b) {
    Run({"compare", "-metric", "AE", P(a), P(b), P("diff.png")});
    return std::stol(Get("stderr.txt"));
  };
  EXPECT_EQ(0, differing("p150.png", "p100.png"));
  EXPECT_GT(differing("p99.png", "p100.png"), 0);
  const auto lines = Tool({"ui", "shot", "progress", P("first.png"), "--progress", "40", "--prefix", "--extra", "2"},
                          &status);
  ASSERT_EQ(0, status);
  EXPECT_TRUE(Has(lines, "percent First pass:  40% complete"));
}

}  // namespace
