// Device contexts, DIB sections, blits, shapes, clipping and image lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace {

// A memory DC over a top-down 32-bit DIB section.
struct Canvas {
  // A negative biHeight makes the first memory row the top of the picture, a positive one the
  // bottom. bits points at the section's own memory, so tests can read and write pixels beside the
  // DC.
  Canvas(int w, int h, bool bottomUp = false) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, bottomUp ? h : -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    width = w;
    height = h;
  }
  ~Canvas() {
    // The old bitmap goes back first, because a bitmap still selected into a DC can't be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // row counts rows in memory, not in the picture. 32-bit rows need no padding, so the stride is
  // width. The result is 0xRRGGBB, the reverse of a COLORREF, with the top byte masked off.
  uint32_t Mem(int x, int row) const { return bits[row * width + x] & 0xFFFFFF; }
  void Fill(COLORREF c) {
    RECT r{0, 0, width, height};
    HBRUSH b = CreateSolidBrush(c);
    // FillRect takes the brush as an argument and doesn't leave it selected, so it can be deleted
    // at once.
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
  int width, height;
};

TEST(GdiTest, BottomUpDibSectionsKeepTheirRowsReversed) {
  for (bool bottomUp : {false, true}) {
    Canvas c(4, 3, bottomUp);
    ASSERT_TRUE(c.bitmap && c.bits);
    c.Fill(RGB(0, 0, 0));
    RECT top{0, 0, 4, 1};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(c.dc, &top, red);
    DeleteObject(red);
    // In a bottom-up section of three rows the picture's top row lies in memory row 2. GetPixel
    // below uses picture coordinates and needs no such turn.
    const int row = bottomUp ? 2 : 0;
    EXPECT_EQ(c.Mem(0, row), 0xFF0000u) << "BGRA memory, bottom-up " << bottomUp;
    EXPECT_EQ(c.Mem(0, 2 - row), 0u);
    EXPECT_EQ(GetPixel(c.dc, 3, 0), RGB(255, 0, 0));
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectW(c.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, c.bits);
    EXPECT_EQ(ds.dsBmih.biHeight, bottomUp ? 3 : -3);
  }
}

TEST(GdiTest, GetDIBitsAndTwentyFourBitRowsArePadded) {
  Canvas c(3, 2);
  c.Fill(RGB(10, 20, 30));
  SetPixel(c.dc, 2, 1, RGB(1, 2, 3));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
  // Three 24-bit pixels take 9 bytes, padded to a multiple of four: 12 per row.
  std::vector<uint8_t> rows(12 * 2);
  ASSERT_EQ(GetDIBits(c.dc, c.bitmap, 0, 2, rows.data(), &info, DIB_RGB_COLORS), 2);
  // Scan 0 is the bottom row; (2, 1) is its third pixel, blue first.
  EXPECT_EQ(rows[6], 3);
  EXPECT_EQ(rows[7], 2);
  EXPECT_EQ(rows[8], 1);
  // Scan 1, the upper row, begins at byte 12 and starts with blue. Without padding it would begin
  // at 9.
  EXPECT_EQ(rows[12], 30);
}

TEST(GdiTest, BlitsCopyStretchAndCombine) {
  Canvas src(4, 4), dst(8, 8);
  src.Fill(RGB(0, 0, 200));
  dst.Fill(RGB(0, 100, 0));
  // Covers (1, 1) to (2, 2), so (3, 3) keeps the green.
  ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 1, 1), RGB(0, 0, 200));
  EXPECT_EQ(GetPixel(dst.dc, 3, 3), RGB(0, 100, 0));
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 4, 8, 4, src.dc, 0, 0, 4, 4, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 7, 7), RGB(0, 0, 200));
  // Pixel (0, 0) is still green here, so the OR joins (0, 100, 0) with (0, 0, 200).
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, SRCPAINT));
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 100, 200)) << "OR of both";
  ASSERT_TRUE(PatBlt(dst.dc, 6, 0, 2, 2, BLACKNESS));
  EXPECT_EQ(GetPixel(dst.dc, 6, 0), RGB(0, 0, 0));
  // Premultiplied half-transparent black over white gives mid grey.
  Canvas alpha(1, 1);
  // Alpha 128 with colour 0. Over white this leaves 0 + 255 * (255 - 128) / 255 = 127, with a
  // margin of 2 for rounding.
  alpha.bits[0] = 0x80000000u;
  dst.Fill(RGB(255, 255, 255));
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, alpha.dc, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
  const COLORREF grey = GetPixel(dst.dc, 0, 0);
  EXPECT_NEAR(GetRValue(grey), 127, 2);
}

