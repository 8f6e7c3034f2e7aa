// The MPEG audio decoder against mpg123: Layer II clips that ffmpeg encodes
// at test time (every allocation table, mono, stereo, joint stereo with CRC)
// and Layer I frames built here; then synchronisation, feeding in pieces,
// CRC failures, Layer III refusal and saturation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "studio/imaging/MpegAudioDecoder.h"
#include "studio/imaging/MpegAudioSynthesis.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace imgtest;

namespace {

const char* kFfmpeg = "/usr/bin/ffmpeg";
const char* kMpg123 = "/usr/bin/mpg123";

// Owns one decoder for the length of a scope and gives up its reference at the end. Decoding uses
// up what was fed, so a second pass over the same data needs a new Decoder.
struct Decoder {
  CMP3File* d = new CMP3File();
  ~Decoder() { d->Release(); }
  // Feeds everything in pieces of `piece` bytes and collects the PCM.
  std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& data, size_t piece = 4096, int* crcErrors = nullptr) {
    std::vector<int16_t> all, pcm(2 * 4608 * 4);
    size_t at = 0;
    // Each round feeds one piece and then drains the decoder until it has nothing more to give.
    // After the last piece the rounds go on until one of them yields nothing, so no buffered frame
    // is lost.
    for (;;) {
      if (at < data.size()) {
        size_t n = std::min(piece, data.size() - at);
        d->Feed(data.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      bool any = false;
      for (;;) {
        int32_t count = 0;
        int32_t rc = d->DecodePCM(pcm.data(), 4608 * 4, &count);
        if (rc == 1 && crcErrors) ++*crcErrors;
        // The count is in 16-bit values over both channels, not in stereo pairs.
        all.insert(all.end(), pcm.begin(), pcm.begin() + count);
        // A result of 1 means a frame was dropped for its CRC. It comes without samples, but
        // frames may follow, so only an empty result of another kind ends the draining.
        if (count == 0 && rc != 1) break;
        any = true;
      }
      if (at >= data.size() && !any) break;
    }
    return all;
  }
};

std::vector<int16_t> WavSamples(const std::vector<uint8_t>& wav) {
  std::vector<int16_t> out;
  // Walks the chunks after the 12 bytes of RIFF header; each has a four-byte name and a
  // little-endian size. Without a "data" chunk the result is empty, which ExpectClose reports as a
  // failure.
  for (size_t i = 12; i + 8 <= wav.size();) {
    uint32_t size = wav[i + 4] | (wav[i + 5] << 8) | (wav[i + 6] << 16) | (static_cast<uint32_t>(wav[i + 7]) << 24);
    if (std::memcmp(&wav[i], "data", 4) == 0) {
      // The size is cut to what the file really holds, so a header that claims more cannot cause a
      // read past the end.
      size_t n = std::min<size_t>(size, wav.size() - i - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), &wav[i + 8], n * 2);
      return out;
    }
    i += 8 + size;
  }
  return out;
}

// mpg123's decoding of a file as interleaved 16-bit stereo.
std::vector<int16_t> Mpg123(const TempDir& dir, const std::string& file) {
  std::string wav = dir.Path("mpg123.wav");
  std::string log;
  // Forced stereo makes single-channel clips comparable too, as the decoder under test also puts
  // out both channels for them.
  EXPECT_EQ(RunTool({kMpg123, "-q", "-e", "s16", "--stereo", "-w", wav, file}, &log), 0) << log;
  return WavSamples(ReadFile(wav));
}

// Within 1 LSB everywhere, or at least 90 dB SNR.
void ExpectClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, const std::string& what) {
  // A failed assertion only leaves this helper; the calling test goes on with its next case.
  ASSERT_FALSE(ref.empty()) << what;
  ASSERT_EQ(ours.size(), ref.size()) << what;
  int maxDiff = 0;
  double err = 0, sig = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    int d = ours[i] - ref[i];
    maxDiff = std::max(maxDiff, std::abs(d));
    err += static_cast<double>(d) * d;
    sig += static_cast<double>(ref[i]) * ref[i];
  }
  // Identical output has no error to divide by and gets a fixed 200 dB. The limit of 90 dB means a
  // signal energy 10^9 times that of the error, so a few differences of 2 in a loud clip still
  // pass.
  double snr = err == 0 ? 200 : 10 * std::log10(sig / err);
  EXPECT_TRUE(maxDiff <= 1 || snr >= 90) << what << ": max difference " << maxDiff << ", SNR " << snr;
}

class MpegAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool(kFfmpeg) || !HaveTool(kMpg123)) GTEST_SKIP() << "ffmpeg or mpg123 missing";
  }
  // Makes 1.5 seconds of test tones and returns the path of the clip. The '|' in the expression
  // separates the two channels: two steady tones on the first, a wavering one on the second. "-ac"
  // 1 mixes them into one.
  std::string Encode(const std::string& name, int rate, int channels, const std::string& bitrate,
                     const std::vector<std::string>& codec = {"-c:a", "mp2"}) {
    std::string out = dir.Path(name);
    std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "aevalsrc=0.6*sin(2*PI*440*t)+0.3*sin(2*PI*7000*t)|0.5*sin(2*PI*1500*t+0.3*sin(2*PI*3*t)):s=" +
                                         std::to_string(rate) + ":d=1.5"};
    argv.insert(argv.end(), {"-ac", std::to_string(channels), "-ar", std::to_string(rate)});
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.insert(argv.end(), {"-b:a", bitrate, "-f", "mp2", out});
    std::string log;
    EXPECT_EQ(RunTool(argv, &log), 0) << log;
    return out;
  }
  TempDir dir;
};

TEST_F(MpegAudio, LayerTwoClipsMatchMpg123) {
  struct Case {
    const char* name;
    int rate, channels;
    const char* bitrate;
    std::vector<std::string> codec;
  } cases[] = {
      {"a48_192.mp2", 48000, 2, "192k", {"-c:a", "mp2"}},   // table B.2a
      {"a44_256.mp2", 44100, 2, "256k", {"-c:a", "mp2"}},   // B.2b
      {"a44_32m.mp2", 44100, 1, "32k", {"-c:a", "mp2"}},    // B.2c, one channel
      {"a32_48m.mp2", 32000, 1, "48k", {"-c:a", "mp2"}},    // B.2d
      {"a48_64m.mp2", 48000, 1, "64k", {"-c:a", "mp2"}},    // B.2a, one channel
      {"joint_crc.mp2", 44100, 2, "128k", {"-c:a", "libtwolame", "-mode", "1", "-error_protection", "1"}},
      {"dual.mp2", 48000, 2, "256k", {"-c:a", "libtwolame", "-mode", "2"}},
  };
  for (const Case& c : cases) {
    std::string file = Encode(c.name, c.rate, c.channels, c.bitrate, c.codec);
    Decoder d;
    int crcErrors = 0;
    std::vector<int16_t> ours = d.DecodeAll(ReadFile(file), 4096, &crcErrors);
    EXPECT_EQ(crcErrors, 0) << c.name;
    // Layers are numbered from zero: 1 is Layer II, 0 is Layer I, and -1 means that no frame has
    // been found yet.
    EXPECT_EQ(d.d->GetLayer(), 1) << c.name;
    EXPECT_EQ(d.d->GetSampleRate(), c.rate) << c.name;
    ExpectClose(ours, Mpg123(dir, file), c.name);
    // A single channel must appear unchanged on both sides of the interleaved output.
    if (c.channels == 1) {
      for (size_t i = 0; i + 1 < ours.size(); i += 2) ASSERT_EQ(ours[i], ours[i + 1]) << c.name;
    }
  }
}

// Writes bits MSB first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int n = 0;
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A fresh zero byte is added at each multiple of eight bits, so only the ones have to be
      // set. Put(5, 3) on an empty writer leaves 0xA0.
      if (n % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
  }
};

