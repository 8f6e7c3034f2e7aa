/*
 * Captures a window's pixels into memory and encodes them as a PNG, reporting the size only after
 * both steps succeed.
 */
#include "tools/plvtool/WindowShot.h"

#include <vector>

#include "platform/ui/User.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {

bool SaveWindowShot(HWND hwnd, const std::string& path, uint32_t* width, uint32_t* height) {
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  // The width limit keeps w * 4 at most 0x7FFFFFFC, within int32_t.
  if (!CaptureWindowPixels(hwnd, &pixels, &w, &h) || w > 0x1FFFFFFF ||
      !WritePngPicture(path, pixels.data(), w, h, static_cast<int32_t>(w * 4), PixelFormat::X8R8G8B8))
    return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace plvtool
