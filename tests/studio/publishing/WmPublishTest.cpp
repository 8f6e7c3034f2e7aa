// Publishing to Windows Media end to end through plvtool studio publish
// --out and publish wm-header, every file checked by independent tools:
// ffprobe (format, codecs, size, frames, tags, chapters), ffmpeg (a silent
// decode of every frame) and a Python reader of the ASF header objects
// (asf_objects.py: the script commands and markers as stored). Profiles
// generated at test time check how the profile manager describes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Runs plvtool as a child process and compares both what it prints and the files it leaves with
// expected text. The free functions build profile XML from numbers, WriteCustom stores it as the
// custom profile, and Publish or Tool then runs the command that reads it. Results come back in
// two ways: as whole lines for Has, or as ffprobe text through Output, Probe and Stream. The
// helpers share files in the test folder, such as out.txt, tool.txt and stderr.txt, so a test has
// to read one of them before the next helper call that writes it.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kAsfObjects = std::string(PLV_SOURCE_DIR) + "/tests/studio/publishing/asf_objects.py";

// Goes through sh because command -v is a shell builtin and not a program; the status is 0 when
// the shell finds the tool.
bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

// The newline is dropped from each line. Text without a final newline still yields its last line,
// and empty text yields no lines, so a size check also catches a program that printed nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// One stream of a generated profile.
std::string AudioStream(int tag, int rate, int channels, int bitrate, const std::string& vault = "") {
  char subtype[64];
  // The tag appears in two notations: as eight hex digits in the subtype and as decimal in
  // wFormatTag, so 0x161 gives 00000161 and 353. The braced GUID takes 38 characters plus the NUL
  // and fits the buffer.
  std::snprintf(subtype, sizeof(subtype), "{%08X-0000-0010-8000-00AA00389B71}", tag);
  return "<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" inputname=\"Audio409\""
         " bitrate=\"" + std::to_string(bitrate) + "\" bufferwindow=\"3000\">" + vault +
         "<wmmediatype subtype=\"" + subtype + "\" bfixedsizesamples=\"1\" btemporalcompression=\"0\" lsamplesize=\"0\">"
         "<waveformatex wFormatTag=\"" + std::to_string(tag) + "\" nChannels=\"" + std::to_string(channels) +
         "\" nSamplesPerSec=\"" + std::to_string(rate) + "\" nAvgBytesPerSec=\"" + std::to_string(bitrate / 8) +
         "\" nBlockAlign=\"1\" wBitsPerSample=\"16\"/></wmmediatype></streamconfig>";
}

// fourcc must have four characters, as they are indexed without a check. period is the time of one
// frame in units of 100 ns, so 333333 is 30 frames per second and 666666 is 15.
std::string VideoStream(const std::string& fourcc, int width, int height, int64_t period, int bitrate,
                        const std::string& vault = "") {
  // The first character goes into the lowest byte, so WMV2 becomes 0x32564D57 and the subtype
  // starts with 32564D57. The cast to uint8_t keeps a character above 127 from spreading its sign
  // bit over the other bytes.
  const uint32_t code = uint32_t(uint8_t(fourcc[0])) | uint32_t(uint8_t(fourcc[1])) << 8 |
                        uint32_t(uint8_t(fourcc[2])) << 16 | uint32_t(uint8_t(fourcc[3])) << 24;
  char subtype[64];
  std::snprintf(subtype, sizeof(subtype), "{%08X-0000-0010-8000-00AA00389B71}", code);
  return "<streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\" inputname=\"Video409\""
         " bitrate=\"" + std::to_string(bitrate) + "\" bufferwindow=\"3000\">" + vault +
         "<videomediaprops maxkeyframespacing=\"80000000\" quality=\"75\"/>"
         "<wmmediatype subtype=\"" + subtype + "\" bfixedsizesamples=\"0\" btemporalcompression=\"1\" lsamplesize=\"0\">"
         "<videoinfoheader dwbitrate=\"" + std::to_string(bitrate) + "\" dwbiterrorrate=\"0\" avgtimeperframe=\"" +
         std::to_string(period) + "\"><bitmapinfoheader biwidth=\"" + std::to_string(width) + "\" biheight=\"" +
         std::to_string(height) + "\" biplanes=\"1\" bibitcount=\"24\" bicompression=\"" + fourcc +
         "\"/></videoinfoheader></wmmediatype></streamconfig>";
}

