// The encode loop's parts on their own: screen-video block order, header
// and unchanged blocks; MP3 frame headers and the packetiser; the sound
// converter's forms; the Sorenson kit's packet bound.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "flvlib/core/AudioFeed.h"
#include "flvlib/core/ScreenVideoBlocks.h"
#include "platform/media/MovieExport.h"
#include "platform/media/SorensonKit.h"
#include "platform/media/SoundConverter.h"

namespace {

using FLVCore::ScreenVideoBlocks;
using plv::media::FourCC;

// A B,G,R,A picture whose pixel (x, y) holds x, y and 7 in blue, green, red.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      q[0] = uint8_t(x);
      q[1] = uint8_t(y);
      q[2] = 7;
      q[3] = 255;
    }
  return p;
}

TEST(ScreenVideoBlocksTest, BlocksBottomUpWithRealEdgeSizes) {
  ScreenVideoBlocks blocks(100, 70, 64, 64);
  ASSERT_TRUE(blocks.Allocate(false));
  EXPECT_EQ(blocks.columns(), 2);
  EXPECT_EQ(blocks.rows(), 2);
  const auto pic = Picture(100, 70);
  blocks.Fill(pic.data(), 400);
  std::vector<uint8_t> out(blocks.MaxFrameBytes());
  uint32_t size = 0;
  bool key = false;
  ASSERT_TRUE(blocks.Encode(out.data(), &size, &key, false));
  EXPECT_TRUE(key);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x30, 0x64, 0x30, 0x46}));
  // Blocks: bottom-left 64x64, bottom-right 36x64, top-left 64x6, top-right 36x6;
  // each starts with the block's bottom row, first pixel.
  const struct {
    int w, h, x0, yBottom;
  } expected[] = {{64, 64, 0, 69}, {36, 64, 64, 69}, {64, 6, 0, 5}, {36, 6, 64, 5}};
  size_t at = 4;
  for (const auto& e : expected) {
    const uLongf n = uLongf(e.w * e.h * 3);
    const uint32_t packed = uint32_t(out[at] << 8 | out[at + 1]);
    std::vector<uint8_t> raw(n);
    uLongf got = n;
    ASSERT_EQ(uncompress(raw.data(), &got, &out[at + 2], packed), Z_OK);
    ASSERT_EQ(got, n);
    EXPECT_EQ(raw[0], e.x0);
    EXPECT_EQ(raw[1], e.yBottom);
    EXPECT_EQ(raw[2], 7);
    EXPECT_EQ(raw[size_t(e.w) * 3 + 1], e.yBottom - 1);  // the next row up
    at += 2 + packed;
  }
  EXPECT_EQ(at, size);
}

TEST(ScreenVideoBlocksTest, IdenticalInterFrameIsTwoBytesABlock) {
  ScreenVideoBlocks blocks(320, 240, 64, 64);
  ASSERT_TRUE(blocks.Allocate(true));
  const auto pic = Picture(320, 240);
  std::vector<uint8_t> out(blocks.MaxFrameBytes());
  uint32_t size = 0;
  bool key = false;
  blocks.Fill(pic.data(), 1280);
  ASSERT_TRUE(blocks.Encode(out.data(), &size, &key, false));
  EXPECT_TRUE(key);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x31, 0x40, 0x30, 0xF0}));
  blocks.Fill(pic.data(), 1280);
  ASSERT_TRUE(blocks.Encode(out.data(), &size, &key, true));
  EXPECT_FALSE(key);
  EXPECT_EQ(size, 4u + 2u * 5 * 4);
}

// An MPEG header word.
std::vector<uint8_t> Header(uint32_t h) { return {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)}; }

TEST(Mp3FrameHeaderTest, LengthsRatesAndRefusals) {
  struct Case {
    uint32_t header;
    bool ok;
    uint32_t length, samples, rate;
    bool mono;
  };
  const Case cases[] = {
      {0xFFFB7200, true, 314, 1152, 44100, false},  // MPEG-1 L3 96k 44.1k padded, stereo
      {0xFFF322C0, true, 53, 576, 22050, true},     // MPEG-2 L3 16k 22.05k padded, mono
      {0xFFE322C0, true, 105, 576, 11025, true},    // MPEG-2.5 L3 16k 11.025k padded
      {0xFFFB7000, false, 0, 0, 0, false},          // no padding bit
      {0xFFFB0200, false, 0, 0, 0, false},          // free bit rate
      {0xFFFBF200, false, 0, 0, 0, false},          // bit-rate index 15
      {0xFFFB7E00, false, 0, 0, 0, false},          // rate index 3
      {0x7FFB7200, false, 0, 0, 0, false},          // no sync
  };
  for (const Case& c : cases) {
    uint32_t length = 9, samples = 9, rate = 9;
    bool mono = true;
    EXPECT_EQ(FLVCore::ParseMp3FrameHeader(Header(c.header).data(), &length, &mono, &samples, &rate), c.ok)
        << std::hex << c.header;
    EXPECT_EQ(length, c.length) << std::hex << c.header;
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(mono, c.mono);
  }
}

