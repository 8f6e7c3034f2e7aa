// Takes recorded by plvtool take record from clips ffmpeg makes at test time,
// read back by a block walker written here, djpeg and ffmpeg, and played
// through the media server (plvtool media play / still).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "studio/engine/StreamPlayer.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"
#include "tests/studio/engine/TakeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Records takes with plvtool and checks what lands on disk and what plays back. Walk reads a
// stream file block by block and ReadDescriptor reads the index sets, from plain offsets and
// property names and not through the engine's take readers, so a mistake shared by its writer and
// reader still shows. TakeRecordPlayTest makes its recordings once and its tests share them.
// TakeDeviceRecordTest records afresh in each test from virtual devices listed in a text file.
// Times are in units of 100 ns: 400000 is one frame at 25 a second.
int64_t I64(const std::string& b, size_t at) {
  int64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
int32_t I32(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// One data block as the stream file lays it out.
struct Block {
  // offset is where the block's header starts in the file, the same value a seek point holds.
  int64_t offset, start, stop;
  int32_t payloadLength;
  std::string payload;
};

struct StreamFile {
  std::string subtype;  // the 16 GUID bytes
  uint32_t formatLength = 0;
  std::vector<Block> blocks;
  bool whole = false;  // the walk ended exactly at the end of the file
};

StreamFile Walk(const std::string& bytes) {
  StreamFile f;
  if (bytes.size() < 72) return f;
  f.subtype = bytes.substr(16, 16);
  f.formatLength = static_cast<uint32_t>(I32(bytes, 64));
  EXPECT_EQ(0, I32(bytes, 60));  // pointer slots
  EXPECT_EQ(0, I32(bytes, 68));
  // The format follows the 72-byte header and the first block follows the format, with no padding.
  size_t at = 72 + f.formatLength;
  // Goes on while a full 104-byte header fits; fewer bytes left over at the end make whole false.
  while (at + 104 <= bytes.size()) {
    Block b{static_cast<int64_t>(at), I64(bytes, at + 8), I64(bytes, at + 16), I32(bytes, at + 96), {}};
    EXPECT_EQ(0, I32(bytes, at + 40 + 36));  // media-type and buffer pointers
    EXPECT_EQ(0, I32(bytes, at + 40 + 40));
    EXPECT_EQ(0, I32(bytes, at + 100));
    EXPECT_EQ(b.payloadLength, I32(bytes, at + 40 + 12));  // actual length = payload
    // Media type bytes, extra bytes and payload follow the header, their lengths at 88, 92 and 96.
    // With the first two 0 and a payload of 16, the next block is 120 bytes on.
    const size_t next = at + 104 + I32(bytes, at + 88) + I32(bytes, at + 92) + b.payloadLength;
    // A block that runs past the end is left out, and at stays at its start, so whole comes out
    // false.
    if (next > bytes.size()) break;
    b.payload = bytes.substr(next - b.payloadLength, b.payloadLength);
    f.blocks.push_back(b);
    at = next;
  }
  f.whole = at == bytes.size();
  return f;
}

// One take's record and seek points. The raw bytes are kept beside the decoded numbers so that two
// descriptors can be compared byte for byte.
struct TakeEntry {
  int32_t number;
  int64_t firstStart, lastStart, firstOffset, lastOffset;
  std::vector<std::pair<int64_t, int64_t>> points;  // offset, start
  std::string recordBytes, pointBytes;
};

struct StreamIndex {
  // takes can hold fewer entries than takeCount: ReadDescriptor stops at a record of the wrong
  // size and reports a failure.
  uint32_t takeCount = 0, dropped = 0, maxDataBlockSize = 0;
  std::vector<TakeEntry> takes;
};

uint32_t U32(IQBPropertySet* set, const char* name) {
  uint32_t v = 0, length = 4;
  int32_t type = 0;
  set->GetProp(&type, 0, AtomFromName(name), &v, &length);
  return v;
}

std::string Data(IQBPropertySet* set, const char* name, uint32_t index) {
  uint32_t length = 0;
  int32_t type = 0;
  // The first call, without a buffer, asks for the length and the second fetches the bytes. A
  // missing property gives an empty string.
  if (FAILED(set->GetProp(&type, index, AtomFromName(name), nullptr, &length))) return {};
  std::string out(length, '\0');
  set->GetProp(&type, index, AtomFromName(name), out.data(), &length);
  return out;
}

// The index sets of a descriptor, read through the property set alone.
std::vector<StreamIndex> ReadDescriptor(const fs::path& source, std::vector<int64_t>* startTimes = nullptr) {
  std::vector<StreamIndex> out;
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  const std::u16string path = Utf8ToUtf16(source.string());
  EXPECT_EQ(0, LoadPropertySetBinary(path.c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN));
  // Streams are numbered from 0 without gaps, so the first index that gives no set ends the list.
  for (uint32_t i = 0;; ++i) {
    IQBPropertySet* index = nullptr;
    uint32_t length = sizeof(index);
    int32_t type = 0;
    if (FAILED(set->GetProp(&type, i, AtomFromName("StreamProperty"), &index, &length)) || !index) break;
    StreamIndex s;
    s.takeCount = U32(index, "TakeCount");
    s.dropped = U32(index, "DroppedFrames");
    s.maxDataBlockSize = U32(index, "MaxDataBlockSize");
    for (uint32_t t = 0; t < s.takeCount; ++t) {
      TakeEntry e{};
      e.recordBytes = Data(index, "Take", t);
      // A record is 40 bytes: the take number, four zero bytes, then four 64-bit values at 8, 16,
      // 24 and 32. The check comes first because I32 and I64 do not test the length.
      if (e.recordBytes.size() != 40) {
        ADD_FAILURE() << "take record " << t << " of stream " << i;
        break;
      }
      e.number = I32(e.recordBytes, 0);
      EXPECT_EQ(0, I32(e.recordBytes, 4));
      e.firstStart = I64(e.recordBytes, 8);
      e.lastStart = I64(e.recordBytes, 16);
      e.firstOffset = I64(e.recordBytes, 24);
      e.lastOffset = I64(e.recordBytes, 32);
      e.pointBytes = Data(index, "seekPoints", t);
      // A seek point is 16 bytes, the file offset and then the start time. An incomplete one at
      // the end is ignored.
      for (size_t at = 0; at + 16 <= e.pointBytes.size(); at += 16)
        e.points.emplace_back(I64(e.pointBytes, at), I64(e.pointBytes, at + 8));
      s.takes.push_back(e);
    }
    index->Release();
    out.push_back(s);
  }
  // Start times belong to the descriptor itself, one for each take, and not to a stream's index.
  if (startTimes)
    for (uint32_t t = 0;; ++t) {
      int64_t v = 0;
      uint32_t length = 8;
      int32_t type = 0;
      if (FAILED(set->GetProp(&type, t, AtomFromName("StartTime"), &v, &length))) break;
      startTimes->push_back(v);
    }
  set->Release();
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Y of frame n of the clip's YUY2 frames.
std::vector<uint8_t> ClipLuma(const std::string& yuyv, size_t n, size_t pixels) {
  std::vector<uint8_t> y;
  // A frame past the end gives an empty list, which a caller can take as the end of the clip.
  if ((n + 1) * pixels * 2 > yuyv.size()) return y;
  for (size_t p = 0; p < pixels; ++p) y.push_back(static_cast<uint8_t>(yuyv[(n * pixels + p) * 2]));
  return y;
}

// The clip frame a block shows: takes start at 0 or 5 s of the time line.
size_t ClipFrame(int64_t start) { return static_cast<size_t>((start % 50000000 + 200000) / 400000); }

// GUIDs as they lie in the file: the first three fields have their low byte first, so
// {AACFD998-1CDC-...} begins 98 D9 CF AA DC 1C.
const std::string kYuvSubtype("\x98\xD9\xCF\xAA\xDC\x1C\x9D\x4E\x9D\xAC\x13\x11\xB0\x08\x8F\x7A", 16);
const std::string kRgbSubtype("\xEF\x34\x88\x51\x9C\x2F\xC9\x42\xB1\x58\xE7\xDC\x9B\x46\x51\x6B", 16);

// Recordings made once for the suite: "cam" (YUY2 and PCM; takes at 0-3 s
// and 5-6 s), "rgb" (RGB24, 1 s) and "paused" (video paused from 1 to 2 s).
class TakeRecordPlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterAllStatics();
    dir_ = plvtest::MakeTempFolder("plv_takes");
    // Leaving early keeps ready_ false, and SetUp then skips each test instead of failing it.
    if (!fs::exists(Tool()) || !enginetest::HaveTool("ffmpeg") || !enginetest::HaveTool("djpeg")) return;
    const auto ff = [](const std::vector<std::string>& a) {
      std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
      args.insert(args.end(), a.begin(), a.end());
      return enginetest::Run(args) == 0;
    };
    // The clips are also unpacked into raw frames and samples, the reference the recordings are
    // compared with. The chain stops at the first command that fails.
    ready_ = ff({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "7", "-c:v", "rawvideo", "-pix_fmt", "yuyv422",
                 "-c:a", "pcm_s16le", P("clip.avi")}) &&
             ff({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "rawvideo", "-pix_fmt",
                 "bgr24", P("rgb.avi")}) &&
             ff({"-i", P("clip.avi"), "-f", "rawvideo", "-pix_fmt", "yuyv422", P("clip.yuyv")}) &&
             ff({"-i", P("rgb.avi"), "-f", "rawvideo", "-pix_fmt", "bgr24", P("rgb.bgr")}) &&
             ff({"-i", P("clip.avi"), "-f", "s16le", P("clip.pcm")});
    if (!ready_) return;
    ready_ = Tool({"take", "record", P("cam"), P("clip.avi"), "--seconds", "3"}, "rec0.txt") == 0;
    // The descriptor as it was after one take. The next recording adds to cam.source, and
    // SecondSetupAppendsATakeAndKeepsTheFirst compares the two.
    fs::copy_file(P("cam.source"), P("cam.source.take0"));
    // The second take plays the clip from its beginning again but sits at 5 s on the time line,
    // which leaves a gap after the first take's 3 s.
    ready_ = ready_ &&
             Tool({"take", "record", P("cam"), P("clip.avi"), "--seconds", "1", "--at", "5", "--index", "1"},
                  "rec1.txt") == 0 &&
             Tool({"take", "record", P("rgb"), P("rgb.avi"), "--seconds", "1"}, "rec2.txt") == 0 &&
             Tool({"take", "record", P("paused"), P("clip.avi"), "--seconds", "3", "--pause-video", "1:2"},
                  "rec3.txt") == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // With an error code the call does not throw, so a file that cannot be removed does not fail
    // the suite.
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "plvtool, ffmpeg or djpeg missing, or the recordings failed";
  }

  static std::string P(const std::string& name) { return (dir_ / name).string(); }
  // Without arguments this gives the program's path. The form below runs it, with the output going
  // to the named file in the suite's folder and the error text to the same name with .err added.
  static fs::path Tool() { return fs::path(PLV_BINARY_DIR) / "bin" / "plvtool"; }
  static int Tool(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> all = {Tool().string()};
    all.insert(all.end(), args.begin(), args.end());
    return enginetest::Run(all, P(out));
  }
  static std::string Text(const std::string& name) { return plvtest::ReadWholeFile(dir_ / name); }

  // The video lines of a media play run: start and stop.
  static std::vector<std::pair<int64_t, int64_t>> PlayedVideo(const std::string& out) {
    std::vector<std::pair<int64_t, int64_t>> v;
    for (const std::string& l : Lines(Text(out))) {
      const std::vector<std::string> w = Words(l);
      // Such a line reads: video, start, stop, and perhaps more. Shorter and other lines are
      // passed over.
      if (w.size() >= 3 && w[0] == "video") v.emplace_back(std::stoll(w[1]), std::stoll(w[2]));
    }
    return v;
  }

  // Shared by the suite's tests, from SetUpTestSuite until the last one is done, so a test must
  // not change the recordings that others read.
  static inline fs::path dir_;
  static inline bool ready_ = false;
};

TEST_F(TakeRecordPlayTest, RecorderReportsAndTheStreamsItWrote) {
  const std::vector<std::string> lines = Lines(Text("rec0.txt"));
  for (const char* step : {"Initialize 0x00000000", "Setup 0x00000000", "StartTake 0x00000000", "EndTake 0x00000000",
                           "Close 0x00000000"})
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), step)) << step;
  // Renderer inputs in order: audio (raw PCM), then video (compressed YUY2).
  const std::string text = Text("rec0.txt");
  EXPECT_NE(std::string::npos, text.find("stream 0 " + P("cam") + ".stream0 subtype {00000001-0000-0010-8000-00AA00389B71} DroppedFrames 0"));
  // The match ends at the subtype: the video's count of dropped frames is left open, while the
  // sound must have lost none.
  EXPECT_NE(std::string::npos, text.find("stream 1 " + P("cam") + ".stream1 subtype {AACFD998-1CDC-4E9D-9DAC-1311B0088F7A}"));
  EXPECT_EQ(kYuvSubtype, Walk(Text("cam.stream1")).subtype);
  EXPECT_EQ(kRgbSubtype, Walk(Text("rgb.stream0")).subtype);
  // A take of RGB frames reads back as "PBPR", 16 bits a pixel.
  ASSERT_EQ(0, Tool({"media", "play", P("rgb"), "--no-clock", "--frames", "2"}, "rgbplay.txt"));
  // 160 pixels at 2 bytes each make the stride of 320.
  EXPECT_NE(std::string::npos, Text("rgbplay.txt").find("video-format PBPR 160 120 320"));
}