const char* const kScriptStream =
    "<streamconfig majortype=\"{646D6373-0000-0010-8000-00AA00389B71}\" streamnumber=\"3\" inputname=\"Script409\""
    " bitrate=\"2560\" bufferwindow=\"3000\"><wmmediatype subtype=\"{00000000-0000-0010-8000-00AA00389B71}\""
    " bfixedsizesamples=\"0\" btemporalcompression=\"0\" lsamplesize=\"0\"/></streamconfig>";

// A negative quality leaves the quality property out altogether, which the profile tests tell
// apart from a stored one; 0 would still be written. The result goes in front of the media type,
// through the vault argument.
std::string Vault(bool enabled, int quality = -1) {
  std::string v = "<property name=\"_VBRENABLED\" type=\"bool\" value=\"" + std::string(enabled ? "1" : "0") + "\"/>";
  if (quality >= 0) v += "<property name=\"_VBRQUALITY\" type=\"dword\" value=\"" + std::to_string(quality) + "\"/>";
  return v;
}

class WmPublishTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
    for (const char* tool : {"ffmpeg", "ffprobe", "python3"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(dir_ / "home");
  }

  // Kept out of SetUp because the header and profile description tests do without a show. An
  // ASSERT in here returns from this method only, so callers check HasFatalFailure before going
  // on.
  void MakeShow() {
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1",
                      P("pic.png")}));
    ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-ar",
                      "44100", "-ac", "2", P("tone.wav")}));
    ASSERT_EQ(0, Run({kTool, "studio", "make-show", P("show.tsh"), "--speed", "10", P("pic.png") + "@5",
                      P("tone.wav") + "@10"}, "make.txt"));
  }

  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // This lies under the XDG_DATA_HOME that SetUp sets, so a test can replace or remove profiles
  // without touching the user's own.
  std::string ProfileFolder() const { return P("data/Tamrin/Tamrin Plovora 3/Profiles"); }
  // Error output goes to stderr.txt whatever the output name is, so that file speaks for the
  // latest run made through here and must be read before the next one.
  int Run(const std::vector<std::string>& args, const std::string& out = "") const {
    return plvtest::RunProgram(args, out.empty() ? "" : P(out), P("stderr.txt"));
  }
  std::vector<std::string> Tool(std::vector<std::string> args, int* status) const {
    args.insert(args.begin(), kTool);
    std::vector<std::string> lines;
    *status = plvtest::RunProgramLines(args, P("out.txt"), &lines);
    return lines;
  }
  // The tool names the file after the show, so the result for show.tsh is show.wmv inside the
  // folder given as out.
  std::vector<std::string> Publish(const std::string& out, std::vector<std::string> extra, int* status) const {
    std::vector<std::string> args = {"studio", "publish", P("show.tsh"), "--out", P(out)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Tool(args, status);
  }
  // The exit status is dropped on purpose of the callers' checks: a program that fails shows up as
  // text that does not match, and tool.txt still holds it for the failure message.
  std::string Output(const std::vector<std::string>& args) const {
    Run(args, "tool.txt");
    return Get("tool.txt");
  }
  std::string Probe(const std::string& file, const std::string& what) const {
    std::string text = Output({"ffprobe", "-v", "error", "-count_frames", "-show_entries", what, "-of", "csv=p=0", file});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // ffprobe can end a CSV line with a comma, so commas are stripped as well as newlines; otherwise
  // the comparison with text such as wmv2,320,240,90 would fail.
  std::string Stream(const std::string& file, const char* stream, const char* keys) const {
    std::string text = Output({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                               std::string("stream=") + keys, "-of", "csv=p=0", file});
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    return text;
  }
  // A generated profile as the custom profile's file (UTF-16 with a byte-order mark).
  void WriteCustom(const std::string& streams) const {
    // The folder may not exist yet if plvtool has not run in this test. A zero byte after each
    // character gives UTF-16 little-endian for ASCII only, so generated streams must stay within
    // ASCII. The file is closed on return, ready for the tool.
    fs::create_directories(ProfileFolder());
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<profile version=\"589824\" name=\"gen\">" +
                             streams + "</profile>\n";
    std::ofstream out(ProfileFolder() + "/QBCustomWM9.prx", std::ios::binary | std::ios::trunc);
    out.write("\xFF\xFE", 2);
    for (char c : text) out.put(c).put('\0');
  }
  // The settings file of the header step.
  void Settings(const std::string& name, const std::vector<std::string>& pairs) const {
    // pairs is a flat list in which each property name with its format is followed by its value,
    // so it needs an even number of entries.
    std::vector<std::string> args = {kTool, "props", "set", P(name)};
    args.insert(args.end(), pairs.begin(), pairs.end());
    ASSERT_EQ(0, plvtest::RunProgram(args, P("props.txt"))) << Get("props.txt");
  }
};

TEST_F(WmPublishTest, ShippedProfilesWriteFilesThatProbeAndDecode) {
  MakeShow();
  if (HasFatalFailure()) return;
  // Each pair of version and index occurs once, so every case writes into its own folder, such as
  // v1p0. The 90 frames match the 3 s tone at 30 frames per second.
  struct Case {
    const char* version;
    const char* index;
    const char* script;
    const char* video;  // codec, width, height, frames
    const char* audio;  // codec, rate, channels
  } const kCases[] = {
      {"1", "0", "0", "wmv2,320,240,90", "wmav2,44100,2"},
      {"1", "2", "1", "wmv2,640,480,90", "wmav2,44100,2"},
      {"1", "4", "0", "wmv2,720,480,90", "wmav2,44100,2"},
      {"0", "0", "1", "wmv1,320,240,90", "wmav2,22050,2"},
      {"0", "3", "0", "wmv2,320,240,90", "wmav2,44100,2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("WMVersion ") + c.version + " profile " + c.index + " script " + c.script);
    const std::string out = std::string("v") + c.version + "p" + c.index;
    int status = 0;
    const auto lines = Publish(out, {"--set", "WhatIndex%i", "0", "--set", "WMVersion%i", c.version, "--set",
                                     "ProfileIndex%i", c.index, "--set", "EncodeScript%i", c.script, "--set",
                                     "Title%S", "Tom & Jerry", "--set", "Author%S", "Ann", "--set", "Copyright%S",
                                     "(c) 2026 Ann"},
                               &status);
    ASSERT_EQ(0, status) << Get("out.txt");
    ASSERT_TRUE(Has(lines, "result 0x00000000"));
    const std::string file = P(out + "/show.wmv");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ("asf", Probe(file, "format=format_name"));
    EXPECT_EQ(c.video, Stream(file, "v", "codec_name,width,height,nb_read_frames"));
    EXPECT_EQ(c.audio, Stream(file, "a", "codec_name,sample_rate,channels"));
    EXPECT_EQ("Tom & Jerry", Probe(file, "format_tags=title"));
    EXPECT_EQ("Ann", Probe(file, "format_tags=artist"));  // ffprobe's name of Author
    EXPECT_EQ("(c) 2026 Ann", Probe(file, "format_tags=copyright"));
    // Every frame decodes without a complaint.
    EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}));
    // At -v error ffmpeg prints nothing unless something is wrong, so empty error output is a
    // stricter test than the status. It has to follow the decode directly, as Probe and Stream
    // write the same file.
    EXPECT_EQ("", Get("stderr.txt"));
  }
}