// Layer I frames at 48 kHz, 448 kbit/s (448 bytes each) with random
// allocations, scale factors from `minScale` up and random samples.
std::vector<uint8_t> LayerOneFrames(int frames, int mode, int minScale, uint32_t seed, bool extreme = false) {
  // A fixed seed gives the same frames on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    BitWriter w;
    w.Put(0xFFFF, 16);  // sync, MPEG-1, Layer I, no CRC
    // Index 14 is 448 kbit/s in Layer I. A frame has 384 samples, which at 48 kHz gives 12 *
    // 448000 / 48000 = 112 slots of four bytes, or 448 bytes.
    w.Put(14, 4);
    w.Put(1, 2);  // 48 kHz
    w.Put(0, 2);
    w.Put(static_cast<uint32_t>(mode), 2);
    w.Put(0, 2);  // mode extension: bound 4
    w.Put(0, 4);
    int channels = mode == 3 ? 1 : 2;
    // From this subband on, joint stereo stores one allocation and one set of samples for both
    // channels. The other modes have no shared part, so the bound is 32.
    int bound = mode == 1 ? 4 : 32;
    int alloc[2][32] = {};
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        int a = extreme ? (sb < 2 ? 14 : 0) : static_cast<int>(rng() % 4);
        alloc[ch][sb] = a;
        // The shared allocation is copied to the second channel because the scale factor loop
        // below still looks at each channel separately.
        if (sb >= bound) alloc[1][sb] = a;
        w.Put(static_cast<uint32_t>(a), 4);
      }
    // Scale factors are not shared above the bound: each channel with a nonzero allocation has its
    // own. The random ones run from minScale to 62, leaving out 63, and larger indices are
    // quieter. The extreme frames use 0, the loudest.
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (alloc[ch][sb]) w.Put(extreme ? 0 : static_cast<uint32_t>(minScale + rng() % (63 - minScale)), 6);
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
          int a = alloc[ch][sb];
          if (!a) continue;
          // An allocation of a means samples of a + 1 bits.
          int nb = a + 1;
          // A code of all ones is not allowed, so the largest value is 2^nb - 2. The extreme
          // frames jump between 0 and 32766, the two ends of a 15-bit sample, from one time step
          // to the next.
          uint32_t v = extreme ? ((s & 1) ? (1u << nb) - 2 : 0) : static_cast<uint32_t>(rng() % ((1u << nb) - 1));
          w.Put(v, nb);
        }
    // Fills the frame with zeros to its fixed length, so that the next header comes exactly where
    // the bitrate says.
    w.bytes.resize(448, 0);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  return out;
}