TEST_F(TakeRecordPlayTest, PlayerSeekingAnswers) {
  IBaseFilter* player = nullptr;
  // Starts as TRUE, so the FALSE checked below must come from OpenStreamPlayer.
  BOOL live = TRUE;
  ASSERT_EQ(0, OpenStreamPlayer(Utf8ToUtf16(P("cam")).c_str(), &player, &live));
  EXPECT_FALSE(live);
  dshow::ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(0, QueryAs(player, seeking.Out()));
  DWORD caps = 0;
  seeking->GetCapabilities(&caps);
  EXPECT_EQ(55u, caps);
  // ask is both question and answer, so it is set anew for each call. S_FALSE is a success code
  // too, which is why exact values are compared.
  DWORD ask = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(S_OK, seeking->CheckCapabilities(&ask));
  ask = AM_SEEKING_CanDoSegments;
  EXPECT_EQ(S_FALSE, seeking->CheckCapabilities(&ask));
  LONGLONG stop = 0, current = -1, duration = 0;
  seeking->GetStopPosition(&stop);
  EXPECT_EQ(0x3FFFFFFFFFFFFFFFLL, stop);
  seeking->GetDuration(&duration);
  const std::vector<StreamIndex> index = ReadDescriptor(P("cam.source"));
  // The duration is the start of the last block on the time line, not its end, and the longer of
  // the two streams decides.
  EXPECT_EQ(std::max(index[0].takes[1].lastStart, index[1].takes[1].lastStart), duration);
  EXPECT_EQ(E_NOTIMPL, seeking->SetRate(2.0));
  // A new stop alone leaves the position.
  LONGLONG newStop = 20000000;
  // NoPositioning makes the null position acceptable. Further down, null with AbsolutePositioning
  // asks for a position that is not given and gets E_POINTER.
  EXPECT_EQ(S_OK, seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &newStop, AM_SEEKING_AbsolutePositioning));
  seeking->GetPositions(&current, &stop);
  EXPECT_EQ(0, current);
  EXPECT_EQ(20000000, stop);
  EXPECT_EQ(E_POINTER, seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  dshow::ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(0, QueryAs(player, flags.Out()));
  EXPECT_EQ(2u, flags->GetMiscFlags());
  player->Release();
}

