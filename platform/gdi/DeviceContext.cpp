// Device contexts and drawing: state, selection, clipping, shapes, blits,
// DIB transfers, edges, icons and image-list drawing.
#include <algorithm>
#include <cstring>

#include "platform/gdi/GdiQt.h"

namespace plvgdi {

// A memory DC draws into whatever bitmap is selected at the moment, so the result changes with
// SelectObject. A DC made by CreatePainterDC is given no surface, which is why reading pixels from
// it fails.
SurfaceRef DeviceContext::Target() const {
  if (kind == OBJ_MEMDC) return state.bitmap ? state.bitmap->surface : nullptr;
  return surface;
}

// The DC's area in surface coordinates, in display orientation even for a flipped surface. It
// covers the whole image for a memory DC and is empty when no bitmap is selected.
QRect DeviceContext::TargetRect() const {
  if (kind == OBJ_MEMDC) {
    if (!state.bitmap || !state.bitmap->surface) return QRect();
    return state.bitmap->surface->image.rect();
  }
  return bounds;
}

// Prepares a painter in the DC's logical coordinates, either the caller's own or a fresh one on
// the surface image. Whenever setup stops early active_ stays false, and the destructor then does
// nothing. Callers must test ok() before drawing.
DcPainter::DcPainter(DeviceContext* dc) {
  if (!dc) return;
  if (dc->painter) {
    if (!dc->painter->isActive()) return;
    external_ = dc->painter;
    // Paired with restore() in the destructor, so the owner of the painter gets back its
    // transform, clip and pens.
    external_->save();
    active_ = true;
    external_->translate(dc->bounds.topLeft());
    QRect clip(0, 0, dc->bounds.width(), dc->bounds.height());
    if (dc->state.clip) clip &= *dc->state.clip;
    // The clip is set before the origin is applied because state.clip is kept in pixels from the
    // DC's top left corner. Swapping the two steps would make the clip move with the viewport
    // origin.
    external_->setClipRect(clip);
    external_->translate(dc->state.origin);
    return;
  }
  surface_ = dc->Target();
  if (!surface_) return;
  // Held for the painter's whole life, so other threads that take the same lock see no half-drawn
  // image. The mutex is recursive, so one thread may nest painters or reads on the same surface.
  lock_ = std::unique_lock<std::recursive_mutex>(surface_->mutex);
  surface_->PullBits();
  QImage& image = surface_->image;
  // Indexed and mono images are refused, so drawing calls on such a bitmap report failure.
  if (image.isNull() || image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono) return;
  const QRect bounds = dc->TargetRect();
  if (bounds.isEmpty()) return;
  if (!own_.begin(&image)) return;
  active_ = true;
  // A flipped surface stores its bottom row first. The two steps map y to height - y: with 100
  // rows, the strip from 0 to 1 lands on 99 to 100, which is image row 99.
  if (surface_->flipped) {
    own_.translate(0, image.height());
    own_.scale(1, -1);
  }
  own_.translate(bounds.topLeft());
  QRect clip(0, 0, bounds.width(), bounds.height());
  if (dc->state.clip) clip &= *dc->state.clip;
  own_.setClipRect(clip);
  own_.translate(dc->state.origin);
}

DcPainter::~DcPainter() {
  if (!active_) return;
  if (external_) {
    external_->restore();
    return;
  }
  // Painting has to end before PushBits reads the surface. The lock is a member, so it is still
  // held during both calls.
  own_.end();
  surface_->PushBits();
}

// The cases are tried in order: no brush, system colour, DC colour, own colour. System and DC
// colours are looked up at each use, so a later change shows without selecting the brush again.
// Filling with Qt::NoBrush paints nothing.
QBrush BrushFor(const DeviceContext* dc, const BrushObject* brush) {
  if (!brush || brush->brush.lbStyle == BS_NULL) return Qt::NoBrush;
  if (brush->sysColor >= 0) return QBrush(ToQColor(GetSysColor(brush->sysColor)));
  if (brush->dcBrush && dc) return QBrush(ToQColor(dc->state.dcBrushColor));
  return QBrush(ToQColor(brush->brush.lbColor));
}

// Resolves the colour like BrushFor, with the DC pen taking its colour from the DC state at the
// time of drawing.
QPen PenFor(const DeviceContext* dc, const PenObject* pen) {
  if (!pen || pen->pen.lopnStyle == PS_NULL) return Qt::NoPen;
  QColor color = ToQColor(pen->dcPen && dc ? dc->state.dcPenColor : pen->pen.lopnColor);
  QPen p(color);
  // A GDI width of 0 means one pixel, whereas Qt treats 0 as a cosmetic pen, hence the minimum of
  // 1.
  p.setWidth(std::max<LONG>(1, pen->pen.lopnWidth.x));
  // Flat caps keep a line from reaching beyond its end points.
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  switch (pen->pen.lopnStyle) {
    case PS_DASH: p.setStyle(Qt::DashLine); break;
    case PS_DOT: p.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: p.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: p.setStyle(Qt::DashDotDotLine); break;
    default: p.setStyle(Qt::SolidLine); break;
  }
  return p;
}

// Makes a DC on a surface that others may also hold. `bounds` places the DC within the surface,
// and `clip` is relative to the top left of `bounds`, not to the surface.
HDC CreateSurfaceDC(SurfaceRef surface, const QRect& bounds, void* window, const std::optional<QRect>& clip) {
  auto* dc = new DeviceContext;
  dc->kind = OBJ_DC;
  dc->surface = std::move(surface);
  dc->bounds = bounds;
  dc->window = window;
  dc->state.clip = clip;
  dc->state.brush = static_cast<BrushObject*>(Lookup(GetStockObject(WHITE_BRUSH), OBJ_BRUSH));
  dc->state.pen = static_cast<PenObject*>(Lookup(GetStockObject(BLACK_PEN), OBJ_PEN));
  dc->state.font = static_cast<FontObject*>(Lookup(GetStockObject(SYSTEM_FONT), OBJ_FONT));
  return RegisterDC(dc);
}

// Makes a DC that draws through a painter owned by the caller. The raw pointer is kept, so the
// painter must outlive the DC, and drawing fails while it is not active. `onDelete` runs in
// DeleteDC.
HDC CreatePainterDC(QPainter* painter, const QRect& bounds, int dpiX, int dpiY, std::function<void()> onDelete) {
  auto* dc = new DeviceContext;
  dc->kind = OBJ_DC;
  dc->bounds = bounds;
  dc->painter = painter;
  dc->dpiX = dpiX;
  dc->dpiY = dpiY;
  dc->onDelete = std::move(onDelete);
  dc->state.brush = static_cast<BrushObject*>(Lookup(GetStockObject(WHITE_BRUSH), OBJ_BRUSH));
  dc->state.pen = static_cast<PenObject*>(Lookup(GetStockObject(BLACK_PEN), OBJ_PEN));
  dc->state.font = static_cast<FontObject*>(Lookup(GetStockObject(SYSTEM_FONT), OBJ_FONT));
  return RegisterDC(dc);
}

// Returns a separate copy of the DC's area, right side up. Clip and viewport origin play no part.
QImage SurfaceImage(DeviceContext* dc) {
  SurfaceRef s = dc ? dc->Target() : nullptr;
  if (!s) return QImage();
  std::lock_guard<std::recursive_mutex> lock(s->mutex);
  s->PullBits();
  // In a flipped image the area is counted from the other end. With 100 rows and an area of rows
  // 10 to 29, the copy starts at 100 - 29 - 1 = 70 and is then mirrored.
  QImage part = s->image.copy(s->flipped ? QRect(dc->TargetRect().x(), s->image.height() - dc->TargetRect().bottom() - 1,
                                                 dc->TargetRect().width(), dc->TargetRect().height())
                                         : dc->TargetRect());
  return s->flipped ? part.mirrored(false, true) : part;
}

}  // namespace plvgdi

