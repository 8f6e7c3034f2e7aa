// plvtool audio capture of a virtual microphone: the tone measured in python
// from the WAV, the stamps of a device clock running 1 % fast, and the file
// read back by ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Frequency (from zero crossings) and signal-to-noise ratio (the tone's
// least-squares sine against the rest), left channel.
constexpr const char* kMeasure = R"(
import math, struct, sys, wave
w = wave.open(sys.argv[1]); n = w.getnframes(); ch = w.getnchannels(); rate = w.getframerate()
raw = w.readframes(n); s = struct.unpack('<%dh' % (n * ch), raw)[0::ch]
ups = [i for i in range(1, n) if s[i - 1] < 0 <= s[i]]
freq = (len(ups) - 1) * rate / (ups[-1] - ups[0])
c = sum(v * math.cos(2 * math.pi * freq * i / rate) for i, v in enumerate(s)) * 2 / n
d = sum(v * math.sin(2 * math.pi * freq * i / rate) for i, v in enumerate(s)) * 2 / n
noise = sum((v - c * math.cos(2 * math.pi * freq * i / rate) - d * math.sin(2 * math.pi * freq * i / rate)) ** 2
            for i, v in enumerate(s)) / n
signal = (c * c + d * d) / 2
print('%.3f %.1f' % (freq, 10 * math.log10(signal / max(noise, 1e-9))))
)";

