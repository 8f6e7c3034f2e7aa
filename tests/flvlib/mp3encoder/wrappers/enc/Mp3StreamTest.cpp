// Streams of `plvtool mp3 encode` checked by independent tools: ffmpeg's
// decoder with every error check on, mpg123 and mp3val; a side-information
// parser written here from 11172-3 / 13818-3 (sync, rate index, padding, CRC,
// main-data chains, part2_3 lengths); quality by the SINAD of a least-squares
// sine fit and by the SNR of noise after a cross-correlation lag search.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"

namespace fs = std::filesystem;

namespace {

// Seeds are fixed, so a specification gives the same input on every run. noise@ draws from one
// generator shared by the channels and differs between them; music@, hiss@ and bursts@ start their
// own generator for each channel and repeat the same noise. Specifications are reused in turn when
// there are more channels than entries, so one entry fills both channels of a stereo file. The
// mere presence of a sixth argument selects float samples, whose header is put together by hand.
const char* const kFixtureScript = R"(
import numpy as np, sys, wave
# out.wav rate channels seconds spec[,spec...] [float]; spec: F@A tone, noise@A, music@A, silence,
# same (a copy of channel 0), bursts@A (a quiet 300 Hz tone, a sharp noise burst every half second),
# hiss@A (a 440 Hz tone at 0.3 and A x one high-passed noise, the same in every channel)
out, sr, ch, sec = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
specs = sys.argv[5].split(','); as_float = len(sys.argv) > 6
n = int(sr * sec); t = np.arange(n) / sr; rng = np.random.default_rng(7)
cols = []
def music(a):
    # a chord, a high partial and decaying noise bursts every half second
    m = 0.15 * sum(np.sin(2 * np.pi * f * t) for f in (261.63, 329.63, 392.0)) + 0.05 * np.sin(2 * np.pi * 5000 * t)
    b = np.zeros(n); r = np.random.default_rng(11)
    for s0 in range(sr // 4, n - 2000, sr // 2): b[s0:s0 + 2000] += 0.3 * r.uniform(-1, 1, 2000) * np.exp(-np.arange(2000) / 400)
    return a * (m + b)
for c in range(ch):
    s = specs[c % len(specs)]
    if s == 'silence': cols.append(np.zeros(n)); continue
    if s == 'same': cols.append(cols[0].copy()); continue
    k, a = s.split('@'); a = float(a)
    if k == 'music': cols.append(music(a)); continue
    if k == 'hiss':
        h = np.random.default_rng(9).uniform(-1, 1, n); h = h - np.convolve(h, np.ones(8) / 8, 'same')
        cols.append(0.3 * np.sin(2 * np.pi * 440 * t) + a * h); continue
    if k == 'bursts':
        b = 0.02 * np.sin(2 * np.pi * 300 * t); r = np.random.default_rng(5)
        for s0 in range(sr // 2, n - 2000, sr // 2): b[s0:s0 + 1500] += r.standard_normal(1500) * np.exp(-np.arange(1500) / 200)
        cols.append(a * np.clip(b, -1, 1)); continue
    cols.append(a * rng.uniform(-1, 1, n) if k == 'noise' else a * np.sin(2 * np.pi * float(k) * t))
d = np.stack(cols, 1)
if as_float:
    raw = d.astype('<f4').tobytes()
    fmt = (16).to_bytes(4, 'little') + (3).to_bytes(2, 'little') + ch.to_bytes(2, 'little') + sr.to_bytes(4, 'little') \
        + (sr * ch * 4).to_bytes(4, 'little') + (ch * 4).to_bytes(2, 'little') + (32).to_bytes(2, 'little')
    body = b'WAVE' + b'fmt ' + fmt + b'data' + len(raw).to_bytes(4, 'little') + raw
    open(out, 'wb').write(b'RIFF' + len(body).to_bytes(4, 'little') + body)
else:
    w = wave.open(out, 'wb'); w.setnchannels(ch); w.setsampwidth(2); w.setframerate(sr)
    w.writeframes((d * 32767).astype('<i2').tobytes()); w.close()
)";

// raw.s16 channels rate kind:arg per channel -> one figure per line:
// "sinad DB" for tone:F (least-squares fit over the middle half),
// "snr DB" for noise:WAV_CHANNEL against the source wav (lag by
// cross-correlation), then "samples N".
const char* const kMeasureScript = R"(
import numpy as np, sys, wave
raw = np.fromfile(sys.argv[1], dtype='<i2').astype(float)
ch, sr = int(sys.argv[2]), float(sys.argv[3])
x = raw.reshape(-1, ch)
for c, spec in enumerate(sys.argv[4].split(',')):
    kind, arg = spec.split(':')
    s = x[:, c]
    if kind == 'tone':
        n = len(s); seg = s[n // 4: 3 * n // 4]; t = np.arange(len(seg)) / sr; f = float(arg)
        A = np.stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)], 1)
        co, *_ = np.linalg.lstsq(A, seg, rcond=None); fit = A @ co; r = seg - fit
        print('sinad %.2f' % (10 * np.log10(np.sum(fit ** 2) / max(np.sum(r ** 2), 1e-9))))
    elif kind == 'noise':
        w = wave.open(sys.argv[5]); src = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(float)
        src = src.reshape(-1, w.getnchannels())[:, int(arg)]
        m = min(len(src), len(s)) - 4000
        corr = np.correlate(s[:m + 3000], src[:m], 'valid'); lag = int(np.argmax(corr))
        y = s[lag:lag + m]; e = y - src[:m]
        print('snr %.2f' % (10 * np.log10(np.sum(src[:m] ** 2) / np.sum(e ** 2))))
    elif kind == 'pre':
        # noise power (dB) in the 20 ms before each burst of a bursts@ fixture
        w = wave.open(sys.argv[5]); src = np.frombuffer(w.readframes(w.getnframes()), '<i2').astype(float)
        src = src.reshape(-1, w.getnchannels())[:, int(arg)]
        m = min(len(src), len(s)) - 4000
        corr = np.correlate(s[:m + 3000], src[:m], 'valid'); lag = int(np.argmax(corr))
        e = s[lag:lag + m] - src[:m]; g = int(sr * 0.02); p = []
        for s0 in range(int(sr) // 2, m - 2000, int(sr) // 2): p.append(np.mean(e[s0 - g:s0 - 16] ** 2))
        print('pre %.2f' % (10 * np.log10(max(np.mean(p), 1e-9))))
    elif kind == 'high':
        # energy above F Hz, dB (middle half)
        p = np.abs(np.fft.rfft(s[len(s) // 4: 3 * len(s) // 4])) ** 2; f = np.fft.rfftfreq(len(s) // 2, 1 / sr)
        print('high %.2f' % (10 * np.log10(max(np.sum(p[f > float(arg)]), 1e-9))))
    elif kind == 'silence':
        print('peak %.1f' % np.max(np.abs(s)))
    elif kind == 'cut':
        # energy above F Hz against the whole, dB
        p = np.abs(np.fft.rfft(s[len(s) // 4: 3 * len(s) // 4])) ** 2; f = np.fft.rfftfreq(len(s) // 2, 1 / sr)
        print('cut %.1f' % (10 * np.log10(max(np.sum(p[f > float(arg)]), 1e-9) / np.sum(p))))
print('samples %d' % len(x))
)";

// One parsed header with the side-information fields the tests look at. The vectors hold an entry
// per granule and channel, at index granule x channels + channel; CheckMainDataChain depends on
// that order.
struct Frame {
  int version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int rateIndex, sampleRate, padding, protection, mode, modeExtension, bytes, channels;
  // Byte offset of the header in the file.
  size_t at;
  // How many main-data bytes before this frame's own area its data starts. Headers, CRCs and side
  // information in between are not counted.
  int mainDataBegin;
  int sideBytes;
  std::vector<int> part23, globalGain, blockType, mixed;  // granule-major
  // Stays true for frames without a CRC, so it means something only together with protection.
  bool crcOk = true;
};

// Reads bits from the highest of each byte down, as the format stores them. The position is
// absolute from the start of the file, which lets the parser compare it with the expected end of
// the side information. It holds a reference, so the byte vector must outlive it.
struct Reader {
  const std::vector<uint8_t>& d;
  size_t bit;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((d[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  }
};

// Bitwise CRC-16 with polynomial 0x8005, highest bit first. The register comes in and goes out, so
// a sum can run over separate ranges: ParseFrames chains two calls to leave out the stored CRC
// between them.
uint16_t Crc16(const std::vector<uint8_t>& d, size_t fromBit, int bits, uint16_t crc) {
  for (int i = 0; i < bits; ++i) {
    size_t b = fromBit + static_cast<size_t>(i);
    unsigned bit = (d[b >> 3] >> (7 - (b & 7))) & 1u;
    unsigned top = (crc >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    // The polynomial is applied when the bit shifted out differs from the incoming data bit.
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

// Parses every frame; an empty result or a short last frame fails the test.
std::vector<Frame> ParseFrames(const std::vector<uint8_t>& d) {
  // The first row serves MPEG-1, the second both lower versions. Index 0 (free format) and 15
  // (forbidden) hold 0, and the parser stops before using them.
  static const int kKbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  static const int kFreq[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  std::vector<Frame> frames;
  size_t at = 0;
  while (at + 4 <= d.size()) {
    Frame f;
    f.at = at;
    EXPECT_EQ(d[at], 0xFF) << "sync at " << at;
    EXPECT_EQ(d[at + 1] & 0xE0, 0xE0) << "sync at " << at;
    // EXPECT records a failure but lets the function run on. Without a sync the next length cannot
    // be known, so the walk has to stop here itself.
    if (d[at] != 0xFF || (d[at + 1] & 0xE0) != 0xE0) break;
    int id = (d[at + 1] >> 3) & 3;
    f.version = id == 3 ? 0 : id == 2 ? 1 : 2;
    EXPECT_NE(id, 1) << "reserved version";
    EXPECT_EQ((d[at + 1] >> 1) & 3, 1) << "layer III";
    // The header bit is 1 when there is no CRC, hence the inversion.
    f.protection = !(d[at + 1] & 1);
    f.rateIndex = d[at + 2] >> 4;
    int fi = (d[at + 2] >> 2) & 3;
    f.padding = (d[at + 2] >> 1) & 1;
    f.mode = d[at + 3] >> 6;
    f.modeExtension = (d[at + 3] >> 4) & 3;
    EXPECT_LT(fi, 3);
    EXPECT_GT(f.rateIndex, 0);
    EXPECT_LT(f.rateIndex, 15);
    // Leaves before the tables are used: a frequency index of 3 would read past its row, and rate
    // indexes 0 and 15 give no usable length.
    if (fi > 2 || f.rateIndex == 0 || f.rateIndex == 15) break;
    f.sampleRate = kFreq[f.version][fi];
    int rate = kKbps[f.version == 0 ? 0 : 1][f.rateIndex] * 1000;
    // An MPEG-1 frame codes 1152 samples and the lower versions 576, which halves the factor. 64
    // kbit/s at 24,000 Hz gives 72 x 64000 / 24000 = 192 bytes before padding.
    f.bytes = (f.version == 0 ? 144 : 72) * rate / f.sampleRate + f.padding;
    f.channels = f.mode == 3 ? 1 : 2;
    EXPECT_LE(at + static_cast<size_t>(f.bytes), d.size()) << "truncated last frame";
    // A frame reaching past the file would make the reader run off the end of the data, so the
    // walk ends before its side information is read.
    if (at + static_cast<size_t>(f.bytes) > d.size()) break;
    const bool v1 = f.version == 0;
    f.sideBytes = v1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17);
    // Side information follows the 4 header bytes and, when present, the 2 CRC bytes.
    Reader r{d, (at + 4 + (f.protection ? 2 : 0)) * 8};
    // The back pointer has 9 bits in MPEG-1 and 8 in the lower versions, so it reaches at most 511
    // or 255 bytes back.
    f.mainDataBegin = static_cast<int>(r.Get(v1 ? 9 : 8));
    // Skips the private bits, whose number depends on version and channel count. MPEG-1 then has 4
    // scale-factor sharing bits per channel, which the lower versions lack.
    r.Get(v1 ? (f.channels == 1 ? 5 : 3) : (f.channels == 1 ? 1 : 2));
    if (v1) r.Get(4 * f.channels);
    for (int gr = 0; gr < (v1 ? 2 : 1); ++gr)
      for (int ch = 0; ch < f.channels; ++ch) {
        // Each entry takes 59 bits in MPEG-1 and 63 in the lower versions. For MPEG-1 stereo that
        // makes 9 + 3 + 8 + 4 x 59 = 256 bits, the 32 bytes of sideBytes.
        f.part23.push_back(static_cast<int>(r.Get(12)));
        r.Get(9);
        f.globalGain.push_back(static_cast<int>(r.Get(8)));
        // The scale-factor compression field has 4 bits in MPEG-1 and 9 below it. This is the main
        // difference between the two layouts of an entry.
        r.Get(v1 ? 4 : 9);
        // The window-switching flag chooses how the next 22 bits are laid out. With it they are 2
        // bits of block type, 1 mixed bit and 19 others; without it they hold no block type, and
        // the block is a normal long one. Both branches must use up exactly 22 bits or later
        // entries are misread.
        const int ws = static_cast<int>(r.Get(1));
        if (ws) {
          f.blockType.push_back(static_cast<int>(r.Get(2)));
          f.mixed.push_back(static_cast<int>(r.Get(1)));
          r.Get(19);
        } else {
          f.blockType.push_back(0);
          f.mixed.push_back(0);
          r.Get(22);
        }
        r.Get(v1 ? 3 : 2);
      }
    // Confirms that the widths read above add up to the size derived from version and channels; a
    // wrong width anywhere would show here.
    EXPECT_EQ(r.bit, (at + 4 + (f.protection ? 2 : 0) + static_cast<size_t>(f.sideBytes)) * 8);
    if (f.protection) {
      // The CRC covers the last two header bytes and the side information. It leaves out the first
      // two header bytes and the CRC field itself, so the second range starts 6 bytes into the
      // frame. The register starts with all bits set.
      uint16_t crc = Crc16(d, (at + 2) * 8, 16, 0xFFFF);
      crc = Crc16(d, (at + 6) * 8, f.sideBytes * 8, crc);
      f.crcOk = crc == ((d[at + 4] << 8) | d[at + 5]);
    }
    frames.push_back(f);
    at += static_cast<size_t>(f.bytes);
  }
  // Catches a file that ends in fewer than 4 spare bytes as well as each early break above.
  EXPECT_EQ(at, d.size()) << "bytes after the last frame";
  return frames;
}

// The main data of each frame lies inside earlier frames' main-data areas
// and ends before the next frame's begins; each channel's block types follow
// the only order decoders overlap correctly: normal or stop -> normal or
// start, start -> short, short -> short or stop.
void CheckMainDataChain(const std::vector<Frame>& frames, int ancillaryBitsEvery, int interval) {
  int64_t slots = 0;      // main-data bytes of the frames before
  int64_t prevEnd = 0;    // where the previous frame's main data ended
  // Last block type of each channel, carried across granules and frames; the start counts as
  // normal.
  int previous[2] = {0, 0};
  // The row is the previous type and the column the new one, in the order normal, start, short,
  // stop. Row 1 allows only short: a start window must be followed by a short block.
  static const bool kFollows[4][4] = {
      {true, true, false, false}, {false, false, true, false}, {false, false, true, true}, {true, true, false, false}};
  for (size_t n = 0; n < frames.size(); ++n) {
    const Frame& f = frames[n];
    // Positions count main-data bytes alone, as if the areas of all frames were joined. With 762
    // bytes in the frames before and a back pointer of 100, this frame's data begins at 662. The
    // first frame has nothing before it, so its pointer must be 0.
    int64_t begin = slots - f.mainDataBegin;
    ASSERT_GE(begin, 0) << "frame " << n << " points before the stream";
    // Starting later than the previous end is allowed, since unused bytes may lie between;
    // starting earlier would mean that two frames claim the same bytes.
    ASSERT_GE(begin, prevEnd) << "frame " << n << " overlaps the previous main data";
    int64_t bits = 0;
    for (int p : f.part23) {
      // The length field has 12 bits, so 4095 is the largest value it can state.
      EXPECT_LE(p, 4095);
      bits += p;
    }
    // Ancillary data is not part of the part2_3 lengths and has to be added for the frames that
    // carry it: 0, interval, 2 x interval and so on. An interval of 0 means that there is none.
    if (interval > 0 && n % static_cast<size_t>(interval) == 0) bits += ancillaryBitsEvery;
    // Main data starts on a byte, so a partly used last byte counts whole: 1001 bits take 126
    // bytes.
    prevEnd = begin + (bits + 7) / 8;
    // The frame's own area is added before the end is checked, because its data may fill that area
    // too. A 417-byte MPEG-1 stereo frame without CRC adds 417 - 4 - 32 = 381 bytes.
    slots += f.bytes - 4 - (f.protection ? 2 : 0) - f.sideBytes;
    ASSERT_LE(prevEnd, slots) << "frame " << n << " main data passes its own frame";
    for (int g : f.globalGain) EXPECT_LE(g, 255);
    for (size_t i = 0; i < f.blockType.size(); ++i) {
      // Entries are granule-major, so the remainder by the channel count is the channel. Being a
      // reference, it carries the type into the next granule and the next frame.
      int& before = previous[i % static_cast<size_t>(f.channels)];
      EXPECT_TRUE(kFollows[before][f.blockType[i]]) << "frame " << n << ": type " << f.blockType[i] << " after "
                                                    << before;
      before = f.blockType[i];
    }
  }
}

// Gives each test its own temporary directory and the steps of a round trip: Wav makes an input,
// Encode runs the tool on it, the decoders and checkers read the result, and Measure turns decoded
// samples into figures. The helpers use fixed file names in that directory, so a later call
// overwrites what an earlier one left.
class Mp3StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/mp3stream-XXXXXX";
    dir = mkdtemp(pattern);
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before Python is started.
    std::ofstream(dir / "fixture.py") << kFixtureScript;
    std::ofstream(dir / "measure.py") << kMeasureScript;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Wav(const std::string& name, int rate, int channels, double seconds, const std::string& spec,
               bool asFloat = false) {
    // The file is made by the Python script; a failure there is recorded but does not stop the
    // test. Reusing a name replaces the earlier file.
    fs::path p = dir / name;
    std::vector<std::string> args = {"/usr/bin/python3", (dir / "fixture.py").string(), p.string(),
                                     std::to_string(rate), std::to_string(channels), std::to_string(seconds), spec};
    if (asFloat) args.push_back("float");
    EXPECT_EQ(plvtest::RunProgram(args), 0);
    return p;
  }
  // Runs plvtool mp3 encode; returns its status and stdout lines.
  int Encode(const fs::path& wav, const fs::path& mp3, std::vector<std::string> options,
             std::vector<std::string>* lines) {
    // The options follow the two file names. The status is returned unchecked, because
    // FailuresPrintTheMessage expects 1 where the other tests expect 0.
    std::vector<std::string> args = {tool.string(), "mp3", "encode", wav.string(), mp3.string()};
    args.insert(args.end(), options.begin(), options.end());
    return plvtest::RunProgramLines(args, (dir / "out.txt").string(), lines);
  }
  std::vector<uint8_t> Bytes(const fs::path& p) {
    // Binary mode keeps the bytes as they are; streams and raw samples are read through here.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // ffmpeg with every check; returns the decoded 16-bit samples' file.
  fs::path DecodeFfmpeg(const fs::path& mp3, std::string* errors) {
    // Each call writes the same ff.s16, so a result has to be measured before the next stream is
    // decoded.
    fs::path raw = dir / "ff.s16";
    // The explode flag turns errors that the decoder would otherwise conceal into a failure, so
    // damage cannot pass as a slightly different sound.
    int rc = plvtest::RunProgram({"ffmpeg", "-hide_banner", "-v", "error", "-y", "-err_detect",
                                  "crccheck+bitstream+buffer+explode", "-i", mp3.string(), "-f", "s16le", raw.string()},
                                 (dir / "ff.out").string(), (dir / "ff.err").string());
    *errors = Text(dir / "ff.err");
    // A failing exit is added to the text, so a test that compares the text with an empty string
    // also catches a decoder that stops without printing anything.
    if (rc != 0) *errors += " (exit " + std::to_string(rc) + ")";
    return raw;
  }
  std::string Mpg123Errors(const fs::path& mp3) {
    // The -t option decodes without producing sound; only the messages on standard error matter.
    plvtest::RunProgram({"mpg123", "-t", mp3.string()}, (dir / "m.out").string(), (dir / "m.err").string());
    std::istringstream in(Text(dir / "m.err"));
    // The search words lack their first letter so that "Error" and "error", "Warning" and
    // "warning" all match.
    std::string bad;
    for (std::string line; std::getline(in, line);)
      if (line.find("rror") != std::string::npos || line.find("arning") != std::string::npos) bad += line + "\n";
    return bad;
  }
  std::string Mp3valNotes(const fs::path& mp3) {
    plvtest::RunProgram({"mp3val", mp3.string()}, (dir / "v.out").string());
    std::istringstream in(Text(dir / "v.out"));
    std::string notes;
    for (std::string line; std::getline(in, line);) {
      // Keeps only lines that begin with WARNING or ERROR; the tool's other lines are information
      // about the file.
      if (line.rfind("WARNING", 0) != 0 && line.rfind("ERROR", 0) != 0) continue;
      // The streams are bare frames without any tag, so this warning is expected for them.
      if (line.find("No supported tags") != std::string::npos) continue;
      notes += line + "\n";
    }
    return notes;
  }
  std::vector<std::string> Measure(const fs::path& raw, int channels, int rate, const std::string& spec,
                                   const fs::path& source = {}) {
    std::vector<std::string> lines;
    std::vector<std::string> args = {"/usr/bin/python3", (dir / "measure.py").string(), raw.string(),
                                     std::to_string(channels), std::to_string(rate), spec};
    // The source WAV is needed only by the noise and pre measurements, which compare the decoded
    // samples with it.
    if (!source.empty()) args.push_back(source.string());
    plvtest::RunProgramLines(args, (dir / "measure.txt").string(), &lines);
    return lines;
  }
  // Finds the nth line, counted from 0, that starts with the key and a space, and returns the
  // number after it. The count goes down only on matching lines, because the prefix test comes
  // first in the condition. Measure prints one line per channel, so with the same measurement on
  // each, nth is the channel. A missing line gives -1e9, which fails a minimum check.
  static double Figure(const std::vector<std::string>& lines, const std::string& key, size_t nth = 0) {
    for (const std::string& l : lines)
      if (l.rfind(key + " ", 0) == 0 && nth-- == 0) return std::stod(l.substr(key.size() + 1));
    return -1e9;
  }

  fs::path dir;
  fs::path tool = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

// Every output rate with its version, in stereo and mono: clean decodes in
// ffmpeg, mpg123 and mp3val, full length, and a tone's SINAD per channel.
TEST_F(Mp3StreamTest, EveryRateDecodesCleanlyAtFullLengthWithAGoodSinad) {
  struct Case {
    int rate, channels, bitRate, version;
    double minSinad;
  };
  const Case cases[] = {
      {48000, 2, 192000, 0, 40}, {44100, 2, 128000, 0, 39}, {32000, 2, 96000, 0, 35},
      {24000, 2, 64000, 1, 35},  {22050, 1, 48000, 1, 35},  {16000, 2, 40000, 1, 30},
      {12000, 1, 24000, 2, 30},  {11025, 2, 32000, 2, 25},  {8000, 1, 16000, 2, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.bitRate));
    // Rates below 16,000 Hz use a lower tone, which keeps it well inside their narrow band.
    double f = c.rate >= 16000 ? 1000.0 : 440.0;
    std::string tone = std::to_string(static_cast<int>(f)) + "@0.4";
    // In stereo the second channel is noise. It competes with the tone for bits, and a swap of the
    // channels would spoil both figures.
    fs::path wav = Wav("in.wav", c.rate, c.channels, 1.5, c.channels == 2 ? tone + ",noise@0.2" : tone);
    fs::path mp3 = dir / "out.mp3";
    std::vector<std::string> lines;
    // The rate is given explicitly, since matching could otherwise choose a lower one for the bit
    // rate.
    ASSERT_EQ(Encode(wav, mp3, {"--bitrate", std::to_string(c.bitRate), "--rate", std::to_string(c.rate)}, &lines), 0);
    ASSERT_FALSE(lines.empty());
    std::vector<Frame> frames = ParseFrames(Bytes(mp3));
    ASSERT_FALSE(frames.empty());
    for (const Frame& fr : frames) {
      EXPECT_EQ(fr.version, c.version);
      EXPECT_EQ(fr.sampleRate, c.rate);
      EXPECT_EQ(fr.channels, c.channels);
    }
    CheckMainDataChain(frames, 0, 0);
    // The tool's last line must agree with the frames found by the separate parser and with the
    // size of the file.
    EXPECT_EQ(lines.back(), "frames " + std::to_string(frames.size()) + " bytes " + std::to_string(Bytes(mp3).size()));
    std::string errors;
    fs::path raw = DecodeFfmpeg(mp3, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Mpg123Errors(mp3), "");
    EXPECT_EQ(Mp3valNotes(mp3), "");
    // The two decoders read the same values (within rounding).
    fs::path other = dir / "mpg123.s16";
    // With -s the raw samples go to standard output, which is sent to the file.
    ASSERT_EQ(plvtest::RunProgram({"mpg123", "-q", "-s", mp3.string()}, other.string()), 0);
    std::vector<uint8_t> a = Bytes(raw), b = Bytes(other);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      // Joins two little-endian bytes; the shift binds tighter than the or. The cast brings back
      // the sign: FF FF is 65535 and becomes -1.
      int va = static_cast<int16_t>(a[i] | a[i + 1] << 8), vb = static_cast<int16_t>(b[i] | b[i + 1] << 8);
      worst = std::max(worst, std::abs(va - vb));
    }
    EXPECT_LE(worst, 2);
    // The source is passed for the noise channel only, where it gives the reference for the SNR;
    // the tone measurement fits its own sine.
    std::vector<std::string> m = Measure(raw, c.channels, c.rate, c.channels == 2 ? "tone:" + std::to_string(f) + ",noise:1" : "tone:" + std::to_string(f), wav);
    const int samplesPerFrame = c.version == 0 ? 1152 : 576;
    // Each frame must decode to its full 1152 or 576 samples, so a frame dropped by the decoder
    // shows as a shorter file.
    EXPECT_EQ(Figure(m, "samples"), static_cast<double>(frames.size() * samplesPerFrame));
    EXPECT_GE(Figure(m, "sinad"), c.minSinad);
    if (c.channels == 2) {
      EXPECT_GE(Figure(m, "snr"), 3.0);
    }
  }
}

// 44,100 Hz at 128 kbit/s, padding as the standard: 417-byte frames with a
// 418-byte one whenever the remainder (start 42,300) goes below zero.
TEST_F(Mp3StreamTest, StandardPaddingFollowsTheRemainderModel) {
  fs::path wav = Wav("in.wav", 44100, 2, 2.0, "1000@0.3,noise@0.3");
  fs::path mp3 = dir / "out.mp3";
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "128000"}, &lines), 0);
  std::vector<Frame> frames = ParseFrames(Bytes(mp3));
  ASSERT_GT(frames.size(), 50u);
  // 144 x 128000 / 44100 is 417 with a remainder of 42,300, the amount taken off for each frame.
  // Starting at that same value makes frame 0 reach exactly 0 and stay unpadded. Frame 1 goes to
  // -42,300, is padded and leaves 1800, and each padded frame adds another 1800. After frame 24
  // the value is 43,200, so frame 25 ends at 900 and is the next one without padding. The 50
  // frames required above cover that case.
  int64_t remainder = 42300;
  for (size_t i = 0; i < frames.size(); ++i) {
    remainder -= 42300;
    int pad = 0;
    if (remainder < 0) {
      pad = 1;
      remainder += 44100;
    }
    EXPECT_EQ(frames[i].padding, pad) << i;
    EXPECT_EQ(frames[i].bytes, 417 + pad) << i;
    EXPECT_EQ(frames[i].rateIndex, 9);
  }
  EXPECT_EQ(frames[0].padding, 0);
}

// Rates between two standard rates alternate: 100 kbit/s at 44,100 Hz is
// 112k then 96k three times (bytes 365, 313, 313, 313), always padded in
// mode 2; the average meets the requested rate.
TEST_F(Mp3StreamTest, InBetweenRatesAlternateAndStillDecode) {
  fs::path wav = Wav("in.wav", 44100, 2, 2.0, "1000@0.3,noise@0.3");
  fs::path mp3 = dir / "out.mp3";
  std::vector<std::string> lines;
  // The rate is fixed to keep matching from choosing another one, on which the frame lengths would
  // depend.
  ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "100000", "--rate", "44100", "--padding", "2"}, &lines), 0);
  ASSERT_GE(lines.size(), 2u);
  // Compares the tail of the second line only. The cycle is 366 + 3 x 314 = 1308 bytes for 4 x
  // 1152 samples, which at 44,100 Hz is about 100.1 kbit/s.
  EXPECT_EQ(lines[1].substr(lines[1].find(" cycle")), " cycle 4 bytes 1308");
  std::vector<Frame> frames = ParseFrames(Bytes(mp3));
  ASSERT_GT(frames.size(), 8u);
  // One more than the unpadded lengths 365 and 313, because each frame has its padding byte in
  // this mode.
  const int expected[4] = {366, 314, 314, 314};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].bytes, expected[i % 4]) << i;
    // Index 8 is 112 kbit/s and index 7 is 96 in the MPEG-1 row.
    EXPECT_EQ(frames[i].rateIndex, i % 4 == 0 ? 8 : 7) << i;
    EXPECT_EQ(frames[i].padding, 1);
  }
  // Frames of changing size make back pointers easy to get wrong, so the chain is checked here as
  // well.
  CheckMainDataChain(frames, 0, 0);
  std::string errors;
  DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Mpg123Errors(mp3), "");
}

