// plvtool flv encode on clips ffmpeg makes: codecs, key flags, frame counts
// and timestamps by ffprobe, flvmeta --check, screen video decoded by
// ffmpeg pixel for pixel equal to the source, sound decoded by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using plvtest::RunProgram;
using plvtest::RunProgramLines;

// Runs the built plvtool as a separate process on small generated clips and judges the FLV files
// with outside programs. The suite makes its clips once in a shared folder; each test then encodes
// one of them through Encode, reads the tool's printed lines and exit status, and inspects the
// output with ffprobe, flvmeta, ffmpeg or its own walk over the tag bytes. Helper output goes to
// fixed file names in that same folder, so each call overwrites the last one's capture and the
// tests can't run side by side within one process.
class FlvEncodeToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new plvtest::TempFolder("flvencode");
    // Without ffmpeg there are no clips to make; SetUp repeats this check and skips each test, so
    // no test meets the empty folder.
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) return;
    // The lengths matter to the counts below: clip.mp4 has 60 frames and 2 s of sound, raw.avi has
    // 10 frames and no sound, short.avi has 10 frames in 1 s against 2 s of sound, and tone8k.wav
    // has no picture. For clip.mp4, -f mov overrides the container that the file name would
    // select.
    const std::vector<std::pair<const char*, std::vector<std::string>>> clips = {
        {"clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=1000:sample_rate=22050:duration=2", "-c:v", "mpeg4", "-q:v", "2", "-c:a",
                      "pcm_s16le", "-f", "mov"}},
        {"raw.avi", {"-f", "lavfi", "-i", "testsrc2=size=100x70:rate=10:duration=1", "-c:v", "rawvideo", "-pix_fmt",
                     "bgr24"}},
        {"short.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                       "sine=frequency=1000:sample_rate=11025:duration=2", "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                       "-c:a", "pcm_s16le", "-ac", "1"}},
        {"tone8k.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=8000:duration=2", "-ac", "1"}},
    };
    for (const auto& [name, args] : clips) {
      std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
      cmd.insert(cmd.end(), args.begin(), args.end());
      // ffmpeg takes the output name last, after the options that apply to it.
      cmd.push_back(Path(name));
      EXPECT_EQ(RunProgram(cmd), 0) << "ffmpeg could not make " << name;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
  }
  static std::string Path(const std::string& name) { return (dir_->path() / name).string(); }

  // Encodes IN into OUT with the options; the tool's lines.
  std::vector<std::string> Encode(const std::string& in, const std::string& out, std::vector<std::string> options,
                                  int* status = nullptr) {
    // Input and output are names inside the shared folder, and the options follow them on the
    // command line. A caller that passes no status pointer gets only the printed lines.
    std::vector<std::string> args = {tool_, "flv", "encode", Path(in), Path(out)};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> lines;
    const int s = RunProgramLines(args, Path("tool.txt"), &lines);
    if (status) *status = s;
    return lines;
  }
  // One ffprobe value per line.
  static std::vector<std::string> Probe(const std::string& file, const std::vector<std::string>& what) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(Path(file));
    std::vector<std::string> lines;
    RunProgramLines(args, Path("probe.txt"), &lines);
    return lines;
  }
  // Returns the last line, where the summary is expected. Callers use rfind(text, 0) == 0 as a
  // "starts with" test, so further words after the error count are accepted, while the empty
  // string returned for no output fails.
  static std::string FlvmetaCheck(const std::string& file) {
    std::vector<std::string> lines;
    RunProgramLines({"flvmeta", "--check", Path(file)}, Path("check.txt"), &lines);
    return lines.empty() ? "" : lines.back();
  }
  // Hashes the decoded pictures, not the file, and converts to bgr24 so that source and encoded
  // clip are compared in one pixel layout. The frame limit lets a caller leave out the extra
  // picture at the end of an encode.
  static std::string Md5OfDecode(const std::string& file, int frames) {
    std::vector<std::string> lines;
    RunProgramLines({"ffmpeg", "-v", "error", "-i", Path(file), "-frames:v", std::to_string(frames), "-f", "md5",
                     "-pix_fmt", "bgr24", "-"},
                    Path("md5.txt"), &lines);
    return lines.empty() ? "" : lines[0];
  }

  // Static because the suite's set-up runs before any test object exists and the clips must
  // outlive each one.
  static plvtest::TempFolder* dir_;
  std::string tool_;
};

plvtest::TempFolder* FlvEncodeToolTest::dir_ = nullptr;

