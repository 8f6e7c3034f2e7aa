// Lines, saved pixels, zig-zags, the vector helpers and text coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/ui/UiApplication.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Collects the coordinates whose whole 32-bit value equals the colour, alpha included. As a set it
// ignores drawing order and compares directly with a list of wanted pixels.
Pixels Set(const CGBitmap* b, uint32_t colour) {
  Pixels out;
  for (int y = 0; y < b->height; ++y)
    for (int x = 0; x < b->width; ++x)
      if (b->GetPixel(x, y) == colour) out.insert({x, y});
  return out;
}

TEST(BitmapLines, WalkerPlacesPixelsByTheFixedPointSlope) {
  struct Case { int x0, y0, x1, y1; Pixels want; };
  // Both end points belong to the line. The second case starts outside at x = -10 and keeps only x
  // 0 to 5; the last lies wholly outside the 10 x 10 bitmap and must draw nothing.
  const Case cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},  // 21845 never carries within four pixels
      {-10, 5, 5, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
      {2, 2, 2, 2, {{2, 2}}},
      {1, 1, 1, 4, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {6, 0, 0, 6, {{6, 0}, {5, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}, {0, 6}}},
      {20, 20, 30, 30, {}},
  };
  for (const Case& c : cases) {
    CGBitmap* b = CGBitmap::Create(10, 10, 32, "l");
    b->DrawLineColour(c.x0, c.y0, c.x1, c.y1, 0xFF123456u);
    EXPECT_EQ(Set(b, 0xFF123456u), c.want) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    b->Delete();
  }
  // Pixel k lies floor(k × slope / 65536) off the major axis.
  CGBitmap* b = CGBitmap::Create(40, 40, 32, "l");
  b->DrawLineColour(0, 0, 30, 11, 0xFFFFFFFFu);
  // The integer division drops the fraction: 720896 / 30 gives 24029. At k = 30 the product is
  // 720870, just under 11 x 65536, so the last pixel lands on row 10 and not on the requested 11.
  const uint32_t slope = 11 * 65536 / 30;
  for (int k = 0; k <= 30; ++k) EXPECT_EQ(b->GetPixel(k, static_cast<int>(k * slope / 65536)), 0xFFFFFFFFu) << k;
  // LineTo starts at the pen that MoveTo set and leaves the pen at its end, so a following LineTo
  // would continue from (39, 35). Rows 35 to 39 make five pixels, both ends included.
  b->MoveTo(39, 39);
  b->LineTo(39, 35, 0xFF0000FFu);
  EXPECT_EQ(Set(b, 0xFF0000FFu).size(), 5u);
  EXPECT_EQ(b->penY, 35);
  b->Delete();
}

TEST(BitmapLines, SavedPixelsRestoreOnlyWhatTheTableHeld) {
  CGBitmap* b = CGBitmap::Create(8, 8, 32, "s");
  // Gives each pixel of the row its own value, so a restore to the wrong place would show.
  for (int x = 0; x < 8; ++x) b->SetPixel(x, 3, 0xFF000000u + x);
  b->AllocSaveTable(3);
  // The five-pixel line outruns the small table. Only pixels 0 and 1 were saved, so only they
  // return; pixels 2 to 4 keep the line's white. A caller that needs a full restore must size the
  // table for the whole line.
  b->DrawLine(0, 3, 4, 3, 0xFFFFFFFFu);
  EXPECT_EQ(b->saveCount, 4);  // two pairs
  b->RestoreSavedPixels();
  EXPECT_EQ(b->GetPixel(0, 3), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(1, 3), 0xFF000001u);
  EXPECT_EQ(b->GetPixel(2, 3), 0xFFFFFFFFu);
  EXPECT_EQ(b->GetPixel(4, 3), 0xFFFFFFFFu);
  // A pixel drawn twice gets its oldest value back.
  b->AllocSaveTable(10);
  // The second draw finds green where the first found the original value. If both are saved,
  // restoring has to end with the first entry, or green would remain.
  b->DrawLine(5, 3, 5, 3, 0xFF00FF00u);
  b->DrawLine(5, 3, 5, 3, 0xFF0000FFu);
  b->RestoreSavedPixels();
  EXPECT_EQ(b->GetPixel(5, 3), 0xFF000005u);
  b->Delete();
}

