// Disc masks, their rims and shape spreading.
#include <gtest/gtest.h>

#include <string>

#include "titleengine/graphics/DiscMask.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// Draws a mask as text, one character a cell: '.' for 0, 'o' for the rim value 128 and '#' for any
// other value, so a fill of 128 could not be told from a rim.
std::string Rows(const DiscMask& m) {
  std::string out;
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) out += m.At(x, y) == 0 ? '.' : m.At(x, y) == 128 ? 'o' : '#';
    out += '\n';
  }
  return out;
}

TEST(DiscMask, SmallDiscsAndTheirRims) {
  DiscMask m;
  m.Build(1, 255);
  m.MarkRim(1);
  EXPECT_EQ(Rows(m), "ooo\no#o\nooo\n");
  // Build starts afresh on the same object, so nothing of the radius 1 mask shows in the 5 by 5
  // one. The five cells that MarkRim leaves at 255 agree with the size of interior.
  m.Build(2, 255);
  m.MarkRim(2);
  EXPECT_EQ(Rows(m), ".ooo.\noo#oo\no###o\noo#oo\n.ooo.\n");
  EXPECT_EQ(m.interior.size(), 5u);
  m.Build(3, 255);
  EXPECT_EQ(Rows(m), "..###..\n.#####.\n#######\n#######\n#######\n.#####.\n..###..\n");
  m.Build(5, 255);
  EXPECT_EQ(m.At(3, 0), 0);
  EXPECT_EQ(m.At(0, 3), 0);
  EXPECT_EQ(m.At(5, 0), 255);
}

TEST(DiscMask, SpreadingTakesTheLargerValueAtEveryRimCell) {
  CGBitmap* dot = CGBitmap::Create(1, 1, 8, "dot");
  dot->pixels[0] = 200;
  CGBitmap* out = CGBitmap::Create(5, 5, 8, "Gen OL");
  // Spreading one pixel by 2 needs 1 + 2 * 2 = 5 cells each way. Rim cells alone take the value,
  // so the centre stays 0.
  Disc_SpreadShape(dot, out, 2);
  std::string got;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) got += out->pixels[y * out->pitch + x] == 200 ? 'o' : out->pixels[y * out->pitch + x] ? '?' : '.';
  EXPECT_EQ(got, ".ooo." "oo.oo" "o...o" "oo.oo" ".ooo.");
  out->Delete();
  // A radius of 20 spreads by 15: the copies reach 30 pixels across.
  CGBitmap* wide = CGBitmap::Create(31, 31, 8, "Gen OL");
  Disc_SpreadShape(dot, wide, 20);
  EXPECT_EQ(wide->pixels[15 * wide->pitch + 0], 200);
  EXPECT_EQ(wide->pixels[15 * wide->pitch + 30], 200);
  EXPECT_EQ(wide->pixels[15 * wide->pitch + 15], 0);
  wide->Delete();
  dot->Delete();
}

}  // namespace

namespace {

TEST(DiscMargin, ExportsThePlaneWithA64PixelMarginAndSetsTheOffsetStride) {
  ASSERT_EQ(Chan_Init(), 1);
  int32_t number = -1;
  ASSERT_EQ(Chan_Alloc(5, 3, 0, &number), 1);
  Chan_FillPlane(number, 3, 9);
  *Chan_PixelAddress(number, 3, 4, 2) = 200;
  ASSERT_EQ(Chan_ExportWithMargin(number, 3), 1);
  // 64 margin cells on both sides give a stride of 133, and plane pixel (4, 2) lands at row 66,
  // column 68.
  const int stride = 5 + 128;
  const uint8_t* b = Disc_MarginBuffer(0);
  ASSERT_TRUE(b && Disc_MarginBuffer(1));
  EXPECT_EQ(b[64 * stride + 64], 9);
  EXPECT_EQ(b[66 * stride + 68], 200);
  EXPECT_EQ(b[63 * stride + 64], 0);
  EXPECT_EQ(b[64 * stride + 69], 0);
  EXPECT_EQ(Disc_MarginBuffer(1)[66 * stride + 68], 0);
  // The offset lists follow the buffer's stride.
  Disc_BuildMask(1, 255);
  Disc_MarkRim(1);
  // The export above has to come first because it sets the stride used here. The first offset is
  // the upper left neighbour, one row and one cell back: -1 - 133 = -134.
  Disc_CollectRimOffsets(1);
  const DiscMask& m = Disc_Shared();
  ASSERT_EQ(m.rim.size(), 8u);
  EXPECT_EQ(m.rim.front(), -1 - stride);
  EXPECT_EQ(Chan_ExportWithMargin(-5, 3), 0);
  Chan_Shutdown();
}

}  // namespace
