/*
 * Shows four margins as a rectangle and lets the mouse change them. Proc feeds button and move
 * messages to BeginDrag, DragTo and EndDrag; DragTo works out new margins from those saved at the
 * start of the drag and hands them to SetBounds, which limits them, asks for a repaint and tells
 * the listener. Painting and hit testing both get the rectangle from Layout.
 */
#include "studio/authoring/propedit/BoundsControl.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/Gdi.h"
#include "studio/authoring/propedit/ControlWindow.h"

namespace authoring {
namespace {

constexpr const char16_t* kClassName = u"QBBounds";
constexpr COLORREF kBackground = 0x000000, kFrame = 0x00FF00, kReference = 0x0000FF;
constexpr int kCursorArrow = 32512, kCursorSizeNWSE = 32642, kCursorSizeNESW = 32643, kCursorSizeWE = 32644,
              kCursorSizeNS = 32645, kCursorSizeAll = 32646, kCursorHand = 32649;

}  // namespace

CBounds::~CBounds() { DestroyControlWindow(hwnd_); }

HWND CBounds::Create(HWND parent, const RECT& rect, int id) {
  hwnd_ = CreateControlWindow(kClassName, parent, rect, id, this, &CBounds::Proc);
  if (hwnd_) {
    width_ = rect.right - rect.left;
    height_ = rect.bottom - rect.top;
  }
  return hwnd_;
}

// Leaves the margins as they are; they are limited to the new extent at the next SetBounds. A size
// that is not finite becomes 0, which Width and Height read as 1, so divisions by them stay
// defined.
void CBounds::SetExtent(float x0, float y0, float width, float height) {
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  x0_ = finite(x0), y0_ = finite(y0), width0_ = finite(width), height0_ = finite(height);
}

void CBounds::SetBounds(float l, float t, float r, float b) {
  const float w = Width(), h = Height();
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  l = finite(l), t = finite(t), r = finite(r), b = finite(b);
  // With the aspect locked the bottom margin gives way. In a 4 x 3 extent at 4:3 with only left =
  // 1, u is 3, so bottom becomes 3 - 3 / (4/3) = 0.75. The negated test also catches the NaN of 0
  // / 0.
  if (lock_) {
    const float u = w - x0_ - l - r, v = h - y0_ - t - b;
    if (!(std::fabs(u / v - pictureAspect_) <= 0.00001f)) b = h - y0_ - t - u / pictureAspect_;
  }
  // Left and top are limited first, then right and bottom to what they leave, so opposite edges
  // cannot cross.
  l = std::clamp(l, 0.0f, w);
  t = std::clamp(t, 0.0f, h);
  r = std::clamp(r, 0.0f, w - l);
  b = std::clamp(b, 0.0f, h - t);
  if (l != margins_.left || t != margins_.top || r != margins_.right || b != margins_.bottom) {
    margins_ = Margins{l, t, r, b};
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  }
  // Called even when no margin changed, so a listener that always calls SetBounds from here would
  // recurse without end.
  if (listener_) listener_->OnBoundsChanged(this);
}

// The full extent covers the middle 80% of the height, and of the width when both aspects are
// equal. In a client 200 wide, a left margin of a quarter of the extent then puts x0 at 20 + 160 /
// 4 = 60.
CBounds::Edges CBounds::Layout(int a, int b) const {
  const double r = pictureAspect_ / frameAspect_;
  const double mx = (1 - 0.8 * r) * a / 2, my = 0.1 * b;
  const double w = Width(), h = Height();
  return Edges{mx + 0.8 * r * a * margins_.left / w, my + 0.8 * b * margins_.top / h,
               mx + 0.8 * r * a * (1 - margins_.right / w), my + 0.8 * b * (1 - margins_.bottom / h)};
}

// Adds 1 for left, 2 for top, 4 for right and 8 for bottom, so 3 is the top left corner. A small
// rectangle can give opposite edges together, such as 5 or 10.
int32_t CBounds::HitTest(int px, int py) const {
  const Edges e = Layout(width_, height_);
  int32_t code = 0;
  if (std::fabs(px - e.x0) < 5) code |= 1;
  if (std::fabs(py - e.y0) < 5) code |= 2;
  if (std::fabs(px - e.x1) < 5) code |= 4;
  if (std::fabs(py - e.y1) < 5) code |= 8;
  if (!code && e.x0 < px && px < e.x1 && e.y0 < py && py < e.y1) code = kInside;
  return code;
}

int CBounds::CursorAt(int px, int py) {
  hit_ = HitTest(px, py);
  switch (hit_) {
    case kInside: cursor_ = kCursorSizeAll; break;
    case 1:
    case 4:
    case 5: cursor_ = kCursorSizeWE; break;
    case 2:
    case 8:
    case 10: cursor_ = kCursorSizeNS; break;
    case 3:
    case 12: cursor_ = kCursorSizeNWSE; break;
    case 6:
    case 9: cursor_ = kCursorSizeNESW; break;
    default: break;
  }
  return cursor_;
}

// Drags are measured from this point and these margins, not from the previous move, so rounding
// and limiting do not build up.
void CBounds::StartDrag(int px, int py) {
  start_ = margins_;
  anchor_ = POINT{px, py};
  hit_ = HitTest(px, py);
}

void CBounds::BeginDrag(int px, int py, bool alt) {
  if (!enabled_) return;
  alt_ = alt;
  dragging_ = true;
  StartDrag(px, py);
}

void CBounds::DragTo(int px, int py, bool alt) {
  if (!enabled_ || !dragging_) return;
  // Switching Alt starts afresh from the current margins; otherwise the new factor would apply to
  // the distance already moved and the rectangle would jump.
  if (alt != alt_) {
    alt_ = alt;
    StartDrag(px, py);
  }
  // Pixels to extent units, the inverse of Layout's 0.8: an extent of 400 in a client 500 wide
  // gives 1 unit per pixel, or 0.1 with Alt.
  const double k = alt_ ? 0.1 : 1.0;
  const double cw = width_ > 0 ? width_ : 1, ch = height_ > 0 ? height_ : 1;
  double dx = k * Width() / (0.8 * cw) * (px - anchor_.x);
  double dy = k * Height() / (0.8 * ch) * (py - anchor_.y);
  double l = start_.left, t = start_.top, r = start_.right, b = start_.bottom;
  const double pa = pictureAspect_;
  const int32_t c = hit_;
  if (c == kInside) {
    l += dx, t += dy, r -= dx, b -= dy;
  } else if (lock_) {
    if (c < 1 || c > 15) return;
    // One edge leads and all four margins follow, scaling about the centre. Pulling the right edge
    // out by 4 at 4:3 gives dx = -4 and dy = -3, so the picture grows by 8 x 6.
    if (c == 4 || c == 6 || c == 12 || c == 13 || c == 14) {
      dx = -dx;
      dy = dx / pa;
    } else if (c == 8) {
      dy = -dy;
      dx = pa * dy;
    } else if (c == 2 || c == 10) {
      dx = pa * dy;
    } else {
      dy = dx / pa;
    }
    l += dx, t += dy, r += dx, b += dy;
  } else {
    // Right and bottom margins shrink as the mouse moves right or down, hence the minus. For 5 and
    // 10 the left or top edge wins.
    switch (c) {
      case 1:
      case 5: l += dx; break;
      case 2:
      case 10: t += dy; break;
      case 3:
      case 7:
      case 11:
      case 15: l += dx, t += dy; break;
      case 4: r -= dx; break;
      case 6:
      case 14: r -= dx, t += dy; break;
      case 8: b -= dy; break;
      case 9: l += dx, b -= dy; break;
      case 12:
      case 13: r -= dx, b -= dy; break;
      default: return;
    }
  }
  SetBounds(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b));
}

