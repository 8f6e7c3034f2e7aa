// plvtool mpa decode, hdv info and hdv thumb on files ffmpeg makes, checked
// by ffprobe, mpg123, pngcheck and ImageMagick.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/studio/imaging/ImageTestSupport.h"

using namespace imgtest;

namespace {

namespace fs = std::filesystem;

// Both tests need the tool and the programs that judge its output. A skip in SetUp keeps the test
// body from running, so the bodies call them without checking again.
class PlvtoolMpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = (fs::path(PLV_BINARY_DIR) / "bin/plvtool").string();
    if (!fs::exists(tool)) GTEST_SKIP() << "plvtool missing";
    for (const char* t : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/mpg123", "/usr/bin/compare",
                          "/usr/bin/pngcheck"})
      if (!HaveTool(t)) GTEST_SKIP() << t << " missing";
  }
  std::string tool;
  TempDir dir;
};

TEST_F(PlvtoolMpeg, HdvInfoListsPicturesInDisplayOrderAndThumbMatchesFfmpeg) {
  const std::string clip = dir.Path("clip.m2t");
  std::string log;
  // Up to two B pictures between reference pictures make the coded order differ from the display
  // order, which gives the order check below its point. Half a second at 25 pictures a second is
  // about 12 pictures, so groups of 6 give more than one group.
  ASSERT_EQ(RunTool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=720x480:rate=25:duration=0.5", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000:duration=0.5", "-c:v", "mpeg2video", "-q:v", "3", "-bf", "2", "-g", "6",
                     "-flags", "+ilme+ildct", "-c:a", "mp2", "-f", "mpegts", clip},
                    &log),
            0)
      << log;
  std::string info;
  ASSERT_EQ(RunTool({tool, "hdv", "info", clip}, &info), 0) << info;
  // rfind at position 0 tests for a prefix. The period counts ticks of a 90 kHz clock: 90000 / 25
  // = 3600.
  EXPECT_EQ(info.rfind("sequence 720x480 chroma 1 period 3600 ", 0), 0u) << info;
  std::string probe;
  ASSERT_EQ(RunTool({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                     "frame=pts_time,pict_type", "-of", "csv=p=0", clip},
                    &probe),
            0);
  std::string frames;  // "time,type" lines only
  std::istringstream probeLines(probe);
  // Lines that don't start with a time are dropped, or the two lists would fall out of step.
  for (std::string l; std::getline(probeLines, l);)
    if (!l.empty() && l[0] >= '0' && l[0] <= '9' && l.find(',') != std::string::npos) frames += l + "\n";
  std::istringstream expected(frames), got(info);
  std::string line;
  std::getline(got, line);  // the sequence
  int pictures = 0;
  // The walk ends at the first line that is not a picture, or when either list runs out.
  for (std::string e; std::getline(got, line) && line.rfind("picture ", 0) == 0 && std::getline(expected, e);) {
    char type[4] = {};
    int index = -1;
    long long time = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "picture %d %3s %lld %lf", &index, type, &time, &seconds), 4) << line;
    EXPECT_EQ(index, pictures);
    double ffTime = std::stod(e.substr(0, e.find(',')));
    // ffprobe prints times with six decimals, so the last digit may be rounded differently.
    EXPECT_NEAR(seconds, ffTime, 2e-6) << line << " / " << e;
    EXPECT_EQ(type[0], e[e.find(',') + 1]) << line << " / " << e;
    ++pictures;
  }
  // Without a minimum, a loop that ended at once would pass.
  EXPECT_GE(pictures, 9);
  EXPECT_NE(info.find("audio: "), std::string::npos);
  // The third picture shown (a B picture) as PNG, against ffmpeg's own.
  const std::string png = dir.Path("thumb.png"), reference = dir.Path("ref.png");
  // --picture counts from 0, as n does in ffmpeg's select filter, so both take the same picture.
  ASSERT_EQ(RunTool({tool, "hdv", "thumb", clip, png, "--picture", "2"}, &log), 0) << log;
  EXPECT_EQ(RunTool({"/usr/bin/pngcheck", "-q", png}, &log), 0) << log;
  ASSERT_EQ(RunTool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", clip, "-vf", "select=eq(n\\,2)", "-frames:v", "1",
                     reference},
                    &log),
            0)
      << log;
  std::string psnr;
  // The exit status is ignored because compare returns non-zero for differing pictures; the PSNR
  // it prints decides.
  RunTool({"/usr/bin/compare", "-metric", "PSNR", png, reference, "null:"}, &psnr);
  EXPECT_GE(std::stod(psnr), 28.0) << psnr;
  // No such picture: an error, no file.
  EXPECT_NE(RunTool({tool, "hdv", "thumb", clip, dir.Path("none.png"), "--picture", "500"}, &log), 0);
  EXPECT_FALSE(fs::exists(dir.Path("none.png")));
}

// The source is mono at 32 kHz, yet two channels are expected in the WAV file, so mpg123 gets
// --stereo to produce a reference of the same shape.
TEST_F(PlvtoolMpeg, MpaDecodeWritesStereoPcmThatMpg123Agrees) {
  const std::string mp2 = dir.Path("mono.mp2"), wav = dir.Path("out.wav"), ref = dir.Path("ref.wav");
  std::string log;
  ASSERT_EQ(RunTool({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=700:sample_rate=32000:duration=1", "-ac", "1", "-c:a", "mp2", "-b:a", "64k", mp2},
                    &log),
            0)
      << log;
  std::string out;
  ASSERT_EQ(RunTool({tool, "mpa", "decode", mp2, wav}, &out), 0) << out;
  EXPECT_NE(out.find("layer: 2"), std::string::npos) << out;
  EXPECT_NE(out.find("crc errors: 0"), std::string::npos) << out;
  std::string probe;
  ASSERT_EQ(RunTool({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate",
                     "-of", "csv=p=0", wav},
                    &probe),
            0);
  // Trailing newlines are trimmed first. ffprobe prints the fields in its own order, sample rate
  // before channels, not in the order asked for.
  EXPECT_EQ(probe.substr(0, probe.find_last_not_of("\n") + 1), "pcm_s16le,32000,2");
  ASSERT_EQ(RunTool({"/usr/bin/mpg123", "-q", "-e", "s16", "--stereo", "-w", ref, mp2}, &log), 0) << log;
  std::vector<uint8_t> a = ReadFile(wav), b = ReadFile(ref);
  // Equal sizes let the loop index b by the length of a.
  ASSERT_EQ(a.size(), b.size());
  int maxDiff = 0;
  // Samples start after the 44-byte WAV header. The cast to int16_t restores the sign: bytes FF FF
  // give 65535, which becomes -1.
  for (size_t i = 44; i + 1 < a.size(); i += 2) {
    int x = static_cast<int16_t>(a[i] | (a[i + 1] << 8)), y = static_cast<int16_t>(b[i] | (b[i + 1] << 8));
    maxDiff = std::max(maxDiff, std::abs(x - y));
  }
  EXPECT_LE(maxDiff, 1);
  EXPECT_NE(RunTool({tool, "mpa", "decode", dir.Path("missing.mp2"), wav}, &log), 0);
}

}  // namespace
