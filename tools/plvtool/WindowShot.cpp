#include "tools/plvtool/WindowShot.h"

#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "platform/ui/User.h"

namespace plvtool {

bool SaveWindowShot(HWND hwnd, const std::string& path, uint32_t* width, uint32_t* height) {
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  if (!CaptureWindowPixels(hwnd, &pixels, &w, &h) || !d3d9::WritePngFile(path, pixels.data(), w, h, false)) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace plvtool
