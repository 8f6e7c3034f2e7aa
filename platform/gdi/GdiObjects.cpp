// GDI objects behind the handles: registry, stock objects, system colours,
// brushes, pens, fonts (description only), bitmaps and DIB sections, icons
// and image lists.
#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/gdi/GdiQt.h"
#include "platform/win32/ResultCodes.h"

namespace plvgdi {
namespace {

// Process-wide table of live handles, split by kind. A handle is the object's own address, so
// membership in the matching set is what tells a live handle from a stale or foreign one. The
// mutex is recursive because DeleteObject, DestroyIcon and GetSysColorBrush hold it while calling
// helpers that lock it again.
struct Registry {
  std::recursive_mutex mutex;
  std::unordered_set<const void*> objects;
  std::unordered_set<const void*> dcs;
  std::unordered_set<const void*> icons;
  std::unordered_set<const void*> lists;
};

Registry& Reg() {
  static Registry* registry = new Registry;  // lives for the process; no destruction-order issues
  return *registry;
}

// Records the object's address in one of the sets and returns the same pointer, so creators can
// register and return in one expression. It does not take ownership; removal and deletion are
// separate steps.
template <class T>
T* Register(std::unordered_set<const void*>& set, T* object) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  set.insert(object);
  return object;
}

// The position in the array is the system colour index, so entries must not be reordered. The
// array is returned by reference, which lets SetSysColorForTesting change what later GetSysColor
// calls see.
std::array<COLORREF, 31>& SysColors() {
  static std::array<COLORREF, 31> colors = {
      RGB(200, 200, 200),  // scroll bar
      RGB(0, 0, 0),        // background
      RGB(153, 180, 209),  // active caption
      RGB(191, 205, 219),  // inactive caption
      RGB(240, 240, 240),  // menu
      RGB(255, 255, 255),  // window
      RGB(100, 100, 100),  // window frame
      RGB(0, 0, 0),        // menu text
      RGB(0, 0, 0),        // window text
      RGB(0, 0, 0),        // caption text
      RGB(180, 180, 180),  // active border
      RGB(244, 247, 252),  // inactive border
      RGB(171, 171, 171),  // app workspace
      RGB(0, 120, 215),    // highlight
      RGB(255, 255, 255),  // highlight text
      RGB(240, 240, 240),  // button face
      RGB(160, 160, 160),  // button shadow
      RGB(109, 109, 109),  // grey text
      RGB(0, 0, 0),        // button text
      RGB(67, 78, 84),     // inactive caption text
      RGB(255, 255, 255),  // button highlight
      RGB(105, 105, 105),  // 3D dark shadow
      RGB(227, 227, 227),  // 3D light
      RGB(0, 0, 0),        // info text
      RGB(255, 255, 225),  // info background
      RGB(0, 0, 0),        // (unused)
      RGB(0, 102, 204),    // hot light
      RGB(185, 209, 234),  // gradient active caption
      RGB(215, 228, 242),  // gradient inactive caption
      RGB(51, 153, 255),   // menu highlight
      RGB(240, 240, 240),  // menu bar
  };
  return colors;
}

// Zero in a field means no override, so ScreenSize and ScreenDpi fall back to their own values.
struct ScreenOverride {
  int width = 0, height = 0, dpi = 0;
};
ScreenOverride& Screen() {
  static ScreenOverride screen;
  return screen;
}

// The stock flag makes DeleteObject report success without freeing, so one shared instance can be
// handed out repeatedly.
BrushObject* MakeStockBrush(COLORREF color, UINT style) {
  auto* b = new BrushObject;
  b->brush.lbStyle = style;
  b->brush.lbColor = color;
  b->stock = true;
  return Register(Reg().objects, b);
}

PenObject* MakeStockPen(COLORREF color, UINT style) {
  auto* p = new PenObject;
  p->pen.lopnStyle = style;
  p->pen.lopnWidth = {1, 0};
  p->pen.lopnColor = color;
  p->stock = true;
  return Register(Reg().objects, p);
}

FontObject* MakeStockFont(const char16_t* face, LONG height, LONG weight) {
  auto* f = new FontObject;
  f->logFont.lfHeight = height;
  f->logFont.lfWeight = weight;
  f->logFont.lfCharSet = DEFAULT_CHARSET;
  // Stops one element short of LF_FACESIZE, so a long face name is cut and the last element is
  // left for the terminator.
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->logFont.lfFaceName[i] = face[i];
  f->stock = true;
  return Register(Reg().objects, f);
}

// Picks the Qt layout whose memory matches an uncompressed DIB row, so a QImage can sit directly
// on DIB memory. 24-bit DIB pixels are stored blue first, hence BGR888, and 16-bit ones are 5-5-5
// rather than 5-6-5.
QImage::Format FormatForBits(int bpp) {
  switch (bpp) {
    case 32: return QImage::Format_RGB32;
    case 24: return QImage::Format_BGR888;
    case 16: return QImage::Format_RGB555;
    case 8: return QImage::Format_Indexed8;
    case 1: return QImage::Format_Mono;
    default: return QImage::Format_Invalid;
  }
}

// DIB rows are padded to a multiple of 4 bytes. Three pixels at 24 bits need 72 bits: (72 + 31) /
// 32 is 3, times 4 gives 12 bytes, of which 9 hold pixels.
int DibStride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

}  // namespace

