// Glyph and box shapes and the FER3 rasteriser against their window
// formulas, ImageMagick's polygon fill and FreeType's rendering.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"
#include "titleengine/document/TitleFont.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CoverageRaster.h"
#include "titleengine/graphics/OutlineRasteriser.h"

namespace {

CGQuad Box(double x0, double y0, double x1, double y1) {
  CGQuad q{};
  q.x()[0] = q.x()[3] = x0;
  q.x()[1] = q.x()[2] = x1;
  q.y()[0] = q.y()[1] = y0;
  q.y()[2] = q.y()[3] = y1;
  return q;
}

// tone[i] = floor(255 (i / 255)^(1 / 1.3f)); value of c covered sub-cells.
int ToneValue(int covered) {
  double step = 0;
  for (int c = 0; c < covered; ++c) step += 255.0 / 324;
  if (covered >= 324) return 255;
  const int i = static_cast<int>(std::floor(step));
  if (i == 0) return 0;
  return static_cast<int>(std::floor(255 * std::pow(i / 255.0, 1 / static_cast<double>(1.3f))));
}

int Overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0) + 1); }

struct Ink {
  double sum = 0, cx = 0, cy = 0;
};

// Sum of values / 255 and centroid of a grey picture whose pixel (c, r)
// stands for the point (c + dx, r + dy).
Ink InkOf(const uint8_t* p, int w, int h, int64_t stride, int step, double dx, double dy) {
  Ink ink;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double v = p[stride * r + int64_t{c} * step] / 255.0;
      ink.sum += v;
      ink.cx += v * (c + dx);
      ink.cy += v * (r + dy);
    }
  if (ink.sum > 0) ink.cx /= ink.sum, ink.cy /= ink.sum;
  return ink;
}