TEST_F(MpegAudio, LayerOneFramesMatchMpg123) {
  struct Case {
    int mode;
    const char* name;
  } cases[] = {{0, "stereo"}, {1, "joint stereo"}, {2, "dual channel"}, {3, "single channel"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data = LayerOneFrames(20, c.mode, 8, 5 + c.mode);
    std::string file = dir.Path("layer1.mp1");
    WriteFile(file, data);
    Decoder d;
    // Pieces of 1000 bytes do not line up with the frames of 448, so frames arrive split across
    // two calls to Feed.
    std::vector<int16_t> ours = d.DecodeAll(data, 1000);
    EXPECT_EQ(d.d->GetLayer(), 0);
    EXPECT_EQ(ours.size(), 20u * 384 * 2) << c.name;
    ExpectClose(ours, Mpg123(dir, file), c.name);
  }
}

// Samples beyond the 16-bit range come out at its limits, never wrapped.
TEST_F(MpegAudio, LoudFramesSaturate) {
  std::vector<uint8_t> data = LayerOneFrames(4, 0, 0, 1, true);
  Decoder d;
  // All the data is fed at once, and both decoders get the same bytes: one gives the unlimited
  // float values, the other the 16-bit samples to hold against them.
  d.d->Feed(data.data(), static_cast<int32_t>(data.size()));
  // Before the first frame the decoder asks for room for the largest frame.
  std::vector<float> left(4608 + 10), right(4608 + 10);
  int32_t frames = 0;
  ASSERT_EQ(d.d->DecodeFloat(left.data(), right.data(), 4608, &frames), 0);
  // DecodeFloat counts samples per channel, whereas the count of DecodePCM below covers both
  // channels and is twice as large.
  ASSERT_EQ(frames, 4 * 384);
  Decoder again;
  again.d->Feed(data.data(), static_cast<int32_t>(data.size()));
  std::vector<int16_t> pcm(2 * 4608);
  int32_t count = 0;
  ASSERT_EQ(again.d->DecodePCM(pcm.data(), 4608, &count), 0);
  ASSERT_EQ(count, 2 * 4 * 384);
  int limited = 0;
  for (int32_t i = 0; i < frames; ++i) {
    float v = left[static_cast<size_t>(i)];
    // The samples are interleaved, so the left channel is at the even positions.
    int16_t s = pcm[2 * static_cast<size_t>(i)];
    if (v > 32767.0f) {
      EXPECT_EQ(s, 32767);
      ++limited;
    } else if (v < -32768.0f) {
      EXPECT_EQ(s, -32768);
      ++limited;
    } else {
      // Values within the range must be rounded to the nearest integer, not cut off.
      EXPECT_EQ(s, static_cast<int16_t>(std::nearbyint(v)));
    }
  }
  // Without any limited sample the test would pass without having checked saturation.
  EXPECT_GT(limited, 0) << "the fixture should overload the output";
}

TEST_F(MpegAudio, SynchronisationFeedingAndRefusals) {
  std::vector<uint8_t> clip = ReadFile(Encode("sync.mp2", 48000, 2, "192k"));
  ASSERT_GT(clip.size(), 2000u);
  const size_t frame = 144 * 192000 / 48000;  // 576 bytes
  // Three garbage bytes, then half a frame: nothing; the rest: one frame.
  {
    Decoder d;
    // The 0xFF in the middle looks like the start of a sync word, but the byte after it does not
    // continue one, so the decoder has to go on searching.
    std::vector<uint8_t> data = {0x12, 0xFF, 0x34};
    data.insert(data.end(), clip.begin(), clip.begin() + 3 * static_cast<ptrdiff_t>(frame));
    std::vector<int16_t> pcm(2 * 4608);
    int32_t count = -1;
    // Feeds 3 + 288 bytes, which is short of a full frame. The decoder must report no samples and
    // no error, and keep the bytes for the next call.
    d.d->Feed(data.data(), 3 + static_cast<int32_t>(frame / 2));
    EXPECT_EQ(d.d->DecodePCM(pcm.data(), 4608, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(d.d->GetLayer(), -1);
    d.d->Feed(data.data() + 3 + frame / 2, static_cast<int32_t>(data.size() - 3 - frame / 2));
    EXPECT_EQ(d.d->DecodePCM(pcm.data(), 4608, &count), 0);
    EXPECT_EQ(count, 2304);  // one frame per call at this capacity
    EXPECT_EQ(d.d->GetLayer(), 1);
    MpegAudioFormat format;
    ASSERT_EQ(d.d->GetFormat(&format), 0);
    EXPECT_EQ(format.formatTag, 1);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSecond, 48000u);
    // 48000 samples of 4 bytes each; that this equals the clip's bitrate figure is a coincidence.
    EXPECT_EQ(format.averageBytesPerSecond, 192000u);
    EXPECT_EQ(format.blockAlign, 4);
    EXPECT_EQ(format.bitsPerSample, 16);
    // The garbage did not shift the samples: the same as decoding the clean data.
    Decoder clean;
    std::vector<int16_t> ref(2 * 4608);
    int32_t refCount = 0;
    // The second frame is there as well, but the comparison uses only the first one's 1152 samples
    // in each of two channels.
    clean.d->Feed(clip.data(), static_cast<int32_t>(2 * frame));
    clean.d->DecodePCM(ref.data(), 4608, &refCount);
    ASSERT_EQ(refCount, 2304);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 2304, ref.begin()));
  }
  // Headers with bitrate index 15, sample rate index 3 or Layer III.
  struct Bad {
    uint8_t third;
    uint8_t second;
    int32_t result;
  } bad[] = {{0xF4, 0xFD, 0}, {0x4C, 0xFD, 0}, {0x94, 0xFB, -1}};
  for (const Bad& b : bad) {
    Decoder d;
    std::vector<uint8_t> data(4000, 0);
    // The headers repeat every 576 bytes, so the decoder meets bad ones again after skipping the
    // first.
    for (size_t at = 0; at + 4 < data.size(); at += 576) {
      data[at] = 0xFF;
      data[at + 1] = b.second;
      data[at + 2] = b.third;
      data[at + 3] = 0x04;
    }
    d.d->Feed(data.data(), static_cast<int32_t>(data.size()));
    std::vector<float> l(4618), r(4618);
    int32_t count = -1;
    EXPECT_EQ(d.d->DecodeFloat(l.data(), r.data(), 4608, &count), b.result) << int(b.third);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(MpegAudio, CrcMismatchDropsTheFrame) {
  std::vector<uint8_t> clip = ReadFile(
      Encode("crc.mp2", 48000, 2, "192k", {"-c:a", "libtwolame", "-mode", "0", "-error_protection", "1"}));
  ASSERT_GT(clip.size(), 3000u);
  // The lowest bit of the second byte is 0 when a CRC follows the header.
  ASSERT_EQ(clip[1] & 1, 0) << "no CRC in the fixture";
  std::vector<uint8_t> broken = clip;
  // Four header bytes and two CRC bytes come first, so byte 6 is the first one of the allocation,
  // which the CRC covers. The header stays intact and the frame is still found.
  broken[6] ^= 0x80;  // the first allocation bit of the first frame
  Decoder d;
  d.d->Feed(broken.data(), 576 * 2);
  std::vector<float> l(4618 * 2), r(4618 * 2);
  int32_t count = -1;
  // The damaged frame is used up by the call that reports it, so the next call goes on to the
  // second frame and gets its 1152 samples.
  EXPECT_EQ(d.d->DecodeFloat(l.data(), r.data(), 4608 * 2, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d.d->DecodeFloat(l.data(), r.data(), 4608 * 2, &count), 0);
  EXPECT_EQ(count, 1152);
}

}  // namespace

// The synthesis transform: its vector form equals the scalar twin bit for bit
// and both equal the cosine sum they factorise.
TEST(MpegAudioDct, VectorMatchesScalarAndTheSum) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-40000.0f, 40000.0f);
  for (int round = 0; round < 200; ++round) {
    float in[32], fast[32], scalar[32];
    for (float& v : in) v = round == 0 ? 0.0f : value(rng);
    // Negative zeros equal positive ones in a normal comparison, but not in the memcmp below, so
    // this round catches a difference in the sign of zero.
    if (round == 1) std::fill(in, in + 32, -0.0f);
    MpegAudioDct32(in, fast);
    MpegAudioDct32Scalar(in, scalar);
    ASSERT_EQ(std::memcmp(fast, scalar, sizeof fast), 0) << round;
    for (int k = 0; k < 32; ++k) {
      double sum = 0.0;
      for (int n = 0; n < 32; ++n) sum += in[n] * std::cos((2 * n + 1) * k * M_PI / 64.0);
      // The part 1e-5 * 32 * 40000 = 12.8 follows the largest sum the inputs can reach, 1280000.
      // It is needed where large terms cancel: the sum is then near zero, but the rounding errors
      // of float are not.
      ASSERT_NEAR(fast[k], sum, 0.05 + 2e-5 * std::fabs(sum) + 1e-5 * 32 * 40000.0) << round << " " << k;
    }
  }
}
