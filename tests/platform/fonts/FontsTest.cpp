// Faces, metrics and text drawing.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include "platform/fonts/Fonts.h"

namespace {

// Checks how Windows face names map to installed fonts, what metrics and extents they give, and
// where text lands in a bitmap. The drawing tests use TextCanvas, which creates the one shared
// QGuiApplication through App, then a white bitmap with a 12-pixel Arial selected, and counts dark
// pixels to locate text. Layout is checked without drawing, through DT_CALCRECT. The application
// object is created on first use and never deleted.
QGuiApplication* App() {
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
    // exists.
    static int argc = 1;
    static char name[] = "fonts_test";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return app;
}

// A negative height is the character height (the em), a positive one the height of the whole cell.
HFONT Font(const char16_t* face, LONG height, LONG weight = FW_NORMAL, bool italic = false) {
  return CreateFontW(height, 0, 0, 0, weight, italic, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

TEST(FontsTest, WindowsFacesResolveToTheirMetricCompatibleFaces) {
  struct Case {
    const char16_t* face;
    LONG weight;
    bool italic;
    const char* family;
    const char* file;
  };
  // The file is matched by substring. The last case names no style, so any Liberation Sans file is
  // accepted there.
  const Case cases[] = {
      {u"Arial", FW_NORMAL, false, "Liberation Sans", "LiberationSans-Regular"},
      {u"arial", FW_BOLD, true, "Liberation Sans", "LiberationSans-BoldItalic"},
      {u"Times New Roman", FW_NORMAL, false, "Liberation Serif", "LiberationSerif-Regular"},
      {u"Courier New", FW_NORMAL, false, "Liberation Mono", "LiberationMono-Regular"},
      {u"MS Shell Dlg", FW_NORMAL, false, "Liberation Sans", "LiberationSans"},
  };
  for (const Case& c : cases) {
    const FontFace f = ResolveFontFace(c.face, c.weight, c.italic);
    EXPECT_EQ(f.family, c.family);
    EXPECT_NE(f.file.find(c.file), std::string::npos) << f.file;
  }
  // An unknown face must still resolve to some family and not to an empty name.
  EXPECT_FALSE(ResolveFontFace(u"No Such Face Anywhere", FW_NORMAL, false).family.empty());
}

TEST(FontsTest, MetricsFollowTheWindowsRules) {
  // Character height 12 and cell height 14 are the same Arial.
  for (LONG height : {-12, 14}) {
    HFONT f = Font(u"Arial", height);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetFontMetrics(f, &tm));
    EXPECT_EQ(tm.tmAscent, 11) << height;
    EXPECT_EQ(tm.tmDescent, 3) << height;
    EXPECT_EQ(tm.tmHeight, 14) << height;
    // Internal leading is the cell height less the em: 14 - 12 = 2 for the first height, while a
    // leading of 1 means an em of 13 for the second.
    EXPECT_EQ(tm.tmInternalLeading, height < 0 ? 2 : 1) << "cell height less the em, " << height;
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
    DeleteObject(f);
  }
  // Points are converted at 96 dots per inch and negated to mean character height: 8 * 96 / 72 =
  // 10.67 gives -11, and 12 gives -16.
  EXPECT_EQ(FontHeightFromPoints(8), -11);
  EXPECT_EQ(FontHeightFromPoints(12), -16);
  HFONT dialog = Font(u"MS Shell Dlg", FontHeightFromPoints(8));
  SIZE base{};
  ASSERT_TRUE(GetFontBaseUnits(dialog, &base));
  TEXTMETRICW tm{};
  GetFontMetrics(dialog, &tm);
  // The vertical base unit is the full cell height, while the horizontal one is an average width
  // and is checked as a range.
  EXPECT_EQ(base.cy, tm.tmHeight);
  EXPECT_GE(base.cx, 5);
  EXPECT_LE(base.cx, 7);
  DeleteObject(dialog);
}

struct TextCanvas {
  TextCanvas(int w, int h) : width(w) {
    // Runs before any font or drawing call so that the application object already exists.
    App();
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so row 0 is the top row as Ink assumes. At 32
    // bits per pixel the rows have no padding.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    // The fill gives the paper colour that Ink counts against; a new section would otherwise read
    // as black.
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    font = Font(u"Arial", -12);
    SelectObject(dc, font);
  }
  ~TextCanvas() {
    // The DC goes first because the bitmap and the font are still selected into it, and a selected
    // object must not be deleted.
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
  }
  // Dark pixels in a box: the ink.
  int Ink(int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if ((bits[y * width + x] & 0xFF) < 128) ++n;
    return n;
  }
  HBITMAP bitmap;
  HDC dc;
  HFONT font;
  uint32_t* bits = nullptr;
  int width;
};

TEST(FontsTest, ExtentsAndDrawTextLayout) {
  TextCanvas c(200, 100);
  SIZE s{};
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"Hello", 5, &s));
  EXPECT_EQ(s.cx, 27) << "the advances of Arial at 12 px";
  EXPECT_EQ(s.cy, 14);
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"", 0, &s));
  EXPECT_EQ(s.cx, 0);
  SIZE prefixed{}, plain{};
  RECT r{0, 0, 200, 100};
  // DT_CALCRECT draws nothing and shrinks the rectangle to the text. Its left edge is 0, so the
  // right edge is the width.
  DrawTextW(c.dc, u"&File", -1, &r, DT_CALCRECT | DT_SINGLELINE);
  prefixed.cx = r.right;
  GetTextExtentPoint32W(c.dc, u"File", 4, &plain);
  EXPECT_EQ(prefixed.cx, plain.cx) << "the prefix mark is not drawn";
  // Word breaking: three lines in a narrow box; the height says so.
  RECT narrow{0, 0, 40, 100};
  // Three lines of 14 pixels make 42, both as the return value and as the new bottom.
  EXPECT_EQ(DrawTextW(c.dc, u"one two three", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 42);
  EXPECT_EQ(narrow.bottom, 42);
  EXPECT_LE(narrow.right, 40);
  RECT lines{0, 0, 200, 100};
  // The \r\n pair counts as one break and the lone \n as another, so this is three lines and not
  // four.
  EXPECT_EQ(DrawTextW(c.dc, u"a\r\nb\nc", -1, &lines, DT_CALCRECT), 42);
}