// The line mixes with the bitmap passed as background, not with its own target, which is still
// zero. Alpha 0x80 weighs the line by 128 and the background by 127, each product cut to a byte
// before adding: red is 15 + 127 = 142. The result is opaque.
TEST(BitmapLines, BlendedLineMixesOverTheBackground) {
  CGBitmap* bg = CGBitmap::Create(4, 1, 32, "bg");
  bg->FillAll(0x00204060u);
  CGBitmap* b = CGBitmap::Create(4, 1, 32, "b");
  b->DrawBlendedLine(0, 0, 3, 0, 0x80FF8000u, bg);
  const uint32_t p = b->GetPixel(2, 0);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_EQ(p >> 16 & 0xFF, (0x20u * 127 >> 8) + (0xFFu * 128 >> 8));
  EXPECT_EQ(p >> 8 & 0xFF, (0x40u * 127 >> 8) + (0x80u * 128 >> 8));
  EXPECT_EQ(p & 0xFF, 0x60u * 127 >> 8);
  b->Delete();
  bg->Delete();
}

TEST(BitmapLines, ZigzagsAndVectorHelpers) {
  // Length 3.5 with tooth 1: three segments; tooth 0.5 counts as 1.
  for (double tooth : {1.0, 0.5}) {
    CGBitmap* b = CGBitmap::Create(20, 20, 32, "z");
    // Room for every pixel of the zigzag, since the restore below must leave none of it behind.
    b->AllocSaveTable(100);
    b->DrawZigzagLine(5, 10, 8.5, 10, 0xFFFFFFFFu, tooth);
    EXPECT_FALSE(Set(b, 0xFFFFFFFFu).empty());
    EXPECT_LE(Set(b, 0xFFFFFFFFu).size(), 9u);
    std::set<int> rows;
    for (auto [x, y] : Set(b, 0xFFFFFFFFu)) rows.insert(y);
    EXPECT_GE(*rows.begin(), 9);  // the teeth stay within one tooth of the segment
    EXPECT_LE(*rows.rbegin(), 11);
    b->RestoreSavedPixels();
    EXPECT_TRUE(Set(b, 0xFFFFFFFFu).empty());
    b->Delete();
  }
  // The vector helpers change their first two arguments in place, and angles are in degrees. A
  // quarter turn takes +x to +y.
  double x = 1, y = 0;
  CGBitmap::RotateVector(x, y, 90);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(y, 1, 1e-6);
  x = 3, y = 2;
  CGBitmap::RotatePointAbout(x, y, 2, 2, 180);
  EXPECT_NEAR(x, 1, 1e-6);
  EXPECT_NEAR(y, 2, 1e-6);
  double ox = 0, oy = 0;
  // The segment is 5 long, so 5 more units along (0.6, 0.8) carry the end from (3, 4) to (6, 8).
  CGBitmap::ExtendSegment(0, 0, 3, 4, 5, ox, oy);
  EXPECT_NEAR(ox, 6, 1e-9);
  EXPECT_NEAR(oy, 8, 1e-9);
  CGBitmap::PointAlong(1, 1, 1, 1, 2, ox, oy);  // zero length counts as 1
  EXPECT_EQ(ox, 1);
  // For a line running along +x, left is +y and right is -y.
  CGBitmap::OffsetLeft(0, 0, 2, 0, 3, ox, oy);
  EXPECT_NEAR(ox, 0, 1e-6);
  EXPECT_NEAR(oy, 3, 1e-6);
  CGBitmap::OffsetRight(0, 0, 2, 0, 3, ox, oy);
  EXPECT_NEAR(oy, -3, 1e-6);
  double cx = 1, cy = 1;
  // The midpoint of (0, 0) and (4, 0) is (2, 0), so (1, 1) goes to (2 x 2 - 1, 0 - 1).
  CGBitmap::ReflectThroughMidpoint(0, 0, cx, cy, 4, 0);
  EXPECT_EQ(cx, 3);
  EXPECT_EQ(cy, -1);
  // The bits combine: 1 for x below the left bound, 8 for y above the upper one.
  EXPECT_EQ(CGBitmap::OutCode(-1, 20, 0, 0, 9, 9), 1 | 8);
}