TEST_F(TakeRecordPlayTest, EveryBlockHasItsSeekPointAndTheTakeRecordsFrameThem) {
  // cam has two takes in each stream and paused has a hole in its video, so the rule is tested
  // across take borders and gaps too.
  for (const std::string base : {"cam", "rgb", "paused"}) {
    const std::vector<StreamIndex> index = ReadDescriptor(P(base + ".source"));
    ASSERT_FALSE(index.empty()) << base;
    for (size_t s = 0; s < index.size(); ++s) {
      SCOPED_TRACE(base + " stream " + std::to_string(s));
      const StreamFile file = Walk(Text(base + ".stream" + std::to_string(s)));
      EXPECT_TRUE(file.whole);
      // The points of all takes in a row. Takes are appended to the stream file, so this list must
      // match its blocks one to one, in file order.
      std::vector<std::pair<int64_t, int64_t>> points;
      for (size_t t = 0; t < index[s].takes.size(); ++t) {
        const TakeEntry& e = index[s].takes[t];
        EXPECT_EQ(static_cast<int32_t>(t), e.number);
        ASSERT_FALSE(e.points.empty());
        EXPECT_EQ(e.firstOffset, e.points.front().first);
        EXPECT_EQ(e.firstStart, e.points.front().second);
        EXPECT_EQ(e.lastOffset, e.points.back().first);
        EXPECT_EQ(e.lastStart, e.points.back().second);
        points.insert(points.end(), e.points.begin(), e.points.end());
      }
      // Ends the test when the counts differ, as the loop below indexes both lists with b.
      ASSERT_EQ(file.blocks.size(), points.size());
      int32_t largest = 0;
      for (size_t b = 0; b < points.size(); ++b) {
        EXPECT_EQ(file.blocks[b].offset, points[b].first);
        EXPECT_EQ(file.blocks[b].start, points[b].second);
        largest = std::max(largest, file.blocks[b].payloadLength);
      }
      // The recorder stores the largest payload it wrote, over all takes. A rebuilt index has a
      // fixed number instead, see OldDescriptorIsRebuiltAndSaved.
      EXPECT_EQ(static_cast<uint32_t>(largest), index[s].maxDataBlockSize);
      EXPECT_EQ(72u + file.formatLength, static_cast<uint64_t>(file.blocks.front().offset));
    }
  }
}

