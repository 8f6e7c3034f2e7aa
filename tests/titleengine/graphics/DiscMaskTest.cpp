// Disc masks, their rims and shape spreading.
#include <gtest/gtest.h>

#include <string>

#include "titleengine/graphics/DiscMask.h"

namespace {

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