// The QImage built over DIB memory does not own it, so the buffer is released here. It comes from
// calloc, so it must go back through free.
BitmapObject::~BitmapObject() { std::free(dibBits); }

// Expands the 1-bit rows into the 32-bit image that can be painted on. It does nothing for other
// surfaces. Call it before reading or painting the image, since the program may have written to
// the bits directly; PushBits is the way back.
void Surface::PullBits() {
  if (!mono) return;
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mono->bits + static_cast<size_t>(y) * mono->stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The leftmost pixel is the top bit of a byte. For x = 10 this reads byte 1 and shifts right
    // by 7 - 2 = 5; the resulting 0 or 1 selects the colour.
    for (int x = 0; x < w; ++x) out[x] = mono->colours[(row[x >> 3] >> (7 - (x & 7))) & 1];
  }
}

// Packs the painted 32-bit image back into 1-bit rows, choosing the nearer of the two colours for
// each pixel. Blended or antialiased pixels therefore lose their shade, and a later PullBits
// returns pure table colours.
void Surface::PushBits() {
  if (!mono) return;
  auto distance = [](QRgb a, QRgb b) {
    const int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return dr * dr + dg * dg + db * db;
  };
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = mono->bits + static_cast<size_t>(y) * mono->stride;
    const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // Rows start as all zeros because the loop only sets bits. This also clears the padding at the
    // end of the row.
    std::memset(row, 0, static_cast<size_t>(mono->stride));
    // Only a strictly smaller distance selects colour 1, so ties go to colour 0. With black as 0
    // and white as 1, grey 128 is 3 * 127² from white and 3 * 128² from black, so it becomes
    // white; grey 127 becomes black.
    for (int x = 0; x < w; ++x)
      if (distance(in[x], mono->colours[1]) < distance(in[x], mono->colours[0])) row[x >> 3] |= 0x80 >> (x & 7);
  }
}

// Resolves a handle to a brush, pen, font, bitmap or region. A type of 0 accepts any of them. DCs,
// icons and image lists live in other sets and are not found here.
GdiObject* Lookup(HGDIOBJ handle, DWORD type) {
  if (!handle) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  // Membership is tested before the pointer is dereferenced, so a handle that was already deleted
  // is refused without reading freed memory.
  if (!Reg().objects.count(handle)) return nullptr;
  auto* object = static_cast<GdiObject*>(handle);
  if (type && object->type != type) return nullptr;
  return object;
}

DeviceContext* LookupDC(HDC dc) {
  if (!dc) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  return Reg().dcs.count(dc) ? reinterpret_cast<DeviceContext*>(dc) : nullptr;
}

IconObject* LookupIcon(HICON icon) {
  if (!icon) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  return Reg().icons.count(icon) ? reinterpret_cast<IconObject*>(icon) : nullptr;
}

ImageListObject* LookupImageList(HIMAGELIST list) {
  if (!list) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  return Reg().lists.count(list) ? reinterpret_cast<ImageListObject*>(list) : nullptr;
}

HDC RegisterDC(DeviceContext* dc) { return reinterpret_cast<HDC>(Register(Reg().dcs, dc)); }

// Removes the entry but does not delete the context; the caller still has to free it. A second
// call for the same handle returns false.
bool UnregisterDC(HDC dc) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  return Reg().dcs.erase(dc) != 0;
}

HRGN RegisterRegion(const QRect& rect) {
  auto* r = new RegionObject;
  r->rect = rect;
  // The cast to GdiObject comes before registration because Lookup turns the stored address
  // straight back into a GdiObject pointer. The other creators do the same for this reason.
  return reinterpret_cast<HRGN>(Register(Reg().objects, static_cast<GdiObject*>(r)));
}

