// The encoder's programming interface: format matching and listing, the
// extended parameters, the information record, the encode state machine's
// frame counts (a model of its states written here), and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"
#include "flvlib/mp3encoder/wrappers/enc/ChunkFilter.h"
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"
#include "flvlib/mp3encoder/wrappers/enc/TimeStamp.h"

namespace {

// Takes over the error: the text is copied into a local buffer, then the error is freed, so an
// error may be passed here once. A null error gives the empty string, which is how the tests below
// state success and show the message in the same comparison when a call fails.
std::string Message(Mp3EncError* e) {
  if (!e) return "";
  char text[256];
  Mp3EncGetErrorText(e, "%e", sizeof text, text);
  Mp3EncFreeError(e);
  return text;
}

// Owns one set of extended parameters for a scope. Index 0 receives the quality and index 4 the
// padding mode. The destructor frees p, so calls that take p belong inside the object's scope.
struct Params {
  Mp3EncExtParams* p = nullptr;
  explicit Params(int quality, int padding = 0) {
    Mp3EncNewExtParams(&p);
    Mp3EncSetExtParam(p, 0, &quality);
    Mp3EncSetExtParam(p, 4, &padding);
  }
  ~Params() { Mp3EncFreeExtParams(p); }
};

// Encodes `pcm` (16-bit interleaved) in pieces, then flushes; returns the
// stream and counts the frames.
std::vector<uint8_t> EncodeAll(Mp3EncInstance* e, const std::vector<int16_t>& pcm, int piece = 4096) {
  // 8192 bytes stay well above the 1440 that SmallOutputBuffers shows to be the least a call needs
  // to progress.
  std::vector<uint8_t> out, buffer(8192);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2, at = 0;
  while (at < total) {
    int32_t consumed = 0, written = 0;
    // The last piece is shorter: 10,000 bytes in pieces of 4096 are offered as 4096, 4096 and 1808
    // when each is taken whole. The encoder may take less than it is offered; the position moves
    // by the consumed count, so the rest is offered again.
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), total - at));
    EXPECT_EQ(Message(Mp3EncEncode(e, bytes + at, n, buffer.data(), 8192, &consumed, &written)), "");
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    at += static_cast<size_t>(consumed);
    // A call that neither takes nor gives anything would repeat for ever with the same arguments.
    if (!consumed && !written) break;
  }
  // A null input of length 0 asks for the flush. It comes out over several calls, and the first
  // one that writes nothing ends it.
  for (;;) {
    int32_t consumed = 0, written = 0;
    EXPECT_EQ(Message(Mp3EncEncode(e, nullptr, 0, buffer.data(), 8192, &consumed, &written)), "");
    if (!written) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
  }
  return out;
}