// Header options: CRC after every header (recomputed here and by ffmpeg's
// crccheck), the flag bits and emphasis, and 7-byte time stamps in the
// ancillary data of every N-th frame, ending t4 t3 t2 t1 t0 02 03.
TEST_F(Mp3StreamTest, CrcFlagsAndTimeStampsAreWrittenAsTheHeaderSays) {
  fs::path wav = Wav("in.wav", 48000, 2, 1.0, "1000@0.3,noise@0.3");
  fs::path mp3 = dir / "out.mp3";
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(wav, mp3,
                   {"--bitrate", "128000", "--rate", "48000", "--crc", "--header-flags", "7", "--emphasis", "1",
                    "--timestamps", "5"},
                   &lines),
            0);
  std::vector<uint8_t> bytes = Bytes(mp3);
  std::vector<Frame> frames = ParseFrames(bytes);
  ASSERT_GT(frames.size(), 10u);
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.protection);
    EXPECT_TRUE(f.crcOk);
    EXPECT_EQ(bytes[f.at + 2] & 1, 1);          // private
    EXPECT_EQ((bytes[f.at + 3] >> 2) & 3, 3);   // copyright, original
    EXPECT_EQ(bytes[f.at + 3] & 3, 1);          // emphasis
  }
  // A stamp is 7 bytes, 56 bits, in frames 0, 5, 10 and so on. Without it in the sum the end of
  // those frames would be put 7 bytes too early.
  CheckMainDataChain(frames, 56, 5);
  std::string errors;
  DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  // Frame 5 carries the time of its first granule: 5 x 1152 / 48000 s.
  uint64_t t = static_cast<uint64_t>(5 * 1152 / 48000.0 * 90000.0);
  // Its main data ends where frame 6's begins.
  int64_t slots = 0;
  // Adds up the main-data areas of frames 0 to 5; the 6 is the header plus the CRC that each frame
  // has here. Going back from there by frame 6's pointer gives the place where its data starts.
  // The stamp is expected directly before that place.
  for (int n = 0; n < 6; ++n) slots += frames[n].bytes - 6 - frames[n].sideBytes;
  int64_t end = slots - frames[6].mainDataBegin;
  // The byte position in the file of main-data byte `end - 1` and before.
  auto mainByte = [&](int64_t index) -> int {
    // Turns a position in the joined main data into a byte of the file by walking the frames and
    // taking off each area until the position falls inside one. This is needed because the 7 bytes
    // may be split by a header. A position past the last frame gives -1, which equals no byte.
    for (const Frame& f : frames) {
      int64_t slot = f.bytes - 6 - f.sideBytes;
      if (index < slot) return bytes[f.at + 6 + static_cast<size_t>(f.sideBytes) + static_cast<size_t>(index)];
      index -= slot;
    }
    return -1;
  };
  // The time is 10,800 ticks, 0x2A30, so the bytes are 0, 0, 0, 2A, 30, 2, 3: highest first, the
  // reverse of what CopyTimeStamp returns.
  const int expect[7] = {static_cast<int>((t >> 32) & 1), static_cast<int>((t >> 24) & 255),
                         static_cast<int>((t >> 16) & 255), static_cast<int>((t >> 8) & 255),
                         static_cast<int>(t & 255), 2, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mainByte(end - 7 + i), expect[i]) << i;
}

