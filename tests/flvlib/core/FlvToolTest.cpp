// plvtool flv remux against ffprobe, ffmpeg's packet hashes and flvmeta, on
// FLV files made by ffmpeg; plvtool flv settings against Python's base64.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "tests/platform/flv/Amf0Model.h"

namespace {

namespace fs = std::filesystem;
using plvtest::RunProgram;
using plvtest::RunProgramLines;

// Unlike a suite-wide folder, dir_ belongs to the fixture object, so each test starts with an
// empty one and can reuse the names in.flv and out.flv. Only plvtool and ffmpeg are required for
// all tests; flvmeta is looked for where it is used.
class FlvToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Text(const std::string& name) const { return plvtest::ReadWholeFile(dir_.path() / name); }

  // An FLV file of flv1 video and/or MP3 sound made by ffmpeg.
  std::string MakeInput(const std::string& name, bool video, bool audio) {
    // The order matters to ffmpeg: both inputs have to be named before the codec options, which
    // would otherwise be read as options of the next input. At least one of video and audio must
    // be true, or the command has no input.
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
    if (video) cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=2"});
    if (audio) cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2"});
    if (video) cmd.insert(cmd.end(), {"-c:v", "flv1", "-g", "10"});
    if (audio) cmd.insert(cmd.end(), {"-c:a", "libmp3lame", "-b:a", "32k"});
    cmd.push_back(Path(name));
    EXPECT_EQ(RunProgram(cmd), 0) << "ffmpeg could not make " << name;
    return Path(name);
  }

  // Packet sizes and hashes of every stream (times left out).
  std::vector<std::string> PacketHashes(const std::string& file) {
    std::vector<std::string> lines, hashes;
    // With -c copy the hashes are of the stored packets, not of decoded pictures or sound, so
    // equal lists mean the payloads were carried over unchanged.
    RunProgramLines({"ffmpeg", "-v", "error", "-i", file, "-c", "copy", "-f", "framemd5", "-"}, Path("md5.txt"),
                    &lines);
    for (const std::string& l : lines) {
      if (l.empty() || l[0] == '#') continue;
      std::vector<std::string> f;
      std::stringstream ss(l);
      for (std::string part; std::getline(ss, part, ',');) f.push_back(part);
      // A framemd5 row has six fields: stream, dts, pts, duration, size and hash. Keeping 0, 4 and
      // 5 leaves the times out, so a remux that moves time stamps still compares equal. The
      // padding spaces stay in, alike on both sides.
      if (f.size() == 6) hashes.push_back(f[0] + f[4] + f[5]);
    }
    return hashes;
  }

  // Works on fixed names: the caller has to have put in.flv in place, and the result replaces
  // out.flv. A failing run is recorded here, but the lines are still returned.
  std::vector<std::string> Remux(const std::vector<std::string>& extra) {
    std::vector<std::string> cmd = {tool_, "flv", "remux", Path("in.flv"), Path("out.flv")};
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    std::vector<std::string> lines;
    EXPECT_EQ(RunProgramLines(cmd, Path("remux.txt"), &lines), 0);
    return lines;
  }

  std::string tool_;
  plvtest::TempFolder dir_{"flvtool"};
};

