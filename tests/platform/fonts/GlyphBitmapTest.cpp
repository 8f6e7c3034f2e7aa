// Grey glyph bitmaps and Unicode ranges against the font file (fontTools)
// and ImageMagick's rendering of the same glyphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fonts/GlyphBitmap.h"
#include "platform/win32/WideChar.h"

namespace {

// Compares glyph metrics, coverage bitmaps and character ranges from the GDI calls with what two
// outside tools report for the same font file. RunShell collects a tool's output, ReadTables
// parses the font's tables from it, and LiberationSans supplies the path so that both sides read
// one font. Dc holds a device context with that face selected at a given pixel size. A tool that
// fails shows up as missing output, which the tests check before comparing.
std::string RunShell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string LiberationSans() { return ResolveFontFace(u"Arial", FW_NORMAL, false).file; }

struct FileTables {
  std::vector<std::pair<int, int>> ranges;
  std::map<int, int> advances;
  int upem = 0;
};

// Reads a stream of words in which range and advance take two numbers and upem one; other words
// are skipped. The arguments are wrapped in single quotes, so the text must not contain one. If
// the script prints nothing, upem stays 0.
FileTables ReadTables(const std::string& file, const std::string& text) {
  const std::string script = std::string(PLV_SOURCE_DIR) + "/tests/platform/fonts/data/cmap_advances.py";
  std::istringstream in(RunShell("/usr/bin/python3 '" + script + "' '" + file + "' '" + text + "'"));
  FileTables t;
  std::string word;
  while (in >> word) {
    int a = 0, b = 0;
    if (word == "range" && in >> a >> b) t.ranges.emplace_back(a, b);
    else if (word == "advance" && in >> a >> b) t.advances[a] = b;
    else if (word == "upem") in >> t.upem;
  }
  return t;
}

struct Dc {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font;
  HGDIOBJ old;
  // The height is negated to mean the em in pixels. A width of 0 keeps the face's own proportions.
  Dc(LONG height, LONG width) {
    font = CreateFontW(-height, width, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 4, 2, u"Arial");
    old = SelectObject(dc, font);
  }
  ~Dc() {
    // The font has to be deselected before it can be deleted, so the old one is put back first.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
  }
};

constexpr MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

TEST(GlyphBitmap, UnicodeRangesAreTheCmapsAndAdvancesTheHmtx) {
  const std::string text = "The quick brown fox, 0123456789!";
  const FileTables file = ReadTables(LiberationSans(), text);
  ASSERT_GT(file.upem, 0) << "fontTools could not read " << LiberationSans();
  Dc dc(29, 13);
  // The first call only returns the size, because the block ends in a variable number of ranges.
  const DWORD size = GetFontUnicodeRanges(dc.dc, nullptr);
  ASSERT_GE(size, sizeof(GLYPHSET));
  std::vector<uint8_t> block(size);
  auto* set = reinterpret_cast<GLYPHSET*>(block.data());
  ASSERT_EQ(GetFontUnicodeRanges(dc.dc, set), size);
  // Must come before the loop, which indexes both lists by the file's count.
  ASSERT_EQ(set->cRanges, file.ranges.size());
  DWORD total = 0;
  for (size_t i = 0; i < file.ranges.size(); ++i) {
    EXPECT_EQ(set->ranges[i].wcLow, file.ranges[i].first) << i;
    // The second number of a range is its length, not its last character.
    EXPECT_EQ(set->ranges[i].cGlyphs, file.ranges[i].second) << i;
    total += static_cast<DWORD>(file.ranges[i].second);
  }
  EXPECT_EQ(set->cGlyphsSupported, total);
  // 13 px wide at 29 px: the face's own width (its weighted average rounds to 13).
  for (char ch : text) {
    GLYPHMETRICS gm{};
    // With no buffer the call still fills in the metrics, which is all this loop needs.
    ASSERT_NE(GetGlyphOutlineW(dc.dc, static_cast<UINT>(ch), GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    // Font units scale by 29 / upem and round to whole pixels: at 2048 units per em an advance of
    // 1024 is 14.5 and becomes 15.
    EXPECT_EQ(gm.gmCellIncX, std::lround(file.advances.at(ch) * 29.0 / file.upem)) << ch;
  }
}

TEST(GlyphBitmap, Gray8InkAndBoxMatchImageMagick) {
  Dc dc(29, 0);
  for (char ch : std::string("gW&Qi@")) {
    GLYPHMETRICS gm{};
    const DWORD size = GetGlyphOutlineW(dc.dc, static_cast<UINT>(ch), GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    ASSERT_NE(size, GDI_ERROR);
    // Rows are padded to four bytes, so a box 13 wide has a pitch of 16.
    const DWORD pitch = (gm.gmBlackBoxX + 3) & ~3u;
    ASSERT_EQ(size, pitch * gm.gmBlackBoxY) << ch;
    std::vector<uint8_t> bits(size);
    ASSERT_EQ(GetGlyphOutlineW(dc.dc, static_cast<UINT>(ch), GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity),
              size);
    double ink = 0;
    for (uint8_t g : bits) {
      // The format has 65 levels, 0 to 64, so 64 is full coverage and the sum is the ink in whole
      // pixels.
      ASSERT_LE(g, 64);
      ink += g / 64.0;
    }
    // ImageMagick reads a label starting with @ as a file name, so that character is escaped.
    const std::string label = ch == '@' ? "\\@" : std::string(1, ch);
    // At density 72 a point is a pixel, matching the 29-pixel em. White on black makes the mean
    // times the area the same ink sum, and -trim reduces the image to the glyph's box.
    std::istringstream im(RunShell("convert -background black -fill white -font '" + LiberationSans() +
                              "' -density 72 -pointsize 29 'label:" + label + "' -trim -format '%w %h %[fx:mean*w*h]' info:"));
    double w = 0, h = 0, imInk = 0;
    ASSERT_TRUE(im >> w >> h >> imInk) << ch;
    // The two rasterisers differ at the edges, so ink may differ by 5% and each side of the box by
    // one pixel.
    EXPECT_NEAR(ink, imInk, imInk * 0.05) << ch;
    EXPECT_NEAR(gm.gmBlackBoxX, w, 1.0) << ch;
    EXPECT_NEAR(gm.gmBlackBoxY, h, 1.0) << ch;
  }
  // A space has no ink: a 1 x 1 box and nothing to copy.
  GLYPHMETRICS gm{};
  // The result is 0 and not GDI_ERROR: a blank glyph is a success and still advances the pen.
  EXPECT_EQ(GetGlyphOutlineW(dc.dc, 32, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity), 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_GT(gm.gmCellIncX, 0);
}

TEST(GlyphBitmap, OutlineMetricsOfTheFace) {
  Dc dc(29, 0);
  OUTLINETEXTMETRICW otm{};
  ASSERT_EQ(GetOutlineTextMetricsW(dc.dc, 0, nullptr), sizeof otm);
  ASSERT_EQ(GetOutlineTextMetricsW(dc.dc, sizeof otm, &otm), sizeof otm);
  EXPECT_EQ(otm.otmEMSquare, 2048u);
  // A rise of 1 with a run of 0 is a vertical caret, as for an upright face.
  EXPECT_EQ(otm.otmsCharSlopeRise, 1);
  EXPECT_EQ(otm.otmsCharSlopeRun, 0);
  EXPECT_GT(otm.otmAscent, 0);
  // The ascent excludes the part below the baseline, so it must be less than the full cell height.
  EXPECT_LT(otm.otmAscent, otm.otmTextMetrics.tmHeight);
}

}  // namespace