class FreeTypeGlyph {
 public:
  FreeTypeGlyph(const char* face, int ppem, char32_t c) {
    const FontFace f = ResolveFontFace(Utf8ToUtf16(face), 400, false);
    if (FT_Init_FreeType(&lib_) || FT_New_Face(lib_, f.file.c_str(), f.index, &face_)) return;
    FT_Set_Char_Size(face_, 0, ppem * 64, 72, 72);
    if (FT_Load_Char(face_, c, FT_LOAD_NO_HINTING | FT_LOAD_RENDER)) return;
    ok = true;
  }
  ~FreeTypeGlyph() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  const FT_Bitmap& Bitmap() const { return face_->glyph->bitmap; }
  int Left() const { return face_->glyph->bitmap_left; }
  int Top() const { return face_->glyph->bitmap_top; }
  // Ink with y down, relative to the glyph origin (pixel centres).
  Ink InkFromOrigin() const {
    const FT_Bitmap& b = Bitmap();
    return InkOf(b.buffer, static_cast<int>(b.width), static_cast<int>(b.rows), b.pitch, 1, Left() + 0.5,
                 -Top() + 0.5);
  }
  double XMin() const { return face_->glyph->metrics.horiBearingX / 64.0; }
  bool ok = false;

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

class GlyphShapes : public ::testing::Test {
 protected:
  void SetUp() override { GlyphCache()->Init(); }
  void TearDown() override { GlyphCache()->Shutdown(); }
  CGBitmap* BoxShape(double w, double h, const CGQuad* target = nullptr) {
    const CGQuad source = Box(0, 0, w, h);
    CGBitmap* shape = nullptr;
    GlyphCache()->BuildBoxShape(w, h, &source, target ? target : &source, 1, &shape);
    return shape;
  }
  CGBitmap* GlyphShape(TitleFont* font, char32_t c, const CGQuad* target = nullptr) {
    double box[6];
    GlyphCache()->GetGlyphBox(font, 1, 1, c, 0, box);
    const double fx = box[2] - std::floor(box[2]);
    const CGQuad source = Box(fx, -box[3], fx + box[0], -box[3] + box[1]);
    CGBitmap* shape = nullptr;
    GlyphCache()->BuildGlyphShape(font, 1, 1, c, 0, 0, &source, target ? target : &source, 1, &shape);
    return shape;
  }
};

TEST_F(GlyphShapes, UprightBoxesFollowTheWindowsAndToneCurve) {
  for (auto [w, h] : {std::pair{10.0, 6.0}, {3.5, 2.25}, {1.0, 1.0}, {40.0, 0.3}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    CGBitmap* shape = BoxShape(w, h);
    ASSERT_TRUE(shape && shape->pixels);
    // Mapping keeps the box's place against the floor of its smallest
    // corner: it covers sub-columns -1 .. ceil(10w) - 1 and sub-rows up to
    // ceil(10h) - 1, from row 0 when 10h is whole and row 1 otherwise.
    const bool wholeH = std::floor(10 * h) == 10 * h;
    EXPECT_EQ(shape->width, static_cast<int>(std::ceil(w)) + 2);
    EXPECT_EQ(shape->height, static_cast<int>(std::ceil((std::ceil(10 * h) - 0.0001) / 10)) + (wholeH ? 2 : 1));
    const int lastCol = static_cast<int>(std::ceil(10 * w)) - 1, lastRow = static_cast<int>(std::ceil(10 * h)) - 1;
    const int firstRow = wholeH ? 0 : 1;
    int wrong = 0;
    for (int r = 0; r < shape->height; ++r)
      for (int c = 0; c < shape->width; ++c) {
        const int covered =
            Overlap(-1, lastCol, 10 * c - 10, 10 * c + 7) * Overlap(firstRow, lastRow, 10 * r - 10, 10 * r + 7);
        wrong += shape->pixels[r * shape->pitch + c] != ToneValue(covered);
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(shape->originX, 0, 1e-3);
    EXPECT_NEAR(shape->originY, std::ceil(10 * h) / 10, 1e-3);
    shape->Delete();
  }
  const uint8_t* coverage = GlyphCache()->CoverageTable();
  EXPECT_EQ(coverage[0], 0);
  EXPECT_EQ(coverage[324], 255);
  EXPECT_EQ(coverage[162], GlyphCache()->ToneTable()[127]);
}

// A turned box against ImageMagick's fill of the same polygon at ten times
// the size, through the same 18 × 18 windows. ImageMagick samples pixel
// centres at whole coordinates; the raster's spans count their end cell, so
// the polygon is filled again one sub-cell to the left.
class TurnedBox : public plvtest::TempFolderTest {};

TEST_F(TurnedBox, MatchesImageMagickPolygonThroughTheWindows) {
  GlyphCache()->Init();
  const double qx[4] = {10, 30.5, 20, 0.25}, qy[4] = {0, 10, 30.25, 20.5};
  CGQuad target{};
  for (int k = 0; k < 4; ++k) target.x()[k] = qx[k], target.y()[k] = qy[k];
  const CGQuad source = Box(0, 0, 20, 10);
  CGBitmap* shape = nullptr;
  GlyphCache()->BuildBoxShape(20, 10, &source, &target, 1, &shape);
  ASSERT_TRUE(shape && shape->pixels);
  const int W = shape->width * 10 + 20, H = shape->height * 10 + 20;
  std::string cmd = "cd '";
  cmd.append(dir_.string()).append("' && convert -size ").append(std::to_string(W)).append("x");
  cmd.append(std::to_string(H)).append(" xc:black +antialias -fill white");
  for (double shift : {-1.0, 0.0}) {
    cmd.append(" -draw 'polygon");
    for (int k = 0; k < 4; ++k)
      cmd.append(" ").append(std::to_string(qx[k] * 10 + shift + 10)).append(",").append(std::to_string(qy[k] * 10 + 10));
    cmd.append("'");
  }
  cmd.append(" -depth 8 gray:poly.raw");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string poly = Get("poly.raw");
  ASSERT_EQ(poly.size(), static_cast<size_t>(W) * H);
  int worst = 0, beyond8 = 0;
  for (int r = 0; r < shape->height; ++r)
    for (int c = 0; c < shape->width; ++c) {
      int covered = 0;
      for (int j = 10 * r; j < 10 * r + 18; ++j)
        for (int i = 10 * c; i < 10 * c + 18; ++i) covered += static_cast<uint8_t>(poly[j * W + i]) > 127;
      const int d = std::abs(shape->pixels[r * shape->pitch + c] - ToneValue(covered));
      worst = std::max(worst, d);
      beyond8 += d > 8;
    }
  // Within 8 levels but at a corner, where a sub-row meets the vertex.
  EXPECT_LE(beyond8, 2);
  EXPECT_LE(worst, 12);
  shape->Delete();
  GlyphCache()->Shutdown();
}

// FreeType's outline of the same glyph at ten times the size, filled by its
// monochrome rasteriser twice half a sub-cell left and right (spans count
// their end cell) and put through the same windows; and the centroid of its
// anti-aliased rendering at the size itself.
TEST_F(GlyphShapes, GlyphsAgreeWithFreeType) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const char* face : {"Arial", "Times New Roman"}) {
    TitleFont* font = TitleFont::Create(Utf8ToUtf16(face), 48);
    ASSERT_NE(font, nullptr);
    const FontFace file = ResolveFontFace(Utf8ToUtf16(face), 400, false);
    FT_Face big = nullptr;
    ASSERT_EQ(FT_New_Face(lib, file.file.c_str(), file.index, &big), 0);
    FT_Set_Char_Size(big, 0, 480 * 64, 72, 72);
    for (char32_t ch : std::u32string(U"AgO&@e")) {
      SCOPED_TRACE(std::string(face) + " " + static_cast<char>(ch));
      CGBitmap* shape = GlyphShape(font, ch);
      ASSERT_TRUE(shape && shape->pixels);
      ASSERT_EQ(FT_Load_Char(big, ch, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
      FT_BBox bbox;
      FT_Outline_Get_BBox(&big->glyph->outline, &bbox);
      const int cw = shape->width * 10 + 20, ch10 = shape->height * 10 + 20, pitch = (cw + 7) / 8;
      std::vector<uint8_t> mono(static_cast<size_t>(pitch) * ch10, 0);
      const double tx = 10 + shape->originX * 10 - bbox.xMin / 64.0, ty = ch10 - 0.5 - shape->originY * 10 - 10;
      for (double shift : {-0.5, 0.5}) {
        std::vector<uint8_t> pass(mono.size(), 0);
        FT_Bitmap target{};
        target.rows = static_cast<unsigned>(ch10);
        target.width = static_cast<unsigned>(cw);
        target.pitch = pitch;
        target.buffer = pass.data();
        target.num_grays = 2;
        target.pixel_mode = FT_PIXEL_MODE_MONO;
        const FT_Pos dx = static_cast<FT_Pos>(std::lround((tx + shift) * 64)), dy = static_cast<FT_Pos>(std::lround(ty * 64));
        FT_Outline_Translate(&big->glyph->outline, dx, dy);
        FT_Outline_Get_Bitmap(lib, &big->glyph->outline, &target);
        FT_Outline_Translate(&big->glyph->outline, -dx, -dy);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] |= pass[i];
      }
      std::vector<uint8_t> expected(static_cast<size_t>(shape->width) * shape->height);
      int worst = 0;
      for (int r = 0; r < shape->height; ++r)
        for (int c = 0; c < shape->width; ++c) {
          int covered = 0;
          for (int j = 10 * r; j < 10 * r + 18; ++j)
            for (int i = 10 * c; i < 10 * c + 18; ++i) covered += (mono[j * pitch + i / 8] >> (7 - i % 8)) & 1;
          expected[r * shape->width + c] = static_cast<uint8_t>(ToneValue(covered));
          worst = std::max(worst, std::abs(shape->pixels[r * shape->pitch + c] - expected[r * shape->width + c]));
        }
      const Ink ours = InkOf(shape->pixels, shape->width, shape->height, shape->pitch, 1, 0, 0);
      const Ink theirs = InkOf(expected.data(), shape->width, shape->height, shape->width, 1, 0, 0);
      EXPECT_NEAR(ours.sum, theirs.sum, 0.03 * theirs.sum);
      EXPECT_NEAR(ours.cx, theirs.cx, 0.2);
      EXPECT_NEAR(ours.cy, theirs.cy, 0.2);
      EXPECT_LE(worst, 40);

      // Pixel (c, r) stands for its window's centre, 0.1 px left of and
      // 0.15 px above the index; positions from the baseline's left end.
      FreeTypeGlyph ft(face, 48, ch);
      ASSERT_TRUE(ft.ok);
      const Ink placed = InkOf(shape->pixels, shape->width, shape->height, shape->pitch, 1, -0.1 - shape->originX,
                               -0.15 - shape->originY);
      Ink rendered = ft.InkFromOrigin();
      rendered.cx -= bbox.xMin / 640.0;
      EXPECT_NEAR(placed.cx, rendered.cx, 0.2);
      EXPECT_NEAR(placed.cy, rendered.cy, 0.2);
      shape->Delete();
    }
    FT_Done_Face(big);
    delete font;
  }
  FT_Done_FreeType(lib);
  EXPECT_EQ(TitleFont::LiveCount(), 0);
}

TEST_F(GlyphShapes, HolesSpacesAndLimits) {
  TitleFont* font = TitleFont::Create(u"Arial", 60);
  ASSERT_NE(font, nullptr);
  CGBitmap* o = GlyphShape(font, U'O');
  ASSERT_TRUE(o && o->pixels);
  EXPECT_EQ(o->pixels[(o->height / 2) * o->pitch + o->width / 2], 0);  // the counter stays empty
  int full = 0;
  for (int i = 0; i < o->height * o->pitch; ++i) full += o->pixels[i] == 255;
  EXPECT_GT(full, 100);
  o->Delete();

  for (char32_t blank : {U' '}) {
    CGBitmap* s = GlyphShape(font, blank);
    ASSERT_TRUE(s && s->pixels);
    EXPECT_EQ(s->width, 5);
    EXPECT_EQ(s->height, 5);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) EXPECT_EQ(s->pixels[i * s->pitch + j], 0);
    s->Delete();
  }
  delete font;

  // Beyond the tables, and figures that cannot be mapped: the blank 5 × 5 shape.
  CGBitmap* tall = BoxShape(10, 17000);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->width, 5);
  EXPECT_EQ(tall->height, 5);
  tall->Delete();
  CGQuad bad = Box(0, 0, 10, 10);
  bad.x()[2] = std::nan("");
  CGBitmap* nan = BoxShape(10, 10, &bad);
  EXPECT_EQ(nan->width, 5);
  nan->Delete();
  const CGQuad flat = Box(0, 0, 0, 10);
  CGBitmap* zero = nullptr;
  GlyphCache()->BuildBoxShape(10, 10, &flat, &flat, 1, &zero);
  EXPECT_EQ(zero->width, 5);
  zero->Delete();
  // Larger than the fixed tables of old (2,250 px tall): still drawn.
  CGBitmap* big = BoxShape(3, 3000);
  ASSERT_TRUE(big && big->pixels);
  EXPECT_EQ(big->height, 3002);
  EXPECT_EQ(big->pixels[1500 * big->pitch + 2], 255);
  big->Delete();
}

