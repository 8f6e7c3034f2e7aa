// Transition patterns against their ramps, bands, boxes and permutations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "titleengine/graphics/TransitionPatterns.h"

namespace {

// A code is built as 2 in bits 16 and up, the group in bits 8 to 15 and the variant in the low
// byte, so group 9 variant 7 is 0x020907.
constexpr uint32_t kCode = 2u << 16;
// Its four bytes differ, whereas a written pixel repeats one byte four times, so a pixel still
// holding this value was not touched.
constexpr uint32_t kFill = 0x12345678u;  // no grey value

// A row-major frame prefilled with kFill. V reads the low byte as the grey level, so it means
// something only for pixels that were written; At is used to test for kFill.
struct Pattern {
  Pattern(int32_t width, int32_t height) : w(width), h(height), pixels(static_cast<size_t>(width * height), kFill) {}
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * w + x)]; }
  int V(int32_t x, int32_t y) const { return static_cast<int>(At(x, y) & 0xFF); }
  int32_t w, h;
  std::vector<uint32_t> pixels;
};

Pattern Make(uint32_t group, uint32_t variant, int32_t w, int32_t h, int32_t bands = 1) {
  Pattern p(w, h);
  Trans_MakePattern(kCode | (group << 8) | variant, w, h, bands, p.pixels.data());
  return p;
}

// The quantised ramp computed as its rule states it.
std::vector<int> RampOf(int n, bool rising, int levels = 256) {
  // At most one step is taken per pixel, so short ramps need larger steps. For n = 3 the step is
  // 85.33 and the ramp is 0, 85, 170 rising or 255, 169, 84 falling.
  float step = n <= levels ? static_cast<float>(levels) / static_cast<float>(n) : 1.0f;
  if (!rising) step = -step;
  const float spacing = static_cast<float>(n) / static_cast<float>(levels);
  float threshold = spacing, value = rising ? 0.0f : 255.0f;
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    // The comparison is strict. With n = 256 the spacing is 1, so pixel 1 does not pass the
    // threshold and the ramp runs 0, 0, 1, 2 up to 254.
    if (static_cast<float>(i) > threshold) {
      threshold += spacing;
      value += step;
    }
    out.push_back(static_cast<int>(value));
  }
  return out;
}

TEST(TransitionPatterns, HorizontalRampChangesOnlyPastTheThreshold) {
  const Pattern p = Make(2, 2, 256, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(p.At(x, y), static_cast<uint32_t>(x < 2 ? 0 : x - 1) * 0x01010101u) << x;
    }
  const Pattern wide = Make(2, 2, 1000, 1);
  const std::vector<int> ramp = RampOf(1000, true);
  for (int x = 0; x < 1000; ++x) ASSERT_EQ(wide.V(x, 0), ramp[x]);
  // The spacing is 3.90625 here. The 255th step falls at x = 997 and the next threshold is 1000,
  // just outside the row, so the value cannot pass 255.
  EXPECT_LE(*std::max_element(ramp.begin(), ramp.end()), 255);
  const Pattern falling = Make(2, 6, 40, 2);  // direction 2
  const std::vector<int> down = RampOf(40, false);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(falling.V(x, 1), down[x]);
}

TEST(TransitionPatterns, BlindsAndAlternatingBandsFillTheirLeftovers) {
  // 10 / 3 gives bands 3 pixels wide, which cover 9. The leftover pixel starts another band.
  const Pattern blinds = Make(7, 0, 10, 2, 3);
  const std::vector<int> band = RampOf(3, true);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(blinds.V(x, 1), band[x % 3]);
  EXPECT_EQ(blinds.At(9, 0), blinds.At(0, 0));

  const Pattern vertical = Make(7, 2, 2, 11, 3);
  const std::vector<int> rows = RampOf(3, true);
  for (int y = 0; y < 9; ++y) EXPECT_EQ(vertical.V(1, y), rows[y % 3]);
  EXPECT_EQ(vertical.At(0, 9), vertical.At(0, 0));
  EXPECT_EQ(vertical.At(0, 10), vertical.At(0, 1));

  // Odd band count: the leftover continues with band 1 (falling).
  const Pattern alternating = Make(6, 0, 11, 1, 3);
  const std::vector<int> up = RampOf(3, true), down = RampOf(3, false);
  // Bands 0 and 2 rise and band 1 falls, so the leftover pixels 9 and 10 begin a falling band with
  // 255 and 169.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(alternating.V(x, 0), (x / 3) % 2 == 0 ? up[x % 3] : down[x % 3]);
  EXPECT_EQ(alternating.V(9, 0), down[0]);
  EXPECT_EQ(alternating.V(10, 0), down[1]);
  // Four bands of 2 rows end on a falling one, so the leftover rows 8 and 9 rise again with 0 and
  // 128.
  const Pattern even = Make(6, 2, 1, 10, 4);
  const std::vector<int> two = RampOf(2, true);
  EXPECT_EQ(even.V(0, 8), two[0]);
  EXPECT_EQ(even.V(0, 9), two[1]);
}