// WAV forms: float input, six channels mixed down to two (and to one), and
// the encoder's own pieces: odd chunk sizes give the same stream.
TEST_F(Mp3StreamTest, InputFormsAndChunkSizes) {
  fs::path f32 = Wav("f.wav", 44100, 2, 1.0, "1000@0.4,440@0.4", true);
  fs::path mp3 = dir / "out.mp3";
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(f32, mp3, {}, &lines), 0);
  std::string errors;
  fs::path raw = DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  std::vector<std::string> m = Measure(raw, 2, 44100, "tone:1000,tone:440");
  // The channels carry different tones, so both figures also show that left and right were not
  // exchanged or mixed.
  EXPECT_GE(Figure(m, "sinad", 0), 40);
  EXPECT_GE(Figure(m, "sinad", 1), 40);

  // The five sounding channels carry the same tone in phase and the fourth is silent, so the mix
  // remains a scaled 1000 Hz tone whose SINAD can be measured without knowing the mixing weights.
  fs::path six = Wav("six.wav", 48000, 6, 1.0, "1000@0.3,1000@0.3,1000@0.3,silence,1000@0.3,1000@0.3");
  ASSERT_EQ(Encode(six, mp3, {"--bitrate", "160000", "--rate", "48000"}, &lines), 0);
  // The first printed line gives the format that was chosen: two channels from six, with the
  // requested rate and bit rate.
  EXPECT_EQ(lines[0], "format channels 2 rate 48000 bitrate 160000 stereo 0 hfs 1");
  raw = DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  m = Measure(raw, 2, 48000, "tone:1000,tone:1000");
  EXPECT_GE(Figure(m, "sinad", 0), 35);
  // The same six channels mixed to one, at a lower bit rate and therefore with a lower bound.
  ASSERT_EQ(Encode(six, mp3, {"--bitrate", "64000", "--mono", "--rate", "48000"}, &lines), 0);
  raw = DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  m = Measure(raw, 1, 48000, "tone:1000");
  EXPECT_GE(Figure(m, "sinad"), 30);

  fs::path wav = Wav("in.wav", 32000, 2, 1.0, "1000@0.3,noise@0.3");
  ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "96000"}, &lines), 0);
  // The stream made with the default chunk size is the reference. The sizes below must give
  // identical bytes, so how input is cut may not influence any coding decision.
  std::vector<uint8_t> whole = Bytes(mp3);
  for (const char* chunk : {"1", "333", "100000"}) {
    ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "96000", "--chunk", chunk}, &lines), 0);
    EXPECT_EQ(Bytes(mp3), whole) << chunk;
  }
}

