// 1-bit DIB sections: their two colours, drawing into them, GetDIBits of them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace {

// BITMAPINFO itself declares room for just one colour, so this layout puts two straight after the
// header, where GDI looks for a 1-bit table, and is cast to BITMAPINFO.
struct MonoInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[2];
};

// A positive h gives a bottom-up bitmap. The memory returned through bits belongs to the bitmap
// and goes with DeleteObject.
HBITMAP MakeMono(int w, int h, RGBQUAD c0, RGBQUAD c1, void** bits) {
  MonoInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  info.header.biHeight = h;
  info.header.biPlanes = 1;
  info.header.biBitCount = 1;
  info.header.biCompression = BI_RGB;
  info.colours[0] = c0;
  info.colours[1] = c1;
  return CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0);
}

TEST(MonoDib, DrawingLandsInTheBitsAsTheNearerColour) {
  void* bits = nullptr;
  // RGBQUAD runs blue, green, red, reserved, the reverse of RGB().
  const RGBQUAD red{0, 0, 255, 0}, blue{255, 0, 0, 0};
  HBITMAP bm = MakeMono(20, 3, red, blue, &bits);  // bottom-up
  ASSERT_NE(bm, nullptr);
  ASSERT_NE(bits, nullptr);
  const int stride = 4;  // 20 bits, 4-byte rows
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bm);
  // New section bits are zero, so each pixel starts as colour 0, red.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  HBRUSH navy = CreateSolidBrush(RGB(10, 0, 200));  // nearer blue
  RECT r{0, 0, 9, 1};                               // the top row, first 9 pixels
  FillRect(dc, &r, navy);
  auto* b = static_cast<uint8_t*>(bits);
  // Bottom-up: the top row is the last memory row.
  EXPECT_EQ(b[2 * stride + 0], 0xFF);
  // The leftmost pixel is the highest bit: eight painted pixels fill byte 0 and the ninth sets
  // 0x80 here.
  EXPECT_EQ(b[2 * stride + 1], 0x80);
  EXPECT_EQ(b[2 * stride + 2], 0x00);
  EXPECT_EQ(b[0], 0x00);
  // Bits written by the caller show in the DC.
  b[0] = 0x01;  // bottom row, x = 7
  EXPECT_EQ(GetPixel(dc, 7, 2), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 6, 2), RGB(255, 0, 0));

  MonoInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  // With biBitCount 0 and no buffer, GetDIBits just fills in the header, which the copies below
  // reuse.
  EXPECT_EQ(GetDIBits(dc, bm, 0, 3, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 3);
  info.header.biBitCount = 1;
  info.header.biHeight = -3;  // top-down copy
  std::vector<uint8_t> out(3 * stride, 0xEE);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 3, out.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 3);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x80);
  // Top-down output puts the bottom row last, so the 0x01 written to b[0] turns up here.
  EXPECT_EQ(out[2 * stride], 0x01);
  EXPECT_EQ(info.colours[1].rgbBlue, 255);
  EXPECT_EQ(info.colours[0].rgbRed, 255);
  info.header.biBitCount = 32;
  info.header.biHeight = -3;
  std::vector<uint32_t> rgb(20 * 3);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 3, rgb.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 3);
  // A 32-bit pixel reads as 0xRRGGBB: pixel 0 was painted blue, pixel 10 lies past the nine
  // painted and stays red.
  EXPECT_EQ(rgb[0] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(rgb[10] & 0xFFFFFF, 0xFF0000u);
  // The DC goes first, since a bitmap still selected into one cannot be deleted.
  DeleteDC(dc);
  DeleteObject(navy);
  DeleteObject(bm);
}

TEST(MonoDib, DeviceBitmapsWithoutBits) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 16;
  h.biHeight = 8;
  h.biPlanes = 1;
  h.biBitCount = 32;
  HBITMAP bm = CreateDIBitmap(nullptr, &h, 0, nullptr, nullptr, DIB_RGB_COLORS);
  ASSERT_NE(bm, nullptr);
  BITMAP info{};
  EXPECT_EQ(GetObjectW(bm, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 16);
  EXPECT_EQ(info.bmHeight, 8);
  DeleteObject(bm);
  // CBM_INIT asks for initial bits, so null data is refused here though accepted above.
  EXPECT_EQ(CreateDIBitmap(nullptr, &h, CBM_INIT, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
  h.biWidth = 0;
  EXPECT_EQ(CreateDIBitmap(nullptr, &h, 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
}

}  // namespace
