// Render items and surfaces: surface generation edge cases, transparency,
// and a whole line against ImageMagick's text and its grey dilation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"
#include "titleengine/document/TitleLineRenderer.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/CGSurfaceImageSet.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// Drives surface generation, single render items and whole text lines into bitmaps and checks them
// against worked pixel values or against ImageMagick. SetUp prepares the tables, the glyph cache
// and the page cache that the drawing shares, and TearDown releases them in the reverse order. For
// the comparison a page is saved as a PNG, and only its alpha is read back, as one byte per pixel.
class RenderItems : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_EQ(Tables_Init(), 1);
    GlyphCache()->Init();
    PageRenderCache()->Init();
  }
  void TearDown() override {
    PageRenderCache()->Flush();
    GlyphCache()->Shutdown();
    Tables_Free();
    TempFolderTest::TearDown();
  }
  // Alpha bytes of a picture ImageMagick reads.
  std::vector<uint8_t> Alpha(const std::string& picture, const std::vector<std::string>& ops = {}) {
    const std::string raw = (dir_ / "a.gray").string();
    std::vector<std::string> args = {"convert", picture, "-alpha", "extract"};
    args.insert(args.end(), ops.begin(), ops.end());
    args.insert(args.end(), {"-depth", "8", "GRAY:" + raw});
    EXPECT_EQ(plvtest::RunProgram(args), 0);
    const std::string s = plvtest::ReadWholeFile(raw);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  std::string SavePage(const CGBitmap* page, const std::string& name) {
    // BGRA bytes through ImageMagick into a PNG.
    const std::string raw = (dir_ / (name + ".bgra")).string(), png = (dir_ / (name + ".png")).string();
    // ImageMagick takes the size from the command line and reads width × height × 4 bytes, so the
    // bitmap's rows have to lie without padding.
    Put(name + ".bgra", std::string(reinterpret_cast<const char*>(page->pixels), static_cast<size_t>(page->byteSize)));
    EXPECT_EQ(plvtest::RunProgram({"convert", "-size", std::to_string(page->width) + "x" + std::to_string(page->height),
                                   "-depth", "8", "BGRA:" + raw, png}),
              0);
    return png;
  }
};

struct Ink {
  double sum = 0, cx = 0, cy = 0;
};
// Adds up the coverage and finds its centre of gravity. Two pixels of 255 in one row at x = 2 and
// x = 4 give a sum of 510 and cx = 3.
Ink InkOf(const std::vector<uint8_t>& a, int w) {
  Ink k;
  for (size_t i = 0; i < a.size(); ++i) {
    k.sum += a[i];
    k.cx += a[i] * static_cast<double>(i % w);
    k.cy += a[i] * static_cast<double>(i / w);
  }
  // Without ink the centre stays at (0, 0) instead of dividing by zero.
  if (k.sum > 0) k.cx /= k.sum, k.cy /= k.sum;
  return k;
}