// One shared 1x1 black bitmap, built on first use. It reports 1 bit per pixel although its pixels
// are kept as RGB32, and being stock it survives DeleteObject.
BitmapObject* DefaultBitmap() {
  static BitmapObject* bitmap = [] {
    auto* b = new BitmapObject;
    b->surface = std::make_shared<Surface>();
    b->surface->image = QImage(1, 1, QImage::Format_RGB32);
    b->surface->image.fill(Qt::black);
    b->bitsPerPixel = 1;
    b->stock = true;
    return Register(Reg().objects, b);
  }();
  return bitmap;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQColor(const QColor& c) {
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// The override counts only when both dimensions are positive. Otherwise the primary screen is
// used, and 1920x1080 when there is none.
QSize ScreenSize() {
  ScreenOverride& o = Screen();
  if (o.width > 0 && o.height > 0) return QSize(o.width, o.height);
  // A plain QCoreApplication, or no application at all, has no screens to ask, so the cast guards
  // the call to primaryScreen.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->geometry().size();
  }
  return QSize(1920, 1080);
}

int ScreenDpi() { return Screen().dpi > 0 ? Screen().dpi : 96; }

// Returns an independent picture whose row 0 is the top row as displayed, whatever the memory
// order of the bitmap. An unknown handle gives a null image. GetDIBits and the icon and image list
// functions rely on this orientation.
QImage BitmapImage(HBITMAP bitmap) {
  auto* b = static_cast<BitmapObject*>(Lookup(bitmap, OBJ_BITMAP));
  if (!b || !b->surface) return QImage();
  std::lock_guard<std::recursive_mutex> lock(b->surface->mutex);
  // Refreshes a 1-bit surface first, so bits the program wrote straight into memory show up in the
  // copy.
  b->surface->PullBits();
  QImage copy = b->surface->image.copy();
  // Bottom-up DIB memory holds the lowest row first, so the copy is mirrored vertically to put the
  // top row first.
  return b->surface->flipped ? copy.mirrored(false, true) : copy;
}

// Always makes a 32-bit bitmap. A picture with an alpha channel is stored premultiplied, others as
// plain RGB32. The caller owns the handle and releases it with DeleteObject.
HBITMAP CreateBitmapFromImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  auto* b = new BitmapObject;
  b->surface = std::make_shared<Surface>();
  b->surface->image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                    : QImage::Format_RGB32);
  b->bitsPerPixel = 32;
  return reinterpret_cast<HBITMAP>(Register(Reg().objects, static_cast<GdiObject*>(b)));
}

// Icons are registered in their own set, so the handle must be released with DestroyIcon;
// DeleteObject does not recognise it and returns FALSE.
HICON CreateIconFromImage(const QImage& image) {
  if (image.isNull()) return nullptr;
  auto* icon = new IconObject;
  icon->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return reinterpret_cast<HICON>(Register(Reg().icons, icon));
}

QImage IconImage(HICON icon) {
  IconObject* i = LookupIcon(icon);
  return i ? i->image : QImage();
}

}  // namespace plvgdi

using namespace plvgdi;

void SetScreenMetricsForTesting(int width, int height, int dpi) {
  Screen().width = width;
  Screen().height = height;
  Screen().dpi = dpi;
}

// Builds the stock objects once, on the first call from any thread, and afterwards returns the
// same handles. Slots that are not filled below stay null, so such an index gives a null handle
// just like one outside 0 to 19.
HGDIOBJ GetStockObject(int index) {
  static GdiObject* stock[20] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    stock[WHITE_BRUSH] = MakeStockBrush(RGB(255, 255, 255), BS_SOLID);
    stock[LTGRAY_BRUSH] = MakeStockBrush(RGB(192, 192, 192), BS_SOLID);
    stock[GRAY_BRUSH] = MakeStockBrush(RGB(128, 128, 128), BS_SOLID);
    stock[DKGRAY_BRUSH] = MakeStockBrush(RGB(64, 64, 64), BS_SOLID);
    stock[BLACK_BRUSH] = MakeStockBrush(RGB(0, 0, 0), BS_SOLID);
    stock[NULL_BRUSH] = MakeStockBrush(0, BS_NULL);
    stock[WHITE_PEN] = MakeStockPen(RGB(255, 255, 255), PS_SOLID);
    stock[BLACK_PEN] = MakeStockPen(RGB(0, 0, 0), PS_SOLID);
    stock[NULL_PEN] = MakeStockPen(0, PS_NULL);
    stock[ANSI_VAR_FONT] = MakeStockFont(u"MS Sans Serif", -11, FW_NORMAL);
    stock[SYSTEM_FONT] = MakeStockFont(u"System", -13, FW_BOLD);
    stock[DEFAULT_GUI_FONT] = MakeStockFont(u"MS Shell Dlg", -11, FW_NORMAL);
    // Starts white like WHITE_BRUSH but has to be a separate object, since the dcBrush flag would
    // otherwise mark the ordinary white brush too. The DC pen below is separate from BLACK_PEN for
    // the same reason.
    auto* dcBrush = MakeStockBrush(RGB(255, 255, 255), BS_SOLID);
    dcBrush->dcBrush = true;
    stock[DC_BRUSH] = dcBrush;
    auto* dcPen = MakeStockPen(RGB(0, 0, 0), PS_SOLID);
    dcPen->dcPen = true;
    stock[DC_PEN] = dcPen;
  });
  if (index < 0 || index >= 20) return nullptr;
  return stock[index];
}