TEST_F(TakeRecordPlayTest, RecordedPcmIsTheSourcesSound) {
  const std::vector<StreamIndex> index = ReadDescriptor(P("cam.source"));
  const StreamFile audio = Walk(Text("cam.stream0"));
  std::string pcm;
  // Takes blocks up to the first take's last offset. The second take starts the sound over and
  // would break the comparison.
  for (const Block& b : audio.blocks)
    if (b.offset <= index[0].takes[0].lastOffset) pcm += b.payload;
  const std::string source = Text("clip.pcm");
  ASSERT_GT(pcm.size(), 48000u);  // more than half a second
  ASSERT_LE(pcm.size(), source.size());
  // The recording must be a prefix of the source: a lost or doubled sample would shift all that
  // follows.
  EXPECT_TRUE(source.compare(0, pcm.size(), pcm) == 0);
}

TEST_F(TakeRecordPlayTest, CompressedFramesDecodeWithDjpegAsTheSourceFrames) {
  struct Case {
    std::string stream;
    int width, height;
  };
  const std::string yuyv = Text("clip.yuyv"), bgr = Text("rgb.bgr");
  for (const Case& c : {Case{"cam.stream1", 320, 240}, Case{"rgb.stream0", 160, 120}}) {
    SCOPED_TRACE(c.stream);
    const StreamFile f = Walk(Text(c.stream));
    ASSERT_GE(f.blocks.size(), 3u);
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height;
    // First, middle and last. In cam.stream1 the last block belongs to the take at 5 s, and
    // ClipFrame takes those 5 s off.
    for (size_t b : {size_t{0}, f.blocks.size() / 2, f.blocks.size() - 1}) {
      const Block& block = f.blocks[b];
      // Block times are the clip's times here (a take started at 0): frame = start / 40 ms.
      const size_t frame = ClipFrame(block.start);
      std::ofstream(P("f.jpg"), std::ios::binary)
          << taketest::WrapScan(std::vector<uint8_t>(block.payload.begin(), block.payload.end()), c.width, c.height);
      ASSERT_EQ(0, enginetest::Run({"djpeg", "-grayscale", "-pnm", "-outfile", P("f.pgm"), P("f.jpg")}));
      taketest::Gray g;
      ASSERT_TRUE(taketest::ParsePgm(Text("f.pgm"), &g));
      std::vector<uint8_t> y(frameBytes);
      // The YUY2 clip holds Y as it is. For RGB it is worked out with the codec's weights, with
      // the fraction cut and not rounded.
      if (c.stream == "cam.stream1") {
        y = ClipLuma(yuyv, frame, frameBytes);
      } else {
        ASSERT_LE((frame + 1) * frameBytes * 3, bgr.size());
        const auto* p = reinterpret_cast<const uint8_t*>(bgr.data()) + frame * frameBytes * 3;
        for (size_t i = 0; i < frameBytes; ++i, p += 3) y[i] = static_cast<uint8_t>((19595 * p[2] + 38469 * p[1] + 7471 * p[0]) / 65536);
      }
      EXPECT_GE(taketest::Psnr(g.pixels, y), 38.0) << "block " << b << " frame " << frame;
    }
  }
}