TEST(PacketiserTest, CutsWholeFramesSkipsJunkAndStampsBySamples) {
  std::vector<uint8_t> stream = {0x12, 0x34, 0xFF, 0x00};  // junk, a lone sync byte
  for (int i = 0; i < 3; ++i) {
    auto f = Header(0xFFFB7200);
    f.resize(314, uint8_t(i));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  FLVCore::Packetiser packetiser;
  plv::flv::StreamState state;
  std::vector<uint32_t> stamps;
  // In two pieces: the first ends inside a frame.
  auto tag = packetiser.NextAudioTag(stream.data(), 400, state);
  for (; tag; tag = packetiser.NextAudioTag(nullptr, 0, state)) stamps.push_back(tag->timestamp);
  tag = packetiser.NextAudioTag(stream.data() + 400, uint32_t(stream.size() - 400), state);
  for (; tag; tag = packetiser.NextAudioTag(nullptr, 0, state)) {
    EXPECT_EQ(tag->size, 314u);
    EXPECT_EQ(tag->headerByte, 0x2F);
    stamps.push_back(tag->timestamp);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 26, 52}));
  EXPECT_EQ(state.bufferedAudioBytes, 0u);
}

TEST(SoundConverterTest, FormsAndRefusals) {
  plv::media::SoundConverter c;
  EXPECT_EQ(c.Open({FourCC("sowt"), 0, 16, 44100u << 16}), -50);
  EXPECT_EQ(c.Open({FourCC("sowt"), 2, 16, 0}), -50);
  EXPECT_EQ(c.Open({FourCC("sowt"), 2, 12, 44100u << 16}), -50);
  EXPECT_EQ(c.Open({FourCC("ima4"), 2, 16, 44100u << 16}), -50);
  int16_t out[4] = {};
  ASSERT_EQ(c.Open({FourCC("raw "), 1, 8, 8000u << 16}), 0);
  const uint8_t u8[] = {0x00, 0x80, 0xFF};
  c.Convert(u8, 3, out);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 32512);
  ASSERT_EQ(c.Open({FourCC("twos"), 2, 16, 22050u << 16}), 0);
  const uint8_t be[] = {0x12, 0x34, 0xFF, 0xFE};
  c.Convert(be, 1, out);
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], -2);
  // Four channels mix down to two: even channels left, odd ones right.
  ASSERT_EQ(c.Open({FourCC("sowt"), 4, 16, 48000u << 16}), 0);
  EXPECT_EQ(c.outChannels(), 2u);
  const int16_t quad[] = {100, 10, 300, 30};
  c.Convert(reinterpret_cast<const uint8_t*>(quad), 1, out);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 20);
}

TEST(SorensonKitTest, KeyOnRequestAndPacketBound) {
  plv::media::SorensonInstance* kit = nullptr;
  ASSERT_EQ(plv::media::SorensonOpen(&kit, 64, 48), 0);
  const int32_t record[7] = {28, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(plv::media::SorensonSetup(kit, record), 0);
  auto pic = Picture(64, 48);
  const plv::media::SorensonPicture p{3, 64, 48, 0, 256, pic.data()};
  std::vector<uint8_t> out(4096);
  uint32_t size = 0;
  int32_t unused = 0, flag = 9;
  ASSERT_EQ(plv::media::SorensonEncode(kit, p, true, 2000, 75, 30.0f, out.data(), 4096, &size, &unused, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_GT(size, 0u);
  ASSERT_EQ(plv::media::SorensonEncode(kit, p, false, 2000, 75, 30.0f, out.data(), 4096, &size, &unused, &flag), 0);
  EXPECT_EQ(flag, 1);
  // A packet larger than the room is refused, not copied.
  std::vector<uint8_t> small(4, 0xAA);
  ASSERT_EQ(plv::media::SorensonEncode(kit, p, true, 2000, 75, 30.0f, small.data(), 2, &size, &unused, &flag), -108);
  EXPECT_EQ(small[2], 0xAA);
  plv::media::SorensonClose(kit);
}

}  // namespace