TEST(CoverageRasterEdges, WholeNumberVerticesAreCrossedOnce) {
  // The contour opens with an edge from (0, y) to (5, 20), then a horizontal
  // edge, then one from 20 down to 40: after a downward edge row 20 is the
  // first edge's alone; after an upward one (a top vertex) both cross it.
  struct Case {
    double startY;
    int row20, row21;
  };
  for (const Case& c : {Case{0, 1, 1}, Case{35, 2, 2}}) {
    CoverageRaster raster;
    raster.Begin(60);
    raster.StartContour();
    raster.AddEdge(0, c.startY, 5, 20);
    raster.AddEdge(5, 20, 50, 20);
    raster.AddEdge(50, 20, 50, 40);
    raster.Finish();
    EXPECT_EQ(raster.CrossingCount(20), c.row20) << c.startY;
    EXPECT_EQ(raster.CrossingCount(21), c.row21) << c.startY;
    EXPECT_EQ(raster.CrossingCount(40), 1);
    EXPECT_EQ(raster.CrossingCount(41), 0);
  }
  // Every crossing on one sub-row: nothing is drawn.
  CoverageRaster flat;
  flat.Begin(20);
  flat.StartContour();
  flat.AddEdge(0, 4.5, 10, 5.5);
  flat.AddEdge(10, 5.5, 0, 4.5);
  flat.Finish();
  EXPECT_TRUE(flat.SingleRow());
}