using namespace plvgdi;

namespace {

// Adjusts the selection count of the objects a state refers to. SelectObject reads a bitmap's
// count to keep it in one DC at a time, so copying or dropping a DcState needs a matching call.
void Hold(DcState& s, int delta) {
  GdiObject* objects[] = {s.bitmap, s.brush, s.pen, s.font};
  for (GdiObject* o : objects)
    if (o) o->selections += delta;
}

// Copies `rect` (device pixels of the DC) of a DC's target in display
// orientation; pixels outside the target are black.
QImage SourcePixels(DeviceContext* dc, QRect rect) {
  SurfaceRef s = dc->Target();
  if (!s) return QImage();
  std::lock_guard<std::recursive_mutex> lock(s->mutex);
  s->PullBits();
  const QRect bounds = dc->TargetRect();
  // Moves the rectangle from logical to surface coordinates, where it can be cut against the
  // bounds. The source DC's clip is not applied.
  rect.translate(bounds.topLeft() + dc->state.origin);
  QImage out(rect.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;
  out.fill(Qt::black);
  const QRect inside = rect & bounds;
  if (inside.isEmpty()) return out;
  QImage part;
  if (s->flipped) {
    part = s->image.copy(inside.x(), s->image.height() - inside.bottom() - 1, inside.width(), inside.height())
               .mirrored(false, true);
  } else {
    part = s->image.copy(inside);
  }
  if (part.format() == QImage::Format_RGB32 || part.format() == QImage::Format_ARGB32_Premultiplied) {
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The offset keeps the pixels in place when the rectangle starts outside the target: a request
    // from x = -5 is drawn at column 5, leaving five black columns on the left.
    p.drawImage(inside.topLeft() - rect.topLeft(), part);
  } else {
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(inside.topLeft() - rect.topLeft(), part.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  return out;
}

// On false *mode is left unset, so the caller has to choose one; the blits here fall back to a
// plain copy.
bool ModeForRop(DWORD rop, QPainter::CompositionMode* mode) {
  switch (rop) {
    case SRCCOPY: *mode = QPainter::CompositionMode_Source; return true;
    case SRCPAINT: *mode = QPainter::RasterOp_SourceOrDestination; return true;
    case SRCAND: *mode = QPainter::RasterOp_SourceAndDestination; return true;
    case SRCINVERT: *mode = QPainter::RasterOp_SourceXorDestination; return true;
    default: return false;
  }
}

// Handles the raster operations that need no source. The rectangle is in logical coordinates, and
// an operation not listed returns false with nothing painted.
bool PatternBlt(DeviceContext* dc, const QRect& r, DWORD rop) {
  DcPainter p(dc);
  if (!p.ok()) return false;
  switch (rop) {
    case BLACKNESS: p->fillRect(r, Qt::black); return true;
    case WHITENESS: p->fillRect(r, Qt::white); return true;
    case PATCOPY: p->fillRect(r, BrushFor(dc, dc->state.brush)); return true;
    case DSTINVERT:
      // This mode inverts the destination and ignores the source colour, so the white below merely
      // marks which pixels to change.
      p->setCompositionMode(QPainter::RasterOp_NotDestination);
      p->fillRect(r, Qt::white);
      return true;
    default: return false;
  }
}

// Gives a rectangle of negative width or height a positive size. The direction is lost, so callers
// that mirror work it out from the signs beforehand.
QRect Normalised(int x, int y, int w, int h) {
  QRect r(x, y, w, h);
  return r.normalized();
}

// A view of packed DIB bits as a top-down image (a copy).
QImage DibImage(const void* bits, const BITMAPINFO* info, int rows) {
  if (!bits || !info) return QImage();
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int width = h.biWidth;
  // `rows` is the number of rows present in `bits`, which for a band is less than biHeight. The
  // limits also keep the stride arithmetic well inside an int.
  if (width <= 0 || width > 32768 || rows <= 0 || rows > 32768) return QImage();
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 32 || h.biBitCount == 16)))
    return QImage();
  QImage::Format format;
  // Other depths, 4 bits among them, yield a null image, which callers report as failure.
  switch (h.biBitCount) {
    case 32: format = QImage::Format_RGB32; break;
    case 24: format = QImage::Format_BGR888; break;
    case 16: format = QImage::Format_RGB555; break;
    case 8: format = QImage::Format_Indexed8; break;
    case 1: format = QImage::Format_Mono; break;
    default: return QImage();
  }
  // DIB rows are padded to 4 bytes. At 24 bits a width of 5 needs 120 bits, so (120 + 31) / 32 = 4
  // words or 16 bytes.
  const int stride = ((width * h.biBitCount + 31) / 32) * 4;
  // This wraps the caller's memory without copying, so `bits` must hold rows × stride readable
  // bytes.
  QImage view(static_cast<const uchar*>(bits), width, rows, stride, format);
  if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
    // A biClrUsed of 0 stands for a full table, 256 colours at 8 bits and 2 at 1 bit. A larger
    // count than the depth allows is cut to that.
    int colors = static_cast<int>(h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount));
    colors = std::min(colors, 1 << h.biBitCount);
    QList<QRgb> table;
    for (int i = 0; i < colors; ++i) {
      const RGBQUAD& q = info->bmiColors[i];
      table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    }
    view.setColorTable(table);
  }
  QImage copy = view.convertToFormat(QImage::Format_RGB32);
  // A positive biHeight marks a bottom-up DIB, whose first row in memory is the lowest one.
  return h.biHeight > 0 ? copy.mirrored(false, true) : copy;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  // The DC passed in is ignored, so memory DCs start out alike with the default bitmap. The caller
  // selects its own bitmap to get a useful drawing area.
  auto* dc = new DeviceContext;
  dc->kind = OBJ_MEMDC;
  dc->state.bitmap = DefaultBitmap();
  dc->state.brush = static_cast<BrushObject*>(Lookup(GetStockObject(WHITE_BRUSH), OBJ_BRUSH));
  dc->state.pen = static_cast<PenObject*>(Lookup(GetStockObject(BLACK_PEN), OBJ_PEN));
  dc->state.font = static_cast<FontObject*>(Lookup(GetStockObject(SYSTEM_FONT), OBJ_FONT));
  return RegisterDC(dc);
}

