// plvtool media play, still and info on clips made by ffmpeg at test time;
// frames, times and PCM checked against ffmpeg's framemd5 and decode and
// ffprobe's facts.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Play {
  int status = -1;
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> video;  // "video" lines split into words
  std::vector<std::vector<std::string>> audio;
  size_t audioBytes = 0;
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class MediaPlayCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffmpeg") || !enginetest::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // A clip from lavfi sources: `video` and/or `audio` filters, then codec arguments.
  std::string Make(const std::string& name, const std::string& video, const std::string& audio,
                   const std::vector<std::string>& codec) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    if (!video.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", video});
    if (!audio.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", audio});
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(P(name));
    EXPECT_EQ(0, enginetest::Run(args)) << name;
    return P(name);
  }

  Play Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {tool_.string(), "media"};
    all.insert(all.end(), args.begin(), args.end());
    Play p;
    p.status = enginetest::Run(all, P("stdout.txt"));
    std::istringstream text(enginetest::ReadText(P("stdout.txt")));
    for (std::string l; std::getline(text, l);) {
      p.lines.push_back(l);
      std::vector<std::string> w = Words(l);
      if (!w.empty() && w[0] == "video") p.video.push_back(w);
      if (!w.empty() && w[0] == "audio") {
        p.audio.push_back(w);
        if (w.size() == 4) p.audioBytes += std::stoul(w[3]);
      }
    }
    return p;
  }

  // ffmpeg's framemd5 hashes of the first video stream in `pixfmt`, through
  // the bilinear scaler the decoders convert with.
  std::vector<std::string> FrameMd5(const std::string& clip, const std::string& pixfmt, const std::string& size = "") {
    std::string out = P("framemd5.txt");
    const std::string scale = "scale=" + (size.empty() ? std::string() : size + ":") + "flags=bilinear,format=" + pixfmt;
    EXPECT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-i", clip, "-map", "0:v", "-vf", scale, "-f", "framemd5",
                                  "-"},
                                 out));
    std::vector<std::string> hashes;
    std::istringstream text(enginetest::ReadText(out));
    for (std::string l; std::getline(text, l);) {
      if (l.empty() || l[0] == '#') continue;
      hashes.push_back(l.substr(l.rfind(',') + 2));
    }
    return hashes;
  }

  // ffprobe's value of one entry.
  std::string Probe(const std::string& clip, const std::string& entries) {
    std::string out = P("probe.txt");
    enginetest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                     "default=nw=1:nk=1", clip},
                    out);
    std::string text = enginetest::ReadText(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // The delivered frames are ffmpeg's, in order; with `all` every one of
  // them, each with ffprobe's time (a clip starting at 0).
  void ExpectFramesOf(const std::string& clip, const Play& p, bool all, const std::string& pixfmt = "yuyv422",
                      const std::string& size = "") {
    std::vector<std::string> hashes = FrameMd5(clip, pixfmt, size);
    if (all) {
      ASSERT_EQ(hashes.size(), p.video.size());
      std::istringstream pts(Probe(clip, "frame=pts_time"));
      for (size_t i = 0; i < hashes.size(); ++i) {
        double t = -1;
        pts >> t;
        EXPECT_EQ(hashes[i], p.video[i][3]) << "frame " << i;
        EXPECT_EQ(static_cast<long long>(t * 1e7 + 0.5), std::stoll(p.video[i][1])) << "frame " << i;
      }
      return;
    }
    ASSERT_FALSE(p.video.empty());
    size_t next = 0;
    for (const auto& v : p.video) {
      ASSERT_EQ(4u, v.size());
      while (next < hashes.size() && hashes[next] != v[3]) ++next;
      ASSERT_LT(next, hashes.size()) << "a frame ffmpeg does not decode, or out of order, at " << v[1];
      ++next;
    }
  }

  std::string Decode(const std::string& clip, const std::vector<std::string>& format) {
    std::string raw = P("decoded.raw");
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", clip, "-map", "0:a"};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back(raw);
    EXPECT_EQ(0, enginetest::Run(args));
    return enginetest::ReadText(raw);
  }

  // Raw YUY2 frames at 25 fps, with 48 kHz stereo PCM when `sound`.
  std::string Yuy2Clip(const std::string& name, int frames, bool sound = true) {
    std::vector<std::string> codec = {"-frames:v", std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "yuyv422"};
    if (sound) codec.insert(codec.end(), {"-t", std::to_string(frames / 25.0), "-c:a", "pcm_s16le", "-ac", "2"});
    return Make(name, "testsrc=size=160x120:rate=25", sound ? "sine=frequency=440:sample_rate=48000" : "", codec);
  }

  // The frames delivered while running (a seek shows its first frame once
  // paused, with times 0, before the graph runs again).
  static std::vector<std::vector<std::string>> Running(const Play& p) {
    std::vector<std::vector<std::string>> out;
    for (const auto& v : p.video)
      if (!(v[1] == "0" && v[2] == "0")) out.push_back(v);
    return out;
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(MediaPlayCommandTest, UncompressedFramesTimesAndPcmMatchFfmpeg) {
  // Frames without sound and without a clock: every one, with its time.
  const std::string frames = Yuy2Clip("frames.avi", 50, false);
  Play v = Run({"play", frames, "--no-clock", "--md5"});
  ASSERT_EQ(0, v.status);
  EXPECT_TRUE(v.Has("video-format YUY2 160 120 320"));
  EXPECT_TRUE(v.Has("end"));
  ExpectFramesOf(frames, v, true);
  for (const auto& f : v.video) EXPECT_EQ(std::stoll(f[1]) + 400000, std::stoll(f[2]));

  const std::string clip = Yuy2Clip("yuy2.avi", 50);
  Play p = Run({"play", clip, "--no-clock", "--wav", P("out.wav")});
  ASSERT_EQ(0, p.status);
  EXPECT_TRUE(p.Has("audio-format 48000 2 16"));
  // The PCM as delivered is the file's, bit for bit; block times follow the byte count.
  std::string pcm = Decode(clip, {"-f", "s16le", "-c:a", "pcm_s16le"});
  std::string wav = enginetest::ReadText(P("out.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(pcm.size(), wav.size() - 44);
  EXPECT_TRUE(wav.compare(44, std::string::npos, pcm) == 0);
  ASSERT_FALSE(p.audio.empty());
  long long bytes = 0;
  for (const auto& a : p.audio) {
    EXPECT_EQ(bytes * 10000000 / 192000, std::stoll(a[1]));
    bytes += std::stoll(a[3]);
    EXPECT_EQ(bytes * 10000000 / 192000, std::stoll(a[2]));
  }
}

TEST_F(MediaPlayCommandTest, StartStopLoopAndLateFrames) {
  const std::string clip = Yuy2Clip("v100.avi", 100, false);
  std::vector<std::string> hashes = FrameMd5(clip, "yuyv422");
  ASSERT_EQ(100u, hashes.size());
  // Seconds 1 to 3 of a 25 fps clip are its frames 25 to 74.
  Play range = Run({"play", clip, "--start", "1", "--stop", "3", "--md5", "--no-clock"});
  ASSERT_EQ(0, range.status);
  ASSERT_EQ(50u, range.video.size());
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(hashes[25 + i], range.video[i][3]) << i;

  // Looping starts again at StartTime.
  Play loop = Run({"play", clip, "--start", "3", "--loop", "--frames", "60", "--md5", "--no-clock"});
  ASSERT_EQ(0, loop.status);
  std::vector<std::vector<std::string>> looped = Running(loop);
  ASSERT_GE(looped.size(), 55u);
  for (size_t i = 0; i < looped.size(); ++i) EXPECT_EQ(hashes[75 + i % 25], looped[i][3]) << i;
  // Without --loop the server stops at the end.
  Play once = Run({"play", clip, "--start", "3", "--no-clock"});
  EXPECT_EQ(0, once.status);
  EXPECT_EQ(25u, once.video.size());

  // A clock far ahead makes every frame late: one in eight is shown, then all after 120.
  const std::string long_clip = Yuy2Clip("v130.avi", 130, false);
  Play late = Run({"play", long_clip, "--clock-rate", "100000"});
  ASSERT_EQ(0, late.status);
  std::vector<long long> shown;
  for (const auto& v : late.video) shown.push_back(std::stoll(v[2]) / 400000);
  std::vector<long long> expected;
  for (int n = 8; n <= 120; n += 8) expected.push_back(n);
  for (int n = 121; n <= 130; ++n) expected.push_back(n);
  EXPECT_EQ(expected, shown);
}

TEST_F(MediaPlayCommandTest, CompressedContainersPlayThroughTheirFilters) {
  struct Case {
    std::string name, video, audio;
    std::vector<std::string> codec;
    std::string videoFormat, audioFormat;
    size_t frames;
    std::string pixfmt = "yuyv422", size = "";
  };
  const std::string tv = "testsrc=size=160x120:rate=25", tone = "sine=frequency=440:sample_rate=44100";
  const std::vector<Case> cases = {
      {"mj.avi", tv, tone, {"-t", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le"}, "video-format YUY2 160 120 320",
       "audio-format 44100 1 16", 50},
      {"m.mpg", tv, tone, {"-t", "2", "-c:v", "mpeg1video", "-c:a", "mp2"}, "video-format YUY2 160 120 320",
       "audio-format 44100 1 16", 50},
      {"v.wmv", tv, tone, {"-t", "2", "-c:v", "wmv2", "-c:a", "wmav2"}, "video-format YUY2 160 120 320",
       "audio-format 44100 1 16", 50},
      {"a.wma", "", tone, {"-t", "2", "-c:a", "wmav2"}, "", "audio-format 44100 1 16", 0},
      {"mono.wav", "", tone, {"-t", "2", "-ac", "1", "-c:a", "pcm_s16le"}, "", "audio-format 44100 1 16", 0},
      // A DV clip goes through the DV decoder at half resolution for the default capture width 320.
      {"dv.avi", "testsrc=size=720x480:rate=30000/1001", "", {"-t", "1", "-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
       "video-format 20 360 240 1080", "", 30, "bgr24", "360:240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = Make(c.name, c.video, c.audio, c.codec);
    Play p = Run({"play", clip, "--md5"});
    ASSERT_EQ(0, p.status);
    // Paced on the clock, a frame may come late and be left out on a busy machine.
    if (c.frames > 0) ExpectFramesOf(clip, p, false, c.pixfmt, c.size);
    if (!c.videoFormat.empty()) {
      EXPECT_TRUE(p.Has(c.videoFormat));
    }
    if (!c.audioFormat.empty()) {
      EXPECT_TRUE(p.Has(c.audioFormat));
    }
    EXPECT_LE(p.video.size(), c.frames);
    if (c.name == "mono.wav") {
      // A PCM file pin connects in its own format and arrives unchanged.
      Play w = Run({"play", clip, "--no-clock", "--wav", P("mono-out.wav")});
      std::string pcm = Decode(clip, {"-f", "s16le", "-c:a", "pcm_s16le"});
      std::string wav = enginetest::ReadText(P("mono-out.wav"));
      ASSERT_GT(wav.size(), 44u);
      EXPECT_TRUE(wav.compare(44, std::string::npos, pcm) == 0);
    }
    if (c.name == "a.wma") {
      // Seeking goes through the audio pin: a start at 1 s leaves about half of the sound.
      Play half = Run({"play", clip, "--start", "1", "--no-clock"});
      ASSERT_EQ(0, half.status);
      EXPECT_GT(half.audioBytes, 80000u);
      EXPECT_LT(half.audioBytes, 100000u);
      EXPECT_GT(p.audioBytes, 170000u);
    }
  }
}

TEST_F(MediaPlayCommandTest, InfoStillAndBadInput) {
  const std::string clip = Make("rgb.avi", "testsrc=size=160x120:rate=25", "",
                                {"-t", "2", "-c:v", "rawvideo", "-pix_fmt", "bgr24"});
  Play info = Run({"info", clip});
  ASSERT_EQ(0, info.status);
  std::string mediaInfo;
  for (const std::string& l : info.lines)
    if (l.rfind("mediaInfo ", 0) == 0) mediaInfo = l.substr(10);
  ASSERT_EQ(304u, mediaInfo.size());
  auto Le = [&](size_t at, size_t n) {
    unsigned long long v = 0;
    for (size_t i = 0; i < n; ++i) v |= std::stoull(mediaInfo.substr(2 * (at + i), 2), nullptr, 16) << (8 * i);
    return v;
  };
  EXPECT_EQ(static_cast<unsigned long long>(std::stod(Probe(clip, "format=duration")) * 1e7 + 0.5), Le(0, 8));
  EXPECT_EQ(1u, Le(56, 1));  // has video
  EXPECT_EQ(0u, Le(57, 1));  // no audio
  EXPECT_EQ(std::stoull(Probe(clip, "stream=width")), Le(60, 4));
  EXPECT_EQ(std::stoull(Probe(clip, "stream=height")), Le(64, 4));
  EXPECT_EQ(20u, Le(104, 4));
  EXPECT_EQ(400000u, Le(144, 4));  // frame duration of 25 fps
  EXPECT_EQ(0u, Le(148, 2));       // neither started nor paused
  // Initialize's defaults: Loop, the second flag and KeepRunning 1, 30 fps, 320 x 240, 960 at 16, 20 at 52,
  // StopTime none.
  std::string setting(224, '0');
  for (const auto& [at, hex] : std::vector<std::pair<size_t, std::string>>{
           {0, "010101"}, {4, "1e"}, {8, "4001"}, {12, "f0"}, {16, "c003"}, {52, "14"}, {104, "ffffffffffffffff"}})
    setting.replace(2 * at, hex.size(), hex);
  EXPECT_TRUE(info.Has("mediaServerSetting " + setting));

  // The frame shown after a paused seek is the file's frame at that time.
  Play still = Run({"still", clip, "1", P("still.png")});
  ASSERT_EQ(0, still.status);
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", P("still.png"), "-f", "rawvideo", "-pix_fmt",
                                "rgb24", P("still.raw")}));
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-ss", "1", "-i", clip, "-frames:v", "1", "-f",
                                "rawvideo", "-pix_fmt", "rgb24", P("ref.raw")}));
  EXPECT_EQ(enginetest::ReadText(P("ref.raw")), enginetest::ReadText(P("still.raw")));

  // Damaged, truncated and foreign files end with an error or a stop.
  std::string whole = enginetest::ReadText(Yuy2Clip("whole.avi", 25));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"cut.avi", whole.substr(0, whole.size() / 2)},
      {"head.avi", whole.substr(0, 300)},
      {"noise.avi", std::string(4096, '\x5a')},
      {"text.wmv", "not a media file\n"},
      {"empty.mpg", ""},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    { std::ofstream(P(name), std::ios::binary) << bytes; }
    Play p = Run({"play", P(name), "--no-clock", "--seconds", "20"});
    EXPECT_TRUE(p.status == 0 || p.status == 1);
    if (p.status == 1) {
      EXPECT_TRUE(p.video.empty());
    }
  }
  Play missing = Run({"play", P("missing.avi")});
  EXPECT_EQ(1, missing.status);
}

}  // namespace