TEST(TransitionPatterns, DiagonalRampsAndTentsFollowTheirRamps) {
  const int w = 30, h = 20;
  // A row reads w entries from an offset of k * w / h, which stays below w, so 2 * w entries are
  // enough. Here the last row starts at 19 * 30 / 20 = 28 and ends at index 57.
  const std::vector<int> rise = RampOf(2 * w, true), fall = RampOf(2 * w, false);
  struct Case { uint32_t variant; bool fromTop; bool rising; };
  // fromTop tells which edge row k is counted from; rising selects the ramp that is read along the
  // row.
  for (const Case c : {Case{7, true, false}, Case{3, true, true}, Case{1, false, true}, Case{5, false, false}}) {
    const Pattern p = Make(2, c.variant, w, h);
    for (int k = 0; k < h; ++k)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(p.V(x, c.fromTop ? k : h - 1 - k), (c.rising ? rise : fall)[k * w / h + x]) << c.variant;
  }
  // Each half is 11 / 2 = 5 rows, one rising and one falling. The odd last row belongs to neither
  // and stays unwritten.
  const Pattern tent = Make(5, 8, 3, 11);
  const std::vector<int> up = RampOf(5, true), down = RampOf(5, false);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(tent.V(2, y), up[y]);
    EXPECT_EQ(tent.V(2, 5 + y), down[y]);
  }
  EXPECT_EQ(tent.At(0, 10), kFill);
  // This variant runs the other way, falling to the middle and rising again. The halves are 4
  // wide, so x = 8 is left over.
  const Pattern htent = Make(4, 0, 9, 1);
  EXPECT_EQ(htent.V(0, 0), 255);
  EXPECT_EQ(htent.V(4, 0), 0);
  EXPECT_EQ(htent.At(8, 0), kFill);
}

TEST(TransitionPatterns, BoxesRiseFromTheirCornersAndCentre) {
  const Pattern corner = Make(9, 7, 40, 30);  // direction 4, top-left
  EXPECT_EQ(corner.V(0, 0), 0);
  int highest = 0;
  for (int x = 0; x < 40; ++x) highest = std::max(highest, corner.V(x, 29));
  // Within a row the right edge is never darker than the left, and along the bottom row the far
  // corner holds the maximum.
  for (int y = 0; y < 30; ++y) EXPECT_GE(corner.V(39, y), corner.V(0, y));
  EXPECT_GE(corner.V(39, 29), 240);
  EXPECT_EQ(highest, corner.V(39, 29));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_NE(corner.At(x, y), kFill);

  const Pattern falling = Make(9, 3, 40, 30);  // direction 7, bottom-right
  EXPECT_LE(falling.V(39, 29), 10);
  EXPECT_EQ(falling.V(0, 0), 255);

  const Pattern box = Make(9, 8, 40, 30);
  EXPECT_EQ(box.V(0, 0), 0);
  EXPECT_GT(box.V(20, 15), 200);
  // Rows mirror about the horizontal centre line, so row 0 equals row 29 and row 14 equals row 15.
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(box.At(x, y), box.At(x, 29 - y));
  const Pattern inverse = Make(9, 9, 40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(inverse.V(x, y), 255 - box.V(x, y));
}

TEST(TransitionPatterns, SnakeRunsOnAcrossStripsAndLeavesTheRest) {
  const int w = 100, h = 43;
  const Pattern p = Make(8, 4, w, h);  // rising
  std::vector<int> run;
  {
    // Four strips share the 256 levels, 64 each, so a strip of 100 pixels steps every 1.5625
    // pixels.
    const float step = 1.0f, spacing = w / 64.0f;
    float value = 0;
    for (int s = 0; s < 4; ++s) {
      // The threshold restarts with each strip but the value carries on. A strip makes 63 steps,
      // so the strips start at 0, 63, 126 and 189.
      float threshold = spacing;
      for (int i = 0; i < w; ++i) {
        if (static_cast<float>(i) > threshold) { threshold += spacing; value += step; }
        run.push_back(static_cast<int>(value));
      }
    }
  }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < w; ++i)
      for (int y = s * 10; y < s * 10 + 10; ++y) ASSERT_EQ(p.V(s % 2 == 0 ? i : w - 1 - i, y), run[s * w + i]);
  // Strips are 10 rows tall, so 43 rows hold four and the last 3 stay unwritten.
  for (int y = 40; y < h; ++y) EXPECT_EQ(p.At(5, y), kFill);
}