BOOL DeleteDC(HDC handle) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  // Runs first, while the DC is still registered and complete, so the callback can still use the
  // handle.
  if (dc->onDelete) dc->onDelete();
  Hold(dc->state, -1);
  // Saved states hold their objects too. Leaving them counted would make SelectObject refuse those
  // bitmaps in other DCs from then on.
  for (DcState& s : dc->saved) Hold(s, -1);
  UnregisterDC(handle);
  delete dc;
  return TRUE;
}

int SaveDC(HDC handle) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  // The saved copy takes a hold of its own, so an object stays counted when it is later replaced
  // in the current state.
  Hold(dc->saved.back(), +1);
  // The depth serves as the level for RestoreDC and starts at 1, which leaves 0 free to mean
  // failure.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int saved) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  const int count = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest: with 3 saved states, -1 gives level 3 and -3 gives
  // level 1. A value of 0 is out of range and fails.
  const int level = saved < 0 ? count + saved + 1 : saved;
  if (level < 1 || level > count) return FALSE;
  Hold(dc->state, -1);
  dc->state = dc->saved[static_cast<size_t>(level - 1)];  // keeps the saved hold as the current one
  // Levels above the restored one are dropped, so their holds go as well. The restored level is
  // left out because its hold now belongs to the current state.
  for (int i = level; i < count; ++i) Hold(dc->saved[static_cast<size_t>(i)], -1);
  dc->saved.resize(static_cast<size_t>(level - 1));
  return TRUE;
}