// Silence codes every granule as zeros at global gain 150.
TEST_F(Mp3StreamTest, SilenceQuantisesToZerosAtGain150) {
  fs::path wav = Wav("in.wav", 44100, 2, 1.0, "silence");
  fs::path mp3 = dir / "out.mp3";
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(wav, mp3, {}, &lines), 0);
  std::vector<Frame> frames = ParseFrames(Bytes(mp3));
  // A length of 0 means that neither scale factors nor coded values are written for a granule. The
  // gain is still stored in the side information, so it needs a fixed value to keep silent frames
  // predictable.
  for (const Frame& f : frames)
    for (size_t i = 0; i < f.part23.size(); ++i) {
      EXPECT_EQ(f.part23[i], 0);
      EXPECT_EQ(f.globalGain[i], 150);
    }
  std::string errors;
  fs::path raw = DecodeFfmpeg(mp3, &errors);
  EXPECT_EQ(errors, "");
  // Not a single decoded sample may differ from 0, which also rules out noise from the flush.
  EXPECT_EQ(Figure(Measure(raw, 2, 44100, "silence:0,silence:0"), "peak"), 0.0);
}

// Failures print the first record's message and exit 1.
// The psychoacoustic model's quality on tones through both decoders.
TEST_F(Mp3StreamTest, TheModelsTonesReachTheirSinad) {
  struct Case {
    int rate, channels, bitRate, tone;
    double minSinad;
  } cases[] = {{44100, 2, 128000, 1000, 45}, {44100, 1, 64000, 1000, 40}, {22050, 1, 32000, 500, 35}, {8000, 1, 16000, 400, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.bitRate));
    const std::string tone = std::to_string(c.tone);
    // A single specification is reused for each channel, so the stereo case codes two identical
    // channels.
    fs::path wav = Wav("in.wav", c.rate, c.channels, 2.0, tone + "@0.5");
    fs::path mp3 = dir / "out.mp3";
    std::vector<std::string> lines;
    ASSERT_EQ(Encode(wav, mp3, {"--bitrate", std::to_string(c.bitRate), "--rate", std::to_string(c.rate)}, &lines), 0);
    std::string errors;
    fs::path raw = DecodeFfmpeg(mp3, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Mpg123Errors(mp3), "");
    fs::path other = dir / "mpg123.s16";
    ASSERT_EQ(plvtest::RunProgram({"mpg123", "-q", "-s", mp3.string()}, other.string()), 0);
    const std::string spec = c.channels == 2 ? "tone:" + tone + ",tone:" + tone : "tone:" + tone;
    // Measures the output of both decoders, so a stream that only one of them reads well does not
    // pass.
    for (const fs::path& decoded : {raw, other}) {
      std::vector<std::string> m = Measure(decoded, c.channels, c.rate, spec, wav);
      for (int ch = 0; ch < c.channels; ++ch) EXPECT_GE(Figure(m, "sinad", ch), c.minSinad) << decoded;
    }
  }
}