// Gives one line per stream holding just the fields that stream has: sound reads like mp3,22050,1
// while video is the bare codec name, which is why tests can search for the whole line "flv1".
const std::vector<std::string> kStreams = {"-show_entries", "stream=codec_name,sample_rate,channels",
                                           "-of", "csv=p=0"};
// Each line is a time, a comma and the flags, where a leading K marks a key frame. Searching for
// ",K" finds key frames, and std::stod on the whole line reads the time, as it stops at the comma.
const std::vector<std::string> kVideoPackets = {"-select_streams", "v", "-show_entries", "packet=pts_time,flags",
                                                "-of", "csv=p=0"};

TEST_F(FlvEncodeToolTest, SparkAndMp3AtPresetTwo) {
  int status = 0;
  const auto lines = Encode("clip.mp4", "spark.flv", {"--preset", "2"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines.back(), "result 0x00000000");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "starting"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "done"), lines.end());
  const auto streams = Probe("spark.flv", kStreams);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_NE(std::find(streams.begin(), streams.end(), "flv1"), streams.end()) << streams[0] << " " << streams[1];
  EXPECT_EQ(FlvmetaCheck("spark.flv").rfind("0 error(s)", 0), 0u);
  // 60 frames, then the last picture again as a key frame at the end.
  const auto packets = Probe("spark.flv", kVideoPackets);
  ASSERT_EQ(packets.size(), 61u);
  EXPECT_EQ(packets[0].substr(packets[0].find(',') + 1, 1), "K");
  EXPECT_EQ(packets.back().substr(packets.back().find(',') + 1, 1), "K");
  // Key frames every 60 frames by default (twice the rate): frame 0 and the
  // final one.
  int keys = 0;
  for (const auto& p : packets) keys += p.find(",K") != std::string::npos;
  EXPECT_EQ(keys, 2);
  // The sound decodes to about the source's length.
  std::vector<std::string> size;
  RunProgramLines({"sh", "-c", "ffmpeg -v error -i '" + Path("spark.flv") + "' -map 0:a -f s16le -ac 1 -ar 44100 - | wc -c"},
                  Path("size.txt"), &size);
  ASSERT_FALSE(size.empty());
  // Two bytes a sample at 44,100 samples a second, so 2 s is 176,400 bytes. The tolerance leaves
  // room for the padding MP3 coding adds.
  const double seconds = std::stod(size[0]) / 2 / 44100;
  EXPECT_NEAR(seconds, 2.0, 0.15);
}

TEST_F(FlvEncodeToolTest, ScreenVideoIsPixelExactWithKeyFramesByInterval) {
  int status = 0;
  const auto lines = Encode("raw.avi", "screen.flv", {"--set", "videoCodec=2", "--set", "keyFrameInterval=4"}, &status);
  ASSERT_EQ(status, 0) << lines.back();
  EXPECT_EQ(Probe("screen.flv", kStreams), std::vector<std::string>{"flashsv"});
  EXPECT_EQ(FlvmetaCheck("screen.flv").rfind("0 error(s)", 0), 0u);
  EXPECT_EQ(Md5OfDecode("screen.flv", 10), Md5OfDecode("raw.avi", 10));
  const auto packets = Probe("screen.flv", kVideoPackets);
  ASSERT_EQ(packets.size(), 11u);
  // An interval of 4 puts key frames at 0, 4 and 8. The loop stops before the eleventh packet, the
  // repeated last picture, which doesn't follow the interval.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(packets[i].find(",K") != std::string::npos, i % 4 == 0) << packets[i];
}