TEST(BitmapText, BlocksCountTheirSetBitsFromTheTopRow) {
  // Two block rows, three columns, bottom-up: memory row 15 is the top.
  std::vector<uint8_t> rows(16 * 4, 0);
  // Rows are 4 bytes apart, one more than the three columns use. Each byte is one row of an 8 x 8
  // block, so memory rows 8 to 15 form the upper output row.
  for (int r = 8; r < 16; ++r) rows[r * 4 + 0] = 0xFF;  // top block, column 0: 64 bits
  rows[15 * 4 + 1] = 0x01;                               // top block, column 1: one bit
  rows[0 * 4 + 2] = 0x0F;                                // bottom block, column 2: four bits
  CGBitmap* b = CGBitmap::Create(3, 2, 32, "m");
  b->CoverageFromMonochrome(rows.data(), 4, 3, 2, 1);
  // Coverage goes to alpha and fits 255 x bits / 64 rounded down: 64 bits give 255, one gives 3
  // and four give 15.
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(1, 0), 3u << 24);
  EXPECT_EQ(b->GetPixel(2, 1), 15u << 24);
  EXPECT_EQ(b->GetPixel(0, 1), 0u);
  b->Delete();
}

TEST(BitmapText, FittedFontCondensesWideTextOnly) {
  ASSERT_TRUE(InitUiApplication());
  HDC dc = CreateCompatibleDC(nullptr);
  // Measures text in a font and returns its width with the font's average character width. The old
  // font is selected back first, because a font must not be deleted while a device context still
  // holds it.
  auto extent = [&](HFONT f, const char16_t* t) {
    HGDIOBJ old = SelectObject(dc, f);
    SIZE s{};
    GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(t), static_cast<int>(std::char_traits<char16_t>::length(t)), &s);
    TEXTMETRICW m{};
    GetTextMetricsW(dc, &m);
    SelectObject(dc, old);
    return std::pair<int, int>(static_cast<int>(s.cx), static_cast<int>(m.tmAveCharWidth));
  };
  // Reads the width the font was requested with; 0 leaves the choice to the font's own
  // proportions.
  auto lfWidth = [](HFONT f) {
    LOGFONTW lf{};
    GetObjectW(f, sizeof lf, &lf);
    return static_cast<int>(lf.lfWidth);
  };
  const char16_t* text = u"Condensed text";
  HFONT plain = CGBitmap::CreateFittedFont(text, "Arial", 1.0, 10000, 40, 1, dc);
  const auto [natural, average] = extent(plain, text);
  EXPECT_EQ(lfWidth(plain), 0);  // narrower than W: the font as made
  HFONT fitted = CGBitmap::CreateFittedFont(text, "Arial", 1.0, natural / 2, 40, 1, dc);
  // The average width is scaled by available over natural width and truncated. With an average of
  // 18 and a natural width of 240, a space of 120 would give 9.
  EXPECT_EQ(lfWidth(fitted), static_cast<int>(static_cast<double>(average) * (natural / 2) / natural));
  HFONT unfitted = CGBitmap::CreateFittedFont(text, "Arial", 1.0, natural / 2, 40, 0, dc);
  EXPECT_EQ(lfWidth(unfitted), average);  // fit flag 0: the average width
  HFONT empty = CGBitmap::CreateFittedFont(u"", "Arial", 1.0, 0, 40, 1, dc);  // 0 wide: not condensed
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(lfWidth(empty), 0);
  for (HFONT f : {plain, fitted, unfitted, empty}) DeleteObject(f);
  DeleteDC(dc);

  // The text as coverage: ink where the letters are, none beyond them.
  CGBitmap* b = Bitmap_CreateFromText(u"Il", "Arial", 20, 16, 1.0);
  ASSERT_TRUE(b->pixels);
  // The colour bits are OR-ed together, so a single pixel with a stray colour would make the total
  // nonzero.
  int ink = 0, colour = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      ink += b->GetPixel(x, y) >> 24 ? 1 : 0;
      colour |= b->GetPixel(x, y) & 0xFFFFFF;
    }
  EXPECT_GT(ink, 10);
  EXPECT_LT(ink, 20 * 16 / 2);
  EXPECT_EQ(colour, 0);
  b->Delete();
}

}  // namespace
