// The FLV multiplexer's writer on synthetic samples (no encoder): the
// header, onMetaData with the patched duration and size, the tag bytes, and
// samples it refuses without writing a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/FlvMuxWriter.h"

using plv::flvkit::FlvMuxWriter;
using plv::flvkit::MetaValue;

namespace {

// A seekable sink into memory.
class SeekableSink : public plv::flv::ByteSink {
 public:
  // The buffer grows only when a write runs past its end. A write after a seek back therefore
  // replaces the old bytes in place and keeps those behind it, which is what patching a finished
  // metadata tag relies on.
  uint32_t WriteBytes(uint32_t size, const void* data) override {
    if (bytes.size() < position_ + size) bytes.resize(position_ + size);
    std::memcpy(bytes.data() + position_, data, size);
    position_ += size;
    return 0;
  }
  bool CanSeek() override { return true; }
  std::vector<uint8_t> bytes;
};

// Puts eight big-endian bytes together, most significant first, so the result doesn't depend on
// the host's byte order. The caller must make sure that at + 8 stays within the vector.
double DoubleAt(const std::vector<uint8_t>& b, size_t at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | b[at + size_t(i)];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

size_t Find(const std::vector<uint8_t>& b, const std::string& text) {
  // Adding on the left instead of subtracting from b.size() keeps the unsigned arithmetic from
  // wrapping when the text is longer than the data.
  for (size_t i = 0; i + text.size() <= b.size(); ++i)
    if (std::memcmp(b.data() + i, text.data(), text.size()) == 0) return i;
  return std::string::npos;
}

// The first tag of `type` after the onMetaData tag: its offset.
size_t TagAt(const std::vector<uint8_t>& b, uint8_t type, int nth = 0) {
  // Tags start after the 9-byte file header and the 4-byte zero that stands for the size of the
  // tag before the first.
  size_t at = 13;
  while (at + 11 <= b.size()) {
    const uint32_t size = uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    // The short circuit lowers nth only on tags of the wanted type, so other streams' tags don't
    // count.
    if (b[at] == type && nth-- == 0) return at;
    // A step is the 11-byte tag header, the body, and the 4-byte size repeated behind it.
    at += 11 + size + 4;
  }
  return std::string::npos;
}

TEST(FlvMuxWriterTest, TwoFramesGiveHeaderMetadataAndTagBytes) {
  const uint8_t frame[5] = {1, 2, 3, 4, 5};
  const uint8_t mp3[4] = {0xFF, 0xFB, 0x90, 0x00};
  struct Case {
    int32_t width, height;
    bool mono;
    // The adjustment holds what rounding up to 16 adds, width in the high nibble: 322 becomes 336
    // (14, E) and 241 becomes 256 (15, F), hence 0xEF. The audio byte differs only in its lowest
    // bit, set for stereo.
    uint8_t adjustment, audioByte;
  } cases[] = {{320, 240, false, 0x00, 0x2F}, {322, 241, true, 0xEF, 0x2E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    SeekableSink sink;
    FlvMuxWriter w;
    w.SetValue({"title", true, "Show", 0});
    w.SetValue({"framerate", false, {}, 30});
    ASSERT_EQ(0u, w.Begin(sink, true, true));
    ASSERT_EQ(0u, w.WriteVideo(frame, 5, 0, 333333, true, c.width, c.height));
    ASSERT_EQ(0u, w.WriteAudio(mp3, 4, 0, 261224, 44100, c.mono));
    ASSERT_EQ(0u, w.WriteVideo(frame, 5, 333333, 666666, false, c.width, c.height));
    ASSERT_EQ(0u, w.Finish());
    const std::vector<uint8_t>& b = sink.bytes;
    // Flags 5 are audio (4) plus video (1), and the big-endian 9 is the header's own length.
    const std::vector<uint8_t> header = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    ASSERT_GE(b.size(), header.size());
    EXPECT_EQ(header, std::vector<uint8_t>(b.begin(), b.begin() + 13));
    // onMetaData: an ECMA array of the set values, then duration and size.
    EXPECT_EQ(18, b[13]);
    const size_t meta = Find(b, "onMetaData");
    ASSERT_NE(std::string::npos, meta);
    // Ten letters after the start of the name comes the array marker 8, then a four-byte
    // big-endian count whose low byte is at +14.
    EXPECT_EQ(8, b[meta + 10]);
    EXPECT_EQ(4, b[meta + 14]);  // count
    EXPECT_LT(Find(b, "title"), Find(b, "framerate"));
    EXPECT_LT(Find(b, "framerate"), Find(b, "duration"));
    // Both names have eight letters and a one-byte number marker follows, so the value starts at
    // +9. The last stop time, 666666 x 100 ns, gives 0.0666666 s.
    EXPECT_DOUBLE_EQ(0.0666666, DoubleAt(b, Find(b, "duration") + 9));
    EXPECT_DOUBLE_EQ(double(b.size()), DoubleAt(b, Find(b, "filesize") + 9));
    const size_t key = TagAt(b, 9, 0), inter = TagAt(b, 9, 1), audio = TagAt(b, 8, 0);
    ASSERT_NE(std::string::npos, inter);
    ASSERT_NE(std::string::npos, audio);
    // The body begins at +11: the high nibble is 1 for a key frame and 2 for an inter frame, the
    // low nibble 4 is the VP6 codec.
    EXPECT_EQ(0x14, b[key + 11]);
    EXPECT_EQ(c.adjustment, b[key + 12]);
    EXPECT_EQ(0x24, b[inter + 11]);
    EXPECT_EQ(c.adjustment, b[inter + 12]);
    EXPECT_EQ(33, b[inter + 6]);  // 333333 x 100 ns = 33 ms
    EXPECT_EQ(c.audioByte, b[audio + 11]);
  }
}

TEST(FlvMuxWriterTest, TimesPastTwentyFourBitsGoToTheExtensionByte) {
  SeekableSink sink;
  FlvMuxWriter w;
  const uint8_t frame[3] = {9, 9, 9};
  ASSERT_EQ(0u, w.Begin(sink, false, true));
  // 4 h 40 min, past the 24 bits (4.66 h).
  const int64_t ms = 16800000;
  ASSERT_EQ(0u, w.WriteVideo(frame, 3, ms * 10000, 0, true, 320, 240));
  w.Finish();
  const size_t tag = TagAt(sink.bytes, 9);
  ASSERT_NE(std::string::npos, tag);
  // The low 24 bits of the time lie at +4 to +6 and the top byte follows them at +7. 16800000 is
  // 0x01005900, so the extension byte is 1.
  const uint32_t t = uint32_t(sink.bytes[tag + 7]) << 24 | uint32_t(sink.bytes[tag + 4]) << 16 |
                     uint32_t(sink.bytes[tag + 5]) << 8 | sink.bytes[tag + 6];
  EXPECT_EQ(uint32_t(ms), t);
  EXPECT_EQ(1, sink.bytes[tag + 7]);
}

TEST(FlvMuxWriterTest, RefusedSamplesWriteNothing) {
  const uint8_t frame[4] = {1, 2, 3, 4};
  SeekableSink sink;
  FlvMuxWriter w;
  ASSERT_EQ(0u, w.Begin(sink, true, true));
  // This accepted frame sets the time that the next video samples are measured against.
  ASSERT_EQ(0u, w.WriteVideo(frame, 4, 1000000, 0, true, 320, 240));
  const size_t before = sink.bytes.size();
  EXPECT_EQ(FlvMuxWriter::kRejected, w.WriteVideo(frame, 4, 999999, 0, false, 320, 240));   // going back
  EXPECT_EQ(FlvMuxWriter::kRejected, w.WriteVideo(frame, 0, 2000000, 0, false, 320, 240));  // empty
  // One more than the 24-bit size field can hold. Only four bytes lie behind the pointer, so the
  // refusal has to come before the data are read.
  EXPECT_EQ(FlvMuxWriter::kRejected, w.WriteVideo(frame, int64_t(1) << 24, 2000000, 0, false, 320, 240));
  EXPECT_EQ(FlvMuxWriter::kRejected, w.WriteAudio(frame, 4, -1, 0, 44100, false));  // before 0
  EXPECT_EQ(FlvMuxWriter::kRejected, w.WriteAudio(nullptr, 4, 0, 0, 44100, false));
  EXPECT_EQ(before, sink.bytes.size());
  // Each stream keeps its own order.
  EXPECT_EQ(0u, w.WriteAudio(frame, 4, 0, 0, 44100, false));
}

}  // namespace
