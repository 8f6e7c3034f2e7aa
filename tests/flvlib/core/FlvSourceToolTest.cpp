// plvtool flv source info|pull|preview on clips ffmpeg makes: stream facts
// against ffprobe, pictures against ffmpeg's decode of the same frame
// (exact for rawvideo and qtrle, PSNR >= 38 dB otherwise), sound
// sample-exact against ffmpeg's s16 decode, trims by frame index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using plvtest::RunProgram;
using plvtest::RunProgramLines;

// Two seconds at 25 frames a second make 50 frames of 40 ms, so frame i starts at i * 40 ms. The
// expected counts, times and indexes in the tests below are worked out from that, so a change of
// rate or duration here has to be carried into their tables.
const char* kPicture = "testsrc=size=320x240:rate=25:duration=2";
const char* kTone = "sine=frequency=440:sample_rate=44100:duration=2";

// The clips are made once for the whole suite and shared through dir_; each test then runs the
// tool on them and compares its printed lines and written files with what ffmpeg, ffprobe and
// ImageMagick say. Scratch files such as tool.txt, probe.txt and sound.raw have fixed names in
// that same folder, so a later call overwrites them, and helpers hand back contents rather than
// leave callers to reread them.
class FlvSourceToolTest : public ::testing::Test {
 protected:
  // Without ffmpeg this returns early, after dir_ is set but before there are clips; SetUp then
  // skips each test. The folder has to exist first because Path() reads dir_.
  static void SetUpTestSuite() {
    dir_ = new plvtest::TempFolder("flvsource");
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) return;
    struct Clip {
      const char* name;
      std::vector<std::string> args;
    };
    // The arguments stand between "ffmpeg -y" and the output path, so inputs come before codec
    // options. rawvideo and qtrle lose nothing and can be compared exactly; the lossy codecs get
    // -q:v 2 to stay close to the source. In late.mkv, -itsoffset applies to the input after it,
    // so only the sound moves: it starts at 0.5 s and lasts 1.5 s.
    const std::vector<Clip> clips = {
        {"raw.avi", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "rawvideo", "-pix_fmt",
                     "bgr24", "-c:a", "pcm_s16le"}},
        {"mjpeg.avi", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "mjpeg", "-q:v", "2",
                       "-c:a", "pcm_s16le"}},
        {"program.mpg", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "mpeg2video", "-q:v",
                         "2", "-c:a", "mp2", "-f", "vob"}},
        {"clip.wmv", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "wmv2", "-q:v", "2",
                      "-c:a", "wmav2"}},
        {"tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2"}},
        {"tone.mp3", {"-f", "lavfi", "-i", kTone}},
        {"argb.mov", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "qtrle", "-pix_fmt",
                      "argb", "-c:a", "pcm_s16le"}},
        {"clip.mp4", {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone, "-c:v", "mpeg4", "-q:v", "2",
                      "-c:a", "aac"}},
        {"clip.dv", {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=1", "-target", "pal-dv"}},
        {"late.mkv", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=2", "-itsoffset", "0.5",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5", "-c:v", "mjpeg",
                      "-q:v", "2", "-c:a", "pcm_s16le"}},
    };
    // A clip that cannot be made is reported as a failure but does not stop the loop, so the
    // remaining clips still get made.
    for (const Clip& c : clips) {
      std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
      cmd.insert(cmd.end(), c.args.begin(), c.args.end());
      cmd.push_back(Path(c.name));
      EXPECT_EQ(RunProgram(cmd), 0) << "ffmpeg could not make " << c.name;
    }
    // The same bytes as raw.avi without the extension: the info test expects DSSource for raw.avi
    // but QTSource for this copy, so the name alone changes the choice.
    fs::copy_file(Path("raw.avi"), Path("noextension"));
    // A movie's extension on content that is no movie. The temporary stream closes at the end of
    // the statement, so the text is on disk before a test opens it.
    std::ofstream(Path("text.avi")) << "not a movie\n";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can rely on
  // the tool, ffmpeg and ImageMagick being there.
  void SetUp() override {
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
    if (RunProgram({"compare", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ImageMagick is missing";
  }

  // Static because SetUpTestSuite calls it before there is a test object. It dereferences dir_, so
  // it works only between SetUpTestSuite and TearDownTestSuite.
  static std::string Path(const std::string& name) { return (dir_->path() / name).string(); }

  // The tool's standard output lines; its status in *status.
  std::vector<std::string> Tool(std::vector<std::string> args, int* status = nullptr) {
    // The fixed words go in front, so {"info", file} runs as "plvtool flv source info file".
    args.insert(args.begin(), {tool_, "flv", "source"});
    std::vector<std::string> lines;
    const int s = RunProgramLines(args, Path("tool.txt"), &lines);
    if (status) *status = s;
    return lines;
  }

  // The words of the lines that start with `head`.
  static std::vector<std::vector<std::string>> Lines(const std::vector<std::string>& lines, const std::string& head) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& l : lines) {
      std::stringstream ss(l);
      std::vector<std::string> words;
      for (std::string w; ss >> w;) words.push_back(w);
      // The whole first word has to match, not just a prefix. The head stays in the result as word
      // 0, so values start at index 1. Splitting is on white space, and a quoted value holding a
      // space would fall into several words.
      if (!words.empty() && words[0] == head) out.push_back(words);
    }
    return out;
  }

  // Frame `index` of `file` as ffmpeg decodes it, as PNG.
  std::string FfmpegFrame(const std::string& file, int index) {
    // The clip's name and the index are both part of the file name, so references for different
    // clips or frames do not overwrite each other.
    const std::string out = Path("ref-" + fs::path(file).filename().string() + "-" + std::to_string(index) + ".png");
    // Frames are counted from 0 by the filter's n, which matches the numbering of FramePng. The
    // comma inside eq() needs the backslash, or ffmpeg would take it as the end of the select
    // filter.
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", file, "-vf", "select=eq(n\\," + std::to_string(index) +
                                                                                 ")",
                          "-frames:v", "1", "-pix_fmt", "rgb24", out}),
              0);
    return out;
  }

  // ImageMagick's PSNR of two pictures (1000 for identical ones).
  double Psnr(const std::string& a, const std::string& b) {
    // The exit status is ignored on purpose: compare returns non-zero for pictures that merely
    // differ. The figure itself is printed on standard error, which is why that output is the one
    // captured.
    RunProgram({"compare", "-metric", "PSNR", a, b, "null:"}, "", Path("psnr.txt"));
    const std::string text = plvtest::ReadWholeFile(Path("psnr.txt"));
    // Identical pictures have no error and give an infinite PSNR. Turning it into 1000 lets
    // callers ask for exactness with the same comparison as for a threshold; no output gives -1,
    // which fails each limit used here.
    if (text.rfind("inf", 0) == 0) return 1000;
    return text.empty() ? -1 : std::atof(text.c_str());
  }

  // ffmpeg's s16 little-endian decode of the first sound stream.
  std::string FfmpegSound(const std::string& file, int channels) {
    const std::string out = Path("sound.raw");
    // The output has no header, so it can be compared byte for byte with WavData. The channel
    // count has to be the one the tool delivers, since a mono decode has half the bytes of a
    // stereo one.
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:a:0", "-ac", std::to_string(channels),
                          "-f", "s16le", out}),
              0);
    return plvtest::ReadWholeFile(out);
  }

  // Takes the samples to start right after a 44-byte header and to run to the end of the file. A
  // shorter or empty file gives an empty string, which then fails the comparison with real sound.
  static std::string WavData(const std::string& wav) {
    const std::string bytes = plvtest::ReadWholeFile(wav);
    return bytes.size() >= 44 ? bytes.substr(44) : std::string();
  }

  // ffprobe's key=value facts of one stream ("v:0", "a:0") or of the format.
  std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream) {
    std::vector<std::string> lines;
    std::vector<std::string> cmd = {"ffprobe", "-v", "error"};
    // An empty stream name asks for the container's duration, which is in seconds; otherwise the
    // facts are those of the selected stream.
    if (stream.empty()) {
      cmd.insert(cmd.end(), {"-show_entries", "format=duration"});
    } else {
      cmd.insert(cmd.end(), {"-select_streams", stream, "-show_entries",
                             "stream=width,height,r_frame_rate,sample_rate,channels"});
    }
    cmd.insert(cmd.end(), {"-of", "default=noprint_wrappers=1", file});
    RunProgramLines(cmd, Path("probe.txt"), &lines);
    std::map<std::string, std::string> facts;
    for (const std::string& l : lines) {
      // Lines without '=' are dropped. A fact ffprobe did not print is absent from the map, and a
      // caller's operator[] then yields an empty string, so the comparison fails instead of
      // crashing.
      const size_t eq = l.find('=');
      if (eq != std::string::npos) facts[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return facts;
  }

  // ffprobe writes rates as fractions: "25/1" gives 25 and "30000/1001" gives about 29.97. Text
  // without a slash is read as a plain number.
  static double Rate(const std::string& fraction) {
    const size_t slash = fraction.find('/');
    if (slash == std::string::npos) return std::atof(fraction.c_str());
    return std::atof(fraction.substr(0, slash).c_str()) / std::atof(fraction.substr(slash + 1).c_str());
  }

  // Index 17 gives "video-0017.png", the name under which pull is expected to store that frame,
  // counted from 0.
  static std::string FramePng(const std::string& dir, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "video-%04d.png", index);
    return (fs::path(dir) / name).string();
  }

  std::string tool_;
  // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
  // TearDownTestSuite. It is static because gtest builds a new fixture object for each test.
  static plvtest::TempFolder* dir_;
};

