/*
 * Provides the window plumbing and off-screen drawing for custom child controls. A window starts
 * on a small procedure that stores its control pointer, then is switched to the control's own
 * procedure; destruction clears the pointer before the window goes. ControlPicture owns a memory
 * DC and bitmap that are drawn into through Dc() and then stretched to a target by CopyTo.
 */
#include "studio/authoring/propedit/ControlWindow.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/Gdi.h"

namespace authoring {

// The control's procedure is installed only after CreateWindowExW returns, so it never sees the
// messages sent during creation, WM_CREATE included. Set up whatever depends on them after this
// call. Returns null if creation fails.
HWND CreateControlWindow(const char16_t* className, HWND parent, const RECT& rect, int id, void* control,
                         WNDPROC proc) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // An existing class of this name is reused, so registration happens once per name.
  if (!GetClassInfoExW(nullptr, className, &existing)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    };
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
  }
  HWND hwnd = CreateWindowExW(0, className, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, rect.left,
                              rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, control);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return hwnd;
}

// The pointer is cleared first, so messages sent during destruction find a null control; the
// window procedure must accept that. Null or already destroyed handles are ignored.
void DestroyControlWindow(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}

ControlPicture::ControlPicture(HDC target, int width, int height, int bitsPerPixel, COLORREF background)
    : dc_(CreateCompatibleDC(target)), width_(width), height_(height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  old_ = SelectObject(dc_, bitmap_);
  RECT all{0, 0, width, height};
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(dc_, &all, brush);
  DeleteObject(brush);
}

// The old bitmap is selected back first because GDI does not delete a bitmap that is still
// selected into a DC.
ControlPicture::~ControlPicture() {
  SelectObject(dc_, old_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

void ControlPicture::CopyTo(HDC target, int width, int height) const {
  SetStretchBltMode(target, HALFTONE);
  StretchBlt(target, 0, 0, width, height, dc_, 0, 0, width_, height_, SRCCOPY);
}

// 0x8000 is the high bit, set while the key is down; the low bit means something else and is
// masked out.
bool AltDown() { return (GetAsyncKeyState(VK_MENU) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000); }

// cx and cy serve as both centre and half size, so the picture is taken to start at 0,0. For cx
// 160 and cy 120 the frame runs from 32,24 to 288,216, and the cross spans 128 to 192 across and
// 96 to 144 down.
void DrawReference(HDC dc, double cx, double cy) {
  // Clamped before rounding so that a huge coordinate still fits an int.
  auto px = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
  const int l = px(cx - 0.8 * cx), t = px(cy - 0.8 * cy), r = px(cx + 0.8 * cx), b = px(cy + 0.8 * cy);
  MoveToEx(dc, l, t, nullptr);
  LineTo(dc, r, t);
  LineTo(dc, r, b);
  LineTo(dc, l, b);
  LineTo(dc, l, t);
  MoveToEx(dc, px(cx), px(cy - 0.2 * cy), nullptr);
  LineTo(dc, px(cx), px(cy + 0.2 * cy));
  MoveToEx(dc, px(cx - 0.2 * cx), px(cy), nullptr);
  LineTo(dc, px(cx + 0.2 * cx), px(cy));
}

}  // namespace authoring