TEST_F(FlvEncodeToolTest, VideoShorterThanAudioEndsWithAKeyFrameThenAudio) {
  int status = 0;
  Encode("short.avi", "short.flv", {"--preset", "1"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FlvmetaCheck("short.flv").rfind("0 error(s)", 0), 0u);
  const auto packets = Probe("short.flv", kVideoPackets);
  ASSERT_EQ(packets.size(), 11u);
  // The last picture again as a key frame at the file's duration plus the
  // MP3 delay; audio tags go on after it.
  EXPECT_NE(packets.back().find(",K"), std::string::npos);
  EXPECT_GT(std::stod(packets.back()), std::stod(packets[9]));
  const auto audio = Probe("short.flv", {"-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0"});
  ASSERT_FALSE(audio.empty());
  EXPECT_GT(std::stod(audio.back()), std::stod(packets.back()));
}

TEST_F(FlvEncodeToolTest, AudioOnlyAt8kHzGives22050HzMono) {
  int status = 0;
  Encode("tone8k.wav", "tone.flv", {"--preset", "0"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Probe("tone.flv", kStreams), std::vector<std::string>{"mp3,22050,1"});
  EXPECT_EQ(FlvmetaCheck("tone.flv").rfind("0 error(s)", 0), 0u);
  // The first audio tag's header byte is 0x2A (MP3, 22,050 Hz, 16-bit, mono).
  std::ifstream f(Path("tone.flv"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Tags start at 13, after the 9-byte file header and the 4-byte size field that follows it. Each
  // step is 11 bytes of tag header, the 24-bit data size and 4 bytes of trailing size, hence 15
  // plus the size. Type 8 is audio, and its data begins 11 bytes in.
  size_t at = 13;
  while (at + 11 < bytes.size() && bytes[at] != 8) at += 15 + (bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  ASSERT_LT(at + 11, bytes.size());
  EXPECT_EQ(bytes[at + 11], 0x2A);
}

TEST_F(FlvEncodeToolTest, NothingToEncodeWritesNothing) {
  int status = 0;
  const auto lines = Encode("clip.mp4", "none.flv", {"--set", "encodeVideo=0", "--set", "encodeAudio=0"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines.back(), "result 0x00000000");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "starting"), lines.end());
  // The output file exists but is empty; file_size would throw if it had not been created.
  EXPECT_EQ(fs::file_size(Path("none.flv")), 0u);
}

TEST_F(FlvEncodeToolTest, AnswersEndTheRun) {
  struct Case {
    const char* answer;
    const char* result;
  };
  // The answer -128 comes back as its own cancel code, while another non-zero answer such as 7 is
  // passed through as the result. Both still print "done".
  for (const Case& c : {Case{"-128@1", "result 0xDEAD000B"}, Case{"7@1", "result 0x00000007"}}) {
    int status = 0;
    const auto lines = Encode("clip.mp4", "cancel.flv", {"--preset", "2", "--answer", c.answer}, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(lines.back(), c.result);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "done"), lines.end());
  }
}

TEST_F(FlvEncodeToolTest, TrimAndCuePoints) {
  int status = 0;
  // The kept range is 500 to 1500 ms, so the cue at 700 survives and those at 400 and 1600 fall
  // outside it.
  Encode("clip.mp4", "trim.flv",
         {"--preset", "2", "--in", "500", "--out", "1500", "--cue", "400:event:early", "--cue", "700:navigation:mid",
          "--cue", "1600:event:late"},
         &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FlvmetaCheck("trim.flv").rfind("0 error(s)", 0), 0u);
  std::vector<std::string> dump;
  RunProgramLines({"flvmeta", "--full-dump", Path("trim.flv")}, Path("dump.txt"), &dump);
  std::string text;
  for (const auto& l : dump) text += l + "\n";
  EXPECT_NE(text.find("mid"), std::string::npos);
  EXPECT_EQ(text.find("early"), std::string::npos);
  EXPECT_EQ(text.find("late"), std::string::npos);
  const auto duration = Probe("trim.flv", {"-show_entries", "format=duration", "-of", "csv=p=0"});
  ASSERT_FALSE(duration.empty());
  EXPECT_NEAR(std::stod(duration[0]), 1.0, 1e-6);
}

// SINAD in dB of 16-bit mono samples against the best-fitting sine of `hz`
// (least squares in sine, cosine and offset), skipping the first 0.1 s.
double SineSinad(const std::string& file, double hz, double rate) {
  std::ifstream f(file, std::ios::binary);
  std::vector<int16_t> x;
  // Reads samples in the host's byte order, which must be little-endian to match the s16le data.
  // An odd last byte is dropped.
  for (int16_t v; f.read(reinterpret_cast<char*>(&v), 2);) x.push_back(v);
  const size_t from = size_t(rate / 10);
  // A missing or very short file scores 0 dB and so fails the callers' 30 dB limit.
  if (x.size() < from * 4) return 0;
  // Drops the last 0.1 s as well, so coding padding at either end doesn't count as noise.
  const size_t to = x.size() - from;
  // The normal equations as a 3 by 4 table: products of the basis functions on the left, their
  // products with the samples in the last column. Fitting sine and cosine together finds any
  // amplitude and phase, so a decoder's delay or gain doesn't lower the score.
  double m[3][4] = {};
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * hz * double(i) / rate;
    const double b[3] = {std::sin(w), std::cos(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
      m[r][3] += b[r] * x[i];
    }
  }
  // Gauss-Jordan elimination clears column p from the other two rows, leaving a diagonal table
  // whose solutions are the last column over the diagonal. k is taken before the inner loop
  // because that loop overwrites m[r][p].
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 3; ++r)
      if (r != p) {
        const double k = m[r][p] / m[p][p];
        for (int c = 0; c < 4; ++c) m[r][c] -= k * m[p][c];
      }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    const double w = 2 * M_PI * hz * double(i) / rate;
    const double fit = a * std::sin(w) + b * std::cos(w) + c;
    signal += fit * fit;
    noise += (x[i] - fit) * (x[i] - fit);
  }
  // A perfect fit would divide by zero, so it gets a fixed high score. The 30 dB the callers ask
  // for means noise power below a thousandth of the signal's.
  return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

TEST_F(FlvEncodeToolTest, SoundDecodesByFfmpegAndMpg123AsTheTone) {
  int status = 0;
  Encode("clip.mp4", "tone2.flv", {"--preset", "3", "--set", "encodeVideo=0"}, &status);
  ASSERT_EQ(status, 0);
  // Copies the MP3 frames out without coding them again, so ffmpeg and mpg123 decode the same
  // data.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", Path("tone2.flv"), "-c:a", "copy", Path("tone2.mp3")}), 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", Path("tone2.mp3"), "-ac", "1", "-f", "s16le",
                        Path("ffmpeg.raw")}),
            0);
  // The tool picks the output rate, so the fit must use the rate found in the file; a wrong one
  // would shift the 1000 Hz reference and ruin the score.
  const auto rate = Probe("tone2.mp3", {"-show_entries", "stream=sample_rate", "-of", "csv=p=0"});
  ASSERT_FALSE(rate.empty());
  EXPECT_GT(SineSinad(Path("ffmpeg.raw"), 1000, std::stod(rate[0])), 30.0);
  // Skips only the second decoder; the ffmpeg check above has already counted.
  if (RunProgram({"mpg123", "--version"}, "/dev/null") != 0) GTEST_SKIP() << "mpg123 is missing";
  ASSERT_EQ(RunProgram({"mpg123", "-q", "-m", "-s", Path("tone2.mp3")}, Path("mpg123.raw")), 0);
  EXPECT_GT(SineSinad(Path("mpg123.raw"), 1000, std::stod(rate[0])), 30.0);
}