TEST(FontsTest, TextIsDrawnWhereItIsAlignedWithItsBackgroundMode) {
  TextCanvas c(200, 60);
  SetBkMode(c.dc, TRANSPARENT);
  RECT box{0, 0, 200, 60};
  DrawTextW(c.dc, u"Centred", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The ink must lie in the middle and both sides must stay empty, which rules out left and right
  // alignment.
  EXPECT_GT(c.Ink(60, 20, 140, 40), 20);
  EXPECT_EQ(c.Ink(0, 0, 50, 60), 0);
  EXPECT_EQ(c.Ink(150, 0, 200, 60), 0);
  // An opaque background fills the text cell.
  SetBkMode(c.dc, OPAQUE);
  // Black background under black text makes every pixel of the cell count as ink, so the box is
  // full at 140.
  SetBkColor(c.dc, RGB(0, 0, 0));
  TextOutW(c.dc, 0, 0, u"ab", 2);
  EXPECT_EQ(c.Ink(0, 0, 10, 14), 10 * 14);
  SetTextAlign(c.dc, TA_RIGHT | TA_BASELINE);
  // Back to transparent, or the black background alone would satisfy the ink check below.
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 200, 58, u"x", 1);
  // The box ends at row 58, the baseline, so only ink above it and left of x = 200 counts.
  EXPECT_GT(c.Ink(190, 48, 200, 58), 0) << "right-aligned to x, on the baseline";
}

}  // namespace