TEST_F(WmPublishTest, TitleFallsBackToTheShowNameAndTwoPassRunsBothPasses) {
  MakeShow();
  if (HasFatalFailure()) return;
  int status = 0;
  // No Title is set here, so the title tag checked below has to come from the show, whose file is
  // show.tsh.
  const auto lines = Publish("two", {"--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "1", "--set",
                                     "TwoPassEncoding%i", "1"},
                             &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // The status of the writer once per pass: the second after "WMSecondPass".
  int passes = 0;
  for (const std::string& l : lines) passes += l == "status 14160" ? 1 : 0;
  EXPECT_EQ(2, passes) << Get("out.txt");
  const std::string file = P("two/show.wmv");
  EXPECT_EQ("wmv2,320,240,90", Stream(file, "v", "codec_name,width,height,nb_read_frames"));
  EXPECT_EQ("show", Probe(file, "format_tags=title"));
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}));
}

TEST_F(WmPublishTest, AnAbortedPublicationLeavesTheOldFile) {
  MakeShow();
  if (HasFatalFailure()) return;
  fs::create_directories(P("ab"));
  // The unnamed stream is closed at the end of the statement, so the old content is on disk before
  // the tool starts.
  std::ofstream(P("ab/show.wmv")) << "old";
  int status = 0;
  const auto lines = Publish("ab", {"--set", "WhatIndex%i", "0", "--abort-at", "30"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "result 0xC6720003")) << Get("out.txt");
  EXPECT_EQ("old", Get("ab/show.wmv"));
  // The old file must be the only entry left, so a partly written file under another name would
  // fail the test too.
  for (const auto& entry : fs::directory_iterator(P("ab"))) EXPECT_EQ("show.wmv", entry.path().filename().string());
}

