/*
 * Draws the five flat test squares in one strip and hands them out either as that bitmap or, cut
 * from the same strip, as an image list.
 */
#include "tools/plvtool/ButtonShared.h"

namespace plvtool {

namespace {
const Gdiplus::Color kCellColours[kButtonImages] = {
    {255, 70, 110, 170}, {255, 20, 40, 110}, {255, 120, 180, 240}, {255, 150, 150, 150}, {255, 230, 140, 30}};
}  // namespace

Gdiplus::Bitmap* MakeButtonStrip() {
  auto* strip = new Gdiplus::Bitmap(kButtonCell * kButtonImages, kButtonCell);
  Gdiplus::Graphics g(strip);
  // Cell i starts at i * 24 and its square is inset by 4 on each side, so cell 2 is filled from x
  // 52 to 68.
  for (int i = 0; i < kButtonImages; ++i)
    g.FillRectangle(kCellColours[i], {i * kButtonCell + 4, 4, kButtonCell - 8, kButtonCell - 8});
  return strip;
}

HIMAGELIST MakeButtonImageList() {
  Gdiplus::Bitmap* strip = MakeButtonStrip();
  HBITMAP bitmap = strip->ToHBITMAP();
  delete strip;
  HIMAGELIST list = ImageList_Create(kButtonCell, kButtonCell, ILC_COLOR32, kButtonImages, 0);
  ImageList_Add(list, bitmap, nullptr);
  DeleteObject(bitmap);
  return list;
}

}  // namespace plvtool
