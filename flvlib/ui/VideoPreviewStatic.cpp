/*
 * DrawItem does the painting. PictureRect fits the bitmap into the item, StretchBlt fills that
 * rectangle, and CropFrame turns the stored crop fractions into a frame inside it, so the frame
 * follows the picture's edges and not the control's. SetBitmap and the destructor free the bitmap,
 * so a caller must not delete a handle that is still set here.
 */
#include "flvlib/ui/VideoPreviewStatic.h"

#include <algorithm>

namespace FLVCore {
namespace {

// The 8 x 8 checker a pattern brush would tile from the DC origin: white where
// column / 4 and row / 4 differ.
bool CheckerWhite(int x, int y) { return ((x & 7) / 4) != ((y & 7) / 4); }

void CheckerSpan(HDC dc, int x0, int y0, int x1, int y1, HBRUSH white, HBRUSH black) {
  // Neighbouring pixels of one colour are merged into a single FillRect, and x1 and y1 are
  // exclusive. On row 0 from x = 2 to 9 the runs are 2-4 black, 4-8 white and 8-9 black.
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1;) {
      const bool w = CheckerWhite(x, y);
      int end = x + 1;
      while (end < x1 && CheckerWhite(end, y) == w) ++end;
      const RECT r{x, y, end, y + 1};
      FillRect(dc, &r, w ? white : black);
      x = end;
    }
}

}  // namespace

CVideoPreviewStatic::~CVideoPreviewStatic() {
  if (bitmap_) DeleteObject(bitmap_);
}

void CVideoPreviewStatic::SetBitmap(HBITMAP bitmap) {
  // Setting the handle already held must not delete it, or bitmap_ would name a dead object. A
  // null handle frees the old bitmap and leaves none.
  if (bitmap_ && bitmap_ != bitmap) DeleteObject(bitmap_);
  bitmap_ = bitmap;
}

RECT CVideoPreviewStatic::PictureRect(const RECT& item, int bw, int bh) {
  RECT p = item;
  const int W = item.right - item.left, H = item.bottom - item.top;
  if (bw <= 0 || bh <= 0 || W <= 0 || H <= 0) return p;
  const double a = double(bw) / double(bh), b = double(W) / double(H);
  // A bitmap wider in shape than the item keeps the full width and is centred vertically: 400 x
  // 300 in a 200 x 200 item gives h = 150, top 25 and bottom 175. Equal ratios fill the item.
  if (a > b) {
    const int h = int(double(bh) * (double(W) / double(bw)));
    p.top = item.top + (H - h) / 2;
    p.bottom = p.top + h;
  } else if (a < b) {
    const int w = int(double(bw) * (double(H) / double(bh)));
    p.left = item.left + (W - w) / 2;
    p.right = p.left + w;
  }
  return p;
}

RECT CVideoPreviewStatic::CropFrame(const RECT& picture) const {
  const int pw = picture.right - picture.left, ph = picture.bottom - picture.top;
  // The crop values are fractions of the picture, right and bottom counted inwards from the far
  // edge. With pw = 200 and 0.25 on both sides, the frame runs from 50 to 150.
  return RECT{picture.left + int(pw * cropLeft_), picture.top + int(ph * cropTop_),
              picture.left + int(pw * (1.0 - cropRight_)), picture.top + int(ph * (1.0 - cropBottom_))};
}

void CVideoPreviewStatic::DrawItem(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  RECT picture = r;
  BITMAP info{};
  if (bitmap_ && GetObjectW(bitmap_, sizeof info, &info) && info.bmWidth > 0 && info.bmHeight != 0) {
    const int bw = info.bmWidth, bh = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    picture = PictureRect(r, bw, bh);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap_);
    const int mode = SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, picture.left, picture.top, picture.right - picture.left, picture.bottom - picture.top, memory, 0, 0,
               bw, bh, SRCCOPY);
    SetStretchBltMode(dc, mode);
    // bitmap_ has to leave the memory DC, because DeleteObject fails on a bitmap that is still
    // selected into one.
    SelectObject(memory, old);
    DeleteDC(memory);
  } else {
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  const RECT f = CropFrame(picture);
  if (f.left == picture.left && f.top == picture.top && f.right == picture.right && f.bottom == picture.bottom) return;
  if (f.right <= f.left || f.bottom <= f.top) return;
  // FrameRect with the checker brush: the four 1-pixel edges inside f.
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // Right and bottom are exclusive, hence the - 1 on the far edges. Corners are painted twice but
  // in the same colour, since the checker depends on the coordinates alone.
  CheckerSpan(dc, f.left, f.top, f.right, f.top + 1, white, black);
  CheckerSpan(dc, f.left, f.bottom - 1, f.right, f.bottom, white, black);
  CheckerSpan(dc, f.left, f.top, f.left + 1, f.bottom, white, black);
  CheckerSpan(dc, f.right - 1, f.top, f.right, f.bottom, white, black);
}

}  // namespace FLVCore