TEST_F(RenderItems, GrowUsesTheCentredDiscAndKnockOutLeavesPartialEdges) {
  // A 3 × 3 shape: a full centre and partial edges.
  CGBitmap* base = CGBitmap::Create(3, 3, 8, "b");
  for (int i = 0; i < 9; ++i) base->pixels[i] = i == 4 ? 255 : 100;
  base->originX = 1;
  base->originY = 2;
  CGSurfaceParams params;
  params.Init();
  params.base = base;
  params.growRadius = 20;
  CGSurfaceImageSet set;
  set.GenerateSurface(&params, 0);
  const CGBitmap* grown = set.Image(0);
  ASSERT_TRUE(grown);
  // The radius is added on both sides: 3 + 2 * 20 = 43. The origin moves by the same 20, from (1,
  // 2) to (21, 22).
  EXPECT_EQ(grown->width * 100 + grown->height, 4343);
  EXPECT_EQ(grown->originX, 21);
  EXPECT_EQ(grown->originY, 22);
  // Centred on (20, 20) + the centre pixel: symmetric left-right and top-bottom.
  for (int y = 0; y < 43; ++y)
    for (int x = 0; x < 43; ++x) {
      EXPECT_EQ(grown->pixels[y * 43 + x], grown->pixels[y * 43 + 42 - x]) << x << "," << y;
      EXPECT_EQ(grown->pixels[y * 43 + x], grown->pixels[(42 - y) * 43 + x]) << x << "," << y;
    }
  // The base's centre pixel lies at 1 + 20 = 21. The partial pixel beside it carries its own disc
  // one pixel further, so the zero at 17 also shows that the disc reaches no further than 15, well
  // inside the margin of 20.
  EXPECT_EQ(grown->pixels[21 * 43 + 21 - 15], 255);  // the rim 15 px from the centre
  EXPECT_EQ(grown->pixels[21 * 43 + 21 - 17], 0);

  // No steps with knock-out: the base cut out of itself.
  params.growRadius = 0;
  set.GenerateSurface(&params, 1);
  const CGBitmap* ring = set.Image(0);
  EXPECT_EQ(ring->pixels[4], 0);
  // Each pixel is multiplied by the inverse of its own coverage: the full centre gives 255 * 0 =
  // 0, an edge 100 * (255 - 100) >> 8 = 60.
  EXPECT_EQ(ring->pixels[0], 100 * 155 >> 8);
  base->Delete();
}

TEST_F(RenderItems, TransparencyScalesAndTallObjectsShowOnlyTheirFace) {
  TitleStyle style;
  style.objectKind = 1;
  style.objectWidth = 20;
  style.objectHeight = 10;
  style.SetSolidSurface(0, 0, 255, 0).transparency = TitleSolidBox(127, 127, 127);
  style.SetSolidSurface(1, 255, 0, 0, 2);
  CGChar box;
  box.objectKind = 1;
  CGRenderItem item;
  item.Init(&box, 0);
  item.style = &style;
  // The item is taken by hand through the steps that lead to a drawn surface: quads, scaling,
  // moving, pixel bounds, surfaces, shapes and rendering. q[5] is filled from q[1] before the
  // quads are scaled and moved.
  item.ComputeQuads();
  item.q[5] = item.q[1];
  item.ScaleQuads(1, 1, 0, 0, 0);
  item.MoveQuads(10, 20);
  item.ComputePixelBounds(1, 1);
  item.GenerateSurfaces();
  ASSERT_TRUE(item.BuildShapes());
  CGBitmap* page = CGBitmap::Create(40, 40, 32, "page");
  item.RenderSurface(0, 0, item.p0.x()[3], item.p0.y()[3], page, nullptr);
  const uint32_t inside = page->GetPixel(20, 15);
  // 255 * 128 >> 8 is 127. The green below stays at 255, so the transparency scales the alpha and
  // leaves the colour alone.
  EXPECT_EQ(inside >> 24, 255u * 128 >> 8);  // (127 + 1) / 256 of full coverage
  EXPECT_EQ(inside >> 8 & 0xFF, 255u);
  EXPECT_TRUE(style.GetShapeImage(0, &item.p4, 1, 0));
  page->Delete();

  // The style is shared, and the new height counts for the item computed after this line. At
  // height 10 surface 1 had an image; at 500 only surface 0 gets one.
  style.objectHeight = 500;
  CGRenderItem tall;
  tall.Init(&box, 1);
  tall.style = &style;
  tall.ComputeQuads();
  tall.q[5] = tall.q[1];
  tall.ScaleQuads(1, 1, 0, 0, 0);
  tall.ComputePixelBounds(1, 1);
  tall.GenerateSurfaces();
  EXPECT_TRUE(style.GetShapeImage(0, &tall.p4, 0, 0));
  EXPECT_FALSE(style.GetShapeImage(0, &tall.p4, 1, 0));
}