// Counts frames by jumping from header to header with the length each header implies, without
// looking at the data between them.
int CountFrames(const std::vector<uint8_t>& s) {
  static const int kKbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  // Rows are MPEG-1, MPEG-2 and MPEG-2.5, the order v takes below. The bit-rate table needs two
  // rows only, since both lower versions share theirs.
  static const int kFreq[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  int frames = 0;
  size_t at = 0;
  while (at + 4 <= s.size() && s[at] == 0xFF) {
    int id = (s[at + 1] >> 3) & 3, v = id == 3 ? 0 : id == 2 ? 1 : 2;
    // The product is formed before the integer division, because the length is rounded down once:
    // 144 x 128 x 1000 / 44100 gives 417, and the padding bit makes it 418.
    int bytes = (v == 0 ? 144 : 72) * kKbps[v ? 1 : 0][s[at + 2] >> 4] * 1000 / kFreq[v][(s[at + 2] >> 2) & 3] +
                ((s[at + 2] >> 1) & 1);
    at += static_cast<size_t>(bytes);
    ++frames;
  }
  // The walk stops at a byte that is not 0xFF and steps past the end on a cut frame; either way
  // the position differs from the size here.
  EXPECT_EQ(at, s.size());
  return frames;
}

// Channel c carries 1000 + 300c Hz, so stereo channels differ. Here "frames" means samples per
// channel, and 0 gives an empty input.
std::vector<int16_t> Tone(int rate, int channels, int frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[static_cast<size_t>(i * channels + c)] =
          static_cast<int16_t>(10000 * std::sin(2 * M_PI * (1000.0 + 300 * c) * i / rate));
  return pcm;
}

// The states of the encoder written out: granules of input, the partial
// one, delay granules, the frame's completion, the extra frame and the
// padding cycle.
int ModelFrames(int inputFrames, int delay, int granulesPerFrame, int cycleFrames) {
  // Traced for 44,100 samples, delay 1633, two granules a frame and a cycle of 1: 76 whole
  // granules and 324 samples left; the partial one makes 77; 1633 - 324 = 1309 takes three more,
  // 80; the extra frame makes 82, which is 41 frames.
  int64_t granules = inputFrames / 576;
  int pending = inputFrames % 576;
  // The partial granule counts even when no samples are left over. Empty input thus gives 1 + 3
  // delay granules + 2 = 6, the 3 frames expected in the table below.
  granules += 1;
  delay -= pending;
  while (delay > 0) {
    delay -= 576;
    ++granules;
  }
  while (granules % granulesPerFrame) ++granules;
  granules += granulesPerFrame;
  while (granules % cycleFrames) ++granules;
  return static_cast<int>(granules / granulesPerFrame);
}

TEST(Mp3EncoderTest, MatchingChoosesTheRowsRateAndFlags) {
  // The first five fields are the request, the last three what matching must fill in. The two
  // 64,000 rows at quality 9 differ only in noIntensity and expect flags 3 and 1, so the bit of
  // value 2 is the one that parameter 2 takes away.
  struct Case {
    float inRate;
    int channels, bitRate, quality, noIntensity;
    float rate;
    int stereo, hfs;
  } cases[] = {
      {44100, 2, 128000, 9, 0, 44100, 1, 1}, {44100, 2, 128000, 5, 0, 44100, 1, 0},
      {44100, 2, 64000, 9, 0, 22050, 3, 1},  {44100, 2, 64000, 9, 1, 22050, 1, 1},
      {48000, 1, 20000, 5, 0, 16000, 0, 1},  {44100, 1, 20000, 5, 0, 11025, 0, 1},
      {48000, 1, 20000, 9, 0, 16000, 0, 1},  {44100, 1, 20000, 9, 0, 16000, 0, 1},
      {44100, 2, 20000, 2, 0, 11025, 3, 0},  {48000, 2, 320000, 9, 0, 48000, 0, 1},
      {48000, 2, 112000, 6, 0, 48000, 1, 0},  // a rate equal to a bound takes the next row
  };
  for (const Case& c : cases) {
    Params p(c.quality);
    // Parameter 2 is set with a null value: its presence alone carries the meaning.
    if (c.noIntensity) Mp3EncSetExtParam(p.p, 2, nullptr);
    Mp3EncInputFormat in{c.channels, c.inRate, 1, 32768.0f, nullptr};
    // The sample rate stays 0 in the request; matching chooses it and writes it back together with
    // the two flags.
    Mp3EncFormat out{};
    out.channels = c.channels;
    out.bitRate = c.bitRate;
    EXPECT_EQ(Message(Mp3EncMatchOutputFormat(&in, &out, p.p)), "");
    EXPECT_EQ(out.sampleRate, c.rate) << c.bitRate;
    EXPECT_EQ(out.stereoFlags, c.stereo) << c.bitRate;
    EXPECT_EQ(out.fullSearch, c.hfs) << c.bitRate;
  }
  // 7999 and 320,001 lie one step outside the accepted range. 16,000 lies inside it and fails only
  // because two channels at 44,100 Hz have no row that low.
  const std::pair<int, const char*> failures[] = {
      {16000, "bitrate invalid for this mode"},
      {7999, "bitrates < 8000 not supported by ISO MPEG Layer-3"},
      {320001, "bitrates > 320000 not supported by ISO MPEG Layer-3"},
  };
  for (const auto& [rate, text] : failures) {
    Mp3EncInputFormat in{2, 44100, 1, 32768.0f, nullptr};
    Mp3EncFormat out{};
    out.channels = 2;
    out.bitRate = rate;
    EXPECT_EQ(Message(Mp3EncMatchOutputFormat(&in, &out, nullptr)), text);
  }
}

TEST(Mp3EncoderTest, ListingAndParameters) {
  int32_t count = 0;
  Mp3EncFormatEntry* list = nullptr;
  Params q5(5);
  ASSERT_EQ(Message(Mp3EncEnumFormats(44100, 2, q5.p, &count, &list)), "");
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    // Offered rates must divide the input rate exactly, for example 44,100, 22,050 and 11,025.
    EXPECT_EQ(list[i].channels, 2);
    EXPECT_EQ(44100 % static_cast<int>(list[i].sampleRate), 0);
  }
  // Each listing is handed over as a malloc block that the caller frees, so it has to go before
  // the next call overwrites the pointer.
  std::free(list);
  int32_t both = 0;
  Mp3EncSetExtParam(q5.p, 3, nullptr);
  ASSERT_EQ(Message(Mp3EncEnumFormats(44100, 2, q5.p, &both, &list)), "");
  // The same parameter set is used again with index 3 added, so the longer list is that
  // parameter's doing. The added entries include mono ones, and one of them comes first.
  EXPECT_GT(both, count);
  EXPECT_EQ(list[0].channels, 1);
  std::free(list);

  int32_t version = 0;
  EXPECT_EQ(Message(Mp3EncCheckVersion(0x2040011, &version)), "");
  EXPECT_EQ(version, 0x2040011);
  EXPECT_EQ(Message(Mp3EncCheckVersion(1, &version)), "mismatch between encoder interface version and client version");
  int32_t v = 1;
  // Indexes 1 and 8 are refused even with a valid value pointer.
  EXPECT_EQ(Message(Mp3EncSetExtParam(q5.p, 1, &v)), "invalid function parameter");
  EXPECT_EQ(Message(Mp3EncSetExtParam(q5.p, 8, &v)), "invalid function parameter");
  EXPECT_EQ(Mp3EncFreeExtParams(nullptr), nullptr);
}

