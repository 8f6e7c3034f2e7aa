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
  // The buffer is sized from width and height, so SequenceInfo must have arrived first. One and a
  // half bytes per pixel cover luma and the two quarter-size chroma planes.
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
  // The rows of a slice have two positions: pictureRow says where they belong in the picture,
  // bufferRow where they lie in the decoder's planes. The handle must come from BeginPicture and
  // not yet be released.
  void SliceDecoded(uint32_t handle, int32_t pictureRow, int32_t bufferRow, int32_t rowCount,
                    uint8_t* const planes[3], const int32_t strides[3]) override {
    ++slices;
    auto it = frames.find(handle);
    ASSERT_NE(it, frames.end());
    std::vector<uint8_t>& f = it->second;
    for (int32_t k = 0; k < rowCount; ++k) {
      int32_t row = pictureRow + k, src = bufferRow + k;
      // MPEG-2 codes whole macroblocks of 16 rows, so a picture 1080 high is coded as 1088; the
      // surplus rows are left out.
      if (row >= height) break;
      std::memcpy(&f[static_cast<size_t>(row * width)], planes[0] + src * strides[0], static_cast<size_t>(width));
      // Chroma has half the rows, so it is copied on even rows only. In a 720 x 480 picture, row
      // 10 takes chroma row 5: Cb goes to 345600 + 5 * 360 = 347400 and Cr lies 86400 bytes
      // further on.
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
    // Takes a copy, because ReleasePicture erases the assembled frame while the test compares the
    // pictures only after decoding.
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

// Hands over one 188-byte packet per call; an incomplete packet at the end is left out.
void Feed(HDVVideoDecoder& decoder, const std::vector<uint8_t>& ts) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) decoder.FeedTransportPackets(ts.data() + at, 1);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sq += d * d;
  }
  // Equal data would divide by zero, so it gets a fixed high value instead. The limit of 40 dB
  // used below corresponds to a mean square error of about 6.5.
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
  // Without the tools dir_ stays null, and SetUp then skips each test of the fixture before it can
  // call Make.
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
  // At 25 pictures a second, 0.44 seconds give 11 pictures, in groups of 6 with up to two B
  // pictures in a row. The clip's name becomes the file name in the shared directory, so names
  // must differ between clips that are needed together.
  static std::string Make(const Clip& c) {
    std::string out = dir_->Path(std::string(c.name) + ".m2t");
    std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25:duration=0.44", "-f", "lavfi", "-i",
                                     "sine=frequency=1000:sample_rate=48000:duration=0.44", "-c:v", "mpeg2video",
                                     "-q:v", "4", "-bf", "2", "-g", "6", "-pix_fmt", "yuv420p"};
    if (c.interlaced) argv.insert(argv.end(), {"-flags", "+ilme+ildct", "-top", "1"});
    // The extra options follow the common ones and precede the output name, since ffmpeg applies
    // options to the file named after them.
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.insert(argv.end(), {"-c:a", "mp2", "-b:a", "192k", "-f", "mpegts", out});
    std::string log;
    // ASSERT cannot be used in a function that returns a value, so after a failed run the path is
    // still returned.
    EXPECT_EQ(RunTool(argv, &log), 0) << log;
    return out;
  }
  static TempDir* dir_;
};
TempDir* HdvClips::dir_ = nullptr;