plvtest::TempFolder* FlvSourceToolTest::dir_ = nullptr;

TEST_F(FlvSourceToolTest, InfoDescribesEachKindOfFileAsFfprobeSeesIt) {
  struct Case {
    const char* file;
    const char* kind;
    bool video, audio;
    int depth;
  };
  // The expected depth follows the source: 32 bits from QTSource, 24 from DSSource, and 0 as a
  // filler for sound-only files, where it is not checked.
  const Case cases[] = {
      {"raw.avi", "DSSource", true, true, 24},      {"mjpeg.avi", "DSSource", true, true, 24},
      {"program.mpg", "DSSource", true, true, 24},  {"clip.wmv", "DSSource", true, true, 24},
      {"tone.wav", "DSSource", false, true, 0},     {"tone.mp3", "DSSource", false, true, 0},
      {"argb.mov", "QTSource", true, true, 32},     {"clip.mp4", "QTSource", true, true, 32},
      {"clip.dv", "QTSource", true, true, 32},      {"late.mkv", "DSSource", true, true, 24},
      {"noextension", "QTSource", true, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> out = Tool({"info", Path(c.file)});
    const auto factory = Lines(out, "factory");
    ASSERT_EQ(factory.size(), 1u);
    EXPECT_EQ(factory[0][1], c.kind);
    EXPECT_EQ(factory[0][2], "0x00000000");
    // ffprobe gives seconds and the tool milliseconds, hence the factor of 1000. The 100 ms of
    // slack allows for containers and codecs that do not end exactly on the requested length.
    const double seconds = std::atof(Probe(Path(c.file), "")["duration"].c_str());
    EXPECT_NEAR(std::atof(Lines(out, "duration")[0][1].c_str()), seconds * 1000, 100);
    const auto streams = Lines(out, "stream");
    // Each bool counts as 0 or 1. Video is expected before audio, and `at` moves on only past
    // streams that exist, so a sound-only file has its audio line at index 0.
    ASSERT_EQ(streams.size(), size_t(c.video) + size_t(c.audio));
    size_t at = 0;
    if (c.video) {
      auto v = Probe(Path(c.file), "v:0");
      const auto& s = streams[at++];
      // The word count is asserted first because the checks below index fixed positions: 6 and 8
      // for the size, 10 for the depth.
      ASSERT_EQ(s.size(), 13u);
      EXPECT_EQ(s[2], "video");
      EXPECT_EQ(s[6], v["width"]);
      EXPECT_EQ(s[8], v["height"]);
      EXPECT_EQ(std::atoi(s[10].c_str()), c.depth);
      EXPECT_EQ(Lines(out, "size")[0][1], v["width"]);
      // The tolerance is tight enough to tell 29.97 from 30: late.mkv would fail if its rate were
      // rounded, being 0.03 off.
      EXPECT_NEAR(std::atof(Lines(out, "fps")[0][1].c_str()), Rate(v["r_frame_rate"]), 0.01);
    }
    if (c.audio) {
      auto a = Probe(Path(c.file), "a:0");
      const auto& s = streams[at++];
      ASSERT_EQ(s.size(), 11u);
      EXPECT_EQ(s[2], "audio");
      EXPECT_EQ(s[10], a["sample_rate"]);
      EXPECT_EQ(s[4], a["sample_rate"]);
      // The movie source always gives stereo; the graph keeps the file's channels.
      EXPECT_EQ(s[6], std::string(c.kind) == "QTSource" ? "2" : a["channels"]);
      EXPECT_EQ(s[8], "16");
    }
  }
}

TEST_F(FlvSourceToolTest, InfoRatesEveryKindAndOpensEveryInputForm) {
  std::vector<std::string> out = Tool({"info", Path("argb.mov")});
  auto ratings = Lines(out, "rating");
  ASSERT_EQ(ratings.size(), 2u);
  // The kind with the lower number is the one the info test expects to be opened: QTSource with 1
  // against 10 here, DSSource with 2 against 3 for raw.avi below.
  EXPECT_EQ(ratings[0], (std::vector<std::string>{"rating", "DSSource", "10", "0x00000000"}));
  EXPECT_EQ(ratings[1], (std::vector<std::string>{"rating", "QTSource", "1", "0x00000000"}));
  ratings = Lines(Tool({"info", Path("raw.avi")}), "rating");
  ASSERT_EQ(ratings.size(), 2u);
  EXPECT_EQ(ratings[0][2], "2");
  EXPECT_EQ(ratings[1][2], "3");

  struct Form {
    const char* option;
    std::string name;
    const char* size;
    const char* fps;
  };
  // One movie opened in four ways. Only the --wide form reports the path as its name; the others
  // report an empty one. With --callbacks the size is 0 and the rate 30 instead of the clip's own,
  // yet both streams are still listed.
  for (const Form& f : {Form{"--wide", "\"" + Path("argb.mov") + "\"", "320", "25"}, Form{"--movie", "\"\"", "320", "25"},
                        Form{"--dataref", "\"\"", "320", "25"}, Form{"--callbacks", "\"\"", "0", "30"}}) {
    SCOPED_TRACE(f.option);
    out = Tool({"info", Path("argb.mov"), f.option});
    ASSERT_EQ(Lines(out, "factory").size(), 1u);
    EXPECT_EQ(Lines(out, "factory")[0][1], "QTSource");
    EXPECT_EQ(Lines(out, "name")[0][1], f.name);
    EXPECT_EQ(Lines(out, "size")[0][1], f.size);
    EXPECT_EQ(Lines(out, "fps")[0][1], f.fps);
    EXPECT_EQ(Lines(out, "stream").size(), 2u);
  }
}

TEST_F(FlvSourceToolTest, ErrorsByCode) {
  struct Case {
    std::string file;
    const char* factory;
  };
  // 2104 characters are beyond the usual 255-byte limit for a file name, so no such file can
  // exist. Even so the expected code is that of text.avi, not that of missing.avi.
  const std::string longName = Path(std::string(2100, 'a') + ".avi");
  for (const Case& c : {Case{Path("missing.avi"), "none 0xDEAD0014"}, Case{Path("text.avi"), "none 0xDEAD0007"},
                        Case{longName, "none 0xDEAD0007"}}) {
    SCOPED_TRACE(c.factory);
    const auto factory = Lines(Tool({"info", c.file}), "factory");
    ASSERT_EQ(factory.size(), 1u);
    EXPECT_EQ(factory[0][1] + " " + factory[0][2], c.factory);
  }
  int status = 0;
  Tool({"preview", Path("tone.wav"), Path("none.png"), "--at", "0"}, &status);
  EXPECT_NE(status, 0) << "a sound file has no preview picture";
}

TEST_F(FlvSourceToolTest, PullOfRawVideoAndPcmIsExactThroughBothSources) {
  struct Case {
    const char* file;
    int channels;  // of the delivered sound
    std::vector<std::string> options;
  };
  // The channel count is that of the delivered sound: the sine is mono, but the movie source gives
  // stereo, so argb.mov is compared with a two-channel decode.
  for (const Case& c : {Case{"raw.avi", 1, {}}, Case{"raw.avi", 1, {"--samples"}}, Case{"argb.mov", 2, {}},
                        Case{"argb.mov", 2, {"--callbacks"}}}) {
    SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " " + c.options[0]));
    const std::string dir = Path("pull-raw");
    // The four cases share one folder; clearing it keeps frames of an earlier case from standing
    // in for ones this pull did not write.
    fs::remove_all(dir);
    std::vector<std::string> args = {"pull", Path(c.file), dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    int status = 0;
    const std::vector<std::string> out = Tool(args, &status);
    EXPECT_EQ(status, 0);
    const auto video = Lines(out, "video");
    ASSERT_EQ(video.size(), 50u);
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i][2], std::to_string(i * 40)) << "frame " << i;
      EXPECT_EQ(video[i][3], "40") << "frame " << i;
    }
    // First, middle and last frame. 1000 is Psnr's value for identical pictures, so no difference
    // at all is allowed.
    for (int index : {0, 17, 49}) EXPECT_EQ(Psnr(FfmpegFrame(Path(c.file), index), FramePng(dir, index)), 1000);
    EXPECT_EQ(WavData(dir + "/audio.wav"), FfmpegSound(Path(c.file), c.channels));
    const auto end = Lines(out, "end");
    ASSERT_EQ(end.size(), 1u);
    const bool samples = !c.options.empty() && c.options[0] == "--samples";
    // The end of both streams is reported with a code that depends on the way of reading:
    // 0xDEAD000A with --samples, -39 otherwise. It is not an error of the run, whose final "done"
    // line still has to be zero.
    EXPECT_EQ(end[0][2], samples ? "0xDEAD000A" : "-39");
    EXPECT_EQ(end[0][4], samples ? "0xDEAD000A" : "-39");
    EXPECT_EQ(Lines(out, "done")[0][1], "0x00000000");
  }
}

