// Window surfaces, update regions, BeginPaint/EndPaint, window DCs, frames
// presented from other threads, and rectangle helpers.
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "platform/ui/UiCore.h"

namespace plvui {

namespace {

QRect ClientRectOf(const Window* w) { return ClientArea(w); }

// Walks up from a child to its parent until it meets a window without WS_CHILD, which is the last
// one tested. One hidden ancestor hides the whole chain. Find is called without locking here, so
// the caller holds Mutex().
bool VisibleChain(const Window* w) {
  for (; w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return false;
  return true;
}

QImage NewSurfaceImage(const QSize& size) {
  // At least 1 by 1, because a QImage with no width or height is null and cannot be painted on.
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(plvgdi::ToQColor(GetSysColor(COLOR_3DFACE)));
  return image;
}

}  // namespace

// The surface is made on first use. The caller shares ownership, so the surface outlives the
// window if that is destroyed while someone is still drawing.
plvgdi::SurfaceRef SurfaceFor(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (!w->surface) {
    w->surface = std::make_shared<plvgdi::Surface>();
    w->surface->image = NewSurfaceImage(ClientRectOf(w).size());
  }
  return w->surface;
}

// Keeps the old picture at the top left. Going from 100x50 to 120x40 fills columns 100 to 119 with
// the face colour and loses rows 40 to 49. Only the surface's mutex is taken, so the caller must
// keep the window itself from going away.
void ResizeSurface(Window* w) {
  if (!w->surface) return;
  const QSize size = ClientRectOf(w).size().expandedTo(QSize(1, 1));
  std::lock_guard<std::recursive_mutex> lock(w->surface->mutex);
  if (w->surface->image.size() == size) return;
  QImage image = NewSurfaceImage(size);
  QPainter p(&image);
  p.drawImage(0, 0, w->surface->image);
  p.end();
  w->surface->image = image;
}

// A hidden window keeps its update rectangle, so the painting is still due when it is shown.
bool NeedsPaint(const Window* w) { return !w->update.isEmpty() && VisibleChain(w); }

void PaintNow(HWND hwnd) {
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !NeedsPaint(w)) return;
  }
  // Called after the lock is released, since a window procedure may run for long and call back
  // into these functions.
  CallProc(hwnd, WM_PAINT, 0, 0);
}

}  // namespace plvui

using namespace plvui;

// Takes the update rectangle and the erase flag and clears both under one lock, before any
// drawing. Whatever is invalidated during the painting therefore counts towards the next WM_PAINT
// instead of being lost.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps) return nullptr;
  *ps = PAINTSTRUCT{};
  QRect area, client;
  bool erase;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    client = ClientRectOf(w);
    area = w->update & client;
    erase = w->erase;
    w->update = QRect();
    w->erase = false;
  }
  plvgdi::SurfaceRef surface = SurfaceFor(hwnd);
  HDC dc = plvgdi::CreateSurfaceDC(surface, QRect(QPoint(0, 0), client.size()), hwnd, area);
  ps->hdc = dc;
  // QRect::right() is the last pixel inside, while a RECT's right edge is one past it. With left
  // 10 and width 5, right() is 14 and rcPaint.right must be 15.
  ps->rcPaint = {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  if (area.isEmpty()) ps->rcPaint = {0, 0, 0, 0};
  ps->fErase = TRUE;
  // A nonzero answer means the window erased its background; zero leaves that to the code doing
  // the painting.
  if (erase && !area.isEmpty()) ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  DeleteDC(ps->hdc);
  const RECT& r = ps->rcPaint;
  // An empty paint area has changed nothing, so no repaint is requested.
  if (r.right > r.left && r.bottom > r.top)
    RequestRepaint(hwnd, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  // No window means a DC as large as the screen with no surface behind it.
  if (!hwnd) return plvgdi::CreateSurfaceDC(nullptr, QRect(QPoint(0, 0), plvgdi::ScreenSize()), nullptr, std::nullopt);
  QRect client;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    client = ClientRectOf(w);
  }
  return plvgdi::CreateSurfaceDC(SurfaceFor(hwnd), QRect(QPoint(0, 0), client.size()), hwnd, std::nullopt);
}

// Covers the client area only, the same as GetDC.
HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC dc) {
  // A handle that is not a live DC is refused before anything is deleted.
  if (!plvgdi::LookupDC(dc)) return 0;
  DeleteDC(dc);
  if (hwnd && IsWindow(hwnd)) RequestRepaint(hwnd, QRect());
  return 1;
}

// A null window means all windows, each with its whole client area; the rectangle is then ignored.
// A window that vanishes after the list was taken is skipped, but a missing window that was named
// gives FALSE.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::vector<HWND> targets;
  if (hwnd) targets.push_back(hwnd);
  else targets = AllWindows();
  for (HWND h : targets) {
    QRect area;
    std::shared_ptr<ThreadQueue> q;
    {
      Lock lock(Mutex());
      Window* w = Find(h);
      if (!w) {
        if (hwnd) return FALSE;
        continue;
      }
      const QRect client = ClientRectOf(w);
      // The corners of this QRect are both inside it, hence the -1: {0, 0, 10, 10} becomes (0,0)
      // to (9,9), which is 10 wide.
      area = rect && hwnd ? QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)) & client
                          : client;
      if (area.isEmpty()) continue;
      // The update area is a single bounding rectangle: adding {90, 90, 100, 100} to {0, 0, 10,
      // 10} marks the full 100 by 100 square.
      w->update |= area;
      if (erase) w->erase = true;
      q = w->queue;
      // Windows of the GUI thread are repainted through RequestRepaint, once the lock is released;
      // for others their own thread's queue is woken.
      if (!(HaveGui() && w->thread == GuiThreadId())) {
        Wake(*q);
        q = nullptr;
      }
    }
    if (q) RequestRepaint(h, area);
  }
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!rect) {
    w->update = QRect();
    w->erase = false;
    return TRUE;
  }
  const QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
  // One rectangle cannot have a piece cut out of it, so a partial validation changes nothing and
  // the window paints a little more than needed.
  if (r.contains(w->update)) {
    w->update = QRect();
    w->erase = false;
  }
  return TRUE;
}