TEST_F(WmPublishTest, HeaderStepWritesMarkersAsChaptersAndScriptCommands) {
  ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=30", "-f", "lavfi", "-i",
                    "sine", "-t", "3", "-c:v", "wmv2", "-c:a", "wmav2", P("in.wmv")}));
  // Times are in units of 100 ns, so 15000000 is 1.5 s and 20000000 is 2 s. The entry in the
  // middle has TimeMarkerInt 0 and must be left out, which is why three entries give two markers.
  Settings("s.xml", {"Title%S", "Die Brücke", "Author%S", "Ann", "Copyright%S", "(c) Ann", "FrameRate%i", "30",
                     "SyncMedia[0].TimeMarkerInt%i", "1", "SyncMedia[0].TimeMarkerName%S", "One",
                     "SyncMedia[0].Time%L", "15000000", "SyncMedia[1].TimeMarkerInt%i", "0",
                     "SyncMedia[1].TimeMarkerName%S", "Off", "SyncMedia[1].Time%L", "5000000",
                     "SyncMedia[2].TimeMarkerInt%i", "1", "SyncMedia[2].TimeMarkerName%S", "Zwei ü",
                     "SyncMedia[2].Time%L", "20000000"});
  const std::string longText(300, 'x');
  // 258 units, then an emoji whose pair would straddle the 259-unit limit.
  const std::string straddle = std::string(258, 'y') + "\xF0\x9F\x98\x80";
  int status = 0;
  // A script argument gives the frame, the type and the text, with an optional fourth part that is
  // stored after the text behind two ampersands.
  auto lines = Tool({"publish", "wm-header", P("in.wmv"), "--settings", P("s.xml"), "--script",
                     "3|URL|http://a.example/|frameA", "--script", "10|CAPTION|hello", "--script",
                     "45|TEXT|" + longText, "--script", "60|TEXT|" + straddle},
                    &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "markers 2 scripts 4"));
  // ffprobe: the markers as chapters, the attributes as tags, every frame decoding.
  const auto chapters = Lines(Output({"ffprobe", "-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title",
                                      "-of", "csv=p=0", P("in.wmv")}));
  ASSERT_EQ(2u, chapters.size()) << Get("tool.txt");
  EXPECT_EQ("1.500000,One", chapters[0]);
  EXPECT_EQ("2.000000,Zwei ü", chapters[1]);
  EXPECT_EQ("Die Brücke", Probe(P("in.wmv"), "format_tags=title"));
  EXPECT_EQ(0, Run({"ffmpeg", "-v", "error", "-xerror", "-i", P("in.wmv"), "-f", "null", "-"}));
  // The input is 3 s at 30 frames per second, so 90 frames show that rewriting the header has lost
  // no picture.
  EXPECT_EQ("90", Stream(P("in.wmv"), "v", "nb_read_frames"));
  // The header objects as stored: times with the preroll, the text cut at
  // 259 units on a character boundary.
  const auto objects = Lines(Output({"python3", kAsfObjects, P("in.wmv")}));
  int64_t preroll = -1;
  std::vector<std::string> scripts;
  for (const std::string& l : objects) {
    // The numbers 8 and 7 are the lengths of the two prefixes with their space, so what remains is
    // the value alone.
    if (l.rfind("preroll ", 0) == 0) preroll = std::stoll(l.substr(8));
    if (l.rfind("script ", 0) == 0) scripts.push_back(l.substr(7));
  }
  ASSERT_GE(preroll, 0) << Get("tool.txt");
  EXPECT_TRUE(Has(objects, "content Die Brücke|Ann|(c) Ann")) << Get("tool.txt");
  // A frame is 333333 units of 100 ns, and dividing by 10000 cuts down to milliseconds. Frame 3
  // gives 999999 / 10000 = 99, not 100, and frame 45 gives 1499. The preroll is added afterwards,
  // so the lambda may only be used once it has been read.
  auto at = [&](int frame) { return std::to_string(int64_t(frame) * 333333 / 10000 + preroll) + " "; };
  ASSERT_EQ(4u, scripts.size()) << Get("tool.txt");
  EXPECT_EQ(at(3) + "URL|http://a.example/&&frameA", scripts[0]);
  EXPECT_EQ(at(10) + "CAPTION|hello", scripts[1]);
  EXPECT_EQ(at(45) + "TEXT|" + std::string(259, 'x'), scripts[2]);
  EXPECT_EQ(at(60) + "TEXT|" + std::string(258, 'y'), scripts[3]);
  // Without "SyncMedia" the step succeeds and adds no marker.
  ASSERT_EQ(0, Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=30", "-t", "1", "-c:v",
                    "wmv2", P("plain.wmv")}));
  Settings("t.xml", {"Title%S", "Plain"});
  lines = Tool({"publish", "wm-header", P("plain.wmv"), "--settings", P("t.xml")}, &status);
  EXPECT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "markers 0 scripts 0"));
  EXPECT_EQ("Plain", Probe(P("plain.wmv"), "format_tags=title"));
}