// Selects an object by its type and returns the one it replaces, which callers keep to select back
// later. Null means failure.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  DeviceContext* dc = LookupDC(handle);
  GdiObject* o = Lookup(object);
  if (!dc || !o) return nullptr;
  auto swap = [](auto*& slot, auto* next) -> HGDIOBJ {
    auto* old = slot;
    // Dropping the old count before raising the new one leaves the total unchanged when the same
    // object is selected again.
    if (old) old->selections--;
    slot = next;
    next->selections++;
    return static_cast<GdiObject*>(old);
  };
  switch (o->type) {
    case OBJ_BITMAP: {
      auto* b = static_cast<BitmapObject*>(o);
      if (dc->kind != OBJ_MEMDC) return nullptr;
      // Must come before the next check: a bitmap already selected here has a count above 0 and
      // would be refused.
      if (b == dc->state.bitmap) return b;
      if (b->selections > 0 && !b->stock) return nullptr;  // one DC at a time
      return swap(dc->state.bitmap, b);
    }
    case OBJ_BRUSH: return swap(dc->state.brush, static_cast<BrushObject*>(o));
    case OBJ_PEN: return swap(dc->state.pen, static_cast<PenObject*>(o));
    case OBJ_FONT: return swap(dc->state.font, static_cast<FontObject*>(o));
    case OBJ_REGION: {
      // The region's rectangle is copied into the clip and the region takes no hold. What comes
      // back is a region code, not a handle to select again.
      SelectClipRgn(handle, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(SIMPLEREGION));
    }
    default: return nullptr;
  }
}

// Reads the current selection without touching the counts.
HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_PEN: return dc->state.pen;
    case OBJ_FONT: return dc->state.font;
    default: return nullptr;
  }
}

// A painter DC answers for its own resolution and size, as a printed page differs from the screen.
// Its other indexes, and other handles including unknown ones, get the screen's values.
int GetDeviceCaps(HDC handle, int index) {
  if (DeviceContext* dc = LookupDC(handle); dc && dc->painter) {
    switch (index) {
      case LOGPIXELSX: return dc->dpiX;
      case LOGPIXELSY: return dc->dpiY;
      case HORZRES: return dc->bounds.width();
      case VERTRES: return dc->bounds.height();
      default: break;
    }
  }
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return ScreenDpi();
    case HORZRES: return ScreenSize().width();
    case VERTRES: return ScreenSize().height();
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    default: return 0;
  }
}

// Defines a setter that returns the previous value and its getter. Both return `fail` for an
// unknown DC. The values live in DcState, so SaveDC and RestoreDC cover them.
#define PLV_DC_SETTER(name, getter, field, type, fail)  \
  type name(HDC handle, type value) {                   \
    DeviceContext* dc = LookupDC(handle);               \
    if (!dc) return fail;                               \
    type old = dc->state.field;                         \
    dc->state.field = value;                            \
    return old;                                         \
  }                                                     \
  type getter(HDC handle) {                             \
    DeviceContext* dc = LookupDC(handle);               \
    return dc ? dc->state.field : fail;                 \
  }

PLV_DC_SETTER(SetTextColor, GetTextColor, textColor, COLORREF, CLR_INVALID)
PLV_DC_SETTER(SetBkColor, GetBkColor, bkColor, COLORREF, CLR_INVALID)
PLV_DC_SETTER(SetBkMode, GetBkMode, bkMode, int, 0)
#undef PLV_DC_SETTER

int SetROP2(HDC handle, int mode) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return 0;
  // The swap leaves the previous mode in the parameter, which then serves as the return value. The
  // setters below do the same.
  std::swap(dc->state.rop2, mode);
  return mode;
}

// HALFTONE makes StretchBlt and StretchDIBits scale smoothly; other modes are stored but scale
// without smoothing.
int SetStretchBltMode(HDC handle, int mode) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return 0;
  std::swap(dc->state.stretchMode, mode);
  return mode;
}

// Takes effect for brushes marked dcBrush at their next use, since BrushFor reads the colour when
// drawing.
COLORREF SetDCBrushColor(HDC handle, COLORREF color) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return CLR_INVALID;
  std::swap(dc->state.dcBrushColor, color);
  return color;
}

COLORREF SetDCPenColor(HDC handle, COLORREF color) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return CLR_INVALID;
  std::swap(dc->state.dcPenColor, color);
  return color;
}

// The origin is added to logical coordinates in drawing and reading. A clip already set stays
// where it is, because it is stored in device pixels.
BOOL SetViewportOrgEx(HDC handle, int x, int y, POINT* old) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  if (old) *old = {dc->state.origin.x(), dc->state.origin.y()};
  dc->state.origin = QPoint(x, y);
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC handle, int dx, int dy, POINT* old) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  if (old) *old = {dc->state.origin.x(), dc->state.origin.y()};
  // Moves relative to the current origin, so repeated calls add up.
  dc->state.origin += QPoint(dx, dy);
  return TRUE;
}

BOOL GetViewportOrgEx(HDC handle, POINT* out) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !out) return FALSE;
  *out = {dc->state.origin.x(), dc->state.origin.y()};
  return TRUE;
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return ERROR;
  // GDI's right and bottom are exclusive and QRect's are inclusive, hence the - 1. With an origin
  // of 5, left 10 and right 20 become columns 15 to 24.
  QRect r = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(dc->state.origin);
  const QRect all(QPoint(0, 0), dc->TargetRect().size());
  // Without a clip the whole target is the starting point. The result can stay the same or shrink,
  // but not grow.
  dc->state.clip = (dc->state.clip ? *dc->state.clip : all) & r;
  return dc->state.clip->isEmpty() ? NULLREGION : SIMPLEREGION;
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom) {
  // Rectangular clips only: excluding a band at an edge shrinks the clip;
  // anything else leaves it.
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return ERROR;
  const QRect all(QPoint(0, 0), dc->TargetRect().size());
  QRect clip = dc->state.clip ? *dc->state.clip : all;
  const QRect ex = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(dc->state.origin);
  if (ex.contains(clip)) clip = QRect();
  else if (ex.top() <= clip.top() && ex.bottom() >= clip.bottom()) {
    // With a clip of columns 0 to 99, excluding 0 to 19 over the full height moves the left edge
    // to 20. Excluding 40 to 59 touches neither edge and changes nothing.
    if (ex.left() <= clip.left() && ex.right() >= clip.left()) clip.setLeft(ex.right() + 1);
    else if (ex.right() >= clip.right() && ex.left() <= clip.right()) clip.setRight(ex.left() - 1);
  } else if (ex.left() <= clip.left() && ex.right() >= clip.right()) {
    if (ex.top() <= clip.top() && ex.bottom() >= clip.top()) clip.setTop(ex.bottom() + 1);
    else if (ex.bottom() >= clip.bottom() && ex.top() <= clip.bottom()) clip.setBottom(ex.top() - 1);
  }
  // Stored even when nothing was cut, so a DC without a clip now has an explicit one the size of
  // its target.
  dc->state.clip = clip;
  return clip.isEmpty() ? NULLREGION : SIMPLEREGION;
}