// The lock is held from lookup to deletion, so two threads deleting the same handle cannot both
// find it. Unknown handles return FALSE.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  GdiObject* o = Lookup(object);
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  if (o->selections > 0) return FALSE;  // still selected into a DC: keep it alive
  // The entry goes before the memory is freed, so the registry does not hold a dangling address.
  Reg().objects.erase(o);
  delete o;
  return TRUE;
}

// Tries the object set first and then the DC set, because contexts are registered separately.
// Icons, image lists and unknown handles give 0.
DWORD GetObjectType(HGDIOBJ object) {
  if (GdiObject* o = Lookup(object)) return o->type;
  if (DeviceContext* dc = LookupDC(static_cast<HDC>(object))) return dc->kind;
  return 0;
}

// Copies the description of an object into the caller's buffer and returns the number of bytes
// written. A null buffer asks for the size needed; a buffer that is too small gives 0 and is left
// untouched.
int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  GdiObject* o = Lookup(object);
  if (!o) return 0;
  switch (o->type) {
    case OBJ_BITMAP: {
      auto* b = static_cast<BitmapObject*>(o);
      BITMAP bm{};
      {
        std::lock_guard<std::recursive_mutex> lock(b->surface->mutex);
        bm.bmWidth = b->surface->image.width();
        bm.bmHeight = b->surface->image.height();
      }
      // BITMAP rows are rounded to 2 bytes, not 4. A width of 17 at 1 bit gives (17 + 15) / 16 = 2
      // words, so 4 bytes.
      bm.bmWidthBytes = ((bm.bmWidth * b->bitsPerPixel + 15) / 16) * 2;
      bm.bmPlanes = 1;
      bm.bmBitsPixel = static_cast<WORD>(b->bitsPerPixel);
      bm.bmBits = b->isDib ? b->dibBits : nullptr;
      if (!out) return b->isDib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
      // A DIB section can be read in two forms. A buffer with room for DIBSECTION gets the full
      // record; a smaller one falls through to the plain BITMAP.
      if (b->isDib && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        // Replaces the 2-byte rounding with the real DIB stride. For 3 pixels at 24 bits the value
        // above is 10, while the rows in memory are 12 bytes apart.
        ds.dsBm.bmWidthBytes = b->stride;
        ds.dsBmih = b->header;
        std::memcpy(out, &ds, sizeof ds);
        return sizeof ds;
      }
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      std::memcpy(out, &bm, sizeof bm);
      return sizeof bm;
    }
    case OBJ_FONT: {
      if (!out) return sizeof(LOGFONTW);
      if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
      std::memcpy(out, &static_cast<FontObject*>(o)->logFont, sizeof(LOGFONTW));
      return sizeof(LOGFONTW);
    }
    case OBJ_BRUSH: {
      if (!out) return sizeof(LOGBRUSH);
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      auto* b = static_cast<BrushObject*>(o);
      LOGBRUSH lb = b->brush;
      // System colour brushes hold only an index, so the colour is resolved at the time of the
      // query and follows later changes to the table.
      if (b->sysColor >= 0) lb.lbColor = GetSysColor(b->sysColor);
      std::memcpy(out, &lb, sizeof lb);
      return sizeof lb;
    }
    case OBJ_PEN: {
      if (!out) return sizeof(LOGPEN);
      if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
      std::memcpy(out, &static_cast<PenObject*>(o)->pen, sizeof(LOGPEN));
      return sizeof(LOGPEN);
    }
    default: return 0;
  }
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) return nullptr;
  auto* f = new FontObject;
  f->logFont = *font;
  // The caller's name may fill the whole array without a terminator, so one is forced here before
  // anything reads it as a string.
  f->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(Register(Reg().objects, static_cast<GdiObject*>(f)));
}

// Packs the arguments into a LOGFONTW and leaves registration to CreateFontIndirectW. Any nonzero
// style flag is stored as 1, so a value such as 256 is not lost when narrowed to a byte.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // A null face leaves the name empty. A long one is cut at LF_FACESIZE - 1 characters, and the
  // zeroed structure supplies the terminator.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* b = new BrushObject;
  b->brush.lbStyle = BS_SOLID;
  // Keeps the three colour bytes and drops the top byte, so 0x010000FF is stored as 0x000000FF.
  b->brush.lbColor = color & 0x00FFFFFF;
  return reinterpret_cast<HBRUSH>(Register(Reg().objects, static_cast<GdiObject*>(b)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) return nullptr;
  // The shared stock brush serves here. Callers may still pass the result to DeleteObject, which
  // leaves stock objects alone and returns TRUE.
  if (brush->lbStyle == BS_NULL) return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  return CreateSolidBrush(brush->lbColor);
}