TEST_F(FlvEncodeToolTest, CodecsAndFrameRates) {
  struct Case {
    std::vector<std::string> options;
    const char* codec;
    size_t frames;  // of a 2 s, 30 fps source
  };
  // frameRate is 16.16 fixed point: 983040 / 65536 = 15 and 3932160 / 65536 = 60. The frame counts
  // are video packets, so 61 is the 60 source frames plus the repeated last picture.
  const Case cases[] = {
      {{"--preset", "2", "--set", "videoCodec=1"}, "vp6f", 61},
      {{"--preset", "2", "--set", "frameRate=983040"}, "flv1", 32},               // 15 fps: every second frame
      {{"--preset", "2", "--set", "frameRate=4294967295", "--tarvo", "10"}, "flv1", 21},  // no final key frame
      {{"--preset", "2", "--set", "frameRate=3932160"}, "flv1", 61},              // 60 lowered to the source's 30
  };
  for (const Case& c : cases) {
    int status = 0;
    const auto lines = Encode("clip.mp4", "rate.flv", c.options, &status);
    ASSERT_EQ(status, 0) << lines.back();
    EXPECT_EQ(FlvmetaCheck("rate.flv").rfind("0 error(s)", 0), 0u) << c.options.back();
    const auto packets = Probe("rate.flv", kVideoPackets);
    EXPECT_EQ(packets.size(), c.frames) << c.options.back();
    const auto streams = Probe("rate.flv", kStreams);
    EXPECT_NE(std::find(streams.begin(), streams.end(), c.codec), streams.end()) << c.options.back();
  }
}

TEST_F(FlvEncodeToolTest, CancelOnTheFirstReportLeavesHeaderMetadataAndOneTag) {
  int status = 0;
  const auto lines = Encode("clip.mp4", "first.flv", {"--preset", "2", "--answer", "-128@1"}, &status);
  EXPECT_EQ(lines.back(), "result 0xDEAD000B");
  std::ifstream f(Path("first.flv"), std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int> types;
  // The same walk from offset 13, collecting type bytes; the bound makes sure a whole 11-byte tag
  // header is there before its size is read.
  for (size_t at = 13; at + 11 <= b.size(); at += 15 + size_t(b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]))
    types.push_back(b[at]);
  // 18 is the metadata tag and 8 an audio tag, so sound is written before the first picture and
  // the cancel takes effect before any video tag.
  EXPECT_EQ(types, (std::vector<int>{18, 8}));
}

}  // namespace
