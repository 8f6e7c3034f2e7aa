// Where title compose puts glyphs and lines, against FreeType's rendering of
// the same glyphs and ImageMagick's ink boxes of the page.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/titleengine/editor/ComposeTool.h"
#include "titleengine/document/CGFontCache.h"

namespace {

using composetest::ComposeTest;
using composetest::Output;

std::string FontFile(const std::string& family) {
  FILE* p = popen(("fc-match -f '%{file}' '" + family + "'").c_str(), "r");
  char buf[512] = {};
  if (p) {
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  return buf;
}

// The em height of the face at the engine's reference size.
int EmAtReference(const char* face) {
  TitleFont* f = FontCache()->Get(face, 0, 2000, 400, 0);
  return f ? f->emHeight : 0;
}

// Plain white text: no outline, no shadow.
const std::string kPlain = "--outline 0,0,0,0 --shadow 0,0,0,0,0 ";

class Placement : public ComposeTest {};

TEST_F(Placement, GlyphInkSitsWhereItsItemPutsIt) {
  const std::string path = FontFile("Liberation Sans");
  const int em = EmAtReference("Liberation Sans");
  ASSERT_GT(em, 0);
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0);
  // Page 1280 x 720: 0.72 pixels per unit. Glyphs spaced apart so each one's window holds it alone.
  const double scale = 0.72, size = 150;
  struct Case {
    std::string args;
  } cases[] = {
      {"--size 150 --spacing 60 --text 'Hxgo&Q'"},
      {"--size 150 --spacing 60 --justify 1 --valign 1 --text 'Wy@k'"},
      {"--size 150 --spacing 60 --justify 2 --valign 2 --text 'Ab7j'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Output o = Compose("page.png 1280 720 --items " + kPlain + c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    int w = 0, h = 0;
    const std::vector<uint8_t> alpha = Alpha("page.png", &w, &h);
    ASSERT_EQ(alpha.size(), static_cast<size_t>(w) * h);
    ASSERT_FALSE(o.items.empty());
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * size / 2000 * scale * 64)), 72, 72);
    for (const composetest::Item& it : o.items) {
      SCOPED_TRACE(it.code);
      ASSERT_EQ(FT_Load_Char(face, it.code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
      const FT_Bitmap& bm = face->glyph->bitmap;
      // Ink starts at the item's x (the pen; the left bearing is not added) and hangs from its baseline.
      const int left = static_cast<int>(std::lround(it.x * scale)), top =
          static_cast<int>(std::lround(it.y * scale)) - face->glyph->bitmap_top;
      double best = 0;
      int bestDx = 99, bestDy = 99;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          int both = 0, either = 0;
          for (int y = -2; y < static_cast<int>(bm.rows) + 2; ++y)
            for (int x = -2; x < static_cast<int>(bm.width) + 2; ++x) {
              const bool ref = y >= 0 && x >= 0 && y < static_cast<int>(bm.rows) && x < static_cast<int>(bm.width) &&
                               bm.buffer[y * bm.pitch + x] >= 128;
              const int px = left + dx + x, py = top + dy + y;
              const bool ours = px >= 0 && py >= 0 && px < w && py < h && alpha[static_cast<size_t>(py) * w + px] >= 128;
              both += ref && ours;
              either += ref || ours;
            }
          const double iou = either ? static_cast<double>(both) / either : 0;
          if (iou > best) best = iou, bestDx = dx, bestDy = dy;
        }
      EXPECT_GT(best, 0.9);
      EXPECT_LE(std::abs(bestDx), 1);
      EXPECT_LE(std::abs(bestDy), 1);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// One line's ink box against the margins and the vertical placements: top
// (the glyph quads at the top margin, baseline at margin + size), centred,
// bottom (baseline at the bottom margin).
TEST_F(Placement, LinesMeetTheirMarginsAndPlacements) {
  const std::string path = FontFile("Liberation Sans");
  const int em = EmAtReference("Liberation Sans");
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0);
  const double scale = 0.72, size = 100;
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * size / 2000 * scale * 64)), 72, 72);
  ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
  const int capTop = face->glyph->bitmap_top;
  // Units 1777.78 x 1000: margins 100 / 900 and 177.78 / 1600 (128 / 648 and 128 / 1152 px).
  struct Case {
    std::string args;
    int justify, valign;
    double baseline;
  } cases[] = {
      {"--justify 0 --valign 0", 0, 0, 100 + size},
      {"--justify 1 --valign 1", 1, 1, 500 + size / 2},
      {"--justify 2 --valign 2", 2, 2, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Output o = Compose("line.png 1280 720 --items " + kPlain + "--size 100 " + c.args + " --text 'HIH'");
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), 1u);
    EXPECT_NEAR(o.lines[0].baseline, c.baseline, 1e-6);
    EXPECT_NEAR(o.layers[0].offset, c.valign == 0 ? 0 : c.baseline - (100 + o.lines[0].ascent), 1e-6);
    int ink[4];
    ASSERT_TRUE(InkBox("line.png", ink));
    EXPECT_NEAR(ink[1], c.baseline * scale - capTop, 1.0);
    EXPECT_NEAR(ink[1] + ink[3], c.baseline * scale, 1.0);
    // The line starts at its justification's place and the ink at the line's start.
    const double left = 1777.777778 * 0.1, right = 1777.777778 * 0.9, width = o.lines[0].width;
    const double start = c.justify == 0 ? left : c.justify == 1 ? (left + right) / 2 - width / 2 : right - width;
    EXPECT_NEAR(o.lines[0].start, start, 1e-3);
    EXPECT_NEAR(ink[0], start * scale, 1.0);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
