// Cursors, system and pack icons and bitmaps, system metrics and
// parameters, the cursor position and the beep.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <atomic>
#include <cstring>
#include <map>

#include "platform/resources/Resources.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/ResultCodes.h"

namespace plvui {
namespace {

// Provides Win32-style cursors, icons, bitmaps, metrics and pointer calls on top of Qt. System
// cursors and icons are made on first use and kept by number in shared maps, which are touched
// only under Mutex(). Other images come from a file or a resource, are decoded to a QImage, scaled
// if asked and turned into a handle. A cursor handle carries no picture of its own: the shape
// recorded for it is what CursorShapeFor returns. Calls that need Qt's GUI thread check for it and
// fall back or refuse elsewhere.
struct Shared {
  std::map<uintptr_t, HICON> cursors;      // by IDC_ number
  std::map<HICON, Qt::CursorShape> shapes;  // cursor handles
  std::map<uintptr_t, HICON> icons;        // by IDI_ number
};

// The caller must hold Mutex() while using the maps. The object is never deleted, so it outlives
// static destruction.
Shared& S() {
  static auto* shared = new Shared;
  return *shared;
}

// An id without a case, 32512 included, gets the arrow.
Qt::CursorShape ShapeForId(uintptr_t id) {
  switch (id) {
    case 32513: return Qt::IBeamCursor;
    case 32514: return Qt::WaitCursor;
    case 32515: return Qt::CrossCursor;
    case 32642: return Qt::SizeFDiagCursor;
    case 32643: return Qt::SizeBDiagCursor;
    case 32644: return Qt::SizeHorCursor;
    case 32645: return Qt::SizeVerCursor;
    case 32646: return Qt::SizeAllCursor;
    case 32648: return Qt::ForbiddenCursor;
    case 32649: return Qt::PointingHandCursor;
    case 32650: return Qt::BusyCursor;
    default: return Qt::ArrowCursor;
  }
}

// Plain flat pictures for the system icons.
QImage SystemIcon(uintptr_t id) {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Fills with whatever brush is set at the time of the call, as the painter is captured by
  // reference.
  auto bar = [&](QRectF r) { p.drawRoundedRect(r, 1.5, 1.5); };
  switch (id) {
    case 32515: {  // warning
      QPainterPath triangle;
      triangle.moveTo(16, 2);
      triangle.lineTo(30, 29);
      triangle.lineTo(2, 29);
      triangle.closeSubpath();
      p.setBrush(QColor(250, 190, 30));
      p.drawPath(triangle);
      p.setBrush(Qt::black);
      bar(QRectF(14.5, 10, 3, 11));
      bar(QRectF(14.5, 23, 3, 3));
      break;
    }
    case 32513: {  // error
      p.setBrush(QColor(210, 40, 40));
      p.drawEllipse(QRectF(2, 2, 28, 28));
      QPen pen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.drawLine(QPointF(10, 10), QPointF(22, 22));
      p.drawLine(QPointF(22, 10), QPointF(10, 22));
      break;
    }
    case 32514: {  // question
      p.setBrush(QColor(40, 110, 210));
      p.drawEllipse(QRectF(2, 2, 28, 28));
      QPen pen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
      // starts at the left (180) and runs 240 degrees clockwise over the top to the lower right
      // (-60), leaving the hook open.
      p.drawArc(QRectF(11, 7, 10, 9), 180 * 16, -240 * 16);
      p.drawLine(QPointF(16, 16), QPointF(16, 19));
      // The wide pen must go before the dot is drawn, or its stroke would swell the 4-pixel
      // circle.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(14, 22, 4, 4));
      break;
    }
    case 32516: {  // information
      p.setBrush(QColor(40, 110, 210));
      p.drawEllipse(QRectF(2, 2, 28, 28));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(14, 7, 4, 4));
      bar(QRectF(14.5, 13, 3, 12));
      break;
    }
    default: {  // application
      p.setBrush(QColor(120, 130, 145));
      p.drawRoundedRect(QRectF(3, 3, 26, 26), 4, 4);
      p.setBrush(QColor(235, 238, 242));
      p.drawRect(QRectF(6, 9, 20, 17));
      break;
    }
  }
  return image;
}

QImage DecodeImage(const uint8_t* data, size_t size) {
  QImage image;
  // A DIB starts with its header size, while a complete bitmap file starts with 'B'. The size test
  // comes first so that the 40 header bytes copied below are there.
  if (size >= 40 && data[0] != 'B') {
    // A DIB as resources hold it: give it the file header it lacks.
    uint32_t headerSize;
    std::memcpy(&headerSize, data, 4);
    if (headerSize == 40 || headerSize == 108 || headerSize == 124) {
      BITMAPINFOHEADER h;
      std::memcpy(&h, data, sizeof h);
      // biClrUsed 0 means a full palette at 8 bits or less: 8 bits give 256 entries, 24 bits give
      // none.
      uint32_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
      // With a 40-byte header the three 4-byte color masks follow it, where a palette would be;
      // the longer headers contain the masks.
      if (h.biCompression == BI_BITFIELDS && headerSize == 40) colors = 3;
      std::vector<uint8_t> file(14 + size);
      // The last field is the offset of the pixels from the file start. For a 40-byte header and
      // 256 colors it is 14 + 40 + 1024 = 1078.
      BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(file.size()), 0, 0, static_cast<DWORD>(14 + headerSize + colors * 4)};
      std::memcpy(file.data(), &fh, 14);
      std::memcpy(file.data() + 14, data, size);
      image.loadFromData(file.data(), static_cast<int>(file.size()));
      return image;
    }
  }
  // Anything else is left to Qt to recognize by content. The length is capped because loadFromData
  // takes an int.
  image.loadFromData(data, static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF)));
  return image;
}

