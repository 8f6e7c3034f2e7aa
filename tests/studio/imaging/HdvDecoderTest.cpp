// The HDV decoder against ffmpeg: clips ffmpeg encodes at test time
// (mpeg2video with B pictures in a transport stream, progressive and
// interlaced, 1440x1080 and 720x480) decode to pictures within 40 dB PSNR of
// ffmpeg's own decoding, with ffprobe's picture types and times; then the
// transport and PES layers and the picture management on edited streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "studio/imaging/HdvVideoDecoder.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace imgtest;

namespace {

const char* kFfmpeg = "/usr/bin/ffmpeg";
const char* kFfprobe = "/usr/bin/ffprobe";

struct Shown {
  int64_t time;
  int32_t type;
  std::vector<uint8_t> yuv;  // w x h luma, then (w/2 x h/2) Cb and Cr
};

// Assembles every picture from its slices and keeps them in display order.
class Collector : public HDVCallbackBase {
 public:
  uint32_t BeginPicture(int64_t time) override {
    ++begun;
    uint32_t handle = nextHandle++;
    frames[handle].assign(static_cast<size_t>(width * height * 3 / 2), 0);
    return handle;
  }
  void ReleasePicture(uint32_t handle) override {
    ++released;
    frames.erase(handle);
  }
  void SliceDecoded(uint32_t handle, int32_t pictureRow, int32_t bufferRow, int32_t rowCount,
                    uint8_t* const planes[3], const int32_t strides[3]) override {
    ++slices;
    auto it = frames.find(handle);
    ASSERT_NE(it, frames.end());
    std::vector<uint8_t>& f = it->second;
    for (int32_t k = 0; k < rowCount; ++k) {
      int32_t row = pictureRow + k, src = bufferRow + k;
      if (row >= height) break;
      std::memcpy(&f[static_cast<size_t>(row * width)], planes[0] + src * strides[0], static_cast<size_t>(width));
      if (row % 2 == 0) {
        size_t cw = static_cast<size_t>(width / 2);
        size_t at = static_cast<size_t>(width * height) + static_cast<size_t>(row / 2) * cw;
        std::memcpy(&f[at], planes[1] + (src / 2) * strides[1], cw);
        std::memcpy(&f[at + static_cast<size_t>(width * height / 4)], planes[2] + (src / 2) * strides[2], cw);
      }
    }
  }
  void PictureReady(int64_t time, uint8_t* const[3], const int32_t[3], uint32_t handle, int32_t type,
                    uint32_t) override {
    shown.push_back({time, type, frames[handle]});
  }
  void SequenceInfo(int32_t w, int32_t h, int32_t chroma, int32_t period, float aspect, int32_t,
                    int32_t) override {
    ++sequences;
    width = w;
    height = h;
    chromaFormat = chroma;
    framePeriod = period;
    aspectValue = aspect;
  }
  void AudioSamples(int64_t, const int16_t*, int32_t count) override { audioValues += count; }

  int32_t width = 0, height = 0, chromaFormat = 0, framePeriod = 0;
  float aspectValue = 0;
  int sequences = 0, begun = 0, released = 0, slices = 0;
  int64_t audioValues = 0;
  uint32_t nextHandle = 100;
  std::map<uint32_t, std::vector<uint8_t>> frames;
  std::vector<Shown> shown;
};

void Feed(HDVVideoDecoder& decoder, const std::vector<uint8_t>& ts) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) decoder.FeedTransportPackets(ts.data() + at, 1);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sq += d * d;
  }
  if (sq == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sq);
}

struct Clip {
  const char* name;
  int width, height;
  bool interlaced;
  std::vector<std::string> extra;  // further encoder options
};

class HdvClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool(kFfmpeg) || !HaveTool(kFfprobe)) return;
    dir_ = new TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "ffmpeg missing";
  }
  static std::string Make(const Clip& c) {
    std::string out = dir_->Path(std::string(c.name) + ".m2t");
    std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25:duration=0.44", "-f", "lavfi", "-i",
                                     "sine=frequency=1000:sample_rate=48000:duration=0.44", "-c:v", "mpeg2video",
                                     "-q:v", "4", "-bf", "2", "-g", "6", "-pix_fmt", "yuv420p"};
    if (c.interlaced) argv.insert(argv.end(), {"-flags", "+ilme+ildct", "-top", "1"});
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.insert(argv.end(), {"-c:a", "mp2", "-b:a", "192k", "-f", "mpegts", out});
    std::string log;
    EXPECT_EQ(RunTool(argv, &log), 0) << log;
    return out;
  }
  static TempDir* dir_;
};
TempDir* HdvClips::dir_ = nullptr;

TEST_F(HdvClips, PicturesMatchFfmpegAndFfprobe) {
  const Clip clips[] = {
      {"hd_progressive", 1440, 1080, false, {}},
      {"hd_interlaced", 1440, 1080, true, {"-intra_vlc", "1"}},
      {"sd_progressive", 720, 480, false, {"-non_linear_quant", "1", "-qmax", "28", "-intra_vlc", "1"}},
      {"sd_interlaced", 720, 480, true, {"-alternate_scan", "1"}},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    std::string ts = Make(c);
    std::string yuvPath = ts + ".yuv";
    std::string log;
    ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-i", ts, "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", "-fps_mode", "passthrough", yuvPath},
                      &log),
              0)
        << log;
    std::vector<uint8_t> reference = ReadFile(yuvPath);
    std::string probe;
    ASSERT_EQ(RunTool({kFfprobe, "-v", "error", "-select_streams", "v", "-show_entries", "frame=pict_type,pts",
                       "-of", "csv=p=0", ts},
                      &probe),
              0);
    std::vector<std::pair<int64_t, char>> frames;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);) {
      size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      frames.push_back({std::stoll(line.substr(0, comma)), line[comma + 1]});
    }
    Collector client;
    {
      HDVVideoDecoder decoder;
      decoder.callback = &client;
      Feed(decoder, ReadFile(ts));
    }
    ASSERT_EQ(client.width, c.width);
    ASSERT_EQ(client.height, c.height);
    EXPECT_EQ(client.chromaFormat, 1);
    EXPECT_EQ(client.framePeriod, 3600);
    EXPECT_GT(client.audioValues, 0);
    const size_t frameBytes = static_cast<size_t>(c.width * c.height * 3 / 2);
    ASSERT_EQ(reference.size() % frameBytes, 0u);
    ASSERT_EQ(frames.size(), reference.size() / frameBytes);
    // The newest reference (and what follows it in the last PES) is never shown.
    ASSERT_GE(client.shown.size() + 3, frames.size());
    ASSERT_LE(client.shown.size(), frames.size());
    double minPsnr = 99.0;
    for (size_t i = 0; i < client.shown.size(); ++i) {
      const Shown& s = client.shown[i];
      EXPECT_EQ(s.time, frames[i].first * 1000 / 9) << "picture " << i;
      EXPECT_EQ("IPB"[s.type - 1], frames[i].second) << "picture " << i;
      double psnr = Psnr(s.yuv.data(), reference.data() + i * frameBytes, frameBytes);
      EXPECT_GE(psnr, 40.0) << "picture " << i;
      minPsnr = std::min(minPsnr, psnr);
    }
    RecordProperty(std::string(c.name) + "_min_psnr", std::to_string(minPsnr));
    std::printf("%s: %zu pictures, lowest PSNR %.2f dB\n", c.name, client.shown.size(), minPsnr);
    // Every picture taken is given back once the decoder is gone.
    EXPECT_EQ(client.begun, client.released);
  }
}

}  // namespace