// Runs plvtool as a child process against virtual microphones listed in a text file, and judges it
// by exit status, standard output and the file it wrote. The child finds the list through an
// environment variable, which TearDown removes so that it does not leak into later tests.
class AudioCaptureCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The skip returns from SetUp before the variable is set. TearDown still runs, and unsetting a
    // missing variable does no harm.
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    // The order matters, since tests pick a device by its line. A drift of 10000 parts per million
    // is 1 %, and the third device offers 8000 Hz only.
    Put("devices.txt", "mic \"Tone\" tone=1000\nmic \"Fast\" tone=1000 drift=10000\nmic \"Narrow\" tone=440 rates=8000:8000\n");
    setenv("PLV_VIRTUAL_DEVICES", (dir_ / "devices.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  // Lines count from 1. Path(1) begins with \\?\plv-virtual#mic#1# after the @device:pnp: prefix.
  static std::string Path(int line) {
    return "@device:pnp:\\\\?\\plv-virtual#mic#" + std::to_string(line) + "#{33D9A762-90C8-11D0-BD43-00A0C911CE86}";
  }
  int Capture(const std::vector<std::string>& args, std::vector<std::string>* lines) {
    std::vector<std::string> all = {tool_.string(), "audio", "capture"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out = (dir_ / "stdout.txt").string();
    int status = enginetest::Run(all, out);
    // Cleared before reading, so one vector can serve several runs and a silent run leaves it
    // empty.
    lines->clear();
    std::istringstream text(enginetest::ReadText(out));
    for (std::string l; std::getline(text, l);) lines->push_back(l);
    return status;
  }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(AudioCaptureCommandTest, ToneIsCapturedCleanly) {
  if (!enginetest::HaveTool("python3") || !enginetest::HaveTool("ffprobe")) GTEST_SKIP() << "python3/ffprobe missing";
  std::vector<std::string> lines;
  ASSERT_EQ(0, Capture({Path(1), P("tone.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
  // Without --stamps a successful capture prints nothing.
  EXPECT_TRUE(lines.empty());
  Put("measure.py", kMeasure);
  ASSERT_EQ(0, enginetest::Run({"python3", P("measure.py"), P("tone.wav")}, P("m.txt")));
  double freq = 0, snr = 0;
  std::istringstream(enginetest::ReadText(P("m.txt"))) >> freq >> snr;
  EXPECT_NEAR(1000.0, freq, 0.5);
  // The noise is what remains after subtracting the fitted sine, so 60 dB means its power is below
  // a millionth of the tone's.
  EXPECT_GT(snr, 60.0);
  ASSERT_EQ(0, enginetest::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                "-of", "csv=p=0", P("tone.wav")},
                               P("probe.txt")));
  // No --format was given, so this is also the check on the default format.
  EXPECT_EQ("pcm_s16le,48000,2\n", enginetest::ReadText(P("probe.txt")));

  // The format reads rate, channels, bits. The script's left channel is then the only one, and
  // just the frequency is compared, not the noise.
  ASSERT_EQ(0, Capture({Path(1), P("mono.wav"), "--seconds", "0.5", "--format", "22050,1,16", "--virtual-clock"},
                       &lines));
  ASSERT_EQ(0, enginetest::Run({"python3", P("measure.py"), P("mono.wav")}, P("m.txt")));
  std::istringstream(enginetest::ReadText(P("m.txt"))) >> freq >> snr;
  EXPECT_NEAR(1000.0, freq, 0.5);
}

TEST_F(AudioCaptureCommandTest, FastDeviceStampsSlowDownFromBuffer152) {
  std::vector<std::string> lines;
  ASSERT_EQ(0, Capture({Path(2), P("fast.wav"), "--seconds", "10", "--virtual-clock", "--stamps"}, &lines));
  // At 192000 bytes a second a 9600-byte buffer lasts 50 ms, so 10 seconds make 200 buffers.
  ASSERT_EQ(200u, lines.size());
  int64_t previousStop = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::istringstream line(lines[k]);
    std::string word;
    uint64_t n = 0, bytes = 0;
    int64_t start = 0, stop = 0;
    line >> word >> n >> start >> stop >> bytes;
    ASSERT_EQ("buffer", word);
    ASSERT_EQ(k, n);
    ASSERT_EQ(9600u, bytes);
    EXPECT_EQ(previousStop, start) << k;  // no jump at the switch
    // k counts from 0, so this covers the first 151 buffers at the nominal rate. Times are in
    // units of 100 ns: buffer 0 stops at 500000 and buffer 150 at 75500000.
    if (k < 151) {
      EXPECT_EQ(int64_t(k + 1) * 9600 * 10000000 / 192000, stop) << k;
    } else if (k >= 160) {
      // 500000 / 1.01 is about 495050, and the tolerance of 500 is far too small to accept the
      // nominal length. Buffers 151 to 159 are checked only for joining up, which leaves the rate
      // a few buffers to settle.
      EXPECT_NEAR(500000.0 / 1.01, double(stop - start), 500.0) << k;
    }
    previousStop = stop;
  }
}

// A wav= microphone loops its file at the asked rate and channel count.
TEST_F(AudioCaptureCommandTest, WavFileMicrophonePlaysItsFile) {
  if (!enginetest::HaveTool("python3") || !enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "python3/ffmpeg missing";
  // 440 Hz for 0.3 s is exactly 132 cycles, so the tone meets itself in phase where the file
  // loops. The source is 44100 Hz mono while the capture uses the default format, so it is
  // converted as well.
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                "-t", "0.3", "-ac", "1", "-c:a", "pcm_s16le", P("src.wav")},
                               P("ffmpeg.txt")));
  Put("notwav.txt", "not a wave file");
  // Replaces the list from SetUp; the variable still points to the same path, so Path(1) to
  // Path(3) now mean these three devices.
  Put("devices.txt", "mic \"File\" wav=" + P("src.wav") + "\nmic \"Bad\" wav=" + P("notwav.txt") +
                         "\nmic \"Missing\" wav=" + P("none.wav") + "\n");
  std::vector<std::string> lines;
  ASSERT_EQ(0, Capture({Path(1), P("file.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
  Put("measure.py", kMeasure);
  ASSERT_EQ(0, enginetest::Run({"python3", P("measure.py"), P("file.wav")}, P("m.txt")));
  double freq = 0, snr = 0;
  std::istringstream(enginetest::ReadText(P("m.txt"))) >> freq >> snr;
  EXPECT_NEAR(440.0, freq, 2.0);  // three loops of the 0.3 s file
  // The second device names a file that is no wave file, the third a file that was never created.
  // Either must end in a nonzero status.
  EXPECT_NE(0, Capture({Path(2), P("bad.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
  EXPECT_NE(0, Capture({Path(3), P("missing.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
}

TEST_F(AudioCaptureCommandTest, RefusesWhatTheDeviceDoesNotOffer) {
  std::vector<std::string> lines;
  // The 8000 Hz device can't deliver the default 48000 Hz.
  EXPECT_NE(0, Capture({Path(3), P("x.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
  // The list has only three lines, so no device matches 9.
  EXPECT_NE(0, Capture({Path(9), P("x.wav"), "--seconds", "1", "--virtual-clock"}, &lines));
  // The rate and channel count match the default that works elsewhere; only the 24 bits differ.
  EXPECT_NE(0, Capture({Path(1), P("x.wav"), "--seconds", "1", "--format", "48000,2,24", "--virtual-clock"}, &lines));
  EXPECT_NE(0, Capture({Path(1), P("x.wav")}, &lines));
  // The same device as in the first case succeeds at its own rate, which shows that the format was
  // the reason for that refusal.
  EXPECT_EQ(0, Capture({Path(3), P("x.wav"), "--seconds", "1", "--format", "8000,1,16", "--virtual-clock"}, &lines));
}

}  // namespace
