// Display and conversion of CGBitmap: drawing into a window's device context
// and a DIB section copy of the pixels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/User.h"
#include "titleengine/graphics/CGBitmap.h"

namespace {
// Draws 32-bit rows of w × h at (x, y) into the window, limited to its client size.
void DrawRows(HWND window, int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* rows) {
  // The client size caps the block below, so an empty client area gives a zero width or height and
  // nothing is drawn.
  if (!window || !rows) return;
  HDC dc = GetDC(window);
  if (!dc) return;
  RECT r{};
  GetClientRect(window, &r);
  const int32_t dw = std::min<int32_t>(w, r.right - r.left);
  const int32_t dh = std::min<int32_t>(h, r.bottom - r.top);
  if (dw > 0 && dh > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height tells GDI that the top row comes first in memory, the order in which
    // CGBitmap keeps its rows.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(dw), static_cast<DWORD>(dh), 0, 0, 0, static_cast<UINT>(h), rows,
                      &info, DIB_RGB_COLORS);
  }
  ReleaseDC(window, dc);
}
}  // namespace

// 32-bit pixels go straight to DrawRows; one-byte pixels are first widened to grey in a temporary
// copy, leaving the bitmap untouched.
void CGBitmap::ShowInWindow(HWND window, int32_t x, int32_t y) const {
  if (!window || !pixels) return;
  if (bytesPerPixel == 4) {
    DrawRows(window, x, y, width, height, reinterpret_cast<const uint32_t*>(pixels));
    return;
  }
  std::vector<uint32_t> grey(static_cast<size_t>(width) * height);
  // The product repeats the level in the three colour bytes, so 0x80 becomes 0x808080. A plain
  // running index works because rows have no padding.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = pixels[i] * 0x010101u;
  DrawRows(window, x, y, width, height, grey.data());
}

// Takes byte 3 of a 32-bit pixel, or the single byte of an 8-bit one, as the grey level.
void CGBitmap::ShowMaskInWindow(HWND window, int32_t x, int32_t y) const {
  if (!window || !pixels) return;
  std::vector<uint32_t> grey(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < grey.size(); ++i)
    grey[i] = (bytesPerPixel == 4 ? pixels[i * 4 + 3] : pixels[i]) * 0x010101u;
  DrawRows(window, x, y, width, height, grey.data());
}

// The result is an independent copy that the caller must release with DeleteObject; it is nullptr
// without pixels or at another depth than 32 bits.
HBITMAP CGBitmap::CreateHBitmap() {
  if (!pixels || bytesPerPixel != 4) return nullptr;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(byteSize);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader = header;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) std::memcpy(bits, pixels, static_cast<size_t>(byteSize));
  DeleteDC(dc);
  return bitmap;
}
