// Colour boxes: the tests on a box, the spreads against their stops, and
// palette files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/common/TempFolder.h"
#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/StartupTables.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

class ColorBoxes : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(Tables_Init(), 1);
  }
  void TearDown() override { Tables_Free(); }
  // Channel 2 (red) of a w × h render, row-major.
  std::vector<int> Red(const ALPHA_COLOR_BOX& box, int w, int h, uint32_t fill = 0xFF000000u) {
    CGBitmap* b = CGBitmap::Create(w, h, 32, "box");
    b->FillAll(fill);
    CGColorBoxRenderer::Render(b, 2, 2, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h), &box, 0, 1.0f, 0);
    std::vector<int> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(static_cast<int>((b->GetPixel(x, y) >> 16) & 255));
    b->Delete();
    return out;
  }
};

ALPHA_COLOR_BOX TwoPoints(int kind, int rotation, float p0 = 0.0f, float p1 = 1.0f) {
  ALPHA_COLOR_BOX box;
  CGColorBoxRenderer::SetPoint(&box, 0, 0, 0, 0, p0);
  CGColorBoxRenderer::SetPoint(&box, 1, 255, 0, 0, p1);
  box.spreadKind = static_cast<uint8_t>(kind);
  box.rotation = static_cast<uint16_t>(rotation);
  return box;
}

TEST_F(ColorBoxes, TestsOnABoxAndTheLimiter) {
  ALPHA_COLOR_BOX box;
  CGColorBoxRenderer::SetPoint(&box, 0, 10, 200, 30, 0.0f);
  EXPECT_TRUE(ColorBox_IsSolid(&box));  // spread flag 1, one point
  int32_t level = -1;
  uint32_t pixel = 1;
  EXPECT_TRUE(ColorBox_GetSolidLevel(&box, &level));
  EXPECT_EQ(level, 200);
  EXPECT_TRUE(ColorBox_GetSolidPixel(&box, &pixel));
  EXPECT_EQ(pixel, 0x000AC81Eu);
  EXPECT_EQ(Red(box, 4, 3), std::vector<int>(12, 10));
  CGColorBoxRenderer::SetPoint(&box, 1, 255, 255, 255, 1.0f);
  EXPECT_FALSE(ColorBox_IsSolid(&box));
  EXPECT_FALSE(ColorBox_GetSolidPixel(&box, &pixel));
  EXPECT_EQ(pixel, 0u);
  EXPECT_FALSE(ColorBox_IsAllWhite(&box));
  CGColorBoxRenderer::InitGrey(255, &box);
  EXPECT_TRUE(ColorBox_IsAllWhite(&box));

  uint8_t red[3] = {255, 0, 0}, warm[3] = {200, 100, 50};
  ColorBox_LimitSpread(red);
  ColorBox_LimitSpread(warm);
  EXPECT_EQ(std::vector<int>(red, red + 3), (std::vector<int>{223, 31, 31}));
  EXPECT_EQ(std::vector<int>(warm, warm + 3), (std::vector<int>{200, 100, 50}));
  EXPECT_EQ(ColorBox_Luminance(warm), 124);  // 59.8 + 58.7 + 5.7
}

TEST_F(ColorBoxes, LinearSpreadsFollowTheirStops) {
  // Rotation 0 runs top to bottom: row j reads ramp entry 8j of 8h entries.
  const int h = 64;
  const std::vector<int> down = Red(TwoPoints(0, 0), 5, h);
  for (int j = 0; j < h; ++j) {
    const double expected = 255.0 * (8 * j) / (8 * h - 1);
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(down[j * 5 + x], expected, 1.5) << j;
  }
  // Positions 0.25 and 0.75 leave a flat first and last quarter.
  const std::vector<int> middle = Red(TwoPoints(0, 0, 0.25f, 0.75f), 1, 100);
  for (int j = 0; j < 24; ++j) EXPECT_LE(middle[j], 1) << j;
  for (int j = 76; j < 100; ++j) EXPECT_GE(middle[j], 254) << j;
  EXPECT_NEAR(middle[50], 128, 4);
  // Rotation 270 runs left to right, the same in every row but for the dither.
  const std::vector<int> across = Red(TwoPoints(0, 270), 100, 10);
  EXPECT_LE(across[0], 1);
  EXPECT_GE(across[99], 250);  // ramp entry 792 of 801
  for (int y = 1; y < 10; ++y)
    for (int x = 0; x < 100; ++x) EXPECT_NEAR(across[y * 100 + x], across[x], 1);
  EXPECT_EQ(Red(TwoPoints(0, 90), 30, 20), Red(TwoPoints(0, 89), 30, 20));
  EXPECT_EQ(Red(TwoPoints(0, 270), 30, 20), Red(TwoPoints(0, 269), 30, 20));
  // Rotations come mod 360; a turned spread stays within its two colours.
  EXPECT_EQ(Red(TwoPoints(0, 400), 30, 20), Red(TwoPoints(0, 40), 30, 20));
  for (int v : Red(TwoPoints(0, 137), 40, 25)) EXPECT_LE(v, 255);
}

