// What the trackball and the bounds control share as child windows: a
// class whose window keeps its control in the user data, a picture to draw
// into that is copied to the window with halftone stretching, and the red
// reference frame (80 % of the picture, a cross of 20 %) both draw.
#pragma once

#include "platform/ui/User.h"

namespace authoring {

// Creates the child window of `control` (class registered on first use);
// its messages go to `proc`, which finds the control in GWLP_USERDATA.
HWND CreateControlWindow(const char16_t* className, HWND parent, const RECT& rect, int id, void* control,
                         WNDPROC proc);
// Clears the window's control pointer and destroys it.
void DestroyControlWindow(HWND hwnd);

// A top-down picture of width x height pixels selected into its own DC.
class ControlPicture {
 public:
  ControlPicture(HDC target, int width, int height, int bitsPerPixel, COLORREF background);
  ~ControlPicture();
  ControlPicture(const ControlPicture&) = delete;
  ControlPicture& operator=(const ControlPicture&) = delete;
  HDC Dc() const { return dc_; }
  // Halftone copy over the target's rectangle.
  void CopyTo(HDC target, int width, int height) const;

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  int width_, height_;
};

// Alt held: the keyboard's state now or the state of the keys the thread has taken.
bool AltDown();

// The red reference frame and centre cross about (cx, cy) with the current pen.
void DrawReference(HDC dc, double cx, double cy);

}  // namespace authoring