TEST_F(FlvSourceToolTest, PullOfCompressedPicturesIsWithinPsnr) {
  for (const char* file : {"mjpeg.avi", "program.mpg", "clip.wmv", "clip.mp4", "clip.dv"}) {
    SCOPED_TRACE(file);
    const std::string dir = Path(std::string("pull-") + file);
    fs::remove_all(dir);
    const std::vector<std::string> out = Tool({"pull", Path(file), dir, "--frames", "12"});
    EXPECT_EQ(Lines(out, "video").size(), 12u);
    // Index 11 is the last of the 12 frames pulled, so a frame dropped or doubled on the way shows
    // up as a wrong picture.
    EXPECT_GE(Psnr(FfmpegFrame(Path(file), 11), FramePng(dir, 11)), 38);
  }
}

TEST_F(FlvSourceToolTest, TrimsStartAtTheFrameHoldingTheInPoint) {
  struct Case {
    const char* file;
    std::vector<std::string> trim;
    size_t frames;
    int firstIndex;
  };
  // The in point 1000 ms is the start of frame 25 (1000 / 40). Up to 1500 ms the frames start at
  // 1000, 1040 and so on to 1480, which makes 13, the last one cut short. 1010 ms still lies in
  // frame 25 (1000 to 1040), leaving frames 25 to 49.
  const Case cases[] = {
      {"mjpeg.avi", {"--in", "1000", "--out", "1500"}, 13, 25}, {"argb.mov", {"--in", "1000", "--out", "1500"}, 13, 25},
      {"mjpeg.avi", {"--in", "1010"}, 25, 25},                    {"argb.mov", {"--in", "1010"}, 25, 25},
      {"raw.avi", {"--in", "0", "--out", "400"}, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.trim[1]);
    const std::string dir = Path("trim");
    fs::remove_all(dir);
    std::vector<std::string> args = {"pull", Path(c.file), dir};
    args.insert(args.end(), c.trim.begin(), c.trim.end());
    const auto video = Lines(Tool(args), "video");
    ASSERT_EQ(video.size(), c.frames);
    // Times count from the in point, not from the start of the file.
    EXPECT_EQ(video[0][2], "0");
    EXPECT_GE(Psnr(FfmpegFrame(Path(c.file), c.firstIndex), FramePng(dir, 0)), 38);
    int total = 0;
    for (const auto& v : video) total += std::atoi(v[3].c_str());
    const int in = std::atoi(c.trim[1].c_str());
    const int out = c.trim.size() > 2 ? std::atoi(c.trim[3].c_str()) : 2000;
    // Without --out the end is the clip's 2000 ms. Thirteen full frames would add up to 520 ms, 20
    // over the 500 asked for and outside the tolerance, so the last duration has to be shortened;
    // 25 full frames after 1010 ms give 1000 against 990, which passes.
    EXPECT_NEAR(total, out - in, 12);
  }
}

