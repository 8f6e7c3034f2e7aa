// FLV header, tags and script data, read back with the tests' own AMF0 reader.
#include <gtest/gtest.h>

#include "platform/flv/ByteSink.h"
#include "platform/flv/Codes.h"
#include "platform/flv/FlvTags.h"
#include "platform/flv/ScriptData.h"
#include "tests/platform/flv/Amf0Model.h"

namespace {

using namespace plv::flv;

// Checks an FLV stream from the outside in: first the file header and single tags by byte offset,
// then the script data inside a tag. Media tags go straight to a sink, while metadata and cue
// points are first built in an AmfBuffer that WriteScriptTag wraps in a tag. MemorySink collects
// the output for inspection and FullSink forces the error path. StreamState carries the stream
// flags and the video tag count between calls. The decoded metadata is also encoded again and
// compared byte for byte.
uint32_t U24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | U24(p + 1); }

// Audio contributes 4 and video 1 to the flags byte. The 9 is the header's own length, and the
// four zeros after it are the size of the tag before the first one.
TEST(FlvWriterTest, HeaderFlagsFollowTheStreams) {
  for (auto [audio, video, flags] : {std::tuple{1u, 1u, 5}, {1u, 0u, 4}, {0u, 1u, 1}, {0u, 0u, 0}}) {
    MemorySink sink;
    StreamState state;
    state.hasAudio = audio;
    state.hasVideo = video;
    ASSERT_EQ(WriteFlvHeader(sink, state), 0u);
    const std::vector<uint8_t> expected = {'F', 'L', 'V', 1, uint8_t(flags), 0, 0, 0, 9, 0, 0, 0, 0};
    EXPECT_EQ(sink.bytes(), expected);
  }
}

TEST(FlvWriterTest, TagLayoutPreviousSizeAndExtendedTimestamps) {
  std::vector<uint8_t> payload(99, 0xAB);
  // The values lie on both sides of 2^24, where the timestamp outgrows its 24-bit field.
  for (uint32_t stamp : {0u, 1000u, 16777215u, 16777216u, 0x12345678u}) {
    MemorySink sink;
    TagRecord tag;
    tag.type = kAudioTag;
    tag.timestamp = stamp;
    tag.headerByte = 0x2F;
    tag.size = uint32_t(payload.size());
    tag.data = payload.data();
    ASSERT_EQ(WriteMediaTag(sink, tag), 0u);
    const std::vector<uint8_t>& b = sink.bytes();
    // 11 bytes of tag header, 100 of data (the header byte and 99 of payload) and 4 for the
    // trailing size.
    ASSERT_EQ(b.size(), 11 + 100 + 4u);
    EXPECT_EQ(b[0], 8);
    EXPECT_EQ(U24(&b[1]), 100u);
    // The low 24 bits come first and the top byte follows them: 0x12345678 is stored as 34 56 78
    // 12.
    EXPECT_EQ(U24(&b[4]) | uint32_t(b[7]) << 24, stamp) << stamp;
    EXPECT_EQ(U24(&b[8]), 0u);
    EXPECT_EQ(b[11], 0x2F);
    // The trailing size counts the tag header and the data but not itself: 11 + 100.
    EXPECT_EQ(U32(&b[b.size() - 4]), 111u);
  }
}

// The byte is format 2 in the high nibble, two rate bits, a 16-bit flag and a stereo flag. 44100
// mono is 2 << 4 | 3 << 2 | 1 << 1 = 0x2E. The second argument is true for mono, and 48000 gets
// rate bits 0.
TEST(FlvWriterTest, AudioHeaderBytes) {
  EXPECT_EQ(AudioHeaderByte(44100, true), 0x2E);
  EXPECT_EQ(AudioHeaderByte(44100, false), 0x2F);
  EXPECT_EQ(AudioHeaderByte(22050, false), 0x2B);
  EXPECT_EQ(AudioHeaderByte(11025, true), 0x26);
  EXPECT_EQ(AudioHeaderByte(48000, false), 0x23);
}

