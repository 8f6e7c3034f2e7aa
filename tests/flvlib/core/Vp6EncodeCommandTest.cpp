// plvtool vp6 encode as a user runs it, checked by real tools: ffmpeg's
// vp6f/vp6a decoders must show exactly the kit's reconstruction (framemd5),
// the pictures must stay close to ffmpeg's own decode of the source, key
// frames and the rate are read back with ffprobe, flvmeta checks the file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using plvtest::RunProgram;
using plvtest::RunProgramLines;

// One video packet as ffprobe reports it: size is in bytes and key comes from the K flag, so key
// frames are judged by an outside tool and not by what plvtool prints.
struct Packet {
  bool key;
  int size;
};

class Vp6EncodeCommandTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without the
  // built binary or without ffmpeg reports a skip and not a failure. The ffmpeg probe is reached
  // only once the binary has been found.
  void SetUp() override {
    tool_ = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (RunProgram({"ffmpeg", "-version"}, "/dev/null") != 0) GTEST_SKIP() << "ffmpeg is missing";
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A lossless clip (ffv1, 4:4:4 so odd sizes stay) from a lavfi graph.
  std::string MakeClip(const std::string& name, const std::string& graph, double seconds) {
    // The lavfi sources used here have no end of their own, so -t sets the length: 2.0 seconds at
    // rate 30 gives 60 frames. This is an EXPECT because an ASSERT cannot be used in a method that
    // returns a value; the graph is printed when it fails.
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-t", std::to_string(seconds),
                          "-c:v", "ffv1", "-pix_fmt", "yuv444p", Path(name)}),
              0)
        << graph;
    return Path(name);
  }
  // Returns the run's status, which the tests compare with 0, and hands the printed lines to the
  // caller. The options go after the two file names.
  int Encode(const std::string& in, const std::string& out, const std::vector<std::string>& options,
             std::vector<std::string>* lines) {
    std::vector<std::string> cmd = {tool_, "vp6", "encode", in, out};
    cmd.insert(cmd.end(), options.begin(), options.end());
    return RunProgramLines(cmd, Path("stdout.txt"), lines);
  }
  // The md5 column of ffmpeg's framemd5 of a decode.
  std::vector<std::string> Md5s(const std::vector<std::string>& input, const std::string& pixFmt) {
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error"};
    cmd.insert(cmd.end(), input.begin(), input.end());
    cmd.insert(cmd.end(), {"-pix_fmt", pixFmt, "-f", "framemd5", "-"});
    std::vector<std::string> lines, out;
    RunProgramLines(cmd, Path("md5.txt"), &lines);
    // Header lines of framemd5 start with '#'. The hash is the last comma-separated field; the
    // blank before it is kept, which does no harm since the results are only compared with each
    // other.
    for (const std::string& l : lines)
      if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
    return out;
  }
  // Decodes to headerless planes. The pixel format follows the inputs, so it applies to the
  // output, and two calls with the same format give files whose planes lie at the same offsets.
  std::string Raw(const std::vector<std::string>& input, const std::string& pixFmt, const std::string& name) {
    std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y"};
    cmd.insert(cmd.end(), input.begin(), input.end());
    cmd.insert(cmd.end(), {"-f", "rawvideo", "-pix_fmt", pixFmt, Path(name)});
    EXPECT_EQ(RunProgram(cmd), 0);
    return plvtest::ReadWholeFile(Path(name));
  }
  // ffprobe prints the size before the flags whatever order they are asked for, so a line such as
  // "5321,K__" becomes {true, 5321}. A line without a comma is passed over before stoi can see it.
  std::vector<Packet> Packets(const std::string& flv) {
    std::vector<std::string> lines;
    RunProgramLines({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags,size", "-of",
                     "csv=p=0", flv},
                    Path("packets.txt"), &lines);
    std::vector<Packet> out;
    for (const std::string& l : lines) {
      const size_t comma = l.find(',');
      if (comma == std::string::npos) continue;
      out.push_back({l.substr(comma + 1).find('K') != std::string::npos, std::stoi(l.substr(0, comma))});
    }
    return out;
  }
  // Mean PSNR of one plane over the frames of two raw files.
  static double Psnr(const std::string& a, const std::string& b, size_t frameSize, size_t offset, size_t planeSize) {
    const size_t n = std::min(a.size(), b.size()) / frameSize;
    double sum = 0;
    for (size_t f = 0; f < n; ++f) {
      double se = 0;
      for (size_t i = 0; i < planeSize; ++i) {
        // char may be signed, so without the cast to uint8_t a sample of 240 would be read as -16
        // and the difference would be wrong.
        const double d = double(uint8_t(a[f * frameSize + offset + i])) - double(uint8_t(b[f * frameSize + offset + i]));
        se += d * d;
      }
      const double mse = se / double(planeSize);
      // Identical planes would divide by zero, so they count as 99 dB. For scale, a mean squared
      // error of 1 gives about 48.1 dB.
      sum += mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
    // With no whole frame to compare the result is 0, which is below every limit the tests set, so
    // an empty decode cannot pass.
    return n ? sum / double(n) : 0;
  }

  std::string tool_;
  // Names are reused inside one test, for example dec.yuv for each case of the first one, which is
  // why the ffmpeg calls that write files pass -y.
  plvtest::TempFolder dir_{"vp6cmd"};
};