// Golden frame counts of the state machine, and the padding cycle of 4
// frames of 313, 313, 313, 365 (+1 each) bytes at 100 kbit/s in mode 2.
TEST(Mp3EncoderTest, StateMachineFrameCountsAndInformation) {
  // A frame count of -1 leaves the expectation to ModelFrames. A cycleBytes of 384 in mode 0 is
  // the exact quotient 144 x 128000 / 48000, whereas rows in that mode whose length has a
  // remainder report 1. The 209 is 72 x 64000 / 22050 = 208 plus the padding byte.
  struct Case {
    int rate, channels, bitRate, quality, padding, inputFrames;
    int frames, delay, cycleFrames, cycleBytes;
  } cases[] = {
      {44100, 2, 128000, 3, 0, 44100, 41, 1633, 1, 1},
      {22050, 1, 64000, 3, 0, 22050, 43, 1633, 1, 1},
      {44100, 2, 128000, 3, 0, 0, 3, 1633, 1, 1},
      {44100, 2, 100000, 3, 2, 44100, -1, 1633, 4, 1308},
      {22050, 2, 64000, 3, 2, 10000, -1, 1633, 1, 209},
      {48000, 2, 128000, 3, 0, 30000, -1, 1633, 1, 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bitRate));
    Params p(c.quality, c.padding);
    Mp3EncInputFormat in{c.channels, static_cast<float>(c.rate), 1, 32768.0f, nullptr};
    Mp3EncFormat out{};
    out.channels = c.channels;
    out.bitRate = c.bitRate;
    ASSERT_EQ(Message(Mp3EncMatchOutputFormat(&in, &out, p.p)), "");
    // Matching may choose a lower rate, as 64,000 bit/s does for 44,100 Hz stereo. The table's
    // counts assume that input and output rates agree, so the rate is put back before opening.
    out.sampleRate = static_cast<float>(c.rate);
    Mp3EncInstance* e = nullptr;
    ASSERT_EQ(Message(Mp3EncOpen(&e, &in, &out, p.p)), "");
    Mp3EncInfo info{};
    Mp3EncGetInfo(e, &info);
    EXPECT_EQ(info.delay, c.delay);
    EXPECT_EQ(info.cycleFrames, c.cycleFrames);
    EXPECT_EQ(info.cycleBytes, c.cycleBytes);
    std::vector<uint8_t> s = EncodeAll(e, Tone(c.rate, c.channels, c.inputFrames));
    // MPEG-1 rates, 32,000 Hz and up, put two granules in a frame; the lower ones put in one.
    const int gpf = c.rate >= 32000 ? 2 : 1;
    int expected = c.frames >= 0 ? c.frames : ModelFrames(c.inputFrames, c.delay, gpf, c.cycleFrames);
    EXPECT_EQ(CountFrames(s), expected);
    // For rows with a written count this checks the model itself, which the -1 rows then rely on.
    EXPECT_EQ(ModelFrames(c.inputFrames, c.delay, gpf, c.cycleFrames), expected);
    // State 7 is the end of the stream: a further flush call succeeds and writes nothing.
    EXPECT_EQ(Mp3EncState(e), 7);
    int32_t consumed = 0, written = 0;
    uint8_t buffer[2000];
    EXPECT_EQ(Message(Mp3EncEncode(e, nullptr, 0, buffer, 2000, &consumed, &written)), "");
    EXPECT_EQ(written, 0);
    Mp3EncClose(e);
  }
}