TEST_F(FlvSourceToolTest, SoundThatStartsLateBeginsWithSilence) {
  const std::string dir = Path("late");
  fs::remove_all(dir);
  const std::vector<std::string> out = Tool({"pull", Path("late.mkv"), dir});
  const auto audio = Lines(out, "audio");
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0][1], "0");
  const std::string wav = WavData(dir + "/audio.wav");
  const std::string tone = FfmpegSound(Path("late.mkv"), 1);
  // Half a second at 44,100 Hz is 22,050 samples of two bytes, so 44,100 bytes precede the tone.
  // ffmpeg's raw decode holds the tone alone, without the gap.
  ASSERT_EQ(wav.size(), 88200u / 2 + tone.size()) << "22,050 mono frames of silence in front";
  EXPECT_EQ(wav.substr(0, 44100), std::string(44100, '\0'));
  EXPECT_EQ(wav.substr(44100), tone);
  // 30000/1001 frames a second: durations of 33 and 34 ms.
  const auto video = Lines(out, "video");
  // Two seconds at 30000/1001 is 59.94 frame times, so a 60th frame begins before the end.
  EXPECT_EQ(video.size(), 60u);
  for (const auto& v : video) EXPECT_TRUE(v[3] == "33" || v[3] == "34") << v[3];
}