int GetClipBox(HDC handle, RECT* out) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !out) return ERROR;
  QRect r = dc->state.clip ? *dc->state.clip : QRect(QPoint(0, 0), dc->TargetRect().size());
  // Back to logical coordinates, the reverse of IntersectClipRect. The + 1 below restores GDI's
  // exclusive edges.
  r.translate(-dc->state.origin);
  *out = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return r.isEmpty() ? NULLREGION : SIMPLEREGION;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  RECT r{left, top, right, bottom};
  return CreateRectRgnIndirect(&r);
}

int SelectClipRgn(HDC handle, HRGN region) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return ERROR;
  if (!region) {
    // A null region removes the clip altogether, including one given when the DC was created.
    dc->state.clip.reset();
    return SIMPLEREGION;
  }
  auto* r = static_cast<RegionObject*>(Lookup(region, OBJ_REGION));
  if (!r) return ERROR;
  // The rectangle is copied, so the region can be deleted afterwards. It is taken as device pixels
  // and not shifted by the viewport origin.
  dc->state.clip = r->rect;
  return r->rect.isEmpty() ? NULLREGION : SIMPLEREGION;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !rect) return 0;
  // A brush handle may be a system colour index + 1, as window classes use.
  QBrush fill;
  // Values 1 to 31 are read as colour numbers and not looked up as handles: 16 means system colour
  // 15.
  const auto value = reinterpret_cast<uintptr_t>(brush);
  if (value > 0 && value <= 31) fill = QBrush(ToQColor(GetSysColor(static_cast<int>(value - 1))));
  else fill = BrushFor(dc, static_cast<BrushObject*>(Lookup(brush, OBJ_BRUSH)));
  DcPainter p(dc);
  if (!p.ok()) return 0;
  // An empty rectangle paints nothing and still counts as success.
  if (rect->right > rect->left && rect->bottom > rect->top)
    p->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), fill);
  return 1;
}

int FrameRect(HDC handle, const RECT* rect, HBRUSH brush) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !rect) return 0;
  QBrush fill = BrushFor(dc, static_cast<BrushObject*>(Lookup(brush, OBJ_BRUSH)));
  DcPainter p(dc);
  if (!p.ok()) return 0;
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return 1;
  // The frame is four one-pixel strips just inside the rectangle. They overlap at the corners,
  // which does not show with a solid colour.
  p->fillRect(QRect(rect->left, rect->top, w, 1), fill);
  p->fillRect(QRect(rect->left, rect->bottom - 1, w, 1), fill);
  p->fillRect(QRect(rect->left, rect->top, 1, h), fill);
  p->fillRect(QRect(rect->right - 1, rect->top, 1, h), fill);
  return 1;
}

// Inverting the same rectangle a second time brings the old pixels back.
BOOL InvertRect(HDC handle, const RECT* rect) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !rect) return FALSE;
  return PatternBlt(dc, QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), DSTINVERT);
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  // Right and bottom are exclusive, and corners given in the wrong order are accepted.
  const QRect r = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized();
  const QPen pen = PenFor(dc, dc->state.pen);
  const int pw = pen.style() == Qt::NoPen ? 0 : pen.width();
  // The interior is inset by the pen width so that the border lies inside the rectangle. For 0, 0,
  // 10, 10 and a pen of 2 it covers 2 to 7, with borders on 0 to 1 and 8 to 9. Without a pen it
  // fills the whole rectangle.
  p->fillRect(r.adjusted(pw, pw, -pw, -pw), BrushFor(dc, dc->state.brush));
  if (pw > 0) {
    const QBrush b(pen.color());
    p->fillRect(QRect(r.left(), r.top(), r.width(), pw), b);
    p->fillRect(QRect(r.left(), r.bottom() - pw + 1, r.width(), pw), b);
    p->fillRect(QRect(r.left(), r.top(), pw, r.height()), b);
    p->fillRect(QRect(r.right() - pw + 1, r.top(), pw, r.height()), b);
  }
  return TRUE;
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(PenFor(dc, dc->state.pen));
  p->setBrush(BrushFor(dc, dc->state.brush));
  // Qt's one-pixel outline reaches one pixel past the rectangle on the right and bottom, hence -
  // 2: for 0 to 10 the rectangle covers 0 to 8 and the outline ends on pixel 9.
  p->drawEllipse(QRect(QPoint(left, top), QPoint(right - 2, bottom - 2)).normalized());
  return TRUE;
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int width, int height) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  p->setPen(PenFor(dc, dc->state.pen));
  p->setBrush(BrushFor(dc, dc->state.brush));
  // GDI passes the diameters of the corner ellipse and Qt expects radii, hence the halves. The - 2
  // is there for the same reason as in Ellipse.
  p->drawRoundedRect(QRect(QPoint(left, top), QPoint(right - 2, bottom - 2)).normalized(), width / 2.0, height / 2.0);
  return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* old) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  if (old) *old = dc->state.position;
  // The position is in logical coordinates and belongs to the state, so RestoreDC brings it back.
  dc->state.position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  const POINT from = dc->state.position;
  // Updated before drawing starts, so the position advances even with a null pen or when no
  // painter can be had.
  dc->state.position = {x, y};
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  QPen pen = PenFor(dc, dc->state.pen);
  if (pen.style() == Qt::NoPen) return TRUE;
  if (dc->state.rop2 == R2_XORPEN || dc->state.rop2 == R2_NOT)
    p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  // The end point is not drawn.
  const int dx = (x > from.x) - (x < from.x), dy = (y > from.y) - (y < from.y);
  // A line to its own start has no pixels, because its end point is left out.
  if (from.x == x && from.y == y) return TRUE;
  if (pen.width() <= 1 && (from.x == x || from.y == y)) {
    // Filling gives exact pixels for thin horizontal and vertical lines. From 0 to 10 it covers 0
    // to 9; normalizing handles lines drawn leftwards or upwards.
    QRect r = QRect(QPoint(from.x, from.y), QPoint(x - dx, y - dy)).normalized();
    p->fillRect(r, pen.color());
    return TRUE;
  }
  p->setPen(pen);
  p->drawLine(QPoint(from.x, from.y), QPoint(x - dx, y - dy));
  return TRUE;
}