// Mid/side frames (mode extension 2) for identical channels, left/right for
// a tone beside silence; the bandwidth of 128 kbit/s stereo; the music-like
// mix within 6 dB of libmp3lame's SNR at the same rate.
TEST_F(Mp3StreamTest, StereoDecisionsBandwidthAndMusic) {
  // The first two inputs have identical channels, one tonal and one noisy. The third has all its
  // energy in one channel, where mid/side would have to code the same signal twice.
  struct Case {
    std::string spec;
    bool midSide;
  } cases[] = {{"1000@0.5,same", true}, {"noise@0.3,same", true}, {"1000@0.5,silence", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    fs::path wav = Wav("in.wav", 44100, 2, 2.0, c.spec);
    fs::path mp3 = dir / "out.mp3";
    std::vector<std::string> lines;
    ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "128000"}, &lines), 0);
    std::vector<Frame> frames = ParseFrames(Bytes(mp3));
    ASSERT_GT(frames.size(), 10u);
    CheckMainDataChain(frames, 0, 0);
    size_t ms = 0;
    for (const Frame& f : frames) {
      // Mode 1 is joint stereo. It is signalled even when all frames are coded left/right, and the
      // extension bits then say what each frame uses. Bit 0 is intensity stereo, which must not
      // appear at this rate.
      EXPECT_EQ(f.mode, 1);
      EXPECT_EQ(f.modeExtension & 1, 0);
      ms += f.modeExtension == 2;
    }
    if (c.midSide) {
      // All but the silent first frame and the flush's.
      EXPECT_GE(ms, frames.size() - 4);
    } else {
      EXPECT_EQ(ms, 0u);
    }
    std::string errors;
    fs::path raw = DecodeFfmpeg(mp3, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Mpg123Errors(mp3), "");
    // Tests for a prefix: only the noise input fills the whole spectrum and can show where the
    // band ends.
    if (c.spec.rfind("noise", 0) == 0) {
      // 15,500 Hz at 128 kbit/s stereo: nothing above, the band below kept.
      std::vector<std::string> m = Measure(raw, 2, 44100, "cut:16000,cut:14000", wav);
      EXPECT_LT(Figure(m, "cut", 0), -40.0);
      EXPECT_GT(Figure(m, "cut", 1), -20.0);
      // White noise loses its top quarter above the bandwidth.
      m = Measure(raw, 2, 44100, "noise:0,noise:1", wav);
      // About 30 % of white noise lies between 15,500 and 22,050 Hz. Losing that part alone limits
      // the SNR to roughly 5.3 dB, so the low bound is a property of the input and leaves about 2
      // dB for coding noise.
      EXPECT_GE(Figure(m, "snr", 0), 3.0);
    }
  }
  fs::path wav = Wav("music.wav", 44100, 2, 4.0, "music@1,music@0.9");
  fs::path mp3 = dir / "music.mp3";
  std::vector<std::string> lines;
  ASSERT_EQ(Encode(wav, mp3, {"--bitrate", "128000"}, &lines), 0);
  std::string errors;
  // Decodes and measures before the comparison stream is decoded, since both decodes write the
  // same raw file.
  std::vector<std::string> ours = Measure(DecodeFfmpeg(mp3, &errors), 2, 44100, "noise:0,noise:1", wav);
  EXPECT_EQ(errors, "");
  fs::path lame = dir / "lame.mp3";
  ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "128k",
                                 lame.string()}),
            0);
  std::vector<std::string> peer = Measure(DecodeFfmpeg(lame, &errors), 2, 44100, "noise:0,noise:1", wav);
  // Comparing with another encoder on the same input avoids a fixed figure for a signal whose
  // reachable SNR is not known beforehand.
  for (int ch = 0; ch < 2; ++ch) EXPECT_GE(Figure(ours, "snr", ch), Figure(peer, "snr", ch) - 6.0) << ch;
}