void CBounds::EndDrag() {
  dragging_ = false;
  cursor_ = kCursorHand;
  SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(cursor_)));
}

void CBounds::Paint(HDC target) const {
  const int w = width_, h = std::max(1, height_ - 1);
  if (w <= 0) return;
  ControlPicture picture(target, w, h, 32, kBackground);
  HDC dc = picture.Dc();
  // Limited before rounding so that the conversion to int stays in range.
  auto px = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
  const Edges e = Layout(w, h);
  HBRUSH frameBrush = CreateSolidBrush(kFrame);
  HPEN frame = CreatePen(PS_SOLID, 1, kFrame), reference = CreatePen(PS_SOLID, 1, kReference);
  HGDIOBJ oldPen = SelectObject(dc, frame);
  const int x0 = px(e.x0), y0 = px(e.y0), x1 = px(e.x1), y1 = px(e.y1);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y0);
  LineTo(dc, x1, y1);
  LineTo(dc, x0, y1);
  LineTo(dc, x0, y0);
  const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  for (POINT p : {POINT{x0, y0}, POINT{x1, y0}, POINT{x1, y1}, POINT{x0, y1}, POINT{mx, y0}, POINT{x1, my},
                  POINT{mx, y1}, POINT{x0, my}}) {
    // FillRect leaves out the right and bottom edges, so this is a 5 x 5 square centred on the
    // point.
    RECT handle{p.x - 2, p.y - 2, p.x + 3, p.y + 3};
    FillRect(dc, &handle, frameBrush);
  }
  SelectObject(dc, reference);
  DrawReference(dc, w / 2.0, h / 2.0);
  // The pens must be out of the DC before they are deleted.
  SelectObject(dc, oldPen);
  DeleteObject(frame);
  DeleteObject(reference);
  DeleteObject(frameBrush);
  picture.CopyTo(target, width_, height_);
}

LRESULT CBounds::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CBounds*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Signed, because a captured mouse can be left of or above the client: -1 would otherwise read
  // as 65535.
  const int px = static_cast<short>(LOWORD(lParam)), py = static_cast<short>(HIWORD(lParam));
  switch (msg) {
    case WM_SIZE:
      self->width_ = LOWORD(lParam);
      self->height_ = HIWORD(lParam);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      self->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (!self->enabled_) return 0;
      // Capture keeps the moves and the button release coming when the mouse leaves the window.
      SetCapture(hwnd);
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(self->cursor_)));
      self->BeginDrag(px, py, AltDown());
      return 0;
    case WM_MOUSEMOVE:
      if (!self->enabled_) return 0;
      if (self->dragging_) self->DragTo(px, py, AltDown());
      else SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(self->CursorAt(px, py))));
      return 0;
    case WM_LBUTTONUP:
      if (!self->dragging_) return 0;
      ReleaseCapture();
      self->EndDrag();
      return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace authoring