// Reports the update rectangle without clearing it; only the erase flag can change.
BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL erase) {
  QRect area;
  bool needErase;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    area = w->update;
    needErase = w->erase;
  }
  if (out) {
    if (area.isEmpty()) *out = {0, 0, 0, 0};
    else *out = {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
  }
  if (erase && needErase && !area.isEmpty()) {
    HDC dc = GetDC(hwnd);
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(hwnd, dc);
    Lock lock(Mutex());
    // Looked up again, because the erase handler ran without the lock and may have destroyed the
    // window.
    if (Window* w = Find(hwnd)) w->erase = false;
  }
  return area.isEmpty() ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (!NeedsPaint(w)) return TRUE;
  }
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  if (!hwnd || !IsWindow(hwnd)) return FALSE;
  RECT box;
  const RECT* area = rect;
  if (!area && region) {
    // Only the region's bounding box is used, so a region of another shape redraws more than it
    // covers.
    if (auto* r = static_cast<plvgdi::RegionObject*>(plvgdi::Lookup(region, OBJ_REGION))) {
      box = {r->rect.left(), r->rect.top(), r->rect.left() + r->rect.width(), r->rect.top() + r->rect.height()};
      area = &box;
    }
  }
  std::vector<HWND> targets{hwnd};
  if (flags & RDW_ALLCHILDREN) {
    EnumChildWindows(
        hwnd, [](HWND h, LPARAM p) {
          reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&targets));
  }
  for (HWND h : targets) {
    // The rectangle is in the named window's coordinates, so children are marked whole.
    const RECT* r = h == hwnd ? area : nullptr;
    if (flags & RDW_INVALIDATE) InvalidateRect(h, r, (flags & RDW_ERASE) ? TRUE : FALSE);
    if (flags & RDW_VALIDATE) ValidateRect(h, r);
  }
  // Starts only after all targets are marked. Windows with nothing to paint are passed over by
  // UpdateWindow.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
    for (HWND h : targets) UpdateWindow(h);
  return TRUE;
}

BOOL PresentBitsToWindow(HWND hwnd, const RECT* dest, const void* bits, int width, int height, int stride) {
  // The stride is in bytes, at 4 per pixel: a frame 100 wide needs at least 400.
  if (!bits || width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride < width * 4) return FALSE;
  plvgdi::SurfaceRef surface = SurfaceFor(hwnd);
  if (!surface) return FALSE;
  // Wraps the caller's memory without copying it, so the bits must stay valid until this call
  // returns.
  const QImage frame(static_cast<const uchar*>(bits), width, height, stride, QImage::Format_RGB32);
  QRect target;
  {
    std::lock_guard<std::recursive_mutex> lock(surface->mutex);
    target = dest ? QRect(QPoint(dest->left, dest->top), QPoint(dest->right - 1, dest->bottom - 1))
                  : surface->image.rect();
    QImage& image = surface->image;
    // Plain row copies need equal sizes, a target wholly inside the image and the same pixel
    // format. Anything else goes through the painter, which scales and clips.
    if (target.size() == frame.size() && image.rect().contains(target) && !surface->flipped &&
        image.format() == QImage::Format_RGB32) {
      // Unscaled: the rows as they are, as the painter's source copy would.
      for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(target.top() + y) + static_cast<ptrdiff_t>(target.left()) * 4,
                    frame.constScanLine(y), static_cast<size_t>(width) * 4);
    } else {
      QPainter p(&image);
      p.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != frame.size());
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(target, frame);
    }
  }
  {
    Lock lock(Mutex());
    // Done after the surface's mutex is released, so the two locks are not held together here.
    if (Window* w = Find(hwnd)) w->presented |= target;
  }
  RequestRepaint(hwnd, target);
  return TRUE;
}

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = {left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }

BOOL CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }

// The left and top edges are inside, the right and bottom are not, so a point on a border shared
// by two rectangles belongs to just one.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local, so out may be the same rectangle as a or b. {0, 0, 10, 10} and {10, 0, 20,
  // 10} only touch: left and right are both 10, which counts as empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing, even when its coordinates lie far away.
  if (IsRectEmpty(a)) *out = *b;
  else if (IsRectEmpty(b)) *out = *a;
  else *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
               std::max(a->bottom, b->bottom)};
  return !IsRectEmpty(out);
}

// Compares coordinates only, so two empty rectangles at different places are not equal.
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Rounds to the nearest, halves away from zero: 7 * 3 / 2 gives (21 + 1) / 2 = 11, and -7 gives
// -11. The sign is set aside first because integer division truncates. A zero denominator or a
// result outside 32 bits gives -1, which can also be a true result.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  const int64_t d = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  if (product < 0) product = -product;
  int64_t result = (product + d / 2) / d;
  if (negative) result = -result;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}
