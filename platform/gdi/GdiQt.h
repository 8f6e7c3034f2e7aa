// The Qt side of the GDI stand-in, private to platform/ (the fonts and ui
// stand-ins) and its tests: objects
// behind the handles, surfaces shared between DCs, windows and bitmaps, and
// a scoped painter that applies a DC's origin and clip.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace plvgdi {

// Pixels that DCs draw into. A bottom-up DIB section keeps its memory rows in
// reverse; `flipped` makes every painter mirror vertically so that memory
// holds the bottom-up picture.
struct Surface {
  std::recursive_mutex mutex;
  QImage image;
  bool flipped = false;

  // A 1-bit DIB section keeps its pixels in its own bits (rows of 1 bit per
  // pixel, most significant bit first, 4-byte aligned, in memory order):
  // the image is a paintable shadow, refreshed from the bits before use and
  // written back after drawing, each pixel as the nearer of the two colours.
  struct MonoBits {
    uint8_t* bits = nullptr;
    int stride = 0;
    QRgb colours[2] = {0, 0};
  };
  std::optional<MonoBits> mono;
  void PullBits();  // bits -> image; the caller holds the mutex
  void PushBits();  // image -> bits
};
using SurfaceRef = std::shared_ptr<Surface>;

struct GdiObject {
  explicit GdiObject(DWORD t) : type(t) {}
  virtual ~GdiObject() = default;
  DWORD type;
  bool stock = false;  // never deleted
  int selections = 0;  // DCs holding it selected
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(OBJ_BITMAP) {}
  ~BitmapObject() override;
  SurfaceRef surface;
  void* dibBits = nullptr;  // owned memory of a DIB section
  bool isDib = false;
  int bitsPerPixel = 32;
  int stride = 0;
  BITMAPINFOHEADER header{};
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(OBJ_BRUSH) {}
  LOGBRUSH brush{};
  int sysColor = -1;  // a system colour brush follows that colour
  bool dcBrush = false;
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(OBJ_PEN) {}
  LOGPEN pen{};
  bool dcPen = false;
};

// A font handle: the description plus whatever the fonts stand-in caches.
struct FontObject : GdiObject {
  FontObject() : GdiObject(OBJ_FONT) {}
  LOGFONTW logFont{};
  std::mutex cacheMutex;
  std::shared_ptr<void> resolved;
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(OBJ_REGION) {}
  QRect rect;
};

struct IconObject {
  QImage image;  // ARGB32 premultiplied
  bool shared = false;
};

struct ImageListObject {
  int cx = 0, cy = 0;
  UINT flags = 0;
  std::vector<QImage> images;
};

struct DcState {
  BitmapObject* bitmap = nullptr;
  BrushObject* brush = nullptr;
  PenObject* pen = nullptr;
  FontObject* font = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF dcBrushColor = RGB(255, 255, 255);
  COLORREF dcPenColor = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretchMode = COLORONCOLOR;
  UINT textAlign = 0;
  POINT position{0, 0};
  QPoint origin;                // viewport origin, device pixels
  std::optional<QRect> clip;    // device pixels
};

struct DeviceContext {
  DWORD kind = OBJ_MEMDC;  // OBJ_DC for window and screen DCs
  SurfaceRef surface;      // window DCs draw here; memory DCs use the bitmap's
  QRect bounds;            // window DCs: the drawable area in surface pixels
  void* window = nullptr;  // the window of a window DC
  DcState state;
  std::vector<DcState> saved;
  // A DC over a paint device that is not an image (a printer): drawing goes
  // through this painter while it is active; dpi 0 is the screen's.
  QPainter* painter = nullptr;
  int dpiX = 0, dpiY = 0;
  // Run by DeleteDC before the DC goes (the owner of the painter lets go).
  std::function<void()> onDelete;

  SurfaceRef Target() const;
  QRect TargetRect() const;
};

// Handle lookups; null when the handle is not a live object of that kind.
GdiObject* Lookup(HGDIOBJ handle, DWORD type = 0);
DeviceContext* LookupDC(HDC dc);
IconObject* LookupIcon(HICON icon);
ImageListObject* LookupImageList(HIMAGELIST list);

HDC RegisterDC(DeviceContext* dc);
HRGN RegisterRegion(const QRect& rect);
// The 1 x 1 bitmap a memory DC starts with.
BitmapObject* DefaultBitmap();
bool UnregisterDC(HDC dc);

// Window DCs for the ui stand-in: draws into `surface` within `bounds`, with
// an optional clip (surface pixels).
HDC CreateSurfaceDC(SurfaceRef surface, const QRect& bounds, void* window, const std::optional<QRect>& clip);

// A DC drawing through `painter` (owned by the caller, who may begin and end
// it while the DC lives) within `bounds` (device pixels) at the given
// resolution; GetDeviceCaps reports the resolution and the bounds' size.
HDC CreatePainterDC(QPainter* painter, const QRect& bounds, int dpiX, int dpiY, std::function<void()> onDelete);

// Screen facts: size in pixels and logical DPI (96 unless overridden).
QSize ScreenSize();
int ScreenDpi();

// Copies and conversions.
QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
QImage BitmapImage(HBITMAP bitmap);  // a copy in display orientation
HBITMAP CreateBitmapFromImage(const QImage& image);
HICON CreateIconFromImage(const QImage& image);
QImage IconImage(HICON icon);
QImage SurfaceImage(DeviceContext* dc);  // a copy of the DC's target, display orientation

// A painter over a DC's target with origin, clip and flip applied; invalid
// (ok() false) when the DC has nothing to draw into.
class DcPainter {
 public:
  explicit DcPainter(DeviceContext* dc);
  ~DcPainter();
  DcPainter(const DcPainter&) = delete;
  DcPainter& operator=(const DcPainter&) = delete;
  bool ok() const { return active_; }
  QPainter& operator*() { return external_ ? *external_ : own_; }
  QPainter* operator->() { return external_ ? external_ : &own_; }

 private:
  SurfaceRef surface_;
  std::unique_lock<std::recursive_mutex> lock_;
  QPainter own_;
  QPainter* external_ = nullptr;  // a painter DC's painter, saved and restored
  bool active_ = false;
};

QBrush BrushFor(const DeviceContext* dc, const BrushObject* brush);
QPen PenFor(const DeviceContext* dc, const PenObject* pen);

}  // namespace plvgdi