TEST_F(FlvToolTest, RemuxKeepsEveryPacketOfEachStreamKind) {
  struct Case {
    bool video, audio;
    const char* streams;
  };
  for (const Case& c : {Case{true, true, "video,audio"}, Case{false, true, "audio"}, Case{true, false, "video"}}) {
    // The file is made under another name and then renamed, which replaces the in.flv of the case
    // before.
    fs::rename(MakeInput("made.flv", c.video, c.audio), Path("in.flv"));
    const std::vector<std::string> out = Remux({"--width", "176", "--height", "144", "--fps", "15"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("tags ", 0), 0u) << out[0];
    EXPECT_EQ(PacketHashes(Path("out.flv")), PacketHashes(Path("in.flv"))) << c.streams;
    std::vector<std::string> types;
    RunProgramLines({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                     Path("out.flv")},
                    Path("probe.txt"), &types);
    // Descending order puts "video" before "audio" whatever the order of the streams in the file,
    // so the joined text can be compared with the table.
    std::sort(types.begin(), types.end(), std::greater<>());
    std::string joined;
    for (const std::string& t : types) joined += (joined.empty() ? "" : ",") + t;
    EXPECT_EQ(joined, c.streams);
    // flvmeta's check finds no errors in what the writer core made.
    if (RunProgram({"flvmeta", "--version"}, "/dev/null") == 0) {
      std::vector<std::string> report;
      RunProgramLines({"flvmeta", "--check", Path("out.flv")}, Path("check.txt"), &report);
      ASSERT_FALSE(report.empty());
      EXPECT_EQ(report.back().rfind("0 error(s)", 0), 0u) << plvtest::ReadWholeFile(Path("check.txt"));
    }
  }
}

TEST_F(FlvToolTest, CuePointsAndMetadataAsTheToolsReadThem) {
  MakeInput("in.flv", true, true);
  // Times go in as milliseconds and are expected back as seconds: --duration 2000 becomes 2.0 and
  // --delay 40 becomes 0.04. Each cue is time, type and name, with an optional key=value after
  // them.
  const std::vector<std::string> out =
      Remux({"--width", "176", "--height", "144", "--fps", "15", "--duration", "2000", "--delay", "40", "--cue",
             "500:event:first:a=1", "--cue", "1200:navigation:second", "--preset", "2"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(" cues 2"), std::string::npos) << out[0];
  std::vector<std::string> lines;
  RunProgramLines({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream=width,height", "-of",
                   "default=nw=1", Path("out.flv")},
                  Path("probe.txt"), &lines);
  const std::string probe = Text("probe.txt");
  EXPECT_NE(probe.find("width=176"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=144"), std::string::npos) << probe;
  // The first tag is onMetaData; read with the tests' own AMF0 reader and
  // written again, it has the same bytes.
  const std::string file = Text("out.flv");
  // An FLV file opens with a 9-byte header and a 4-byte previous tag size, so the first tag is at
  // 13; its own header takes 11 bytes. The check makes the reads of tag[0] to tag[3] stay inside
  // the file. `tag` points into `file`, which therefore must not change while it is in use.
  ASSERT_GT(file.size(), 13u + 11u);
  const auto* tag = reinterpret_cast<const uint8_t*>(file.data()) + 13;
  // 18 is FLV's tag type for script data.
  ASSERT_EQ(tag[0], 18);
  // The payload size is a 24-bit big-endian number: bytes 00 01 2C would give 300. It comes from
  // the file under test, so it is checked against the file's length before the reader gets it.
  const size_t dataSize = size_t(tag[1]) << 16 | size_t(tag[2]) << 8 | tag[3];
  ASSERT_LE(13 + 11 + dataSize, file.size());
  amf0test::Reader reader(tag + 11, dataSize);
  const amf0test::Value name = reader.Read();
  const amf0test::Value metadata = reader.Read();
  // The name and one value have to use up the payload exactly, with no bytes left behind them.
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(name.text, "onMetaData");
  EXPECT_EQ(metadata["duration"].number, 2.0);
  EXPECT_EQ(metadata["width"].number, 176.0);
  EXPECT_EQ(metadata["videocodecid"].number, 2.0);
  // 0.04 has no exact binary form, so a few units in the last place are allowed; the whole numbers
  // above can be compared exactly.
  EXPECT_DOUBLE_EQ(metadata["audiodelay"].number, 0.04);
  EXPECT_EQ(metadata["cuePoints"].count, 2u);
  amf0test::Writer writer;
  writer.Write(name);
  writer.Write(metadata);
  // Values the reader understood but that were stored in an unusual form would pass the checks
  // above; writing them again and comparing bytes catches that.
  EXPECT_EQ(writer.bytes, std::vector<uint8_t>(tag + 11, tag + 11 + dataSize));

  // The checks before this point have already run, so a missing flvmeta costs only the second
  // opinion below, though gtest lists the test as skipped.
  if (RunProgram({"flvmeta", "--version"}, "/dev/null") != 0) GTEST_SKIP() << "flvmeta is missing";
  RunProgram({"flvmeta", "--dump", "--json", Path("out.flv")}, Path("meta.json"));
  const std::string meta = Text("meta.json");
  for (const char* expected : {"\"audiodelay\":0.04", "\"videodatarate\":400", "\"audiodatarate\":96",
                               "\"framerate\":15", "\"duration\":2", "\"canSeekToEnd\":true", "\"first\""})
    EXPECT_NE(meta.find(expected), std::string::npos) << expected << " in " << meta;
  RunProgram({"flvmeta", "--dump", "--json", "-e", "onCuePoint", Path("out.flv")}, Path("cues.json"));
  const std::string cues = Text("cues.json");
  EXPECT_NE(cues.find("\"second\""), std::string::npos) << cues;
  EXPECT_NE(cues.find("\"navigation\""), std::string::npos) << cues;
}

TEST_F(FlvToolTest, ShiftedStampsUseTheExtensionByte) {
  MakeInput("in.flv", false, true);
  // 16777216 is 2 to the 24th, or 0x01000000: the tag's 24-bit time field is all zero and the
  // whole value sits in the extension byte. A writer that dropped that byte would give 0 for the
  // first packet.
  Remux({"--shift", "16777216"});
  std::vector<std::string> lines;
  RunProgramLines({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts", "-of", "csv=p=0",
                   Path("out.flv")},
                  Path("pts.txt"), &lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "16777216");
}

TEST_F(FlvToolTest, SavedBase64IsPythonsBase64OfTheBlob) {
  std::vector<std::string> lines;
  // Both forms are saved in one run, so the file and the printed text come from the same settings
  // and can be compared with each other.
  ASSERT_EQ(RunProgramLines({tool_, "flv", "settings", "--cue", "100:event:a:k=v", "--save", "blob:" + Path("s.bin"),
                             "--save", "base64"},
                            Path("out.txt"), &lines),
            0);
  std::string text;
  for (const std::string& l : lines)
    if (l.rfind("base64 ", 0) == 0) text = l.substr(7);
  ASSERT_FALSE(text.empty());
  std::vector<std::string> py;
  // b64encode puts no line breaks in its result, so one output line is expected and has to equal
  // the tool's text in full.
  RunProgramLines({"python3", "-c", "import base64,sys; print(base64.b64encode(open(sys.argv[1],'rb').read()).decode())",
                   Path("s.bin")},
                  Path("py.txt"), &py);
  ASSERT_EQ(py.size(), 1u);
  EXPECT_EQ(py[0], text);
  // Loading the text back gives the same settings.
  std::vector<std::string> again;
  RunProgramLines({tool_, "flv", "settings", "--load", "base64:" + text}, Path("again.txt"), &again);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], "load 0x00000000");
  bool hasCue = false;
  // The whole line has to match, with the time 100, the name and the parameter given to --cue in
  // the first run. It may stand anywhere in the output.
  for (const std::string& l : again) hasCue |= l == "cue 0 100 0 \"a\" k=v";
  EXPECT_TRUE(hasCue);
}

TEST_F(FlvToolTest, AmfDestAndLibPrintTheirLines) {
  std::vector<std::string> lines;
  ASSERT_EQ(RunProgramLines({tool_, "flv", "amf", "number:duration:1.5", "sprop:type:event", "string:2:", "begin:1",
                             "u32:0x01020304", "end", "u64:1:2"},
                            Path("amf.txt"), &lines),
            0);
  ASSERT_EQ(lines.size(), 2u);
  // Names carry a two-byte length: 0008 and "duration", then marker 00 and 1.5 as a big-endian
  // double, 3FF8 and zeros. The string property has marker 02 and its own length, 0005. The empty
  // string is just 0000, with no marker. In u64:1:2 the second number is written first, as the
  // high half.
  EXPECT_EQ(lines[0], "hex 00086475726174696F6E003FF8000000000000" "0004747970650200056576656E74" "0000"
                      "0044" "01020304" "0000000200000001");
  EXPECT_EQ(lines[1], "capacity 256");

  ASSERT_EQ(RunProgramLines({tool_, "flv", "dest", Path("d.bin"), "--dataref", "w24:0x12345678", "str:abcdef", "pos",
                             "seek:4", "bytes:5A5A", "pos", "close"},
                            Path("dest.txt"), &lines),
            0);
  // w24 keeps the low three bytes of 0x12345678 and the six letters bring the position to 9. After
  // the seek to 4, two bytes move it to 6, overwriting "bc" and leaving "def" in place.
  EXPECT_EQ(lines, (std::vector<std::string>{"factory 0x00000000", "w24 0x00000000", "str 0x00000000", "pos 9",
                                             "seek 0x00000000", "bytes 0x00000000", "pos 6", "close 0x00000000"}));
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "a"
  // would become part of \x78.
  EXPECT_EQ(Text("d.bin"), std::string("\x34\x56\x78" "aZZdef"));
  RunProgramLines({tool_, "flv", "dest", Path("no/such.flv"), "w8:1"}, Path("dest.txt"), &lines);
  // The folder "no" does not exist, so opening fails and the w8 step prints no line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"factory 0xDEAD0019"}));
  // On Linux, writing to /dev/full fails as if the disk were full; systems without the device
  // leave this part out. The write itself still reports success and the failure appears only at
  // close, so callers have to check the result of close.
  if (std::filesystem::exists("/dev/full")) {
    RunProgramLines({tool_, "flv", "dest", "/dev/full", "w32:1", "close"}, Path("dest.txt"), &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"factory 0x00000000", "w32 0x00000000", "close 0xDEAD0013"}));
  }

  // Two successful inits need two uninits: the first and last uninit, each without an init to
  // match, give 0xDEAD000E, while the two between succeed.
  ASSERT_EQ(RunProgramLines({tool_, "flv", "lib", "uninit", "init", "init-null", "sources", "presets", "error",
                             "0xDEAD0013", "uninit", "uninit", "uninit"},
                            Path("lib.txt"), &lines),
            0);
  EXPECT_EQ(lines, (std::vector<std::string>{"uninit 0xDEAD000E", "init 0x00000000", "init 0x00000000", "sources 2",
                                             "presets 7", "error 0xDEAD0013 0xDEAD0013 \"The disk is full.\"",
                                             "uninit 0x00000000", "uninit 0x00000000", "uninit 0xDEAD000E"}));
}

}  // namespace