TEST_F(WmPublishTest, GeneratedProfilesAreDescribed) {
  const std::string wma = AudioStream(0x161, 44100, 2, 64000);
  const std::string wmv = VideoStream("WMV2", 320, 240, 333333, 500000);
  // Frame rates are cut to whole numbers: a period of 333667 is 29.97 frames per second and reads
  // as 29. A video size of 0 x 0 is described as 320 x 240.
  struct Case {
    const char* name;
    std::string streams;
    // Read as signed numbers, the results are -1 without video, -2 without audio and -3 with
    // neither. The description is printed in those cases too, with empty names and zeros for what
    // is absent.
    const char* result;
    // Lines are compared whole, so a name with just a space after it stands for an empty value. In
    // the encoding line the first number is for video and the second for audio: 0 without VBR, 1
    // when enabled, 2 when a quality is stored too. A disabled vault gives 0 even with a quality
    // of 50.
    std::vector<std::string> expected;
  } const kCases[] = {
      {"audio only", wma, "result 0xFFFFFFFF",
       {"VidCodecDisplayName ", "AudCodecDisplayName Windows Media Audio 9", "BitRate 0", "Width 0", "Height 0",
        "AudioBitrate 64000", "AudioSamples 44100", "Channels 2"}},
      {"video only", wmv, "result 0xFFFFFFFE",
       {"VidCodecDisplayName Windows Media Video 8", "AudCodecDisplayName ", "BitRate 500000", "FrameRate 30",
        "AudioBitrate 0", "Channels 0"}},
      {"neither", kScriptStream, "result 0xFFFFFFFD", {"VidCodecDisplayName ", "BitRate 0", "encoding 0 0 mode 1 script 1"}},
      {"0 x 0 video, 29.97 fps", wma + VideoStream("MP4S", 0, 0, 333667, 300000), "result 0x00000000",
       {"VidCodecDisplayName Windows Media MPEG-4 Video", "Width 320", "Height 240", "FrameRate 29"}},
      {"quality-based both", AudioStream(0x161, 44100, 2, 64000, Vault(true, 90)) +
                                 VideoStream("WMV2", 320, 240, 333333, 500000, Vault(true, 75)),
       "result 0x00000000", {"encoding 2 2 mode 2 script 0", "VBRQuality 75", "AudVBRQuality 90"}},
      {"VBR with a class-2 codec", wma + VideoStream("MP4S", 320, 240, 333333, 500000, Vault(true)),
       "result 0x00000000", {"encoding 1 0 mode -1 script 0"}},
      {"VBR with class-1 codecs", wma + VideoStream("WMV2", 320, 240, 333333, 500000, Vault(true)),
       "result 0x00000000", {"encoding 1 0 mode 0 script 0"}},
      {"disabled vault", wma + VideoStream("WMV2", 320, 240, 333333, 500000, Vault(false, 50)), "result 0x00000000",
       {"encoding 0 0 mode 1 script 0"}},
      {"names by codec", AudioStream(0x162, 44100, 2, 128000) + VideoStream("WMV3", 640, 480, 333333, 900000) +
                             kScriptStream,
       "result 0x00000000",
       {"VidCodecDisplayName Windows Media Video 9", "AudCodecDisplayName Windows Media Audio Professional",
        "encoding 0 0 mode 1 script 1"}},
      {"PCM and raw video", AudioStream(0x1, 22050, 1, 352800) + VideoStream("IYUV", 160, 120, 666666, 0),
       "result 0x00000000", {"VidCodecDisplayName Uncompressed Video", "AudCodecDisplayName PCM", "FrameRate 15"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Index 3 reads the custom profile's file, so each case replaces it before the tool is started
    // and the loop needs no other cleanup.
    WriteCustom(c.streams);
    int status = 0;
    const auto lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
    EXPECT_TRUE(Has(lines, "file QBCustomWM9.prx")) << Get("out.txt");
    EXPECT_TRUE(Has(lines, c.result)) << Get("out.txt");
    for (const std::string& e : c.expected) EXPECT_TRUE(Has(lines, e)) << e << "\n" << Get("out.txt");
  }
  // With WMVersion 0 every audio codec has the old name.
  WriteCustom(AudioStream(0x162, 44100, 2, 128000) + wmv);
  // With WMVersion 0, index 3 is read from QB4.prx, so the generated profile has to be copied
  // there. Its codec 0x162 was described as Windows Media Audio Professional in the cases above.
  fs::copy_file(ProfileFolder() + "/QBCustomWM9.prx", ProfileFolder() + "/QB4.prx",
                fs::copy_options::overwrite_existing);
  int status = 0;
  auto lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "WMVersion%i", "0", "--set",
                     "ProfileIndex%i", "3"},
                    &status);
  EXPECT_TRUE(Has(lines, "AudCodecDisplayName Windows Media Audio")) << Get("out.txt");
  // A profile that is not one is refused.
  std::ofstream(ProfileFolder() + "/QBCustomWM9.prx", std::ios::trunc) << "<profile><streamconfig/></profile>";
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "result 0xC00D0BC6")) << Get("out.txt");
}