TEST(GdiTest, ShapesUseThePenAndBrushAndLeaveTheEndsOut) {
  Canvas c(10, 10);
  c.Fill(RGB(255, 255, 255));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  // The previous pen and brush are kept because ours can't be deleted until something else is
  // selected in their place.
  HGDIOBJ oldPen = SelectObject(c.dc, pen);
  HGDIOBJ oldBrush = SelectObject(c.dc, brush);
  // Covers pixels 1 to 5 both ways: the pen draws the border, the brush fills the inside.
  ASSERT_TRUE(Rectangle(c.dc, 1, 1, 6, 6));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 255, 255)) << "right and bottom are outside";
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(0, 0, 255));
  MoveToEx(c.dc, 0, 8, nullptr);
  LineTo(c.dc, 5, 8);
  EXPECT_EQ(GetPixel(c.dc, 4, 8), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 5, 8), RGB(255, 255, 255)) << "the end point is not drawn";
  EXPECT_FALSE(DeleteObject(pen)) << "still selected";
  SelectObject(c.dc, oldPen);
  SelectObject(c.dc, oldBrush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "a deleted handle is no object";
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects stay";
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
}

TEST(GdiTest, StateSavesClipAndOrigin) {
  Canvas c(10, 10);
  c.Fill(RGB(0, 0, 0));
  const int saved = SaveDC(c.dc);
  SetTextColor(c.dc, RGB(1, 2, 3));
  SetViewportOrgEx(c.dc, 5, 5, nullptr);
  IntersectClipRect(c.dc, 0, 0, 2, 2);  // logical: device (5,5)-(7,7)
  // With the origin at (5, 5) this is device (0, 0) to (15, 15), more than the whole canvas, so
  // pixels left black were held back by the clip alone.
  RECT all{-5, -5, 10, 10};
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(c.dc, &all, white);
  // Must undo the text colour, the origin and the clip together; the GetPixel calls below count on
  // device coordinates again.
  RestoreDC(c.dc, saved);
  EXPECT_EQ(GetTextColor(c.dc), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 7, 7), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 4, 4), RGB(0, 0, 0));
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 10) << "the clip went with the restore";
}

TEST(GdiTest, DibTransfersMeasureBottomUpSourcesFromTheBottom) {
  // A 2 x 2 bottom-up DIB: memory row 0 (the picture's bottom) red, row 1 green.
  uint32_t pixels[4] = {0x00FF0000, 0x00FF0000, 0x0000FF00, 0x0000FF00};
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  Canvas c(2, 2);
  ASSERT_EQ(StretchDIBits(c.dc, 0, 0, 2, 2, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(c.dc, 0, 1), RGB(255, 0, 0));
  // The first transfer left (1, 1) red already, so without clearing, the next check would pass
  // even if nothing were drawn.
  c.Fill(0);
  // Source rectangle (0, 0, 2 x 1) of a bottom-up DIB is its bottom row.
  ASSERT_GT(StretchDIBits(c.dc, 0, 0, 2, 2, 0, 0, 2, 1, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  // The one red row is stretched over both rows of the canvas. Measured from the top, the source
  // would have been the green row.
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 0, 0));
  c.Fill(0);
  // The last two numbers before pixels are the first scan and the scan count; both scans are
  // passed, and the count comes back.
  ASSERT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 2, pixels, &info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(0, 255, 0));
}

TEST(GdiTest, EdgesAndImageLists) {
  Canvas c(6, 6);
  c.Fill(RGB(255, 255, 255));
  RECT r{0, 0, 6, 6};
  // A sunken edge is two rings of one pixel each, shadow at the upper left and highlight at the
  // lower right. BF_ADJUST shrinks r by both, so left goes from 0 to 2.
  DrawEdge(c.dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(r.left, 2) << "adjusted inside both rings";

  // A strip of two 2 x 2 images, magenta as the mask colour.
  Canvas strip(4, 2);
  strip.Fill(RGB(255, 0, 255));
  // The strip's (2, 0) is pixel (0, 0) of the second image, the one pixel there that isn't masked.
  SetPixel(strip.dc, 2, 0, RGB(0, 0, 0));
  HIMAGELIST list = ImageList_Create(2, 2, ILC_COLOR32 | ILC_MASK, 2, 0);
  SelectObject(strip.dc, strip.old);  // a bitmap is read while in no DC here
  // The strip's width of 4 divides into two images of 2; the return value is the index of the
  // first one added.
  EXPECT_EQ(ImageList_AddMasked(list, strip.bitmap, RGB(255, 0, 255)), 0);
  // Selected again so that the Canvas destructor finds the state it expects to undo.
  strip.old = SelectObject(strip.dc, strip.bitmap);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 2);
  c.Fill(RGB(0, 200, 0));
  EXPECT_TRUE(ImageList_Draw(list, 1, c.dc, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(0, 200, 0)) << "masked pixels keep what was there";
  // The list has images 0 and 1, so index 5 is refused.
  EXPECT_FALSE(ImageList_Draw(list, 5, c.dc, 0, 0, ILD_NORMAL));
  ImageList_Destroy(list);
}

TEST(GdiTest, BadArgumentsAreRefused) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 100000, 10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // The width is made acceptable again, so that the next refusal comes from the 7 bits per pixel.
  info.bmiHeader.biWidth = 10;
  info.bmiHeader.biBitCount = 7;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 0, 10), nullptr);
  // The handle is a made-up number that no call returned; it must be turned down without being
  // followed as a pointer.
  EXPECT_FALSE(BitBlt(reinterpret_cast<HDC>(0x1234), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  EXPECT_EQ(SelectObject(nullptr, GetStockObject(WHITE_BRUSH)), nullptr);
}

}  // namespace