// A null pen is the shared stock object; other styles get a new pen owned by the caller. A
// negative width is stored as 0.
HPEN CreatePen(int style, int width, COLORREF color) {
  if (style == PS_NULL) return static_cast<HPEN>(GetStockObject(NULL_PEN));
  auto* p = new PenObject;
  p->pen.lopnStyle = static_cast<UINT>(style);
  p->pen.lopnWidth = {width < 0 ? 0 : width, 0};
  p->pen.lopnColor = color & 0x00FFFFFF;
  return reinterpret_cast<HPEN>(Register(Reg().objects, static_cast<GdiObject*>(p)));
}

// An index outside the table gives 0, which is also the value of black, so the result cannot be
// used to test whether an index exists.
DWORD GetSysColor(int index) {
  if (index < 0 || index >= static_cast<int>(SysColors().size())) return 0;
  return SysColors()[static_cast<size_t>(index)];
}

void SetSysColorForTesting(int index, COLORREF color) {
  if (index >= 0 && index < static_cast<int>(SysColors().size())) SysColors()[static_cast<size_t>(index)] = color;
}

// Creates the brush for an index on first use and returns the same handle from then on. The
// registry lock also guards this cache, so two threads cannot each create a brush for one index.
HBRUSH GetSysColorBrush(int index) {
  static BrushObject* brushes[31] = {};
  if (index < 0 || index >= 31) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  if (!brushes[index]) {
    // The colour 0 is only a filler. The sysColor index set next is what makes GetObjectW look up
    // the current colour.
    brushes[index] = MakeStockBrush(0, BS_SOLID);
    brushes[index]->sysColor = index;
  }
  return reinterpret_cast<HBRUSH>(static_cast<GdiObject*>(brushes[index]));
}

// The context is not consulted: the bitmap is 32-bit and starts black. Sizes that are not positive
// or exceed 32768 are refused.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  auto* b = new BitmapObject;
  b->surface = std::make_shared<Surface>();
  b->surface->image = QImage(width, height, QImage::Format_RGB32);
  // The largest size allowed needs 32768 * 32768 * 4 bytes, which is 4 GiB, so the allocation can
  // fail even after the range check. Nothing is registered yet, so a plain delete is enough.
  if (b->surface->image.isNull()) {
    delete b;
    return nullptr;
  }
  b->surface->image.fill(Qt::black);
  b->bitsPerPixel = 32;
  return reinterpret_cast<HBITMAP>(Register(Reg().objects, static_cast<GdiObject*>(b)));
}

// Accepts one plane of 1 or 32 bits and copies the caller's pixels, so the source buffer may be
// freed afterwards. Rows are read top first. Without bits the bitmap starts black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768 || planes != 1) return nullptr;
  if (bitsPerPixel != 1 && bitsPerPixel != 32) return nullptr;
  auto* b = new BitmapObject;
  b->surface = std::make_shared<Surface>();
  QImage& image = b->surface->image;
  if (bitsPerPixel == 1) {
    // Monochrome: kept as a paintable grey image; 1 bits are white.
    image = QImage(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (bits) {
      // Source rows are padded to 2 bytes, unlike DIB rows. A width of 17 takes 4 bytes per row.
      // Pixel x = 10 is then byte 1, mask 0x80 >> 2 = 0x20.
      const int stride = ((width + 15) / 16) * 2;
      const auto* src = static_cast<const uint8_t*>(bits);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (src[y * stride + x / 8] & (0x80 >> (x % 8))) image.setPixel(x, y, 0xFFFFFFFFu);
    }
  } else {
    image = QImage(width, height, QImage::Format_RGB32);
    if (bits) {
      // Rows of 32-bit source pixels follow each other without padding, so row y starts at y *
      // width * 4.
      for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * width * 4,
                    static_cast<size_t>(width) * 4);
    } else {
      image.fill(Qt::black);
    }
  }
  b->bitsPerPixel = static_cast<int>(bitsPerPixel);
  return reinterpret_cast<HBITMAP>(Register(Reg().objects, static_cast<GdiObject*>(b)));
}