TEST(Fer3, TablesAndConversion) {
  EXPECT_EQ(FER3_PercentTable()[1], 2);
  EXPECT_EQ(FER3_PercentTable()[50], 127);
  EXPECT_EQ(FER3_PercentTable()[100], 255);
  // The gamma-1 table as written: exp(ln j) falls just short of j here.
  EXPECT_EQ(FER3_GammaTable()[102], 101);
  EXPECT_EQ(FER3_GammaTable()[101], 101);
  EXPECT_EQ(FER3_GammaTable()[255], 255);
  EXPECT_EQ(FER3_CoverageTable()[0], 0);
  EXPECT_EQ(FER3_CoverageTable()[100], 255);
  EXPECT_DOUBLE_EQ(Fixed_ToDouble(FIXED{32768, -2}), -1.5);
  EXPECT_DOUBLE_EQ(Fixed_ToDouble(FIXED{16384, 3}), 3.25);
  EXPECT_FLOAT_EQ(Fixed_ToFloat(FIXED{16384, 3}), 3.25f);
  EXPECT_EQ(FER3_ToFixed16(-1.5), -98304);

  FER3_Init();
  std::vector<OutlinePoint> pts = {{3, 5, 1}, {57, 5, 0}, {57, 25, 0}, {3, 25, 0}, {3, 5, 0}};
  PolyPointToFerPoints(pts.data(), static_cast<int32_t>(pts.size()), 0, 0, 0, 0);
  EXPECT_EQ(FER3_RasterAdjustX(), 0);
  EXPECT_EQ(FER3ResultBufferWidth(), 7);
  EXPECT_EQ(FER3ResultBufferHeight(), 4);
  std::vector<uint8_t> out(7 * 4 * 4, 0x11);
  FER3_Render(out.data(), 7 * 4, 4);
  // Row 1 (sub-rows 10..19) fully inside from pixel 1 to 4; pixel 0 holds 7 of 10 columns.
  EXPECT_EQ(out[(7 + 2) * 4], 255);
  EXPECT_EQ(out[(7 + 0) * 4], FER3_CoverageTable()[70]);
  EXPECT_EQ(out[(7 + 2) * 4 + 1], 0x11);  // one byte of each pixel is written
  EXPECT_EQ(out[(7 + 6) * 4], 0);

  // Tab stores no points.
  FER3_OutlineFromNative(nullptr, 0);
  EXPECT_TRUE(FER3_Outline().points.empty());
  EXPECT_EQ(FER3_Outline().maxX, 42);
  FER3_Shutdown();
}

