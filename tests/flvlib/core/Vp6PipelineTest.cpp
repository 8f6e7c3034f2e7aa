// The VP6 path of the video frame pipeline: the record as the library fills
// it, the output buffer's size, the alpha payload's layout and the
// premultiplication of the colour bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flvlib/core/Vp6Pipeline.h"
#include "platform/media/vp6/Vp6Kit.h"

namespace {

// memcpy reads the word in the machine's byte order without needing the byte buffer to be aligned
// for int32_t.
int32_t Word(const std::vector<uint8_t>& r, size_t offset) {
  int32_t v;
  std::memcpy(&v, r.data() + offset, 4);
  return v;
}

TEST(Vp6Pipeline, FillsTheRecordWithTheKitDefaultsAndTheLibraryValues) {
  // The 0xCC fill makes the zero words at the end of the table meaningful: they pass only if
  // FillVp6Record really writes them.
  std::vector<uint8_t> r(plv::vp6::kRecordSize, 0xCC);
  FLVCore::FillVp6Record(r.data(), 322, 241, 400000, 29.97, 60);
  // Sizes round up to multiples of 16, so 322x241 becomes 336x256. The rate drops its fraction,
  // 29.97 to 29, and 400000 is stored as 400. The word at 16 is 592 * 4 / 15 = 157 in integer
  // division.
  const std::pair<size_t, int32_t> words[] = {
      {0, 336 * 65536 + 256}, {4, 400}, {8, 29}, {12, 60}, {16, (336 + 256) * 4 / 15}, {20, 63}, {28, -999},
      {32, 1}, {36, 80}, {40, 4}, {44, 60}, {56, 1}, {60, 1}, {64, 1}, {68, 1}, {84, 4}, {88, 5}, {92, 20},
      {96, 35}, {100, 45}, {104, 30}, {108, 4}, {116, 4}, {128, 4}, {132, 90}, {136, 100}, {140, 6},
      {164, 2}, {168, 1}, {1716, 5}, {24, 0}, {48, 0}, {112, 0}, {684, 0}, {1196, 0}, {1712, 0}};
  for (const auto& [offset, value] : words) EXPECT_EQ(Word(r, offset), value) << offset;
  FLVCore::FillVp6Record(r.data(), 320, 240, 300000, 15, 2);
  EXPECT_EQ(Word(r, 40), 2) << "the smaller of 4 and the interval";
  EXPECT_EQ(Word(r, 12), 2);
}

TEST(Vp6Pipeline, OutputBufferHoldsAboutTwoRawFrames) {
  EXPECT_EQ(FLVCore::Vp6OutBufferSize(320, 240), uint32_t((320 * 240 + 160 * 120 * 2) * 2));
  // Half of 336 is 168, which rounds up to a chroma stride of 176: (86016 + 176 * 128 * 2) * 2 =
  // 262144 bytes. At 320 the half, 160, is already a multiple of 16.
  EXPECT_EQ(FLVCore::Vp6OutBufferSize(336, 256), uint32_t((336 * 256 + ((168 + 15) & ~15) * 128 * 2) * 2));
}

// A BGRA picture with a horizontal alpha ramp.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      px[0] = uint8_t(x * 5);
      px[1] = uint8_t(y * 7);
      px[2] = 200;
      // Reaches exactly 255 in the last column and needs w > 1, since w - 1 is the divisor.
      px[3] = uint8_t(x * 255 / (w - 1));
    }
  return p;
}

TEST(Vp6Pipeline, AlphaPayloadIsOffsetColourFrameThenAlphaFrame) {
  plv::vp6::KitStartup();
  std::vector<uint8_t> record(plv::vp6::kRecordSize);
  // The key interval is 3, which the key pattern checked below depends on.
  FLVCore::FillVp6Record(record.data(), 40, 30, 200000, 30, 3);
  FLVCore::Vp6Pipeline pipeline;
  ASSERT_EQ(pipeline.Setup(record.data(), 40, 30, true), 0);
  ASSERT_TRUE(pipeline.withAlpha());
  for (int n = 0; n < 5; ++n) {
    std::vector<uint8_t> pic = Picture(40, 30);
    // Encode changes the caller's picture in place, so a copy is kept to compare with.
    const std::vector<uint8_t> before = pic;
    ASSERT_EQ(pipeline.Encode(pic.data(), 40 * 4, n == 1, false, -1), 0);
    // Premultiplied colour bytes, alpha untouched.
    for (size_t i = 0; i < pic.size(); i += 4) {
      const unsigned a = before[i + 3];
      // The division is by 256, not 255, so even full alpha darkens a little: 200 * 255 / 256
      // gives 199.
      ASSERT_EQ(pic[i], uint8_t(before[i] * a / 256));
      ASSERT_EQ(pic[i + 2], uint8_t(before[i + 2] * a / 256));
      ASSERT_EQ(pic[i + 3], before[i + 3]);
    }
    const uint8_t* d = pipeline.data();
    // The first three bytes hold the colour frame's length, high byte first. The colour frame
    // starts at byte 3 and the alpha frame at 3 + length.
    const uint32_t colour = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
    ASSERT_LT(colour + 3, pipeline.size());
    // A clear top bit in a frame's first byte marks a key frame.
    const bool colourKey = !(d[3] & 0x80), alphaKey = !(d[3 + colour] & 0x80);
    EXPECT_EQ(colourKey, pipeline.key());
    // Frame 0 is key as the first and frame 1 because it is forced. The interval then counts from
    // the forced one, so the next is 1 + 3 = 4 and not 3.
    EXPECT_EQ(colourKey, n == 0 || n == 1 || n == 4) << n;
    if (colourKey) {
      EXPECT_TRUE(alphaKey) << n;
    }
  }
  // The forced re-encode of the same picture is not premultiplied again.
  std::vector<uint8_t> pic = Picture(40, 30);
  const std::vector<uint8_t> before = pic;
  ASSERT_EQ(pipeline.Encode(pic.data(), 40 * 4, true, true, -1), 0);
  EXPECT_EQ(pic, before);
  EXPECT_TRUE(pipeline.key());
  plv::vp6::KitFinish();
}

TEST(Vp6Pipeline, WithoutAlphaThePayloadIsTheColourFrame) {
  std::vector<uint8_t> record(plv::vp6::kRecordSize);
  FLVCore::FillVp6Record(record.data(), 64, 48, 200000, 30, 30);
  FLVCore::Vp6Pipeline pipeline;
  ASSERT_EQ(pipeline.Setup(record.data(), 64, 48, false), 0);
  std::vector<uint8_t> pic = Picture(64, 48);
  const std::vector<uint8_t> before = pic;
  ASSERT_EQ(pipeline.Encode(pic.data(), 64 * 4, false, false, 30), 0);
  EXPECT_EQ(pic, before) << "no premultiplication without the alpha instance";
  EXPECT_EQ(pipeline.data()[0] & 0x80, 0);
  EXPECT_EQ(pipeline.quantiser(), 30);
  // Bits 1 to 6 of the first byte hold 63 minus the quantiser, here 33.
  EXPECT_EQ(pipeline.data()[0] >> 1 & 0x3F, 63 - 30);
}

}  // namespace