// Creates a bitmap whose pixel memory the program can write directly. For 16, 24 and 32 bits the
// image sits on that memory; for 1 bit the memory is kept beside a 32-bit image, and PullBits and
// PushBits carry changes between them. The memory belongs to the bitmap and is valid until
// DeleteObject frees it.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared before any check, so the caller sees a null pointer on every failure path.
  if (bits) *bits = nullptr;
  if (!info || section || usage != DIB_RGB_COLORS) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return nullptr;
  if (h.biCompression != BI_RGB) return nullptr;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  if (bpp == 1 && h.biClrUsed != 0 && h.biClrUsed != 2) return nullptr;
  const int64_t width = h.biWidth;
  // The sign of biHeight only gives the row order. Widening before negating matters because the
  // lowest 32-bit value has no positive counterpart in 32 bits.
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  const int stride = DibStride(static_cast<int>(width), bpp);
  void* memory = std::calloc(static_cast<size_t>(stride) * static_cast<size_t>(height), 1);
  if (!memory) return nullptr;
  auto* b = new BitmapObject;
  b->surface = std::make_shared<Surface>();
  if (bpp == 1) {
    // The two colours follow the header (the caller's table holds both).
    const RGBQUAD* table = info->bmiColors;
    Surface::MonoBits mono;
    mono.bits = static_cast<uint8_t*>(memory);
    mono.stride = stride;
    for (int i = 0; i < 2; ++i) mono.colours[i] = qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    b->surface->mono = mono;
    b->surface->image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (b->surface->image.isNull()) {
      // dibBits is not set yet, so the destructor would not release this memory and it has to be
      // freed by hand.
      std::free(memory);
      delete b;
      return nullptr;
    }
    // Brings the image in line with the zeroed bits, so it starts filled with colour 0 of the
    // table rather than undefined pixels.
    b->surface->PullBits();
  } else {
    b->surface->image = QImage(static_cast<uchar*>(memory), static_cast<int>(width), static_cast<int>(height), stride,
                               FormatForBits(bpp));
  }
  // A positive height means the first row in memory is the bottom one. BitmapImage and GetDIBits
  // use this flag to find display rows.
  b->surface->flipped = h.biHeight > 0;
  b->dibBits = memory;
  b->isDib = true;
  b->bitsPerPixel = bpp;
  b->stride = stride;
  b->header = h;
  // The caller may have passed a longer header version, but only the basic part is kept, so the
  // stored size is set to match it.
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biSizeImage = static_cast<DWORD>(stride * height);
  if (bits) *bits = memory;
  return reinterpret_cast<HBITMAP>(Register(Reg().objects, static_cast<GdiObject*>(b)));
}

BOOL GdiFlush() { return TRUE; }

// Checks the header and then makes a black 32-bit bitmap of that size through CreateBitmap. The
// bit depth in the header is not used, and the sign of the height has no effect because there are
// no rows to place.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  if (!header || header->biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) return nullptr;
  const int64_t width = header->biWidth;
  const int64_t height = header->biHeight < 0 ? -static_cast<int64_t>(header->biHeight) : header->biHeight;
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  if (init & CBM_INIT) return nullptr;  // bitmaps are made without bits only
  return CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 32, nullptr);
}

// Converts a bitmap into caller memory as 24- or 32-bit rows.
int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  auto* b = static_cast<BitmapObject*>(Lookup(bitmap, OBJ_BITMAP));
  if (!b || !info || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // This copy has its top row first, so the 24- and 32-bit path below needs no knowledge of how
  // the bitmap is stored.
  QImage image = BitmapImage(bitmap);
  // Without a buffer this is a query: the header is filled in and the height returned. The height
  // is positive, so a caller reusing the header then receives bottom-up rows.
  if (!bits) {
    const int bpp = h.biBitCount ? h.biBitCount : 32;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = image.width();
    h.biHeight = image.height();
    h.biPlanes = 1;
    // A request for 24 bits is kept, 1 bit is kept only for a bitmap with 1-bit storage, and
    // anything else is reported as 32.
    h.biBitCount = static_cast<WORD>(bpp == 24 ? 24 : bpp == 1 && b->surface->mono ? 1 : 32);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStride(image.width(), h.biBitCount) * image.height());
    return image.height();
  }
  if (h.biBitCount == 1) {
    // 1-bit rows of a 1-bit DIB section as they stand, with its two colours.
    if (!b->surface->mono || h.biWidth != image.width()) return 0;
    const Surface::MonoBits& mono = *b->surface->mono;
    for (int i = 0; i < 2; ++i)
      info->bmiColors[i] = RGBQUAD{static_cast<BYTE>(qBlue(mono.colours[i])), static_cast<BYTE>(qGreen(mono.colours[i])),
                                   static_cast<BYTE>(qRed(mono.colours[i])), 0};
    const bool wantBottomUp = h.biHeight > 0;
    const int height = image.height();
    int copied = 0;
    std::lock_guard<std::recursive_mutex> lock(b->surface->mutex);
    for (UINT i = 0; i < lines; ++i) {
      // The sum is done in 64 bits so that a large start value cannot wrap round to a valid row.
      const int64_t scan = static_cast<int64_t>(start) + i;
      if (scan >= height) break;
      // Display row of the scan line asked for, then its memory row.
      const int display = wantBottomUp ? height - 1 - static_cast<int>(scan) : static_cast<int>(scan);
      // With height 4, scan 0 of a bottom-up request is display row 3. In a flipped bitmap that is
      // memory row 4 - 1 - 3 = 0; in a top-down one it is memory row 3.
      const int memoryRow = b->surface->flipped ? height - 1 - display : display;
      std::memcpy(static_cast<uint8_t*>(bits) + static_cast<size_t>(i) * mono.stride,
                  mono.bits + static_cast<size_t>(memoryRow) * mono.stride, static_cast<size_t>(mono.stride));
      ++copied;
    }
    return copied;
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return 0;
  // Rows are not scaled or clipped, so the header must give the exact width of the bitmap.
  if (h.biWidth != image.width()) return 0;
  const bool bottomUp = h.biHeight > 0;
  const int height = image.height();
  const QImage converted = image.convertToFormat(h.biBitCount == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
  const int stride = DibStride(image.width(), h.biBitCount);
  // Pixel bytes are counted without padding. For 3 pixels at 24 bits, 9 bytes are copied into rows
  // 12 bytes apart, and the 3 padding bytes in the caller's buffer keep their old content.
  const int rowBytes = image.width() * h.biBitCount / 8;
  int copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int64_t scan = static_cast<int64_t>(start) + i;  // scan 0 is the bottom row of a bottom-up DIB
    if (scan >= height) break;
    const int y = bottomUp ? height - 1 - static_cast<int>(scan) : static_cast<int>(scan);
    // Output row i is placed from the start of the buffer, not offset by start, so a caller
    // reading in bands can reuse one buffer.
    std::memcpy(static_cast<uint8_t*>(bits) + static_cast<size_t>(i) * stride, converted.constScanLine(y),
                static_cast<size_t>(rowBytes));
    ++copied;
  }
  return copied;
}