TEST_F(TakeRecordPlayTest, SecondSetupAppendsATakeAndKeepsTheFirst) {
  const std::vector<StreamIndex> before = ReadDescriptor(P("cam.source.take0"));
  std::vector<int64_t> starts;
  const std::vector<StreamIndex> after = ReadDescriptor(P("cam.source"), &starts);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(2u, starts.size());
  for (size_t s = 0; s < after.size(); ++s) {
    EXPECT_EQ(1u, before[s].takeCount);
    ASSERT_EQ(2u, after[s].takeCount);
    // Raw bytes, so a change to any field of the first take shows up.
    EXPECT_EQ(before[s].takes[0].recordBytes, after[s].takes[0].recordBytes);
    EXPECT_EQ(before[s].takes[0].pointBytes, after[s].takes[0].pointBytes);
    // New blocks go behind the old ones in the same stream file.
    EXPECT_GT(after[s].takes[1].firstOffset, after[s].takes[0].lastOffset);
    // The second take was started 5 s before its run: its blocks start near 5 s.
    EXPECT_GE(after[s].takes[1].firstStart, 50000000);
  }
}

// Leading pictures of the start: the still at the position while the graph
// pauses (0 0 when shown paused, its own time before the position, or the
// no-picture sample as 0 1 once running).
void DropStartStills(std::vector<std::pair<int64_t, int64_t>>* played) {
  // A real frame at 0 stays, as its stop is 400000 and not 0 or 1. The loop ends at the first
  // entry that is no still, so later ones are untouched.
  while (!played->empty() && (played->front().first < 0 || (played->front().first == 0 && played->front().second <= 1)))
    played->erase(played->begin());
}

TEST_F(TakeRecordPlayTest, PlaybackGivesTheRecordedFramesAtTheirTimes) {
  // Unpaced and without sound every block is delivered.
  ASSERT_EQ(0, Tool({"media", "play", P("rgb"), "--no-clock"}, "rgball.txt"));
  std::vector<std::pair<int64_t, int64_t>> all = PlayedVideo("rgball.txt");
  DropStartStills(&all);
  const StreamFile rgb = Walk(Text("rgb.stream0"));
  ASSERT_EQ(rgb.blocks.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(rgb.blocks[i].start, all[i].first) << i;
    EXPECT_EQ(rgb.blocks[i].stop, all[i].second) << i;
  }

  // Paced (a fast clock), with sound: the two takes with the gap between them.
  ASSERT_EQ(0, Tool({"media", "play", P("cam"), "--clock-rate", "2", "--raw", P("raw")}, "play.txt"));
  EXPECT_NE(std::string::npos, Text("play.txt").find("video-format YUY2 320 240 640"));
  // The start stills stay in this list and are skipped in the loop, because the raw files are
  // numbered over all pictures: entry n is file n + 1.
  const std::vector<std::pair<int64_t, int64_t>> every = PlayedVideo("play.txt");
  const StreamFile f = Walk(Text("cam.stream1"));
  const std::vector<StreamIndex> index = ReadDescriptor(P("cam.source"));
  const int64_t firstEnd = index[1].takes[0].lastStart, secondStart = index[1].takes[1].firstStart;
  const std::string yuyv = Text("clip.yuyv");
  const size_t frameBytes = 320 * 240;
  size_t next = 0, firstTake = 0, secondTake = 0, checked = 0;
  for (size_t n = 0; n < every.size(); ++n) {
    const auto& [start, stop] = every[n];
    if (start < 0 || (start == 0 && stop <= 1)) continue;
    EXPECT_FALSE(start > firstEnd && start < secondStart) << start;
    // Each frame is a recorded block, in order (a late one may be dropped).
    while (next < f.blocks.size() && f.blocks[next].start != start) ++next;
    ASSERT_LT(next, f.blocks.size()) << "played " << start << " is no block after the last one";
    EXPECT_EQ(f.blocks[next].stop, stop);
    (start <= firstEnd ? firstTake : secondTake)++;
    // Every 20th picture, at most 4 of them, is compared with the clip, which bounds the work.
    if (n % 20 == 0 && checked < 4) {
      char name[64];
      std::snprintf(name, sizeof(name), "raw/frame%05zu.YUY2", n + 1);
      const std::string yuy2 = Text(name);
      ASSERT_EQ(frameBytes * 2, yuy2.size()) << name;
      std::vector<uint8_t> y(frameBytes);
      for (size_t p = 0; p < frameBytes; ++p) y[p] = static_cast<uint8_t>(yuy2[2 * p]);
      // For the second take ClipFrame removes the 5 s: a start of 50400000 gives frame 1.
      EXPECT_GE(taketest::Psnr(y, ClipLuma(yuyv, ClipFrame(start), frameBytes)), 38.0) << name;
      ++checked;
    }
    // The matched block is used up, so a picture delivered twice fails.
    ++next;
  }
  EXPECT_GT(firstTake, 0u);
  EXPECT_GT(secondTake, 0u);
  // Without this, a run in which no picture was compared would pass.
  EXPECT_GT(checked, 0u);
}