// A buffer below 1440 bytes never progresses; a step that would pass the
// output is refused before it writes.
TEST(Mp3EncoderTest, SmallOutputBuffers) {
  Mp3EncInputFormat in{2, 44100, 1, 32768.0f, nullptr};
  Mp3EncFormat out{2, 44100, 128000, 0, 1, 0, 0, 0, {}};
  Mp3EncInstance* e = nullptr;
  ASSERT_EQ(Message(Mp3EncOpen(&e, &in, &out, nullptr)), "");
  std::vector<int16_t> pcm = Tone(44100, 2, 4096);
  // The fill value makes any byte written by a refused step visible in the loop at the end.
  std::vector<uint8_t> buffer(1439, 0xAA);
  int32_t consumed = 0, written = 0;
  // Too small a buffer is no error. A caller sees it only as zero consumed and zero written, the
  // condition on which EncodeAll leaves its loop.
  EXPECT_EQ(Message(Mp3EncEncode(e, pcm.data(), 8192, buffer.data(), 1439, &consumed, &written)), "");
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(Message(Mp3EncEncode(e, nullptr, 0, buffer.data(), 1439, &consumed, &written)), "");
  EXPECT_EQ(written, 0);
  // A finished stream writes nothing either; the state tells the two cases apart.
  EXPECT_NE(Mp3EncState(e), 7);
  for (uint8_t b : buffer) ASSERT_EQ(b, 0xAA);
  Mp3EncClose(e);
}

// Each encoder owns its multiplexer and frame ring: two encoders used in
// turn give the streams each gives alone.
TEST(Mp3EncoderTest, TwoEncodersInOneProcess) {
  Mp3EncInputFormat in{2, 44100, 1, 32768.0f, nullptr};
  Mp3EncFormat a{2, 44100, 128000, 0, 1, 0, 0, 0, {}};
  // The rate differs from the first encoder's, so frame sizes and rate patterns differ and state
  // shared by the two would show in the bytes.
  Mp3EncFormat b{2, 44100, 100000, 0, 1, 0, 0, 0, {}};
  std::vector<int16_t> pcm = Tone(44100, 2, 30000);
  auto alone = [&](const Mp3EncFormat& f) {
    Mp3EncInstance* e = nullptr;
    EXPECT_EQ(Message(Mp3EncOpen(&e, &in, &f, nullptr)), "");
    std::vector<uint8_t> s = EncodeAll(e, pcm);
    Mp3EncClose(e);
    return s;
  };
  std::vector<uint8_t> sa = alone(a), sb = alone(b);
  Mp3EncInstance* ea = nullptr;
  Mp3EncInstance* eb = nullptr;
  ASSERT_EQ(Message(Mp3EncOpen(&ea, &in, &a, nullptr)), "");
  ASSERT_EQ(Message(Mp3EncOpen(&eb, &in, &b, nullptr)), "");
  std::vector<uint8_t> ta, tb, buffer(8192);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t at[2] = {0, 0};
  bool done[2] = {false, false};
  // The encoders take strict turns until both are done. Pieces are 3000 bytes here but 4096 in
  // EncodeAll, so the final comparison also needs streams that do not depend on how the input is
  // cut.
  while (!done[0] || !done[1])
    for (int k = 0; k < 2; ++k) {
      if (done[k]) continue;
      Mp3EncInstance* e = k ? eb : ea;
      std::vector<uint8_t>& t = k ? tb : ta;
      size_t left = pcm.size() * 2 - at[k];
      int32_t consumed = 0, written = 0;
      ASSERT_EQ(Message(Mp3EncEncode(e, left ? bytes + at[k] : nullptr, static_cast<int32_t>(std::min<size_t>(left, 3000)),
                                     buffer.data(), 8192, &consumed, &written)),
                "");
      at[k] += static_cast<size_t>(consumed);
      t.insert(t.end(), buffer.begin(), buffer.begin() + written);
      // Writing nothing is normal while input remains; it means the end only once the null flush
      // call has been made.
      if (!left && !written) done[k] = true;
    }
  Mp3EncClose(ea);
  Mp3EncClose(eb);
  EXPECT_EQ(ta, sa);
  EXPECT_EQ(tb, sb);
}