TEST_F(Vp6EncodeCommandTest, DecodesToTheReconstructionAndStaysCloseToTheSource) {
  struct Case {
    const char* name;
    std::string graph;
    int w, h;
    // Lower limit in dB for the luma plane, set per clip because each content loses a different
    // amount.
    double minPsnr;
  };
  // The clips differ in kind: an odd height (241), one frame repeated for ever, a sideways pan,
  // and a picture only a few blocks large. The pan's crop starts at x = 300t, about 590 at the
  // last frame, and so stays inside the 720 spare columns.
  const Case cases[] = {
      {"testsrc2", "testsrc2=size=320x240:rate=30", 320, 240, 35.0},
      {"mandelbrot", "mandelbrot=size=322x241:rate=30", 322, 241, 30.0},
      {"still", "testsrc2=size=640x480:rate=30,trim=end_frame=1,loop=loop=-1:size=1", 640, 480, 42.0},
      {"pan", "testsrc2=size=1440x480:rate=30,crop=720:480:x='t*300':y=0", 720, 480, 33.5},
      {"small", "testsrc2=size=40x32:rate=30", 40, 32, 37.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = MakeClip(std::string(c.name) + ".mkv", c.graph, 2.0);
    std::vector<std::string> lines;
    ASSERT_EQ(Encode(in, Path("out.flv"), {"--recon", Path("recon.yuv")}, &lines), 0);
    // Sixty frame lines plus the closing total line.
    ASSERT_EQ(lines.size(), 61u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines.back().rfind("total frames 60 bytes ", 0), 0u) << lines.back();
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::vector<std::string> decoded = Md5s({"-i", Path("out.flv")}, "yuv420p");
    const std::vector<std::string> recon =
        Md5s({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", Path("recon.yuv")}, "yuv420p");
    // Checked before the comparison, since two empty lists would also be equal.
    ASSERT_EQ(decoded.size(), 60u);
    EXPECT_EQ(decoded, recon);
    const std::string got = Raw({"-i", Path("out.flv")}, "yuv420p", "dec.yuv");
    const std::string want = Raw({"-i", in}, "yuv420p", "src.yuv");
    // Chroma sizes round up: 322x241 has 161x121 chroma planes, so a frame takes 77602 + 2 * 19481
    // = 116564 bytes.
    const size_t cw = size_t(c.w + 1) / 2, ch = size_t(c.h + 1) / 2;
    const size_t frame = size_t(c.w) * c.h + 2 * cw * ch;
    // Equal sizes mean equal frame counts, so frame f of one file belongs to frame f of the other.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(Psnr(got, want, frame, 0, size_t(c.w) * c.h), c.minPsnr);
    std::vector<std::string> meta;
    EXPECT_EQ(RunProgramLines({"flvmeta", "--check", Path("out.flv")}, Path("meta.txt"), &meta), 0);
    EXPECT_NE(meta.back().find("0 error(s)"), std::string::npos) << meta.back();
  }
}

TEST_F(Vp6EncodeCommandTest, HoldsTheRateAndDoesNotDriftOverLongRuns) {
  const std::string in = MakeClip("long.mkv", "testsrc2=size=320x240:rate=30", 11.0);
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(in, Path("rate.flv"), {"--bitrate", "300000"}, &lines), 0);
  const std::vector<Packet> packets = Packets(Path("rate.flv"));
  ASSERT_EQ(packets.size(), 330u);
  double bytes = 0;
  // The first 30 packets, one second with the opening key frame, are left out. The other 300 span
  // ten seconds, hence the division by 10.0 below.
  for (size_t i = 30; i < packets.size(); ++i) bytes += packets[i].size;
  const double kbps = bytes * 8 / 10.0 / 1000.0;
  // 15 percent either way, so 255 to 345 kbit/s passes.
  EXPECT_NEAR(kbps, 300.0, 45.0);
  // No --key was given, so this also pins the default interval of 60: keys at 0, 60 and so on up
  // to 300.
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].key, i % 60 == 0) << i;

  // 329 inter frames after one key frame, decoded without drift.
  ASSERT_EQ(Encode(in, Path("drift.flv"), {"--key", "1000", "--recon", Path("drift.yuv")}, &lines), 0);
  EXPECT_EQ(Md5s({"-i", Path("drift.flv")}, "yuv420p"),
            Md5s({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "320x240", "-i", Path("drift.yuv")}, "yuv420p"));
  EXPECT_EQ(Packets(Path("drift.flv"))[0].key, true);
}

