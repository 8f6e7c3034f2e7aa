// plvtool audio play run as a user runs it on the simulated card and ALSA's
// null and file PCMs; inputs made by ffmpeg, outputs read back by ffmpeg and
// ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Interleaved 16-bit samples of a sound file, decoded by ffmpeg.
struct Pcm {
  // Stays 0 when decoding failed, which makes Frames() return 0 instead of dividing by zero.
  int channels = 0;
  std::vector<int16_t> s;
  size_t Frames() const { return channels ? s.size() / channels : 0; }
  // Channel samples lie side by side: frame 3, channel 1 of a stereo file is element 7. There is
  // no range check, so callers stay below Frames().
  int16_t At(size_t frame, int ch) const { return s[frame * channels + ch]; }
};

// Leads of the two devices in frames: 5 x 25 ms and 200 ms.
constexpr size_t kKsLead = 6000;
constexpr size_t kWaveOutLead = 9600;

// The tests chain three helpers: Make creates an input file, Play runs the tool on it and Decode
// turns the result into samples. Every file goes into the temporary folder under a name from P().
class AudioPlayCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Skipping in SetUp keeps the test body from running at all when a needed program is absent.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // A WAV made by ffmpeg from a lavfi source.
  std::string Make(const std::string& name, const std::string& lavfi, int rate, int channels,
                   const std::string& codec = "pcm_s16le") {
    // A failing ffmpeg is recorded as a test failure, but the path is still returned, so the
    // caller goes on and may fail again on the absent file.
    EXPECT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, "-ar",
                                  std::to_string(rate), "-ac", std::to_string(channels), "-c:a", codec, P(name)}))
        << lavfi;
    return P(name);
  }
  Pcm Decode(const std::string& path, int channels) {
    // Writes the raw samples next to the decoded file.
    std::string raw = path + ".raw";
    Pcm pcm;
    if (enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", "-c:a", "pcm_s16le", raw}) != 0)
      return pcm;
    std::string bytes = enginetest::ReadText(raw);
    // Taken from the caller and not from the file. ffmpeg is not told to change the layout, so a
    // wrong number would shift every frame.
    pcm.channels = channels;
    pcm.s.resize(bytes.size() / 2);
    std::memcpy(pcm.s.data(), bytes.data(), pcm.s.size() * 2);
    return pcm;
  }
  // Runs audio play; exit status, stdout lines in `lines`.
  int Play(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr,
           std::string* errors = nullptr) {
    // The arguments start with the output file, followed by the inputs and then the options.
    std::vector<std::string> all = {tool_.string(), "audio", "play"};
    all.insert(all.end(), args.begin(), args.end());
    // Standard output goes to the named file and error output to the same name with ".err" added,
    // which is read below. A second Play overwrites both.
    int status = enginetest::Run(all, P("stdout.txt"));
    if (lines) {
      lines->clear();
      std::istringstream text(enginetest::ReadText(P("stdout.txt")));
      for (std::string l; std::getline(text, l);) lines->push_back(l);
    }
    if (errors) *errors = enginetest::ReadText(P("stdout.txt.err"));
    return status;
  }
  // Frames of `out` after `lead` that differ from `in` (stereo), over all
  // but the input's last two frames.
  static size_t Mismatches(const Pcm& in, const Pcm& out, size_t lead, size_t* compared) {
    // These are unsigned subtractions: `out` must be longer than the lead and `in` must have at
    // least two frames, or the difference wraps to a huge count.
    size_t n = std::min(out.Frames() - lead, in.Frames() - 2), bad = 0;
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c) bad += in.At(i, c) != out.At(lead + i, c);
    *compared = n;
    return bad;
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(AudioPlayCommandTest, RatioOnePlaysTheInputBitForBitOnBothDevicesPastTheRingWrap) {
  std::string in = Make("noise.wav", "anoisesrc=d=4:c=white:a=0.5", 48000, 2);
  Pcm input = Decode(in, 2);
  // The noise must outlast the 3 seconds played, so that no silence from the end of the input
  // enters the comparison.
  ASSERT_GT(input.Frames(), 48000u * 3);
  struct Case {
    const char* device;
    size_t lead;
    // Three seconds are 120 packets of 25 ms on kernel streaming or 60 packets of 50 ms on
    // waveOut.
    const char* packets;
  } cases[] = {{"ks", kKsLead, "packets 120 rate 48000"}, {"waveout", kWaveOutLead, "packets 60 rate 48000"}};
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    ASSERT_EQ(0, Play({P("out.wav"), in, "--device", c.device, "--card", "sim", "--virtual-clock"}, &lines))
        << c.device;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.packets, lines.back());
    Pcm out = Decode(P("out.wav"), 2);
    ASSERT_EQ(out.Frames(), 48000u * 3) << c.device;
    // Before the lead has passed the output must be silent; the OR is 0 only if both channels are.
    for (size_t i = 0; i < c.lead; ++i) ASSERT_EQ(0, out.At(i, 0) | out.At(i, 1)) << c.device << " frame " << i;
    size_t compared = 0;
    EXPECT_EQ(0u, Mismatches(input, out, c.lead, &compared)) << c.device;
    // Guards against a comparison over too few frames. With kernel streaming 144,000 - 6000 =
    // 138,000 frames are compared.
    EXPECT_GT(compared, 2u * 48000u) << c.device;
  }
}