TEST_F(TakeRecordPlayTest, StillsShowTheRecordedFrameOrGrey) {
  // 4 s lies between the takes, which cover 0 to 3 s and 5 to 6 s, so there is no frame to show
  // and the still is grey.
  ASSERT_EQ(0, Tool({"media", "still", P("cam"), "4", P("gap.png")}, "still4.txt"));
  const enginetest::Rgb grey = enginetest::DecodeWithMagick(P("gap.png"), 320, 240);
  ASSERT_EQ(320u, grey.width);
  for (uint32_t y = 0; y < 240; y += 17)
    for (uint32_t x = 0; x < 320; x += 13) {
      // 0xC0C0C0 as the YUY2 picture holds it, back through the row converter.
      const uint8_t* p = grey.At(x, y);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(0xC0, p[c], 4);
    }
  ASSERT_EQ(0, Tool({"media", "still", P("cam"), "1", P("one.png")}, "still1.txt"));
  ASSERT_EQ(0, enginetest::Run({"convert", P("one.png"), "-colorspace", "gray", "-depth", "8", "gray:" + P("one.y")}));
  // The block at or before 1 s: frame 24 of the clip (0.96 s).
  const std::string y = Text("one.y");
  ASSERT_EQ(320u * 240, y.size());
  std::vector<uint8_t> a(y.begin(), y.end());
  // Through YUV, RGB and grey the levels move; the picture is still frame 24, not its neighbours.
  const std::string yuyv = Text("clip.yuyv");
  const double shown = taketest::Psnr(a, ClipLuma(yuyv, 24, 76800));
  // Asks which frame fits best, since a fixed limit would depend on how far the conversions move
  // the levels.
  for (size_t n : {20, 22, 23, 25, 26}) EXPECT_GT(shown, taketest::Psnr(a, ClipLuma(yuyv, n, 76800))) << n;
}

TEST_F(TakeRecordPlayTest, StartOneStampsFromZero) {
  ASSERT_EQ(0, Tool({"media", "play", P("cam"), "--clock-rate", "4", "--start", "1", "--frames", "10"}, "start.txt"));
  std::vector<std::pair<int64_t, int64_t>> played = PlayedVideo("start.txt");
  DropStartStills(&played);
  ASSERT_FALSE(played.empty());
  // Times count from the start position, so the first frame lies within one frame time (400000) of
  // 0 and not near 10000000.
  EXPECT_GE(played.front().first, 0);
  EXPECT_LT(played.front().first, 400000);
  // Each picture must end where the next begins, so a dropped frame would fail here unless the
  // times closed over it.
  for (size_t i = 1; i < played.size(); ++i) EXPECT_EQ(played[i - 1].second, played[i].first);
}

TEST_F(TakeRecordPlayTest, PausedVideoLeavesAGapWhileTheSoundGoesOn) {
  const StreamFile video = Walk(Text("paused.stream1"));
  const StreamFile audio = Walk(Text("paused.stream0"));
  ASSERT_FALSE(video.blocks.empty());
  // The widest step between the starts of neighbouring blocks, one value for each stream.
  int64_t widestVideo = 0, widestAudio = 0;
  for (size_t i = 1; i < video.blocks.size(); ++i)
    widestVideo = std::max(widestVideo, video.blocks[i].start - video.blocks[i - 1].start);
  for (size_t i = 1; i < audio.blocks.size(); ++i)
    widestAudio = std::max(widestAudio, audio.blocks[i].start - audio.blocks[i - 1].start);
  // Half a second is enough to prove the 1 s pause, while the sound may not step by more than 0.1
  // s.
  EXPECT_GE(widestVideo, 5000000);  // about a second without frames
  EXPECT_LE(widestAudio, 1000000);
  // The pause runs from 1 to 2 s. Leaving out 0.2 s at each side allows for when the pause and the
  // restart take effect.
  for (const Block& b : video.blocks) EXPECT_FALSE(b.start > 12000000 && b.start < 18000000) << b.start;
}

TEST_F(TakeRecordPlayTest, MissingStreamFilesFailTheAssignment) {
  // Just the descriptor is copied, so there are no stream files under the new name.
  fs::copy_file(P("cam.source"), P("lost.source"), fs::copy_options::overwrite_existing);
  EXPECT_NE(0, Tool({"media", "play", P("lost"), "--no-clock"}, "lost.txt"));
  EXPECT_NE(std::string::npos, Text("lost.txt.err").find("0xC6700021"));
  EXPECT_NE(0, Tool({"media", "play", P("nothing"), "--no-clock"}, "none.txt"));
}