// On success *data points into the loaded resource, not to a copy, so the caller must not free it.
// When the name is not found, both outputs stay untouched.
bool ResourceBytes(HINSTANCE instance, LPCWSTR name, LPCWSTR type, const uint8_t** data, size_t* size) {
  HRSRC found = FindResourceW(instance, name, type);
  if (!found) return false;
  *data = static_cast<const uint8_t*>(LockResource(LoadResource(instance, found)));
  *size = SizeofResource(instance, found);
  return *data != nullptr;
}

}  // namespace

// A handle that LoadCursorW did not make, null included, gives the arrow.
Qt::CursorShape CursorShapeFor(HCURSOR cursor) {
  Lock lock(Mutex());
  auto it = S().shapes.find(cursor);
  return it == S().shapes.end() ? Qt::ArrowCursor : it->second;
}

}  // namespace plvui

using namespace plvui;

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // The instance is ignored, and a string name falls back to id 32512.
  const uintptr_t id = IS_INTRESOURCE(name) ? reinterpret_cast<uintptr_t>(name) : 32512;
  Lock lock(Mutex());
  HICON& slot = S().cursors[id];
  if (!slot) {
    // The transparent image only gives the handle something to stand for; the visible cursor comes
    // from the shape stored below.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    slot = plvgdi::CreateIconFromImage(image);
    // Marked shared because later loads of the same id return this very handle.
    if (auto* icon = plvgdi::LookupIcon(slot)) icon->shared = true;
    S().shapes[slot] = ShapeForId(id);
  }
  return slot;
}

namespace {
std::atomic<HCURSOR> gCursor{nullptr};
}  // namespace

HCURSOR GetCursor() { return gCursor.load(); }

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = gCursor.exchange(cursor);
  // The window with the mouse capture gets the cursor even when the pointer is over another one.
  // Without capture it goes to the window under the pointer.
  HWND target = GetCapture();
  if (!target) {
    POINT p;
    GetCursorPos(&p);
    target = WindowFromPoint(p);
  }
  if (target) SetWidgetCursor(target, cursor);
  return old;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  QImage image;
  if (flags & LR_LOADFROMFILE) {
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    image = QImage(ToQString(ToU16(name)));
  } else if (!instance && IS_INTRESOURCE(name) && (type == IMAGE_ICON || type == IMAGE_CURSOR) &&
             reinterpret_cast<uintptr_t>(name) >= 32512) {
    // System cursors and icons come from the cache, so cx, cy and flags have no effect on them.
    if (type == IMAGE_CURSOR) return LoadCursorW(nullptr, name);
    return LoadIconW(nullptr, name);
  } else {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // An icon or cursor name is looked up as a group icon, then a single icon, then a bitmap; the
    // first type that has it is used.
    const bool found = type == IMAGE_BITMAP ? ResourceBytes(instance, name, RT_BITMAP, &data, &size)
                                            : ResourceBytes(instance, name, RT_GROUP_ICON, &data, &size) ||
                                                  ResourceBytes(instance, name, RT_ICON, &data, &size) ||
                                                  ResourceBytes(instance, name, RT_BITMAP, &data, &size);
    if (!found) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    image = DecodeImage(data, size);
  }
  // Reached for a file that could not be read as well as for bytes Qt could not decode.
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (type != IMAGE_BITMAP && !cx && !cy && (flags & LR_DEFAULTSIZE)) cx = cy = 32;
  // A dimension of 0 keeps the image's own, without preserving proportions: a 64x48 image with cx
  // 32 and cy 0 becomes 32x48.
  if (cx > 0 || cy > 0)
    image = image.scaled(cx > 0 ? cx : image.width(), cy > 0 ? cy : image.height(), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
  if (type == IMAGE_BITMAP) return plvgdi::CreateBitmapFromImage(image);
  return plvgdi::CreateIconFromImage(image);
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, 0));
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  // Without an instance a numeric name is a system icon, drawn once and then reused.
  if (!instance && IS_INTRESOURCE(name)) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(name);
    Lock lock(Mutex());
    HICON& slot = S().icons[id];
    if (!slot) {
      slot = plvgdi::CreateIconFromImage(SystemIcon(id));
      if (auto* icon = plvgdi::LookupIcon(slot)) icon->shared = true;
    }
    return slot;
  }
  // This cannot bounce back here: LoadImageW calls LoadIconW only for a null instance with a
  // numeric name, which was handled above.
  return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, 0));
}