TEST_F(AudioPlayCommandTest, ResamplesByTheMeasuredRatesOfTheStamps) {
  // 44.1 kHz mono sine into the 48 kHz ring: fit the ideal sine by least
  // squares over a stretch inside the played input.
  std::string sine = Make("sine441.wav", "sine=frequency=1000:sample_rate=44100:duration=3", 44100, 1);
  ASSERT_EQ(0, Play({P("out.wav"), sine + ",volume=1", "--card", "sim", "--virtual-clock"}));
  Pcm out = Decode(P("out.wav"), 2);
  ASSERT_EQ(out.Frames(), 144000u);
  const double w = 2 * M_PI * 1000 / 48000;
  // Starts 0.1 s after the input becomes audible, at frame 10,800, and covers 2 seconds.
  size_t from = kKsLead + 4800, to = from + 96000;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = from; i < to; ++i) {
    double s = std::sin(w * i), c = std::cos(w * i), y = out.At(i, 0);
    ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    // The mono input must land equally on both output channels.
    ASSERT_EQ(out.At(i, 0), out.At(i, 1));
  }
  // The same two-term least-squares fit as for a tone of unknown gain and phase; what it leaves
  // over is counted as noise.
  double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; ++i) {
    double fit = a * std::sin(w * i) + b * std::cos(w * i);
    signal += fit * fit;
    noise += (out.At(i, 0) - fit) * (out.At(i, 0) - fit);
  }
  EXPECT_GE(10 * std::log10(signal / noise), 60.0);

  // Stamps 1 % fast: 1 kHz at 48 kHz stamped as 47,525 Hz plays at 990.1 Hz.
  std::string sine48 = Make("sine48.wav", "sine=frequency=1000:sample_rate=48000:duration=3", 48000, 1);
  ASSERT_EQ(0, Play({P("out2.wav"), sine48 + ",stamp=47525", "--card", "sim", "--virtual-clock"}));
  Pcm slow = Decode(P("out2.wav"), 2);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = kKsLead + 4800; i + 1 < kKsLead + 4800 + 96000; ++i) {
    int y0 = slow.At(i, 0), y1 = slow.At(i + 1, 0);
    // Counts only crossings from below zero upwards, so there is one for each period.
    if (y0 < 0 && y1 >= 0) {
      // Places the crossing between two frames by a straight line: from -300 to 100 it lies 0.75
      // of a frame after i.
      double t = i + static_cast<double>(-y0) / (y1 - y0);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  ASSERT_GT(crossings, 100);
  // N crossings enclose N - 1 periods. Dividing by the span from first to last spreads the timing
  // error over the whole stretch.
  double hz = (crossings - 1) * 48000.0 / (last - first);
  EXPECT_NEAR(990.1, hz, 0.2);
}

TEST_F(AudioPlayCommandTest, DriftingCardIsMeasuredOnKernelStreamingOnly) {
  std::string in = Make("noise.wav", "anoisesrc=d=1:c=white:a=0.2", 48000, 2);
  std::vector<std::string> lines;
  ASSERT_EQ(0, Play({P("out.wav"), in, "--card", "sim:drift=1000", "--virtual-clock", "--seconds", "12",
                     "--rate-log"},
                    &lines));
  // Twelve seconds are 480 packets of 25 ms with one log line each, plus the summary line.
  ASSERT_EQ(481u, lines.size());
  // The window first holds 4 s (160 packets after the first 32) at 193.
  EXPECT_EQ("packet 192 rate 48000", lines[191]);
  // A card 1000 parts per million fast runs at 48,000 x 1.001 = 48,048 Hz.
  EXPECT_EQ("packet 193 rate 48048", lines[192]);
  EXPECT_EQ("packets 480 rate 48048", lines.back());

  ASSERT_EQ(0, Play({P("out.wav"), in, "--device", "waveout", "--card", "sim:drift=1000", "--virtual-clock",
                     "--seconds", "12"},
                    &lines));
  // On waveOut the same drift is not measured and the nominal rate stays. Its packets last 50 ms,
  // hence 240.
  EXPECT_EQ("packets 240 rate 48000", lines.back());
}

TEST_F(AudioPlayCommandTest, MixingSaturatesScalesSwapsAndRamps) {
  // Two full-scale square waves saturate instead of wrapping.
  std::string square = Make("square.wav", "aevalsrc='if(lt(mod(t\\,0.01)\\,0.005)\\,1\\,-1)':s=48000:d=2", 48000, 2);
  ASSERT_EQ(0, Play({P("sum.wav"), square, square, "--card", "sim", "--virtual-clock", "--seconds", "1"}));
  Pcm sum = Decode(P("sum.wav"), 2);
  bool high = false, low = false;
  for (size_t i = kKsLead; i < sum.Frames(); ++i) {
    int v = sum.At(i, 0);
    // With wrapping, 32767 + 32767 would come out as -2. Since both inputs are at full scale
    // throughout, every sample after the lead must sit at one of the two limits.
    ASSERT_TRUE(v == 32767 || v == -32768) << i << " " << v;
    high = high || v == 32767, low = low || v == -32768;
  }
  // Makes sure that both limits were really reached, since a constant output would pass the loop
  // above.
  EXPECT_TRUE(high && low);

  // Volume 0 adds nothing.
  ASSERT_EQ(0, Play({P("mute.wav"), square + ",volume=0", "--card", "sim", "--virtual-clock", "--seconds", "1"}));
  Pcm mute = Decode(P("mute.wav"), 2);
  // Covers the whole output, not just the part after the lead.
  for (int16_t v : mute.s) ASSERT_EQ(0, v);

  // Matrix 0:1:1:0 swaps the channels exactly.
  std::string left = Make("left.wav", "anoisesrc=d=2:c=white:a=0.5,pan=stereo|c0=c0|c1=0*c0", 48000, 2);
  Pcm input = Decode(left, 2);
  ASSERT_EQ(0, Play({P("swap.wav"), left + ",matrix=0:1:1:0", "--card", "sim", "--virtual-clock", "--seconds", "1"}));
  Pcm swap = Decode(P("swap.wav"), 2);
  size_t bad = 0;
  for (size_t i = 0; i + kKsLead < swap.Frames(); ++i)
    bad += swap.At(kKsLead + i, 1) != input.At(i, 0) || swap.At(kKsLead + i, 0) != 0;
  EXPECT_EQ(0u, bad);

  // Levels 1:0 over the file: a constant falls linearly to silence.
  std::string dc = Make("dc.wav", "aevalsrc=0.5|0.5:s=48000:d=2", 48000, 2);
  // Measured from the decoded input, so the ramp is judged against what ffmpeg really wrote, about
  // 0.5 x 32768 = 16384.
  const double base = Decode(dc, 2).At(100, 0);
  ASSERT_NEAR(16384, base, 2);
  ASSERT_EQ(0, Play({P("ramp.wav"), dc + ",levels=1:0", "--card", "sim", "--virtual-clock", "--seconds", "2.5"}));
  Pcm ramp = Decode(P("ramp.wav"), 2);
  // The input has 96,000 frames. At frame 2400 the expected value is 16384 x 0.975, about 15,974,
  // and the tolerance is 2 percent of full level, about 328.
  for (size_t f = 2400; f < 96000 - 2400; f += 4800) {
    double expected = base * (1.0 - static_cast<double>(f) / 96000.0);
    EXPECT_NEAR(expected, ramp.At(kKsLead + f, 0), 16384 * 0.02) << f;
  }
  // 100 frames past the end of the input the ring must be silent again, with no repeat of the last
  // value.
  EXPECT_EQ(0, ramp.At(kKsLead + 96000 + 100, 0));
}

TEST_F(AudioPlayCommandTest, RefusedFormatsAndMissingOutputsExitWithTheResultCode) {
  std::string in = Make("noise.wav", "anoisesrc=d=1:c=white:a=0.2", 48000, 2);
  std::string errors;
  EXPECT_EQ(1, Play({P("out.wav"), in, "--card", "sim:formats=none"}, nullptr, &errors));
  // 0x80004005 is E_FAIL. The tool prints the code on its error output and exits with 1.
  EXPECT_NE(std::string::npos, errors.find("(0x80004005)")) << errors;
  EXPECT_EQ(1, Play({P("out.wav"), in, "--card", "none", "--device", "waveout"}, nullptr, &errors));
  EXPECT_NE(std::string::npos, errors.find("(0x80004005)")) << errors;
  // A PCM-only card takes the fallback format.
  std::vector<std::string> lines;
  EXPECT_EQ(0, Play({P("out.wav"), in, "--card", "sim:formats=pcm", "--virtual-clock", "--seconds", "1"}, &lines));
  // 24-bit input is refused by the source.
  std::string deep = Make("deep.wav", "anoisesrc=d=1:c=white:a=0.2", 48000, 2, "pcm_s24le");
  EXPECT_EQ(1, Play({P("out.wav"), deep, "--card", "sim", "--virtual-clock"}, nullptr, &errors));
  EXPECT_NE(std::string::npos, errors.find("format refused (0x80004005)")) << errors;
}

TEST_F(AudioPlayCommandTest, AlsaFilePcmHoldsWhatTheDevicePlayed) {
  if (!enginetest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  std::string in = Make("noise.wav", "anoisesrc=d=2:c=white:a=0.3", 48000, 2);
  std::string file = P("alsa.wav");
  ASSERT_EQ(0, Play({P("out.wav"), in, "--card", "alsa:file:FILE=" + file + ",FORMAT=wav", "--seconds", "1"}));
  ASSERT_EQ(0, enginetest::Run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,codec_name",
                                "-of", "compact=p=0:nk=1", file},
                               P("probe.txt")));
  // ffprobe prints the fields in its own order, codec first, and not in the order requested.
  EXPECT_EQ("pcm_s16le|48000|2\n", enginetest::ReadText(P("probe.txt")));
  Pcm played = Decode(P("out.wav"), 2), written = Decode(file, 2);
  // The card's file may hold more than the tool's own output, so it is cut to the same length
  // before the two are compared sample by sample.
  ASSERT_GE(written.Frames(), played.Frames());
  written.s.resize(played.s.size());
  EXPECT_TRUE(written.s == played.s);
  // The null PCM is paced too: a second of playing ends with 40 packets.
  std::vector<std::string> lines;
  ASSERT_EQ(0, Play({P("out.wav"), in, "--card", "alsa:null", "--seconds", "1"}, &lines));
  EXPECT_EQ("packets 40 rate 48000", lines.back());
}

}  // namespace
