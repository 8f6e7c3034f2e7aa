// CVideoPreviewStatic: the picture area of the parameters pane. It draws the
// source's preview bitmap scaled to fit without distortion, centred, and the
// crop rectangle over it as a 1-pixel frame in a 4 x 4 black and white
// checker; without a bitmap the area is black. It owns the bitmap once it
// has been handed over and deletes it with itself.
#pragma once

#include "flvlib/ui/Afx.h"

namespace FLVCore {

class CVideoPreviewStatic : public CStatic {
 public:
  CVideoPreviewStatic() = default;
  ~CVideoPreviewStatic() override;

  void SetBitmap(HBITMAP bitmap);
  HBITMAP Bitmap() const { return bitmap_; }
  void SetCrop(double top, double left, double bottom, double right) {
    cropTop_ = top, cropLeft_ = left, cropBottom_ = bottom, cropRight_ = right;
  }
  // The picture rectangle inside `item` for a bw x bh bitmap (the whole
  // item without one), and the crop frame inside a picture rectangle.
  static RECT PictureRect(const RECT& item, int bw, int bh);
  RECT CropFrame(const RECT& picture) const;
  void DrawItem(const DRAWITEMSTRUCT* item);

 private:
  double cropTop_ = 0, cropLeft_ = 0, cropBottom_ = 0, cropRight_ = 0;
  HBITMAP bitmap_ = nullptr;
};

}  // namespace FLVCore