namespace {
std::atomic<MessageBeepRecorder> gBeepRecorder{nullptr};
std::atomic<int> gKeyboardDelay{1};
std::atomic<int> gKeyboardSpeed{31};
}  // namespace

// Returns the previous recorder so the caller can put it back; null restores the audible beep.
MessageBeepRecorder SetMessageBeepRecorder(MessageBeepRecorder recorder) { return gBeepRecorder.exchange(recorder); }

BOOL MessageBeep(UINT type) {
  if (MessageBeepRecorder r = gBeepRecorder.load()) {
    r(type);
    return TRUE;
  }
  // Off the GUI thread no sound is made, yet the call still reports success.
  if (IsGuiThread()) QApplication::beep();
  return TRUE;
}

int GetSystemMetrics(int index) {
  const QSize screen = plvgdi::ScreenSize();
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN: return screen.width();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return screen.height();
    // The screen height less the 23-pixel caption: 1080 gives 1057.
    case SM_CYFULLSCREEN: return screen.height() - 23;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 20;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXMAXTRACK: return screen.width() + 12;
    case SM_CYMAXTRACK: return screen.height() + 12;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CMONITORS:
      // Qt's screen list is read only on the GUI thread; other threads are told there is one
      // monitor.
      if (IsGuiThread()) return static_cast<int>(QGuiApplication::screens().size());
      return 1;
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID out, UINT) {
  // The set actions carry their value in param and need no out pointer, so they come before the
  // null check. A delay above 3 is refused, while a speed of 40 is stored as 31.
  switch (action) {
    case SPI_SETKEYBOARDDELAY:
      if (param > 3) return FALSE;
      gKeyboardDelay = static_cast<int>(param);
      return TRUE;
    case SPI_SETKEYBOARDSPEED:
      gKeyboardSpeed = static_cast<int>(param > 31 ? 31 : param);
      return TRUE;
    default: break;
  }
  if (!out) return FALSE;
  switch (action) {
    case SPI_GETKEYBOARDDELAY: *static_cast<int*>(out) = gKeyboardDelay.load(); return TRUE;  // (d + 1) x 250 ms
    case SPI_GETKEYBOARDSPEED: *static_cast<DWORD*>(out) = static_cast<DWORD>(gKeyboardSpeed.load()); return TRUE;
    // The work area is the whole screen; nothing is taken off for a taskbar.
    case SPI_GETWORKAREA: {
      const QSize s = plvgdi::ScreenSize();
      *static_cast<RECT*>(out) = {0, 0, s.width(), s.height()};
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL GetCursorPos(POINT* out) {
  if (!out) return FALSE;
  if (IsGuiThread()) {
    const QPoint p = QCursor::pos();
    *out = {p.x(), p.y()};
  } else {
    // Other threads get the position of their last retrieved message. Its halves are signed 16-bit
    // values, so 0xFFF6 becomes -10, as on a monitor left of the primary one.
    const DWORD pos = GetMessagePos();
    *out = {static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
  }
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  if (!IsGuiThread()) return FALSE;
  QCursor::setPos(x, y);
  return TRUE;
}