TEST_F(ColorBoxes, CircularFourPointAndUndrawnKinds) {
  ALPHA_COLOR_BOX ring = TwoPoints(1, 0);
  ring.centreX = ring.centreY = 0.5f;
  const std::vector<int> c = Red(ring, 41, 41);
  // The distance tables start one step out, so the centre reads entry ~11 of 248.
  EXPECT_LE(c[20 * 41 + 20], 12);
  EXPECT_GE(c[0], 230);
  EXPECT_GE(c[41 * 41 - 1], 225);
  EXPECT_NEAR(c[20 * 41 + 30], c[30 * 41 + 20], 2);

  ALPHA_COLOR_BOX four;
  CGColorBoxRenderer::SetPoint(&four, 0, 0, 0, 0, 0);
  CGColorBoxRenderer::SetPoint(&four, 1, 200, 0, 0, 0);
  CGColorBoxRenderer::SetPoint(&four, 2, 100, 0, 0, 0);
  CGColorBoxRenderer::SetPoint(&four, 3, 100, 0, 0, 0);
  four.spreadKind = 2;
  const std::vector<int> f = Red(four, 10, 5);
  EXPECT_LE(f[0], 1);                        // top left
  EXPECT_NEAR(f[9], 180, 1);                 // top right stops one step short of 200
  EXPECT_NEAR(f[4 * 10 + 0], 100, 1);        // bottom left
  const std::vector<int> one = Red(four, 10, 1);
  EXPECT_NEAR(one[9], 180, 1);  // one row keeps the top corners

  for (int kind = 4; kind <= 7; ++kind)
    EXPECT_EQ(Red(TwoPoints(kind, 0), 6, 4, 0xFF112233u), std::vector<int>(24, 0x11)) << kind;
}

TEST_F(ColorBoxes, PaletteFilesReadBackAndMendTheirRecords) {
  std::vector<ALPHA_COLOR_BOX> boxes(7);
  for (int i = 0; i < 7; ++i) boxes[i] = TwoPoints(i % 3, i * 40);
  boxes[1].spread = 0;  // flat: one point
  boxes[2].reserved = 9;
  CGColorBoxRenderer::InitPicture(&boxes[3], "sky.png");
  const std::string file = (dir_ / "seven.pal").string();
  ASSERT_TRUE(ColorBox_WriteListFile(file, boxes.data(), 7));
  EXPECT_EQ(Get("seven.pal").substr(0, 8), "01.00007");
  int32_t count = 0;
  ALPHA_COLOR_BOX* read = ColorBox_ReadListFile(file, &count);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(count, 7);
  EXPECT_EQ(read[1].pointCount, 1);
  EXPECT_EQ(read[2].reserved, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&read[3]) + 1, "sky.png");
  EXPECT_EQ(std::memcmp(&read[4], &boxes[4], sizeof(ALPHA_COLOR_BOX)), 0);
  Mem_Free(read);

  // A file shorter than its count: its whole records, counted.
  const std::string whole = Get("seven.pal");
  FILE* f = std::fopen((dir_ / "short.pal").c_str(), "wb");
  std::fwrite(whole.data(), 1, 8 + 187 * 3 + 50, f);
  std::fclose(f);
  read = ColorBox_ReadListFile((dir_ / "short.pal").string(), &count);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(count, 3);
  Mem_Free(read);
  EXPECT_EQ(ColorBox_ReadListFile((dir_ / "missing.pal").string(), &count), nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