namespace {
// Shared by Polyline and Polygon. The current position is neither used nor moved, and fewer than
// two points is a failure.
BOOL DrawPoints(HDC handle, const POINT* points, int count, bool closed) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !points || count < 2) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
  p->setPen(PenFor(dc, dc->state.pen));
  if (closed) {
    p->setBrush(BrushFor(dc, dc->state.brush));
    // Joins the last point to the first and fills by Qt's default odd-even rule, so areas
    // overlapped twice stay open.
    p->drawPolygon(poly);
  } else {
    p->drawPolyline(poly);
  }
  return TRUE;
}
}  // namespace

BOOL Polyline(HDC handle, const POINT* points, int count) { return DrawPoints(handle, points, count, false); }
BOOL Polygon(HDC handle, const POINT* points, int count) { return DrawPoints(handle, points, count, true); }

COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return CLR_INVALID;
  DcPainter p(dc);
  if (!p.ok()) return CLR_INVALID;
  p->fillRect(QRect(x, y, 1, 1), ToQColor(color));
  // The colour is returned as requested, without its top byte, even if the clip kept the pixel
  // from being painted.
  return color & 0x00FFFFFF;
}

// Reads the surface directly, so it has to repeat the coordinate steps of DcPainter by hand. A DC
// without a surface gives CLR_INVALID.
COLORREF GetPixel(HDC handle, int x, int y) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return CLR_INVALID;
  SurfaceRef s = dc->Target();
  if (!s) return CLR_INVALID;
  std::lock_guard<std::recursive_mutex> lock(s->mutex);
  const QRect bounds = dc->TargetRect();
  QPoint pt = QPoint(x, y) + dc->state.origin;
  // Tested before the bounds offset is added, because the clip is relative to the DC's corner.
  if (dc->state.clip && !dc->state.clip->contains(pt)) return CLR_INVALID;
  pt += bounds.topLeft();
  if (!bounds.contains(pt)) return CLR_INVALID;
  // The bounds are in display orientation, so the flip comes after the check against them. With
  // 100 rows, y = 0 reads image row 99.
  if (s->flipped) pt.setY(s->image.height() - 1 - pt.y());
  s->PullBits();
  return FromQColor(s->image.pixelColor(pt));
}

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  return PatternBlt(dc, Normalised(x, y, width, height), rop) ? TRUE : FALSE;
}

BOOL BitBlt(HDC handle, int x, int y, int width, int height, HDC srcHandle, int srcX, int srcY, DWORD rop) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc) return FALSE;
  // These operations use no source, so they are handled before the source is looked up and
  // srcHandle may be null.
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY || rop == DSTINVERT)
    return PatternBlt(dc, Normalised(x, y, width, height), rop) ? TRUE : FALSE;
  DeviceContext* src = LookupDC(srcHandle);
  if (!src || width <= 0 || height <= 0) return FALSE;
  QPainter::CompositionMode mode;
  // An operation ModeForRop does not know is carried out as a plain copy.
  if (!ModeForRop(rop, &mode)) mode = QPainter::CompositionMode_Source;
  // The source is copied out before painting begins, so a blit within one surface may overlap
  // itself. It also means the source lock is released before the destination is locked, so
  // opposite blits between two surfaces cannot block each other.
  const QImage pixels = SourcePixels(src, QRect(srcX, srcY, width, height));
  if (pixels.isNull()) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  p->setCompositionMode(mode);
  p->drawImage(QPoint(x, y), pixels);
  return TRUE;
}