// Builds an icon from the colour bitmap and, if present, a mask. Both bitmaps are copied and stay
// the property of the caller.
HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmColor) return nullptr;
  // Non-premultiplied ARGB lets the mask loop write pixels directly. A bitmap without alpha
  // becomes fully opaque here.
  QImage color = BitmapImage(info->hbmColor).convertToFormat(QImage::Format_ARGB32);
  if (color.isNull()) return nullptr;
  if (info->hbmMask) {
    const QImage mask = BitmapImage(info->hbmMask).convertToFormat(QImage::Format_RGB32);
    // A mask of another size is ignored, and the icon keeps the transparency of its colour bitmap.
    if (mask.size() == color.size()) {
      for (int y = 0; y < color.height(); ++y) {
        auto* c = reinterpret_cast<QRgb*>(color.scanLine(y));
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < color.width(); ++x)
          if (qRed(m[x]) > 127) c[x] = 0;  // mask 1: transparent
      }
    }
  }
  return CreateIconFromImage(color);
}

// A shared icon reports success but stays alive, in the way stock objects do in DeleteObject.
BOOL DestroyIcon(HICON icon) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  IconObject* i = LookupIcon(icon);
  if (!i) return FALSE;
  if (i->shared) return TRUE;
  Reg().icons.erase(i);
  delete i;
  return TRUE;
}

// The hot spot is reported as the centre of the picture, and no mask is returned because
// transparency is in the colour bitmap's alpha. That bitmap is new on each call, so the caller
// must delete it.
BOOL GetIconInfo(HICON icon, ICONINFO* out) {
  IconObject* i = LookupIcon(icon);
  if (!i || !out) return FALSE;
  out->fIcon = TRUE;
  out->xHotspot = static_cast<DWORD>(i->image.width() / 2);
  out->yHotspot = static_cast<DWORD>(i->image.height() / 2);
  out->hbmColor = CreateBitmapFromImage(i->image);
  out->hbmMask = nullptr;
  return TRUE;
}

// Creates an empty list with a fixed cell size of at most 4096 each way. The initial and growth
// counts are ignored, since the container grows by itself.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return nullptr;
  auto* list = new ImageListObject;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  return reinterpret_cast<HIMAGELIST>(Register(Reg().lists, list));
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
  std::lock_guard<std::recursive_mutex> lock(Reg().mutex);
  ImageListObject* list = LookupImageList(handle);
  if (!list) return FALSE;
  Reg().lists.erase(list);
  delete list;
  return TRUE;
}