TEST(Mp3EncoderTest, OpenRefusals) {
  struct Case {
    int inChannels, outChannels, bitRate, sampleType;
    float rate;
    const char* text;
  } cases[] = {
      {6, 6, 128000, 1, 44100, "wrong number of channels on input"},
      {1, 2, 128000, 1, 44100, "wrong number of channels on input"},
      {2, 2, 128000, 7, 44100, "invalid castFunc"},
      {2, 2, 64000, 1, 22000, "not a valid ISO sampling rate"},
      {2, 2, 24000, 1, 44100, "bitrate too low"},
      {1, 1, 80000, 1, 8000, "bitrate too high"},
  };
  for (const Case& c : cases) {
    Mp3EncInputFormat in{c.inChannels, 44100, c.sampleType, 32768.0f, nullptr};
    Mp3EncFormat out{c.outChannels, c.rate, c.bitRate, 0, 0, 0, 0, 0, {}};
    // The handle starts as a non-null pointer that is never followed, so the null check after the
    // refusal proves that Mp3EncOpen cleared it.
    Mp3EncInstance* e = reinterpret_cast<Mp3EncInstance*>(&in);
    EXPECT_EQ(Message(Mp3EncOpen(&e, &in, &out, nullptr)), c.text);
    EXPECT_EQ(e, nullptr);
  }
  Mp3EncInputFormat in{2, 44100, 1, 32768.0f, nullptr};
  Mp3EncFormat out{2, 44100, 128000, 0, 0, 0, 0, 0, {}};
  EXPECT_EQ(Message(Mp3EncOpen(nullptr, &in, &out, nullptr)), "invalid function parameter");
  // Refused openings must also leave no tunables table behind.
  EXPECT_FALSE(UciExists());
  EXPECT_EQ(Mp3EncClose(nullptr), nullptr);
}