BOOL StretchBlt(HDC handle, int x, int y, int width, int height, HDC srcHandle, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  DeviceContext* dc = LookupDC(handle);
  DeviceContext* src = LookupDC(srcHandle);
  if (!dc || !src || width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return FALSE;
  QPainter::CompositionMode mode;
  if (!ModeForRop(rop, &mode)) mode = QPainter::CompositionMode_Source;
  QImage pixels = SourcePixels(src, Normalised(srcX, srcY, srcWidth, srcHeight));
  if (pixels.isNull()) return FALSE;
  // A negative size on one side mirrors that axis, and negative sizes on both sides cancel out:
  // width -50 with srcWidth 50 mirrors, width -50 with srcWidth -50 does not.
  const bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
  if (mirrorX || mirrorY) pixels = pixels.mirrored(mirrorX, mirrorY);
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  p->setCompositionMode(mode);
  p->setRenderHint(QPainter::SmoothPixmapTransform, dc->state.stretchMode == HALFTONE);
  p->drawImage(Normalised(x, y, width, height), pixels);
  return TRUE;
}

BOOL AlphaBlend(HDC handle, int x, int y, int width, int height, HDC srcHandle, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
  DeviceContext* dc = LookupDC(handle);
  DeviceContext* src = LookupDC(srcHandle);
  if (!dc || !src || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return FALSE;
  QImage pixels;
  if (blend.AlphaFormat & AC_SRC_ALPHA) {
    // The source's fourth byte is premultiplied alpha.
    SurfaceRef s = src->Target();
    if (!s) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    QImage whole = s->image;
    if (whole.depth() != 32) return FALSE;
    // Reads the same memory under a format that honours the fourth byte. The view owns nothing, so
    // the next step makes a real copy while the lock is still held.
    QImage asAlpha(whole.constBits(), whole.width(), whole.height(), static_cast<int>(whole.bytesPerLine()),
                   QImage::Format_ARGB32_Premultiplied);
    QImage display = s->flipped ? asAlpha.mirrored(false, true) : asAlpha.copy();
    const QRect bounds = src->TargetRect();
    // Parts outside the image come out fully transparent here, while SourcePixels makes them
    // black.
    pixels = display.copy(QRect(srcX, srcY, srcWidth, srcHeight).translated(bounds.topLeft() + src->state.origin));
  } else {
    pixels = SourcePixels(src, QRect(srcX, srcY, srcWidth, srcHeight));
  }
  if (pixels.isNull()) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  // The constant multiplies the alpha of each pixel: 128 gives about half strength and 255 leaves
  // the source alone.
  p->setOpacity(blend.SourceConstantAlpha / 255.0);
  p->setRenderHint(QPainter::SmoothPixmapTransform, true);
  p->drawImage(QRect(x, y, width, height), pixels);
  return TRUE;
}

BOOL TransparentBlt(HDC handle, int x, int y, int width, int height, HDC srcHandle, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  DeviceContext* dc = LookupDC(handle);
  DeviceContext* src = LookupDC(srcHandle);
  if (!dc || !src || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return FALSE;
  // This format has an alpha channel, which the loop below uses to punch out the key colour.
  QImage pixels = SourcePixels(src, QRect(srcX, srcY, srcWidth, srcHeight)).convertToFormat(QImage::Format_ARGB32);
  // The top byte is masked off on both sides, so alpha does not affect the match.
  const QRgb key = ToQColor(transparent).rgb() & 0x00FFFFFF;
  for (int row = 0; row < pixels.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(row));
    for (int col = 0; col < pixels.width(); ++col)
      if ((line[col] & 0x00FFFFFF) == key) line[col] = 0;
  }
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  // Smooth scaling is left off, as it would mix kept pixels with the removed ones along the edges.
  p->drawImage(QRect(x, y, width, height), pixels);
  return TRUE;
}

// Paints the part of a picture held in one band of scan lines, so a large DIB can be sent in
// several calls. `bits` points at the band's first line, not the picture's.
int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !bits || !info || usage != DIB_RGB_COLORS || lines == 0) return 0;
  const LONG fullHeight = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  if (fullHeight <= 0 || startScan >= static_cast<UINT>(fullHeight)) return 0;
  // A band running past the picture's end is shortened, and the shortened count is what the call
  // returns.
  lines = std::min<UINT>(lines, static_cast<UINT>(fullHeight) - startScan);
  BITMAPINFOHEADER h = info->bmiHeader;
  QImage band = DibImage(bits, info, static_cast<int>(lines));
  if (band.isNull()) return 0;
  // Scan numbers count from the picture's bottom for bottom-up DIBs.
  const int bandTop = h.biHeight > 0 ? fullHeight - static_cast<int>(startScan) - static_cast<int>(lines)
                                     : static_cast<int>(startScan);
  // For a bottom-up picture of 100 rows, a band with startScan 0 and 20 lines lies at top-down
  // rows 80 to 99, and the next band from 20 lies at 60 to 79. The source rectangle is converted
  // the same way, so both can be intersected.
  const int srcTop = h.biHeight > 0 ? fullHeight - srcY - static_cast<int>(height) : srcY;
  const QRect wanted(srcX, srcTop, static_cast<int>(width), static_cast<int>(height));
  const QRect have(0, bandTop, band.width(), band.height());
  const QRect part = wanted & have;
  // A band that misses the wanted rectangle still counts as processed, so a caller sending bands
  // does not take it for an error.
  if (part.isEmpty()) return static_cast<int>(lines);
  DcPainter p(dc);
  if (!p.ok()) return 0;
  p->setCompositionMode(QPainter::CompositionMode_Source);
  // The band is placed by its offset within the wanted rectangle, which lets separate calls join
  // up.
  p->drawImage(QPoint(x + part.x() - wanted.x(), y + part.y() - wanted.y()),
               band.copy(part.translated(0, -bandTop)));
  return static_cast<int>(lines);
}