TEST_F(FlvSourceToolTest, PreviewShowsTheFrameOfTheLastTime) {
  struct Case {
    const char* file;
    std::vector<std::string> at;
    int index;
    double psnr;
  };
  // With several --at options the written picture has to be that of the last: 1000 ms is frame 25,
  // not frame 10 of 400 ms. For the limited time, 1500 / 40 is 37.5, which falls in frame 37.
  const Case cases[] = {
      {"raw.avi", {"--at", "400", "--at", "1000"}, 25, 1000},
      // Half a second before the end at most: 1960 ms shows 1.5 s.
      {"mjpeg.avi", {"--at", "1960"}, 37, 38},
      {"argb.mov", {"--at", "200", "--at", "1000"}, 25, 1000},
      {"clip.mp4", {"--at", "1000"}, 25, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string png = Path("preview.png");
    // The cases write to one path; removing the file first keeps an old picture from passing for a
    // new one.
    fs::remove(png);
    std::vector<std::string> args = {"preview", Path(c.file), png};
    args.insert(args.end(), c.at.begin(), c.at.end());
    int status = 0;
    const std::vector<std::string> out = Tool(args, &status);
    ASSERT_EQ(status, 0);
    // `at` holds option and value pairs, so half its size is the number of times asked for, each
    // with its own output line.
    EXPECT_EQ(Lines(out, "preview").size(), c.at.size() / 2);
    EXPECT_GE(Psnr(FfmpegFrame(Path(c.file), c.index), png), c.psnr);
  }
}

}  // namespace