TEST_F(WmPublishTest, MissingProfilesAndCodecsWithoutAnEncoder) {
  MakeShow();
  if (HasFatalFailure()) return;
  int status = 0;
  // The shipped files are copied at the first use, and again when missing.
  Tool({"publish", "profile", "--set", "WhatIndex%i", "0"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  // Deleting the file makes the next use copy the shipped one again, recognised by its bit rate of
  // 500000.
  fs::remove(ProfileFolder() + "/QBCustomWM9.prx");
  auto lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
  EXPECT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "BitRate 500000")) << Get("out.txt");
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Another profile that cannot be read fails without touching the custom one.
  WriteCustom(VideoStream("WMV2", 176, 144, 333333, 200000) + AudioStream(0x161, 44100, 2, 64000));
  const std::string custom = bytes(ProfileFolder() + "/QBCustomWM9.prx");
  fs::remove(ProfileFolder() + "/QB1WM9.prx");
  // A folder of the same name counts as present, so the shipped profile is not copied over it, yet
  // it cannot be read as a file. That brings about the read failure, reported as E_FAIL.
  fs::create_directories(ProfileFolder() + "/QB1WM9.prx");  // there, but no file to read
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "0"}, &status);
  EXPECT_EQ(1, status);
  EXPECT_TRUE(Has(lines, "result 0x80004005")) << Get("out.txt");
  // Compared byte by byte with the copy taken before the failing run, so even a rewrite with the
  // same meaning would be noticed.
  EXPECT_EQ(custom, bytes(ProfileFolder() + "/QBCustomWM9.prx"));
  // The custom profile saved back is the same profile.
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--custom", "wm"}, &status);
  EXPECT_EQ(0, status) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "streams 2"));
  lines = Tool({"publish", "profile", "--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
  EXPECT_TRUE(Has(lines, "Width 176")) << Get("out.txt");
  EXPECT_TRUE(Has(lines, "AudioBitrate 64000")) << Get("out.txt");
  // The generated custom profile publishes at its own size.
  lines = Publish("own", {"--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
  ASSERT_EQ(0, status) << Get("out.txt");
  EXPECT_EQ("wmv2,176,144", Stream(P("own/show.wmv"), "v", "codec_name,width,height"));
  // A codec without an encoder here is described as the profile names it,
  // but writing fails as an encoder error and nothing else is put in.
  for (const std::string& streams : {VideoStream("WMV3", 320, 240, 333333, 500000) + AudioStream(0x161, 44100, 2, 64000),
                                     VideoStream("WMV2", 320, 240, 333333, 500000) + AudioStream(0x162, 44100, 2, 128000)}) {
    WriteCustom(streams);
    // The loop runs twice with the same output folder, so it is cleared first; the check that no
    // show.wmv exists then speaks for this run alone.
    fs::remove_all(P("none"));
    lines = Publish("none", {"--set", "WhatIndex%i", "0", "--set", "ProfileIndex%i", "3"}, &status);
    EXPECT_EQ(1, status);
    EXPECT_TRUE(Has(lines, "result 0xC6720001")) << Get("out.txt");
    EXPECT_FALSE(fs::exists(P("none/show.wmv")));
  }
}

}  // namespace