int StretchDIBits(HDC handle, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !bits || !info || usage != DIB_RGB_COLORS || width == 0 || height == 0) return 0;
  const LONG fullHeight = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  QImage image = DibImage(bits, info, fullHeight);
  if (image.isNull()) return 0;
  // For bottom-up DIBs the source rectangle is measured from the lower left.
  const int top = info->bmiHeader.biHeight > 0 ? fullHeight - srcY - srcHeight : srcY;
  // With 100 rows, srcY 10 and srcHeight 30, a bottom-up source starts at top-down row 60.
  QImage part = image.copy(Normalised(srcX, top, srcWidth, srcHeight));
  const bool mirrorX = (width < 0) != (srcWidth < 0), mirrorY = (height < 0) != (srcHeight < 0);
  if (mirrorX || mirrorY) part = part.mirrored(mirrorX, mirrorY);
  QPainter::CompositionMode mode;
  if (!ModeForRop(rop, &mode)) mode = QPainter::CompositionMode_Source;
  DcPainter p(dc);
  if (!p.ok()) return 0;
  p->setCompositionMode(mode);
  p->setRenderHint(QPainter::SmoothPixmapTransform, dc->state.stretchMode == HALFTONE);
  p->drawImage(Normalised(x, y, width, height), part);
  // Success is reported as the number of source rows, without the sign that asks for mirroring.
  return std::abs(srcHeight);
}

BOOL DrawEdge(HDC handle, RECT* rect, UINT edge, UINT flags) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !rect) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  QRect r(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1));
  // Draws one ring of the chosen sides, then shrinks r on just those sides, so the next ring nests
  // inside. Bottom and right are painted last and own the corners they share.
  auto ring = [&](COLORREF topLeft, COLORREF bottomRight) {
    if (r.isEmpty()) return;
    if (flags & BF_TOP) p->fillRect(QRect(r.left(), r.top(), r.width(), 1), ToQColor(topLeft));
    if (flags & BF_LEFT) p->fillRect(QRect(r.left(), r.top(), 1, r.height()), ToQColor(topLeft));
    if (flags & BF_BOTTOM) p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), ToQColor(bottomRight));
    if (flags & BF_RIGHT) p->fillRect(QRect(r.right(), r.top(), 1, r.height()), ToQColor(bottomRight));
    r.adjust(flags & BF_LEFT ? 1 : 0, flags & BF_TOP ? 1 : 0, flags & BF_RIGHT ? -1 : 0, flags & BF_BOTTOM ? -1 : 0);
  };
  // The outer ring has to come before the inner one, because r is shared. Raised wins if both
  // outer flags are set.
  if (edge & BDR_RAISEDOUTER) ring(GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
  else if (edge & BDR_SUNKENOUTER) ring(GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
  if (edge & BDR_RAISEDINNER) ring(GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
  else if (edge & BDR_SUNKENINNER) ring(GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
  if ((flags & BF_MIDDLE) && !r.isEmpty()) p->fillRect(r, ToQColor(GetSysColor(COLOR_BTNFACE)));
  // Hands back what is left inside the rings: 0, 0, 10, 10 with two rings on four sides becomes 2,
  // 2, 8, 8.
  if (flags & BF_ADJUST) *rect = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  return TRUE;
}

BOOL DrawFocusRect(HDC handle, const RECT* rect) {
  DeviceContext* dc = LookupDC(handle);
  if (!dc || !rect) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  // Inverting lets a second call with the same rectangle erase the dots.
  p->setCompositionMode(QPainter::RasterOp_NotDestination);
  for (int x = rect->left; x < rect->right; x += 2) {
    p->fillRect(QRect(x, rect->top, 1, 1), Qt::white);
    p->fillRect(QRect(x, rect->bottom - 1, 1, 1), Qt::white);
  }
  // The columns leave out the top and bottom rows, which the loop above has handled; inverting a
  // dot twice would remove it. Starting at + 2 keeps the spacing even from the top left corner.
  for (int y = rect->top + 2; y < rect->bottom - 1; y += 2) {
    p->fillRect(QRect(rect->left, y, 1, 1), Qt::white);
    p->fillRect(QRect(rect->right - 1, y, 1, 1), Qt::white);
  }
  return TRUE;
}

// A width or height of 0 or less uses the image's own size on that axis. The unnamed parameters
// have no effect, so the icon is blended by its alpha whatever flags are passed.
BOOL DrawIconEx(HDC handle, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  DeviceContext* dc = LookupDC(handle);
  IconObject* i = LookupIcon(icon);
  if (!dc || !i) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  const int w = width > 0 ? width : i->image.width();
  const int h = height > 0 ? height : i->image.height();
  p->setRenderHint(QPainter::SmoothPixmapTransform, true);
  p->drawImage(QRect(x, y, w, h), i->image);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dcHandle, int x, int y, UINT) {
  ImageListObject* list = LookupImageList(handle);
  DeviceContext* dc = LookupDC(dcHandle);
  // An index outside the list fails before a painter is set up.
  if (!list || !dc || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  p->drawImage(QPoint(x, y), list->images[static_cast<size_t>(index)]);
  return TRUE;
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) return nullptr;
  // The exclusive edges become inclusive ones, so a rectangle with left equal to right gives an
  // empty region. Reversed corners are not swapped.
  return RegisterRegion(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
}