TEST(FlvWriterTest, VideoTagsCarryCodecIdAndVp6Adjustment) {
  struct Case {
    int kind;
    bool alpha, key;
    int32_t w, h;
    std::vector<uint8_t> head;  // data bytes before the payload
  };
  // The high nibble is 1 for a key frame and 2 otherwise, the low one the codec id. VP6 adds a
  // byte with the padding up to multiples of 16: 322 to 336 is 14 and 241 to 256 is 15, giving
  // 0xEF. Kind 0 still writes a tag, with codec id 0.
  const Case cases[] = {
      {kSorensonKind, false, true, 320, 240, {0x12}},
      {kScreenVideoKind, false, false, 320, 240, {0x23}},
      {kVp6Kind, false, true, 320, 240, {0x14, 0x00}},
      {kVp6Kind, false, false, 322, 241, {0x24, 0xEF}},
      {kVp6Kind, true, true, 322, 241, {0x15, 0xEF}},
      {0, false, true, 320, 240, {0x10}},
  };
  const uint8_t payload[] = {1, 2, 3};
  for (const Case& c : cases) {
    MemorySink sink;
    StreamState state;
    ASSERT_EQ(WriteVideoFrameTag(c.kind, sink, state, c.key, payload, 3, 40, c.w, c.h, c.alpha), 0u);
    const std::vector<uint8_t>& b = sink.bytes();
    // For VP6 this is 2 + 3 = 5, and the trailing size is then 16.
    const uint32_t dataSize = uint32_t(c.head.size() + 3);
    EXPECT_EQ(U24(&b[1]), dataSize);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 11, b.begin() + 11 + long(c.head.size())), c.head);
    EXPECT_EQ(U32(&b[b.size() - 4]), dataSize + 11);
    EXPECT_EQ(state.hasVideo, 1u);
    EXPECT_EQ(state.videoTagsWritten, 1u);
  }
}

// A sink that fails every write with a full disk.
struct FullSink : ByteSink {
  uint32_t WriteBytes(uint32_t, const void*) override { return kOutputFull; }
  bool CanSeek() override { return false; }
};

TEST(FlvWriterTest, AFailedWriteStopsAndIsCountedForVideo) {
  FullSink sink;
  StreamState state;
  const uint8_t payload[] = {1};
  EXPECT_EQ(WriteVideoFrameTag(kSorensonKind, sink, state, true, payload, 1, 0, 16, 16, false), kOutputFull);
  // The count goes up even though no byte was stored, so it counts attempts.
  EXPECT_EQ(state.videoTagsWritten, 1u);
  EXPECT_EQ(WriteFlvHeader(sink, state), kOutputFull);
}

// Strips the 11-byte tag header and the 4-byte trailing size, so the sink must hold exactly one
// tag. The cast only gives access to bytes(); nothing is modified.
std::vector<uint8_t> ScriptData(const MemorySink& sink) {
  const std::vector<uint8_t>& b = const_cast<MemorySink&>(sink).bytes();
  return std::vector<uint8_t>(b.begin() + 11, b.end() - 4);
}