TEST_F(Vp6EncodeCommandTest, KeyFramesEveryKeyFramesAtMostAndEveryFrameWithIntra) {
  const std::string in = MakeClip("k.mkv", "testsrc2=size=96x64:rate=30", 1.0);
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(in, Path("k.flv"), {"--key", "7", "--frames", "20"}, &lines), 0);
  // --frames cuts the 30-frame clip to 20, and the total line makes 21.
  ASSERT_EQ(lines.size(), 21u);
  std::vector<Packet> packets = Packets(Path("k.flv"));
  ASSERT_EQ(packets.size(), 20u);
  // With an interval of 7 the keys are frames 0, 7 and 14. The file's flags and the tool's own
  // printed flag must both agree with that.
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].key, i % 7 == 0) << i;
    EXPECT_EQ(lines[i].rfind("frame " + std::to_string(i) + " key " + (i % 7 == 0 ? "1" : "0") + " bytes ", 0), 0u)
        << lines[i];
  }
  ASSERT_EQ(Encode(in, Path("i.flv"), {"--intra", "--frames", "5"}, &lines), 0);
  packets = Packets(Path("i.flv"));
  ASSERT_EQ(packets.size(), 5u);
  for (const Packet& p : packets) EXPECT_TRUE(p.key);
}

TEST_F(Vp6EncodeCommandTest, AlphaGoesIntoCodecFiveOnlyForPicturesWithAlpha) {
  const std::string argb = Path("ramp.mov");
  // The alpha ramp runs from 0 at the left edge to about 253 at the right. qtrle with argb stores
  // it losslessly.
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=160x120:rate=30,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*255/W'",
                        "-t", "1", "-c:v", "qtrle", "-pix_fmt", "argb", argb}),
            0);
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(argb, Path("a.flv"), {"--alpha", "--recon", Path("a.yuv")}, &lines), 0);
  std::vector<std::string> probe;
  RunProgramLines({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format_tags=videocodecid", "-of",
                   "csv=p=0", Path("a.flv")},
                  Path("probe.txt"), &probe);
  ASSERT_FALSE(probe.empty());
  // The stream section is printed ahead of the format section, so the codec name is on the first
  // line.
  EXPECT_EQ(probe[0], "vp6a");
  EXPECT_EQ(Md5s({"-c:v", "vp6a", "-i", Path("a.flv")}, "yuva420p"),
            Md5s({"-f", "rawvideo", "-pix_fmt", "yuva420p", "-s", "160x120", "-i", Path("a.yuv")}, "yuva420p"));
  const std::string got = Raw({"-c:v", "vp6a", "-i", Path("a.flv")}, "yuva420p", "a_dec.yuv");
  const std::string want = Raw({"-i", argb}, "yuva420p", "a_src.yuv");
  // A yuva420p frame is Y, U, V and then A: 19200 + 4800 + 4800 + 19200 = 48000 bytes, with alpha
  // starting at 28800.
  const size_t luma = 160 * 120, frame = luma * 2 + 2 * 80 * 60;
  ASSERT_EQ(got.size(), want.size());
  // Only the alpha plane is measured against the source here.
  EXPECT_GT(Psnr(got, want, frame, luma + 2 * 80 * 60, luma), 35.0);
  std::vector<std::string> meta;
  EXPECT_EQ(RunProgramLines({"flvmeta", "--check", Path("a.flv")}, Path("meta.txt"), &meta), 0);

  // --alpha on a source without alpha: plain VP6.
  const std::string plain = MakeClip("plain.mkv", "testsrc2=size=160x120:rate=30", 0.5);
  ASSERT_EQ(Encode(plain, Path("p.flv"), {"--alpha"}, &lines), 0);
  RunProgramLines({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", Path("p.flv")},
                  Path("probe.txt"), &probe);
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(probe[0], "vp6f");
}

// Each record must end in the same way: a non-zero status, the one message on stderr and the one
// error line on stdout, with no frame line before it. RunProgram is called directly because Encode
// does not capture stderr.
TEST_F(Vp6EncodeCommandTest, ARecordTheKitCannotHonourEndsTheRun) {
  const std::string in = MakeClip("bad.mkv", "testsrc2=size=64x48:rate=30", 0.2);
  for (const char* word : {"4=0", "8=0", "0=0", "0=0x10000F00"}) {
    SCOPED_TRACE(word);
    std::vector<std::string> cmd = {tool_, "vp6", "encode", in, Path("bad.flv"), "--word", word};
    const int status = RunProgram(cmd, Path("out.txt"), Path("err.txt"));
    EXPECT_NE(status, 0);
    EXPECT_EQ(plvtest::ReadWholeFile(Path("err.txt")), "VP6: Start Encoder Failed\n");
    EXPECT_EQ(plvtest::ReadWholeFile(Path("out.txt")), "error -50\n");
  }
}

}  // namespace