TEST(Fer3, GlyphsAgreeWithFreeTypeAtTheSameOrigin) {
  for (char32_t ch : std::u32string(U"AgO&")) {
    SCOPED_TRACE(static_cast<char>(ch));
    TitleFont* font = TitleFont::Create(u"Arial", 480);
    ASSERT_NE(font, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font->handle);
    FER3_Init();
    FER3_GlyphOutlineToPolygons(dc, static_cast<UINT>(ch));
    FER3_ConvertOutline();
    const int w = FER3ResultBufferWidth(), h = FER3ResultBufferHeight();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
    FER3_Render(out.data() + 3, w * 4, h);
    const int ax = static_cast<int>(FER3_RasterAdjustX() / 10), ay = static_cast<int>(FER3_RasterAdjustY() / 10);
    FER3_Shutdown();
    DeleteDC(dc);
    delete font;

    FreeTypeGlyph ft("Arial", 48, ch);
    ASSERT_TRUE(ft.ok);
    const Ink ours = InkOf(out.data() + 3, w, h, int64_t{w} * 4, 4, ax + 0.5, ay + 0.5);
    const Ink theirs = ft.InkFromOrigin();
    EXPECT_NEAR(ours.sum, theirs.sum, 0.05 * theirs.sum);
    int worst = 0;
    const FT_Bitmap& b = ft.Bitmap();
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int i = c + ax - ft.Left(), j = r + ay + ft.Top();
        const int v = i >= 0 && j >= 0 && i < static_cast<int>(b.width) && j < static_cast<int>(b.rows)
                          ? b.buffer[j * b.pitch + i]
                          : 0;
        worst = std::max(worst, std::abs(out[(static_cast<size_t>(r) * w + c) * 4 + 3] - v));
      }
    EXPECT_LE(worst, 64);
  }
}

}  // namespace
