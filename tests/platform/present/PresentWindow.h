// A window to present pictures into, for the tests of the presenters of the
// media graph and the Direct3D layer.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>

#include "platform/win32/Window.h"

namespace uitest {

// A visible 64 x 48 window (made on the GUI thread) whose painting leaves
// presented pixels alone; the window sink and presenter are installed.
class PresentWindow {
 public:
  PresentWindow();
  ~PresentWindow();
  HWND hwnd() const;
  // Lets the GUI thread show what was presented, then the pixel as 0xRRGGBB.
  uint32_t Pixel(int x, int y);
  // Lets the GUI thread show what was presented, then the window's picture.
  QImage Shown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace uitest