TEST(TransitionPatterns, PermutationIsWholeAndFollowsTheSecond) {
  for (uint32_t seed : {0u, 1u, 1700000000u, 0xFFFFFFFFu}) {
    int32_t a[256], b[256];
    Trans_RandomPermutationSeeded(seed, a);
    Trans_RandomPermutationSeeded(seed, b);
    EXPECT_TRUE(std::equal(a, a + 256, b));
    // 256 distinct values with minimum 0 and maximum 255 can only be every number from 0 to 255
    // once.
    std::set<int32_t> values(a, a + 256);
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(*values.begin(), 0);
    EXPECT_EQ(*values.rbegin(), 255);
  }
  const int before = std::rand();
  std::srand(7);
  const int expected = std::rand();
  // Seeding again makes the recorded value the next one due. Had building the pattern drawn from
  // rand(), the check below would see a later number.
  std::srand(7);
  const Pattern dissolve = Make(9, 10, 64, 40);
  EXPECT_EQ(std::rand(), expected);  // the C library's generator is untouched
  (void)before;
  // The frame splits into 16 by 16 blocks of 4 by 2 pixels, each with its own grey level.
  std::set<int> blocks;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) blocks.insert(dissolve.V(c * 4, r * 2));
  EXPECT_EQ(blocks.size(), 256u);
  // The blocks cover only 32 rows. Row 39 lies below them and repeats the last block row, which
  // starts at row 30.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(dissolve.At(x, 39), dissolve.At(x, 30));
}

TEST(TransitionPatterns, DiamondsPeakAtTheSideMidpoints) {
  const Pattern p = Make(10, 8, 100, 80);  // tiles of 20 x 20
  // Within a tile the corner and the centre are dark and the middles of the sides are bright.
  // Index 9 is the last pixel of a tile's first half.
  EXPECT_LE(p.V(0, 0), 10);
  EXPECT_GE(p.V(9, 0), 230);
  EXPECT_GE(p.V(0, 9), 230);
  EXPECT_LE(p.V(9, 9), 30);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(p.At(x, y), p.At(x % 20, y % 20));
  const Pattern reverse = Make(10, 9, 100, 80);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(reverse.V(x, 3), 255 - p.V(x, 3));
  EXPECT_EQ(Make(10, 0, 100, 80).At(3, 3), kFill);
}

TEST(TransitionPatterns, ClockSweepCountsTurnsFromStraightUp) {
  const int w = 64, h = 48, cx = 32, cy = 24;
  const Pattern p = Make(12, 0, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_NE(p.At(x, y), kFill) << x << "," << y;  // the radius covers the frame
  for (int y = 0; y < cy; ++y) EXPECT_EQ(p.V(cx, y), 255);
  for (int y = cy; y < h; ++y) EXPECT_EQ(p.V(cx, y), 128);
  // Away from the run edges the value is the turn count of the pixel's angle.
  int checked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x == cx) continue;
      // Rows from cy down count from -1, so dy is never 0: row 23 gives 1 and row 24 gives -1.
      const double dy = y < cy ? cy - y : -(y - cy + 1.0), dx = x - cx;
      // Passing dx first measures the angle clockwise from straight up, in 256ths of a turn. Pixel
      // (33, 23) gives 32; pixel (31, 24) gives -96, which becomes 160.
      double turns = std::atan2(dx, dy) / (2 * M_PI) * 256;
      if (turns < 0) turns += 256;
      EXPECT_NEAR(p.V(x, y), turns, 1.5) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 1000);
}

TEST(TransitionPatterns, RefusedCodesAndTinyBuffersWriteNothing) {
  // The first two codes have something other than 2 above the group byte. The rest keep the 2 but
  // name a group or variant that draws nothing.
  for (uint32_t code : {0x000200u, 0x030200u, 0x020208u, 0x020800u + 1, 0x020900u, 0x020B00u, 0x020300u}) {
    Pattern p(16, 16);
    Trans_MakePattern(code, 16, 16, 1, p.pixels.data());
    EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(), [](uint32_t v) { return v == kFill; })) << code;
  }
  // 100 bands on 8 pixels leaves a band size of 0 in whole numbers. Only the 16 guard pixels on
  // either side are checked, so what lands inside the frame is left open.
  for (int32_t bands : {0, -3, 100}) {
    for (uint32_t group : {6u, 7u}) {
      Pattern p(8, 8);
      std::vector<uint32_t> guarded(8 * 8 + 32, kFill);
      Trans_MakePattern(kCode | (group << 8), 8, 8, bands, guarded.data() + 16);
      EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 16, [](uint32_t v) { return v == kFill; }));
      EXPECT_TRUE(std::all_of(guarded.end() - 16, guarded.end(), [](uint32_t v) { return v == kFill; }));
    }
  }
  for (uint32_t gv : {0x0200u, 0x0400u, 0x0500u, 0x0804u, 0x0901u, 0x0907u, 0x0908u, 0x090Au, 0x0A08u, 0x0C00u}) {
    // Sizes chosen to break the divisions: 1 x 1 halves to nothing, a height of 3 is less than one
    // snake strip, and 15 x 3 is smaller than the 16 by 16 dissolve grid.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{15, 3}, std::pair{4, 17}}) {
      std::vector<uint32_t> guarded(static_cast<size_t>(w * h) + 32, kFill);
      Trans_MakePattern(kCode | gv, w, h, 1, guarded.data() + 16);
      EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 16, [](uint32_t v) { return v == kFill; })) << gv;
      EXPECT_TRUE(std::all_of(guarded.end() - 16, guarded.end(), [](uint32_t v) { return v == kFill; })) << gv;
    }
  }
}

}  // namespace