TEST(FlvWriterTest, OnMetaDataHoldsThePropertiesInOrder) {
  // The cues differ in type and in having parameters, so both the event and navigation names and
  // the optional property are covered.
  const CueParameters params = {{"speaker", "Ann"}, {"slide", "3"}};
  const CueView cues[] = {{"intro", 1500, 0, nullptr}, {"chapter", 2000, 1, &params}};
  MetaData meta;
  meta.durationMs = 12345;
  meta.hasVideo = true;
  meta.width = 320;
  meta.height = 240;
  meta.videoBitrate = 400000;
  // The frame rate is 16.16 fixed point, so this reads back as 25.0.
  meta.frameRate = 25 << 16;
  meta.videoCodecId = 4;
  meta.hasAudio = true;
  meta.audioBitrate = 96000;
  meta.audioDelayMs = 26;
  meta.cues = cues;
  AmfBuffer amf;
  BuildOnMetaData(meta, amf);
  MemorySink sink;
  ASSERT_EQ(WriteScriptTag(sink, amf, 0), 0u);
  EXPECT_EQ(sink.bytes()[0], kScriptTag);
  const std::vector<uint8_t> data = ScriptData(sink);

  amf0test::Reader reader(data.data(), data.size());
  const amf0test::Value name = reader.Read();
  const amf0test::Value array = reader.Read();
  // The end is reached only if both terminators, the nested one and the outer one, were where
  // Reader expected them.
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(name.text, "onMetaData");
  // The count field is 10 although eleven properties follow.
  EXPECT_EQ(array.count, 10u);
  std::vector<std::string> keys;
  for (const auto& kv : array.items) keys.push_back(kv.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "width", "height", "videodatarate", "framerate",
                                            "videocodecid", "audiodatarate", "audiodelay", "audiocodecid",
                                            "cuePoints", "canSeekToEnd"}));
  // Milliseconds become seconds and bits per second become thousands: 12345 gives 12.345 and
  // 400000 gives 400.
  EXPECT_DOUBLE_EQ(array["duration"].number, 12.345);
  EXPECT_EQ(array["videodatarate"].number, 400.0);
  EXPECT_EQ(array["framerate"].number, 25.0);
  EXPECT_DOUBLE_EQ(array["audiodelay"].number, 0.026);
  EXPECT_EQ(array["audiocodecid"].number, 2.0);
  EXPECT_TRUE(array["canSeekToEnd"].boolean);
  const amf0test::Value& list = array["cuePoints"];
  EXPECT_EQ(list.count, 2u);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].first, "0");
  EXPECT_EQ(list.items[1].first, "1");
  const amf0test::Value& first = list["0"];
  EXPECT_EQ(first.marker, 0x08);
  // Name, time and type make three; parameters add a fourth only when the cue has them.
  EXPECT_EQ(first.count, 3u);
  EXPECT_FALSE(first.Has("parameters"));
  EXPECT_EQ(first["type"].text, "event");
  const amf0test::Value& second = list["1"];
  EXPECT_EQ(second.count, 4u);
  EXPECT_EQ(second["time"].number, 2.0);
  EXPECT_EQ(second["type"].text, "navigation");
  EXPECT_EQ(second["parameters"]["speaker"].text, "Ann");

  // The same value written by the tests' writer has the same bytes.
  amf0test::Writer writer;
  writer.Write(name);
  writer.Write(array);
  // Equal bytes show that Reader dropped nothing, including counts and nested arrays that are not
  // checked above.
  EXPECT_EQ(writer.bytes, data);
}

TEST(FlvWriterTest, AudioOnlyAndVideoOnlyMetadataLeaveTheOtherStreamOut) {
  for (bool video : {false, true}) {
    MetaData meta;
    meta.hasVideo = video;
    meta.hasAudio = !video;
    meta.width = 320;  // no height: no size written
    AmfBuffer amf;
    BuildOnMetaData(meta, amf);
    // Reads the buffer directly, with no tag around it, so there is nothing to strip.
    amf0test::Reader reader(amf.data(), size_t(amf.position()));
    // Skips the leading name so that the next Read starts at the array.
    reader.Read();
    const amf0test::Value array = reader.Read();
    EXPECT_EQ(array.count, 10u);
    EXPECT_FALSE(array.Has("width"));
    EXPECT_FALSE(array.Has("framerate"));
    EXPECT_FALSE(array.Has("cuePoints"));
    EXPECT_EQ(array.Has("videocodecid"), video);
    EXPECT_EQ(array.Has("audiodelay"), !video);
  }
}

TEST(FlvWriterTest, OnCuePointHasTheStringMarker) {
  AmfBuffer amf;
  // The last argument asks for a marker before the name. Without it Reader would take the first
  // length byte, 0x00, for a number marker.
  WriteCuePoint({"go", 500, 0, nullptr}, "onCuePoint", amf, true);
  amf0test::Reader reader(amf.data(), size_t(amf.position()));
  EXPECT_EQ(reader.Read().text, "onCuePoint");
  const amf0test::Value cue = reader.Read();
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(cue.count, 3u);
  EXPECT_EQ(cue["name"].text, "go");
  EXPECT_EQ(cue["time"].number, 0.5);
}

TEST(FlvWriterTest, AFailedBufferNeverBecomesATruncatedTag) {
  AmfBuffer amf;
  // Leaves one valid byte in the buffer, so the refusal below must come from the recorded failure
  // and not from an empty buffer.
  amf.WriteU8(kAmfString);
  amf.WriteNumberProperty(std::string(70000, 'n'), 1);  // refused name
  MemorySink sink;
  EXPECT_EQ(WriteScriptTag(sink, amf, 0), kParamErr);
  EXPECT_TRUE(sink.bytes().empty());
}

}  // namespace