TEST_F(TakeRecordPlayTest, OldDescriptorIsRebuiltAndSaved) {
  // Streams of two takes get a descriptor that holds ids and no index, so the index has to come
  // from the blocks.
  for (int s = 0; s < 2; ++s)
    fs::copy_file(P("cam.stream" + std::to_string(s)), P("old.stream" + std::to_string(s)),
                  fs::copy_options::overwrite_existing);
  ASSERT_EQ(0, Tool({"props", "set", P("old.source"), "StreamID[0]%s", "stream0", "StreamID[1]%s", "stream1"}, "set.txt"));
  // take info triggers the rebuild, and reading the descriptor afterwards shows that the result
  // was saved.
  ASSERT_EQ(0, Tool({"take", "info", P("old")}, "old.txt"));
  const std::vector<StreamIndex> index = ReadDescriptor(P("old.source"));
  ASSERT_EQ(2u, index.size());
  for (size_t s = 0; s < 2; ++s) {
    const StreamFile f = Walk(Text("old.stream" + std::to_string(s)));
    // The two recorded takes come back as one that spans the whole file.
    EXPECT_EQ(1u, index[s].takeCount);
    EXPECT_EQ(1048576u, index[s].maxDataBlockSize);
    ASSERT_EQ(1u, index[s].takes.size());
    const TakeEntry& e = index[s].takes[0];
    EXPECT_EQ(0, e.firstStart);
    // The last offset stays 0 in a rebuilt record, though the file has later blocks; the seek
    // points cover every block.
    EXPECT_EQ(0, e.lastOffset);
    EXPECT_EQ(static_cast<int64_t>(72 + f.formatLength), e.firstOffset);
    ASSERT_EQ(f.blocks.size(), e.points.size());
    EXPECT_EQ(f.blocks.back().start, e.lastStart);
  }
  EXPECT_NE(std::string::npos, Text("old.txt").find("TakeCount 1 DroppedFrames 0 MaxDataBlockSize 1048576"));

  // A block with payload 0 ends the rebuild's walk (its point is kept).
  const std::string cam = Text("cam.stream0");
  const StreamFile f = Walk(cam);
  // Keeps blocks 0 and 1, turns block 2 into a bare header and puts the blocks from 3 on behind
  // it. The rebuild counts 0, 1 and the empty one, so 3. The blocks behind show that the zero
  // stops it and not the end of the file.
  std::string cut = cam.substr(0, static_cast<size_t>(f.blocks[2].offset));
  std::string empty = cam.substr(static_cast<size_t>(f.blocks[2].offset), 104);
  // Both copies of the payload length are cleared, the one at 96 and the actual length at 40 + 12,
  // since a well-formed block has them equal.
  std::memset(empty.data() + 96, 0, 4);
  std::memset(empty.data() + 40 + 12, 0, 4);
  cut += empty + cam.substr(static_cast<size_t>(f.blocks[3].offset));
  std::ofstream(P("zero.stream0"), std::ios::binary) << cut;
  ASSERT_EQ(0, Tool({"props", "set", P("zero.source"), "StreamID[0]%s", "stream0"}, "set0.txt"));
  ASSERT_EQ(0, Tool({"take", "info", P("zero")}, "zero.txt"));
  EXPECT_NE(std::string::npos, Text("zero.txt").find(" blocks 3\n")) << Text("zero.txt");
}

// Takes recorded live from virtual capture devices (take record --device).
class TakeDeviceRecordTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists((fs::path(PLV_BINARY_DIR) / "bin" / "plvtool")) || !enginetest::HaveTool("ffmpeg") || !enginetest::HaveTool("djpeg"))
      GTEST_SKIP() << "plvtool, ffmpeg or djpeg missing";
    // 0.3 s at 30 frames a second is 9 frames, fewer than a one-second recording needs, so the
    // camera repeats them.
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=320x240:rate=30:d=0.3", "-pix_fmt", "yuv420p", P("clip.mp4")}));
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", P("clip.mp4"), "-vf",
                                  "scale=320:240:flags=bilinear,format=yuyv422", "-f", "rawvideo", P("clip.yuyv")}));
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=720x480:rate=30000/1001:d=0.4", "-f", "lavfi", "-i",
                                  "sine=f=1000:sample_rate=48000:d=0.5", "-target", "ntsc-dv", P("clip.dv")}));
    // The order matters: Record names a device by its line in this list, 1 for the camera, 2 for
    // the microphone and 3 for the DV deck.
    Put("devices.txt", "camera \"Cam\" clip=" + P("clip.mp4") + " formats=YUY2:320x240 rate=30\n" +
                           "mic \"Tone\" tone=1000\n" + "dv \"Deck\" clip=" + P("clip.dv") + " vendor=080046 type=vcr\n");
    // Set in this process so that the plvtool runs it starts inherit it. TearDown removes it
    // again, or later tests would see these devices.
    setenv("PLV_VIRTUAL_DEVICES", P("devices.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLV_VIRTUAL_DEVICES");
    TempFolderTest::TearDown();
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  std::string Text(const std::string& name) const { return enginetest::ReadText(P(name)); }
  int Tool(const std::vector<std::string>& args, const std::string& out) const {
    std::vector<std::string> all = {(fs::path(PLV_BINARY_DIR) / "bin" / "plvtool").string()};
    all.insert(all.end(), args.begin(), args.end());
    return enginetest::Run(all, P(out));
  }
  // Records BASE from the device on `line` of the list for a second; the
  // steps' result codes all 0.
  void Record(const std::string& base, const std::string& kind, int line, const char* category) {
    const std::string path = std::string("@device:pnp:\\\\?\\plv-virtual#") + kind + "#" + std::to_string(line) + "#" +
                             category;
    // A failed ASSERT in this helper returns to the calling test, which goes on with whatever was
    // written.
    ASSERT_EQ(0, Tool({"take", "record", P(base), path, "--device", "--seconds", "1"}, base + ".txt"));
    const std::vector<std::string> lines = Lines(Text(base + ".txt"));
    for (const char* step : {"Initialize 0x00000000", "Setup 0x00000000", "StartTake 0x00000000",
                             "EndTake 0x00000000", "Close 0x00000000"})
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), step)) << step;
    ASSERT_EQ(0, Tool({"take", "info", P(base)}, base + ".info"));
  }
  std::string FirstLine(const std::string& name) const { return Lines(Text(name)).at(0); }
};