// The filter's design numbers, its bypass and the time-stamp bytes.
TEST(Mp3EncoderTest, ResamplingFilterAndTimeStamps) {
  ChunkFilterDesign d = DesignChunkFilter(44100, 44100, 3, 15500);
  // Equal rates at quality 3 skip the filter. Changing the output rate, or raising the quality to
  // 4, brings it back in the checks below.
  EXPECT_TRUE(d.bypass);
  EXPECT_NEAR(d.beta, 7.9103f, 1e-4f);
  EXPECT_FALSE(DesignChunkFilter(44100, 22050, 3, 10000).bypass);
  EXPECT_FALSE(DesignChunkFilter(44100, 44100, 4, 15500).bypass);
  for (double bw : {2000.0, 9000.0, 20000.0}) {
    ChunkFilterDesign f = DesignChunkFilter(44100, 44100, 5, bw);
    EXPECT_GE(f.passBand, 0.90);
    EXPECT_LE(f.passBand, 0.93);
  }
  // Halving the rate halves the cutoff relative to the pass band, since the new Nyquist limit is
  // half the old one.
  EXPECT_NEAR(DesignChunkFilter(44100, 22050, 0, 10000).cutoff / DesignChunkFilter(44100, 22050, 0, 10000).passBand, 0.5,
              1e-9);
  // The modified Bessel function of order zero, which shapes a Kaiser window, is 1 at 0; the
  // second value is its known value at 2.
  EXPECT_NEAR(KaiserI0(0.0), 1.0, 1e-15);
  EXPECT_NEAR(KaiserI0(2.0), 2.2795853023360673, 1e-12);

  // Filtered 44.1 -> 22.05 kHz keeps a 1 kHz tone's amplitude (gain 0.99).
  ChunkFilterDesign h = DesignChunkFilter(44100, 22050, 9, 10000);
  flfChunkBuf b;
  ASSERT_EQ(flfChunkBufInit(&b, h.ratio, 1, h.cutoff, h.length, h.beta, h.bypass), 0);
  std::vector<float> in(44100), granule(576), out;
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(2 * M_PI * 1000 * i / 44100.0));
  for (size_t at = 0; at < in.size(); at += 1000) {
    // The same piece is offered again while the call returns 1, one full granule each time;
    // another result means it needs the next piece.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(1000, in.size() - at));
    while (flfChunkBufProcess(&b, in.data() + at, n, granule.data(), 576) == 1) out.insert(out.end(), granule.begin(), granule.end());
  }
  ASSERT_GT(out.size(), 20000u);
  float peak = 0;
  // The range leaves out the filter's start and the end of the output, where the amplitude is not
  // settled.
  for (size_t i = 5000; i < 20000; ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, 0.99f, 0.01f);
  flfChunkBufRelease(&b);
  // Releasing twice must be accepted; the same buffer object is set up again further down.
  flfChunkBufRelease(&b);
  // Equal rates in stereo take the eight-frame kernel; each of its channels
  // equals the same filter run on that channel alone (the one-frame path).
  {
    // Quality 6 keeps the filter on at equal rates; with the bypass there would be no kernel to
    // compare.
    ChunkFilterDesign e = DesignChunkFilter(44100, 44100, 6, 15500);
    ASSERT_FALSE(e.bypass);
    std::vector<float> stereo(2 * 20000), mono[2] = {std::vector<float>(20000), std::vector<float>(20000)};
    uint32_t x = 7;
    // The left channel is a sine and the right pseudo-random noise, so mixing between channels
    // would show. The generator wraps modulo 2^32; its top 24 bits divided by 2^24 and shifted
    // give values from -0.5 to just under 0.5.
    for (size_t i = 0; i < 20000; ++i) {
      x = x * 1664525u + 1013904223u;
      mono[0][i] = stereo[2 * i] = static_cast<float>(std::sin(2 * M_PI * 440 * i / 44100.0));
      mono[1][i] = stereo[2 * i + 1] = static_cast<float>(x >> 8) / 16777216.0f - 0.5f;
    }
    auto run = [&](const std::vector<float>& src, int32_t channels) {
      flfChunkBuf f;
      EXPECT_EQ(flfChunkBufInit(&f, e.ratio, channels, e.cutoff, e.length, e.beta, e.bypass), 0);
      std::vector<float> g(static_cast<size_t>(576 * channels)), o;
      // 999 frames is a multiple of neither 8 nor 576, so pieces end in the middle of the kernel's
      // groups and of granules. Counts passed to the buffer are samples over all channels: 1998
      // for stereo.
      const size_t piece = static_cast<size_t>(999 * channels);
      for (size_t at = 0; at < src.size(); at += piece) {
        const int32_t n = static_cast<int32_t>(std::min(piece, src.size() - at));
        while (flfChunkBufProcess(&f, src.data() + at, n, g.data(), static_cast<int32_t>(g.size())) == 1)
          o.insert(o.end(), g.begin(), g.end());
      }
      while (flfChunkBufProcess(&f, nullptr, 0, g.data(), static_cast<int32_t>(g.size())) == 1) o.insert(o.end(), g.begin(), g.end());
      flfChunkBufRelease(&f);
      return o;
    };
    const std::vector<float> both = run(stereo, 2), left = run(mono[0], 1), right = run(mono[1], 1);
    ASSERT_EQ(both.size(), 2 * left.size());
    ASSERT_EQ(left.size(), right.size());
    ASSERT_GT(left.size(), 19000u);
    double worst = 0;
    for (size_t i = 0; i < left.size(); ++i)
      worst = std::max({worst, std::fabs(static_cast<double>(both[2 * i]) - left[i]),
                        std::fabs(static_cast<double>(both[2 * i + 1]) - right[i])});
    // A bound instead of equality leaves room for rounding differences between the two paths.
    EXPECT_LT(worst, 1e-5);
  }
  // The result tells the refusals apart: 5 for a null buffer, 3 for a cutoff above 1, 2 for one
  // too close to 0.
  EXPECT_EQ(flfChunkBufInit(nullptr, 1, 1, 0.5, 10, 7.9, 0), 5);
  EXPECT_EQ(flfChunkBufInit(&b, 1, 1, 1.5, 10, 7.9, 0), 3);
  EXPECT_EQ(flfChunkBufInit(&b, 1, 1, 1e-7, 10, 7.9, 0), 2);

  Mp3TimeStamp* t = CreateTimeStamp();
  // 125 x 576 / 72000 is one second, 90,000 ticks or 0x15F90. The copy starts with 3 and 2 and
  // then holds the ticks lowest byte first: 90 5F 01 00 00.
  for (int i = 0; i < 125; ++i) AdvanceTimeStamp(t, 576, 72000);  // 1 s
  uint8_t bytes[7];
  CopyTimeStamp(t, bytes);
  const uint8_t expect[7] = {3, 2, 0x90, 0x5F, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(bytes, expect, 7), 0);
  ReleaseTimeStamp(t);
}

}  // namespace
