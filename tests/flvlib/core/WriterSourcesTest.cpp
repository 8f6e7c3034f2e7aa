// The writer's data sources as a source connects them.
#include <gtest/gtest.h>

#include "flvlib/core/FLVEncoder.h"

namespace {

using FLVCore::FLVEncoder;

// A source with a chosen set of streams and readable track ids. Video is added first, so audio has
// index 1 beside video and index 0 alone.
class TwoStreamSource : public FLVCore::Source {
 public:
  TwoStreamSource(bool video, bool audio) {
    FLVCore::StreamDesc desc{};
    desc.timeScale = 90000;
    if (video) {
      desc.kind = 1;
      videoStream = int32_t(streams.size());
      streams.push_back(desc);
    }
    if (audio) {
      desc.kind = 0;
      desc.timeScale = 44100;
      audioStream = int32_t(streams.size());
      streams.push_back(desc);
    }
  }
  uint32_t VideoTrackId() const { return videoTrack; }
  uint32_t AudioTrackId() const { return audioTrack; }
};

// Stand as non-null callbacks that report success; AddDataSource refuses a null in either place.
int16_t Data(void*, void*) { return 0; }
int16_t Property(void*, uint32_t, uint32_t, void*) { return 0; }

TEST(WriterSourcesTest, AddDataSourceRules) {
  FLVEncoder writer;
  uint32_t id = 99;
  EXPECT_EQ(writer.AddDataSource(FLVCore::kVideoTrackType, 0, &id, Property, Data, nullptr), -50);
  EXPECT_EQ(writer.AddDataSource(0, 600, &id, Property, Data, nullptr), -50);
  EXPECT_EQ(writer.AddDataSource(FLVCore::kVideoTrackType, 600, &id, nullptr, Data, nullptr), -50);
  EXPECT_EQ(writer.AddDataSource(FLVCore::kVideoTrackType, 600, &id, Property, nullptr, nullptr), -50);
  // The four refused calls must leave the caller's id alone and create no video source.
  EXPECT_EQ(id, 99u);
  EXPECT_EQ(writer.video(), nullptr);

  EXPECT_EQ(writer.AddDataSource(FLVCore::kSoundTrackType, 44100, &id, Property, Data, nullptr), 0);
  EXPECT_EQ(id, 1u);  // audio without video
  EXPECT_EQ(writer.AddDataSource(FLVCore::kVideoTrackType, 600, &id, Property, Data, nullptr), 0);
  EXPECT_EQ(id, 2u);  // audio count + 1
  // A second video, a second audio and an unknown type all return 0 yet add nothing. The marker 77
  // shows that no id was written, so a return of 0 alone does not prove that a source was added.
  id = 77;
  EXPECT_EQ(writer.AddDataSource(FLVCore::kVideoTrackType, 600, &id, Property, Data, nullptr), 0);
  EXPECT_EQ(writer.AddDataSource(FLVCore::kSoundTrackType, 600, &id, Property, Data, nullptr), 0);
  EXPECT_EQ(writer.AddDataSource(0x74657874, 600, &id, Property, Data, nullptr), 0);  // 'text'
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(writer.audioSourceCount(), 1u);
}

// Ids follow the order of connection. A stream that is absent or switched off keeps id 0, and
// audio moves up to 1 when no video is connected before it.
TEST(WriterSourcesTest, ConnectToEncoderGivesVideoOneAndAudioTwo) {
  struct Case {
    bool video, audio, enableVideo, enableAudio;
    uint32_t videoId, audioId;
  };
  for (const Case& c : {Case{true, true, true, true, 1, 2}, Case{false, true, true, true, 0, 1},
                        Case{true, true, false, true, 0, 1}, Case{true, true, false, false, 0, 0},
                        Case{false, true, true, false, 0, 0}}) {
    FLVEncoder writer;
    TwoStreamSource source(c.video, c.audio);
    source.EnableVideo(c.enableVideo);
    source.EnableAudio(c.enableAudio);
    EXPECT_EQ(source.ConnectToEncoder(&writer), 0u);
    EXPECT_EQ(source.VideoTrackId(), c.videoId);
    EXPECT_EQ(source.AudioTrackId(), c.audioId);
    // Without a connected video stream writer.video() is null, so it is read only when an id is
    // expected.
    if (c.videoId) {
      EXPECT_EQ(writer.video()->source.timeScale, 90000u);
    }
  }
}

TEST(WriterSourcesTest, SourceBaseDefaults) {
  TwoStreamSource source(true, false);
  FLVCore::StreamDesc desc{};
  // The source has one stream, so index 1 is the first one out of range.
  EXPECT_EQ(source.GetStreamDescription(1, &desc), FLVCore::kErrStreamIndex);
  EXPECT_EQ(source.GetStreamDescription(0, &desc), 0u);
  EXPECT_EQ(desc.kind, 1u);
  std::u16string name = u"x";
  // The base class clears the string it is given, which is why the name starts as "x".
  source.GetSourceName(name);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(FLVCore::Source::GetDataProc(&source, nullptr), -50);
  EXPECT_FALSE(FLVCore::Source::RegisterSubclass(nullptr, nullptr, 1, nullptr));
}

}  // namespace