TEST_F(Mp3StreamTest, FailuresPrintTheMessage) {
  fs::path wav = Wav("in.wav", 44100, 2, 0.2, "1000@0.3");
  fs::path mp3 = dir / "out.mp3";
  // The first three messages are those Mp3EncMatchOutputFormat gives in the interface test, the
  // last three those of Mp3EncOpen. The latter cases name an output rate explicitly.
  struct Case {
    std::vector<std::string> options;
    std::string line;
  } cases[] = {
      {{"--bitrate", "16000"}, "error bitrate invalid for this mode"},
      {{"--bitrate", "7999"}, "error bitrates < 8000 not supported by ISO MPEG Layer-3"},
      {{"--bitrate", "320001"}, "error bitrates > 320000 not supported by ISO MPEG Layer-3"},
      {{"--bitrate", "24000", "--rate", "32000"}, "error bitrate too low"},
      {{"--bitrate", "80000", "--rate", "8000"}, "error bitrate too high"},
      {{"--bitrate", "64000", "--rate", "22000"}, "error not a valid ISO sampling rate"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(Encode(wav, mp3, c.options, &lines), 1);
    ASSERT_FALSE(lines.empty());
    // The message must be the last line, so other output may come before it but nothing after.
    EXPECT_EQ(lines.back(), c.line);
  }
}

// Sharp attacks after quiet: block switching codes start, short and stop
// blocks (in the order the chain check demands), every decoder reads them
// cleanly, and the noise smeared ahead of each attack is far below the
// long-blocks-only coding of the same input.
TEST_F(Mp3StreamTest, ShortBlocksKeepNoiseFromSpreadingBeforeAttacks) {
  struct Case {
    int rate, channels, bitRate;
    bool mixed;
  };
  const Case cases[] = {{44100, 2, 128000, false}, {22050, 1, 64000, false}, {8000, 1, 24000, false},
                        {44100, 2, 128000, true},  {22050, 1, 64000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz" + (c.mixed ? ", mixed" : ""));
    // Three seconds hold five bursts, at 0.5, 1.0, 1.5, 2.0 and 2.5 s; the script leaves out one
    // too close to the end. A mono file uses only the first specification.
    fs::path wav = Wav("bursts.wav", c.rate, c.channels, 3.0, "bursts@1,same");
    double pre[2] = {0, 0};
    // Codes the same input twice, first with block switching and then with long blocks only, and
    // keeps one figure for each in pre.
    for (int longOnly = 0; longOnly < 2; ++longOnly) {
      fs::path mp3 = dir / (longOnly ? "long.mp3" : "switched.mp3");
      std::vector<std::string> options = {"--bitrate", std::to_string(c.bitRate), "--rate", std::to_string(c.rate)};
      if (longOnly) options.insert(options.end(), {"--set", "blm=1"});
      // Applies to both runs, so the two streams differ in nothing but the switching.
      if (c.mixed) options.insert(options.end(), {"--set", "mixed"});
      std::vector<std::string> lines;
      ASSERT_EQ(Encode(wav, mp3, options, &lines), 0);
      const std::vector<Frame> frames = ParseFrames(Bytes(mp3));
      CheckMainDataChain(frames, 0, 0);
      int shortGranules = 0;
      for (const Frame& f : frames)
        for (size_t i = 0; i < f.blockType.size(); ++i) {
          shortGranules += f.blockType[i] == 2;
          // "mixed" marks every window-switching granule mixed, and only those.
          EXPECT_EQ(f.mixed[i], c.mixed && f.blockType[i] != 0 ? 1 : 0);
        }
      if (longOnly) {
        // Shows that blm=1 really turns short blocks off; otherwise the comparison at the end
        // would say nothing.
        EXPECT_EQ(shortGranules, 0);
      } else {
        EXPECT_GE(shortGranules, 5);  // at least one a burst
        EXPECT_EQ(Mpg123Errors(mp3), "");
        EXPECT_EQ(Mp3valNotes(mp3), "");
      }
      std::string errors;
      fs::path raw = DecodeFfmpeg(mp3, &errors);
      EXPECT_EQ(errors, "");
      // The noise power in the 20 ms before each burst, taken from the first channel's line. The
      // second channel is a copy in the stereo cases.
      pre[longOnly] = Figure(Measure(raw, c.channels, c.rate, c.channels == 2 ? "pre:0,pre:1" : "pre:0", wav), "pre");
    }
    // 10 dB less means at most a tenth of the noise power ahead of the attacks.
    EXPECT_LT(pre[0], pre[1] - 10.0) << "switched " << pre[0] << " dB, long only " << pre[1] << " dB";
  }
}

// Intensity stereo: the frames say so (mode extension bit 0), every decoder
// reads them cleanly, and the upper band keeps its balance between the
// channels; without it allowed no frame uses it.
TEST_F(Mp3StreamTest, IntensityStereoKeepsTheBalanceOfTheUpperBand) {
  // MPEG-1 at 96 kbit/s, right / left = tan 30 degrees (position 4 exactly);
  // MPEG-2 at 64 kbit/s, right / left = 2/3 (position 4: a 3 dB step).
  struct Case {
    // The two channels carry the same high-passed noise at different levels, so their upper band
    // differs by a single factor, the case that one intensity position can describe. The expected
    // balances are about 4.8 and 3.5 dB. For the second input the 3 dB step is about 0.5 dB off,
    // which the tolerance has to cover.
    int rate, bitRate;
    const char* spec;
    double balance, tolerance;
  };
  const Case cases[] = {{44100, 96000, "hiss@0.3,hiss@0.1732", 20 * std::log10(0.3 / 0.1732), 1.0},
                        {22050, 64000, "hiss@0.3,hiss@0.2", 20 * std::log10(1.5), 1.0}};
  for (const Case& c : cases) {
    for (int allowed = 0; allowed < 2; ++allowed) {
      SCOPED_TRACE(std::to_string(c.rate) + (allowed ? " Hz, intensity allowed" : " Hz, --no-intensity"));
      fs::path wav = Wav("hiss.wav", c.rate, 2, 3.0, c.spec);
      fs::path mp3 = dir / "hiss.mp3";
      std::vector<std::string> options = {"--bitrate", std::to_string(c.bitRate), "--rate", std::to_string(c.rate)};
      if (!allowed) options.push_back("--no-intensity");
      std::vector<std::string> lines;
      ASSERT_EQ(Encode(wav, mp3, options, &lines), 0);
      const std::vector<Frame> frames = ParseFrames(Bytes(mp3));
      CheckMainDataChain(frames, 0, 0);
      int intensityFrames = 0;
      // Bit 0 of the extension means intensity only in joint stereo, hence the test of the mode.
      for (const Frame& f : frames) intensityFrames += f.mode == 1 && (f.modeExtension & 1);
      if (!allowed) {
        EXPECT_EQ(intensityFrames, 0);
        // With intensity forbidden, only its absence is of interest; decoding and balance are
        // checked for the allowed run.
        continue;
      }
      // Asking for more than half leaves room for the frames at the start and the end and for
      // those that decide otherwise.
      EXPECT_GT(intensityFrames, int(frames.size()) / 2);
      EXPECT_EQ(Mpg123Errors(mp3), "");
      EXPECT_EQ(Mp3valNotes(mp3), "");
      std::string errors;
      fs::path raw = DecodeFfmpeg(mp3, &errors);
      EXPECT_EQ(errors, "");
      // Energy is taken only from well above the 440 Hz tone. That tone is equally loud in both
      // channels and would pull the measured balance towards 0 dB.
      const auto figures = Measure(raw, 2, c.rate, c.rate > 24000 ? "high:9000,high:9000" : "high:5000,high:5000");
      // Both figures are in dB, so their difference is the power ratio of left to right in the
      // upper band.
      const double balance = Figure(figures, "high", 0) - Figure(figures, "high", 1);
      EXPECT_NEAR(balance, c.balance, c.tolerance) << balance;
    }
  }
}

}  // namespace