constexpr const char* kVideoCategory = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}";

TEST_F(TakeDeviceRecordTest, CameraByMonikerIsRecordedAsCompressedFramesNotLive) {
  Record("cam", "camera", 1, kVideoCategory);
  EXPECT_EQ("streams 1 trustAudiotime 0", FirstLine("cam.info"));
  const StreamFile f = Walk(Text("cam.stream0"));
  EXPECT_EQ(kYuvSubtype, f.subtype);
  EXPECT_TRUE(f.whole);
  ASSERT_GE(f.blocks.size(), 10u);  // about 30 frames a second
  // Every checked frame is one of the looped clip's frames at the codec's quality.
  const std::string yuyv = Text("clip.yuyv");
  const size_t pixels = 320 * 240;
  for (size_t b : {size_t{0}, f.blocks.size() / 2, f.blocks.size() - 1}) {
    const Block& block = f.blocks[b];
    std::ofstream(P("f.jpg"), std::ios::binary)
        << taketest::WrapScan(std::vector<uint8_t>(block.payload.begin(), block.payload.end()), 320, 240);
    ASSERT_EQ(0, enginetest::Run({"djpeg", "-grayscale", "-pnm", "-outfile", P("f.pgm"), P("f.jpg")}));
    taketest::Gray g;
    ASSERT_TRUE(taketest::ParsePgm(Text("f.pgm"), &g));
    // Which clip frame the camera showed at a given moment is not known, so each checked block is
    // held against all of them and the best match counts.
    double best = 0;
    for (size_t n = 0; !ClipLuma(yuyv, n, pixels).empty(); ++n)
      best = std::max(best, taketest::Psnr(g.pixels, ClipLuma(yuyv, n, pixels)));
    EXPECT_GE(best, 38.0) << "block " << b;
  }
}

TEST_F(TakeDeviceRecordTest, MicrophoneThroughTheDeviceFlagIsLiveAndKeepsItsPcm) {
  const char* kCapture = "{65E8773D-8F56-11D0-A3B9-00A0C9223196}";
  Record("mic", "mic", 2, kCapture);
  EXPECT_EQ("streams 1 trustAudiotime 1", FirstLine("mic.info"));
  const StreamFile f = Walk(Text("mic.stream0"));
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  EXPECT_EQ(std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16), f.subtype);
  std::string pcm;
  for (const Block& b : f.blocks) pcm += b.payload;
  // A second is 48000 samples of 4 bytes, so the limit is 96000 bytes.
  ASSERT_GT(pcm.size(), 48000u * 4 / 2);  // more than half a second of 48 kHz stereo
  // The same microphone read directly gives the same samples from the start.
  const std::string path = std::string("@device:pnp:\\\\?\\plv-virtual#mic#2#") + kCapture;
  // Three seconds is longer than the recording, so its samples can be found whole at the start of
  // the direct capture.
  ASSERT_EQ(0, Tool({"audio", "capture", path, P("direct.wav"), "--seconds", "3", "--virtual-clock"}, "direct.txt"));
  const std::string direct = Text("direct.wav");
  // 44 is the size of the WAV header in front of the samples.
  ASSERT_LE(44 + pcm.size(), direct.size());
  EXPECT_TRUE(direct.compare(44, pcm.size(), pcm) == 0);
  // Without the flag the microphone's name does not bind.
  EXPECT_NE(0, Tool({"take", "record", P("none"), path, "--seconds", "0.2"}, "none.txt"));
  EXPECT_NE(std::string::npos, Text("none.txt").find("AssignAVStream 0x"));
}

TEST_F(TakeDeviceRecordTest, DvDeviceIsRecordedFromItsSplitterAsFramesAndSound) {
  Record("dv", "dv", 3, kVideoCategory);
  EXPECT_EQ("streams 2 trustAudiotime 0", FirstLine("dv.info"));
  // Here the video is stream 0 and the sound stream 1, the other way round from the recordings of
  // clip.avi.
  const StreamFile video = Walk(Text("dv.stream0")), audio = Walk(Text("dv.stream1"));
  EXPECT_EQ(std::string("dvsd\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16), video.subtype);
  ASSERT_GE(video.blocks.size(), 10u);
  ASSERT_FALSE(audio.blocks.empty());
  // Each DV frame is one of the clip's frames, untouched.
  const std::string clip = Text("clip.dv");
  // A DV frame of this format has a fixed 120000 bytes, so the file is a plain row of frames.
  ASSERT_EQ(0u, clip.size() % 120000);
  for (const Block& b : video.blocks) {
    ASSERT_EQ(120000, b.payloadLength);
    bool found = false;
    // Tries frame borders alone, in steps of 120000, since a match anywhere else would not be a
    // frame.
    for (size_t at = 0; at < clip.size() && !found; at += 120000) found = clip.compare(at, 120000, b.payload) == 0;
    EXPECT_TRUE(found) << "block at " << b.offset;
  }
}

}  // namespace