namespace {
// Cuts a strip into cells from left to right and appends them, returning the index of the first
// one. It gives -1 if the strip is null, lower than a cell or too narrow for one. Rows below the
// cell height are dropped.
int AddStrip(ImageListObject* list, QImage strip) {
  if (strip.isNull() || strip.height() < list->cy) return -1;
  const int first = static_cast<int>(list->images.size());
  // Only whole cells are taken. A strip 50 wide with cells of 16 yields cells at 0, 16 and 32; the
  // last 2 columns are left out.
  for (int x = 0; x + list->cx <= strip.width(); x += list->cx)
    list->images.push_back(strip.copy(x, 0, list->cx, list->cy).convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return static_cast<int>(list->images.size()) > first ? first : -1;
}
}  // namespace

// Adds every cell of a bitmap strip. The mask counts only if the list was created with ILC_MASK
// and its size matches the strip; white mask pixels then become transparent. An invalid image
// handle ends in -1 through AddStrip.
int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  ImageListObject* list = LookupImageList(handle);
  if (!list) return -1;
  QImage strip = BitmapImage(image).convertToFormat(QImage::Format_ARGB32);
  if (mask && (list->flags & ILC_MASK)) {
    const QImage m = BitmapImage(mask).convertToFormat(QImage::Format_RGB32);
    if (m.size() == strip.size()) {
      for (int y = 0; y < strip.height(); ++y) {
        auto* c = reinterpret_cast<QRgb*>(strip.scanLine(y));
        const auto* mm = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < strip.width(); ++x)
          if (qRed(mm[x]) > 127) c[x] = 0;
      }
    }
  }
  return AddStrip(list, strip);
}

int ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF mask) {
  ImageListObject* list = LookupImageList(handle);
  if (!list) return -1;
  QImage strip = BitmapImage(image).convertToFormat(QImage::Format_ARGB32);
  // COLORREF keeps red in the low byte while QRgb keeps it in the third, so the colour goes
  // through QColor: pure red 0x0000FF becomes 0xFF0000. Alpha is masked off on both sides so that
  // it cannot prevent a match.
  const QRgb key = ToQColor(mask).rgb() & 0x00FFFFFF;
  for (int y = 0; y < strip.height(); ++y) {
    auto* c = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x)
      if ((c[x] & 0x00FFFFFF) == key) c[x] = 0;
  }
  return AddStrip(list, strip);
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  ImageListObject* list = LookupImageList(handle);
  IconObject* i = LookupIcon(icon);
  if (!list || !i) return -1;
  // The icon is stretched to fill the cell, so its proportions change if they differ from those of
  // the cell.
  QImage scaled = i->image.scaled(list->cx, list->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // A negative index appends, and the new position is returned. Otherwise the index must name an
  // existing cell.
  if (index < 0) {
    list->images.push_back(scaled);
    return static_cast<int>(list->images.size()) - 1;
  }
  if (index >= static_cast<int>(list->images.size())) return -1;
  list->images[static_cast<size_t>(index)] = scaled;
  return index;
}

BOOL ImageList_Replace(HIMAGELIST handle, int index, HBITMAP image, HBITMAP) {
  ImageListObject* list = LookupImageList(handle);
  if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  const QImage picture = BitmapImage(image);
  if (picture.isNull()) return FALSE;
  // A picture of another size is centred in the cell over black.
  QImage cell(list->cx, list->cy, QImage::Format_ARGB32_Premultiplied);
  cell.fill(Qt::black);
  QPainter painter(&cell);
  // Only a picture too large for the cell is scaled, keeping its proportions. In a 16x16 cell,
  // 32x16 shrinks to 16x8 and is drawn at y = 4, while 8x8 keeps its size and is drawn at (4, 4).
  const QImage fitted = (picture.width() > list->cx || picture.height() > list->cy)
                            ? picture.scaled(list->cx, list->cy, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : picture;
  painter.drawImage((list->cx - fitted.width()) / 2, (list->cy - fitted.height()) / 2, fitted);
  // Painting must finish before the cell is stored, because the painter holds on to the image
  // until then.
  painter.end();
  list->images[static_cast<size_t>(index)] = cell;
  return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST handle, int index) {
  ImageListObject* list = LookupImageList(handle);
  if (!list) return FALSE;
  // A negative index empties the list but keeps it usable.
  if (index < 0) {
    list->images.clear();
    return TRUE;
  }
  if (index >= static_cast<int>(list->images.size())) return FALSE;
  // Later cells move down by one, so indices a caller has saved beyond this one must be adjusted.
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  ImageListObject* list = LookupImageList(handle);
  return list ? static_cast<int>(list->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  ImageListObject* list = LookupImageList(handle);
  if (!list) return FALSE;
  if (cx) *cx = list->cx;
  if (cy) *cy = list->cy;
  return TRUE;
}

// Each call makes a separate icon that outlives the list, and the caller must release it with
// DestroyIcon. The drawing flags are ignored.
HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT) {
  ImageListObject* list = LookupImageList(handle);
  if (!list || index < 0 || index >= static_cast<int>(list->images.size())) return nullptr;
  return CreateIconFromImage(list->images[static_cast<size_t>(index)]);
}