TEST_F(HdvClips, PicturesMatchFfmpegAndFfprobe) {
  const Clip clips[] = {
      {"hd_progressive", 1440, 1080, false, {"-aspect", "16:9"}},
      {"hd_interlaced", 1440, 1080, true, {"-intra_vlc", "1"}},
      {"sd_progressive", 720, 480, false, {"-non_linear_quant", "1", "-qmax", "28", "-intra_vlc", "1"}},
      {"sd_interlaced", 720, 480, true, {"-alternate_scan", "1", "-dc", "10"}},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    std::string ts = Make(c);
    std::string yuvPath = ts + ".yuv";
    std::string log;
    // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a constant rate, so the
    // raw file has one picture for each decoded frame.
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
      // Each useful line is the time, a comma and the type letter; lines without a comma are
      // passed over.
      size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      frames.push_back({std::stoll(line.substr(0, comma)), line[comma + 1]});
    }
    Collector client;
    {
      // The inner scope destroys the decoder before the checks, so the pictures it still held have
      // been given back when begun and released are compared. The client is declared outside
      // because the decoder calls it until then.
      HDVVideoDecoder decoder;
      decoder.callback = &client;
      Feed(decoder, ReadFile(ts));
    }
    ASSERT_EQ(client.width, c.width);
    ASSERT_EQ(client.height, c.height);
    EXPECT_EQ(client.chromaFormat, 1);
    // The period counts ticks of the 90 kHz clock: 90000 / 25 = 3600.
    EXPECT_EQ(client.framePeriod, 3600);
    if (c.width == 1440 && !c.interlaced) {
      EXPECT_FLOAT_EQ(client.aspectValue, 16.0f / 9.0f);
    }
    EXPECT_GT(client.audioValues, 0);
    const size_t frameBytes = static_cast<size_t>(c.width * c.height * 3 / 2);
    ASSERT_EQ(reference.size() % frameBytes, 0u);
    ASSERT_EQ(frames.size(), reference.size() / frameBytes);
    // The newest reference (and what follows it in the last PES) is never shown.
    ASSERT_GE(client.shown.size() + 3, frames.size());
    // Pictures are matched by index from the first one on, so only the end of the list may be
    // short.
    ASSERT_LE(client.shown.size(), frames.size());
    double minPsnr = 99.0;
    for (size_t i = 0; i < client.shown.size(); ++i) {
      const Shown& s = client.shown[i];
      // ffprobe gives 90 kHz ticks and the decoder units of 100 ns, a factor of 1000 / 9: 3600
      // ticks become 400000, which is 40 ms.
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

namespace {

// One transport packet: PID, payload unit start, adaptation field control
// (1 payload, 3 adaptation + payload) and up to 184 bytes after the header.
std::vector<uint8_t> TsPacket(uint16_t pid, bool start, int control, const std::vector<uint8_t>& body) {
  // Bytes that the body does not reach stay 0xFF, and a body longer than 184 bytes is cut. The
  // continuity counter in the low half of byte 3 is 0 in each packet made here.
  std::vector<uint8_t> p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(control << 4);
  std::copy(body.begin(), body.begin() + static_cast<ptrdiff_t>(std::min<size_t>(body.size(), 184)), p.begin() + 4);
  return p;
}

// The PID has 13 bits; the mask removes the flags that share its first byte.
uint16_t PacketPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// A program association section with the (program, PID) entries; the CRC is not read.
std::vector<uint8_t> Pat(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
  // Counts what follows the length field: 5 bytes of fixed header, 4 for each entry and 4 of CRC,
  // so 13 for one entry.
  size_t sectionLength = 9 + 4 * entries.size();
  // The first byte is the pointer field that precedes a section in a starting packet; 0 means the
  // section begins right after it.
  std::vector<uint8_t> b = {0x00, 0x00, static_cast<uint8_t>(0xB0 | (sectionLength >> 8)),
                            static_cast<uint8_t>(sectionLength), 0x00, 0x01, 0xC1, 0x00, 0x00};
  for (auto [program, pid] : entries) {
    b.insert(b.end(), {static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                       static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
  }
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

struct Outcome {
  size_t shown = 0;
  int begun = 0, released = 0, sequences = 0;
  int32_t chroma = 0;
  std::vector<int64_t> times;
  std::vector<std::vector<uint8_t>> pictures;
};

// Reads the counters only after the decoder is destroyed, so released includes the pictures given
// back at the end.
Outcome DecodeStream(const std::vector<uint8_t>& ts) {
  Collector client;
  {
    HDVVideoDecoder decoder;
    decoder.callback = &client;
    Feed(decoder, ts);
  }
  Outcome o;
  o.shown = client.shown.size();
  o.begun = client.begun;
  o.released = client.released;
  o.sequences = client.sequences;
  o.chroma = client.chromaFormat;
  for (const Shown& s : client.shown) {
    o.times.push_back(s.time);
    o.pictures.push_back(s.yuv);
  }
  return o;
}

}  // namespace

TEST_F(HdvClips, ProgramTablesAdaptationFieldsAndLostPackets) {
  std::vector<uint8_t> ts = ReadFile(Make({"tables", 720, 480, false, {}}));
  ASSERT_EQ(ts.size() % 188, 0u);
  Outcome original = DecodeStream(ts);
  ASSERT_GT(original.shown, 4u);
  // The program map PID of ffmpeg's single-entry table.
  uint16_t pmt = 0;
  uint16_t video = 0;
  for (size_t at = 0; at < ts.size(); at += 188)
    if (PacketPid(&ts[at]) == 0) {
      // Byte 4 is the pointer field, so the section starts that many bytes after byte 5. The first
      // entry follows 8 bytes of section header, which puts its PID in bytes 10 and 11. This
      // assumes a packet without an adaptation field.
      const uint8_t* s = &ts[at + 5 + ts[at + 4]];
      pmt = static_cast<uint16_t>(((s[10] & 0x1F) << 8) | s[11]);
      break;
    }
  ASSERT_NE(pmt, 0);
  // Matches only packets whose PES start code comes directly after the 4-byte header. A start
  // packet with an adaptation field is passed over in favour of a later one.
  for (size_t at = 0; at < ts.size(); at += 188)
    if (ts[at + 1] & 0x40 && ts[at + 4] == 0 && ts[at + 5] == 0 && ts[at + 6] == 1 && ts[at + 7] == 0xE0) {
      video = PacketPid(&ts[at]);
      break;
    }
  ASSERT_NE(video, 0);
  // Tables of one, two and three entries: the first program other than 0 is taken.
  struct Case {
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    bool decodes;
  } cases[] = {
      {{{1, pmt}}, true},
      {{{0, 0x10}, {1, pmt}}, true},
      {{{0, 0x10}, {1, pmt}, {2, 0x1FF0}}, true},
      {{{0, 0x10}}, false},
      {{{0, pmt}}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> edited = ts;
    std::vector<uint8_t> pat = TsPacket(0, true, 1, Pat(c.entries));
    // The packets are overwritten in place, so the rest of the stream keeps its order and only the
    // table differs.
    for (size_t at = 0; at < edited.size(); at += 188)
      if (PacketPid(&edited[at]) == 0) std::copy(pat.begin(), pat.end(), edited.begin() + static_cast<ptrdiff_t>(at));
    Outcome o = DecodeStream(edited);
    EXPECT_EQ(o.shown, c.decodes ? original.shown : 0u) << c.entries.size() << " entries";
  }
  // A packet whose adaptation field claims 184 bytes is dropped, however its bytes look.
  {
    // The length byte and the 184 bytes it claims exceed the 184 available, so no payload can
    // remain. The next bytes imitate a video PES start, which would break up the real PES if they
    // were taken as payload.
    std::vector<uint8_t> body(184, 0);
    body[0] = 184;
    body[1] = 0;
    body[2] = 0;
    body[3] = 1;
    body[4] = 0xE0;
    std::vector<uint8_t> bogus = TsPacket(video, true, 3, body);
    std::vector<uint8_t> edited;
    for (size_t at = 0; at < ts.size(); at += 188) {
      edited.insert(edited.end(), ts.begin() + static_cast<ptrdiff_t>(at), ts.begin() + static_cast<ptrdiff_t>(at + 188));
      if (PacketPid(&ts[at]) == video) edited.insert(edited.end(), bogus.begin(), bogus.end());
    }
    Outcome o = DecodeStream(edited);
    EXPECT_EQ(o.times, original.times);
    EXPECT_EQ(o.pictures, original.pictures);
  }
  // A video PES of unbounded length whose payload outgrows 524,416 bytes is
  // lost: the decoder drops every picture it holds.
  {
    // Dividing by 188 and multiplying again rounds the half down to whole packets.
    std::vector<uint8_t> edited(ts.begin(), ts.begin() + static_cast<ptrdiff_t>(ts.size() / 2 / 188 * 188));
    // The packet length of 0 stands for an unbounded PES. The header takes 9 bytes with no
    // optional fields, leaving 175 bytes of payload in this packet.
    std::vector<uint8_t> start = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0x00};
    start.resize(184, 0);
    std::vector<uint8_t> p = TsPacket(video, true, 1, start);
    edited.insert(edited.end(), p.begin(), p.end());
    std::vector<uint8_t> filler = TsPacket(video, false, 1, std::vector<uint8_t>(184, 0));
    // The payload grows to 175 + 2900 * 184 = 533,775 bytes. The limit is passed with the 2850th
    // filler, so there is some margin.
    for (int i = 0; i < 2900; ++i) edited.insert(edited.end(), filler.begin(), filler.end());
    Collector client;
    HDVVideoDecoder decoder;
    decoder.callback = &client;
    Feed(decoder, edited);
    EXPECT_GT(client.begun, 0);
    // The decoder is still alive here, unlike in DecodeStream, so the releases must come from the
    // loss and not from its destructor.
    EXPECT_EQ(client.begun, client.released) << "the loss flushes the decoder";
  }
}

TEST_F(HdvClips, RefusedSequenceHeadersAndExtensions) {
  std::vector<uint8_t> ts = ReadFile(Make({"headers", 720, 480, false, {}}));
  Outcome original = DecodeStream(ts);
  ASSERT_GT(original.shown, 4u);
  // Applies patch to the bytes after each matching start code and returns an edited copy of the
  // stream. The search stays inside one packet, and its bound leaves room for the bytes the
  // patches change; a start code split between two packets is not touched. A patch returns false
  // to decline a match.
  auto patchAll = [&](uint8_t code, auto&& patch) {
    std::vector<uint8_t> edited = ts;
    int patched = 0;
    for (size_t at = 0; at + 188 <= edited.size(); at += 188)
      for (size_t i = at + 4; i + 8 < at + 188; ++i)
        if (edited[i] == 0 && edited[i + 1] == 0 && edited[i + 2] == 1 && edited[i + 3] == code &&
            patch(&edited[i + 4]))
          ++patched;
    EXPECT_GT(patched, 0);
    return edited;
  };
  // Width 2048 in every sequence header: nothing is decoded, nothing announced.
  Outcome wide = DecodeStream(patchAll(0xB3, [](uint8_t* h) {
    // The width is the first 12 bits: 0x80 and a high half of 0 make 0x800 = 2048. The low half of
    // h[1] begins the height and is kept.
    h[0] = 0x80;
    h[1] = static_cast<uint8_t>(h[1] & 0x0F);
    return true;
  }));
  EXPECT_EQ(wide.sequences, 0);
  EXPECT_EQ(wide.begun, 0);
  // Sequence extensions announcing 4:2:2 are ignored: the pictures decode as before.
  Outcome chroma = DecodeStream(patchAll(0xB5, [](uint8_t* e) {
    // Code 0xB5 introduces several kinds of extension, told apart by the top 4 bits; 1 is the
    // sequence extension.
    if ((e[0] >> 4) != 1) return false;
    // The chroma format lies in bits 1 and 2, where the value 2 means 4:2:2 and 1 means 4:2:0.
    e[1] = static_cast<uint8_t>((e[1] & ~0x06) | 0x04);
    return true;
  }));
  EXPECT_EQ(chroma.chroma, 1);
  EXPECT_EQ(chroma.times, original.times);
  EXPECT_EQ(chroma.pictures, original.pictures);
}

namespace {

// The elementary-stream decoder alone, keeping what it shows.
class EsDecoder : public MPEG2VideoDecoder {
 public:
  // Flush has to run here: once the base destructor is reached, virtual calls no longer arrive at
  // this class, and the remaining releases would not be counted.
  ~EsDecoder() override { Flush(); }
  std::vector<int32_t> types;
  std::vector<std::vector<uint8_t>> lumas;  // the first luma rows of I and P pictures
  int begun = 0, released = 0;

 protected:
  uint32_t OnBeginPicture(int64_t) override { return static_cast<uint32_t>(++begun); }
  void OnReleasePicture(Picture&) override { ++released; }
  void OnPictureReady(Picture& p) override {
    types.push_back(p.codingType);
    // Copies 16 rows including any padding up to the stride. B pictures leave only their type.
    if (p.codingType != 3) lumas.emplace_back(p.planes[0], p.planes[0] + p.strides[0] * 16);
  }
};

}  // namespace

TEST_F(HdvClips, ElementaryStreamInPiecesAndAnOpenGroupWithoutItsReference) {
  const std::string es = dir_->Path("open.m2v");
  std::string log;
  ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=0.8",
                     "-c:v", "mpeg2video", "-q:v", "4", "-bf", "2", "-g", "6", "-f", "mpeg2video", es},
                    &log),
            0)
      << log;
  std::vector<uint8_t> data = ReadFile(es);
  EsDecoder whole;
  whole.Decode(data.data(), data.data() + data.size(), 0);
  ASSERT_GT(whole.types.size(), 10u);
  // Pieces of every size up to 97 bytes: units straddle the calls, the start codes too.
  EsDecoder pieces;
  // The size runs from 1 to 97 and then starts again at 1, and the end of the last piece is
  // limited to the data.
  for (size_t at = 0, n = 1; at < data.size(); at += n, n = n % 97 + 1)
    pieces.Decode(data.data() + at, data.data() + std::min(data.size(), at + n), 0);
  EXPECT_EQ(pieces.types, whole.types);
  EXPECT_EQ(pieces.lumas, whole.lumas);
  // Starting at the second sequence header: the open group's first B pictures
  // lack their older reference and are dropped with the message.
  size_t second = 0;
  // Starting at 4 steps over the header at the very beginning, so the first match found is the
  // second header of the stream.
  for (size_t i = 4, seen = 0; i + 4 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3 && ++seen == 1) {
      second = i;
      break;
    }
  ASSERT_GT(second, 0u);
  // The message goes to standard output, so capturing must begin before Decode runs.
  testing::internal::CaptureStdout();
  EsDecoder cut;
  cut.Decode(data.data() + second, data.data() + data.size(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("B Frame cannot be decoded because we don't have reference!!!!\n"), std::string::npos);
  ASSERT_FALSE(cut.types.empty());
  EXPECT_EQ(cut.types[0], 1);
  // Missing: the first group's four pictures (I P B B) and the two B pictures that lead the second.
  EXPECT_EQ(cut.types.size(), whole.types.size() - 6);
}