TEST_F(RenderItems, LineMatchesImageMagicksTextAndItsDilatedOutline) {
  TitleFont* font = TitleFont::Create(u"Arial", 48);
  ASSERT_TRUE(font);
  // ImageMagick is given the file that the same face name resolves to, so both sides draw from one
  // font.
  const std::string file = ResolveFontFace(u"Arial", 400, false).file;
  const int w = 200, h = 80;
  // Draws the text on a page of its own and returns the path of its PNG. The file is called face
  // or outline depending on the width, and the dilation below reads face.png again, so the plain
  // text has to be drawn first.
  auto draw = [&](double outline, const std::u16string& text) {
    TitleStyle style;
    style.font = font;
    style.TakeFontMetrics();
    style.SetSolidSurface(0, 255, 255, 255);
    if (outline > 0) style.SetSolidSurface(1, 0, 0, 255, outline);
    TitleLineRenderer line;
    line.Layout(&style, text, 10, 55, 0);
    CGBitmap* page = CGBitmap::Create(w, h, 32, "page");
    CGBitmap* again = CGBitmap::Create(w, h, 32, "again");
    line.Render(page);
    line.Render(again);  // a redraw from the warm caches draws the same pixels
    EXPECT_EQ(std::memcmp(page->pixels, again->pixels, static_cast<size_t>(page->byteSize)), 0);
    const std::string png = SavePage(page, outline > 0 ? "outline" : "face");
    again->Delete();
    page->Delete();
    return png;
  };
  const std::vector<uint8_t> face = Alpha(draw(0, u"Ag&@"));
  const std::string im = (dir_ / "im.png").string();
  // At a density of 72 one point is one pixel, so 48 points match the font's size. The pen
  // position (10, 55) is the one passed to Layout.
  ASSERT_EQ(plvtest::RunProgram({"convert", "-size", "200x80", "xc:none", "-font", file, "-density", "72",
                                 "-pointsize", "48", "-fill", "white", "-annotate", "+10+55", "Ag&@", im}),
            0);
  const std::vector<uint8_t> ref = Alpha(im);
  ASSERT_EQ(face.size(), ref.size());
  const Ink a = InkOf(face, w), b = InkOf(ref, w);
  // Two rasterisers do not agree pixel by pixel, so only the total ink, within 12 per cent, and
  // its centre, within 2 pixels, are compared.
  EXPECT_NEAR(a.sum / b.sum, 1.0, 0.12);
  EXPECT_NEAR(a.cx, b.cx, 2.0);
  EXPECT_NEAR(a.cy, b.cy, 2.0);

  // Outside the face the outline is the face's coverage dilated by the disc of radius 3.
  const std::vector<uint8_t> ring = Alpha(draw(3, u"Ag&@"));
  const std::vector<uint8_t> dilated = Alpha((dir_ / "face.png").string(), {"-morphology", "Dilate", "Disk:3.3"});  // the midpoint circle of radius 3
  int outside = 0, close = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    // Where the face has any ink, the page's alpha mixes face and outline, so only pixels without
    // face coverage can be compared with the dilation.
    if (face[i]) continue;
    ++outside;
    close += std::abs(ring[i] - dilated[i]) <= 16 ? 1 : 0;
  }
  // More than 99 per cent of these pixels must lie within 16 of 255 levels. The strict comparison
  // also fails when no pixel was outside at all.
  EXPECT_GT(close, outside * 99 / 100);
  delete font;
}

TEST_F(RenderItems, SpacesDrawNothing) {
  TitleFont* font = TitleFont::Create(u"Arial", 30);
  ASSERT_TRUE(font);
  TitleStyle style;
  style.font = font;
  style.TakeFontMetrics();
  style.SetSolidSurface(0, 255, 255, 255);
  TitleLineRenderer line;
  line.Layout(&style, u"   ", 5, 30, 0);
  CGBitmap* page = CGBitmap::Create(80, 40, 32, "page");
  line.Render(page);
  for (int64_t i = 0; i < page->byteSize; ++i) ASSERT_EQ(page->pixels[i], 0) << i;
  // The three equal spaces share one entry; an entry for each position would give 3.
  EXPECT_EQ(style.ShapeCount(), 1u);  // one shape per character and figure
  page->Delete();
  delete font;
}

}  // namespace
