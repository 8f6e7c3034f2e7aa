// The built-in controls' common part: the table of control kinds, the
// messages every control answers alike, the widget made and kept in step
// through the kind, and the colours the parent gives. Each kind keeps its
// state in ControlData (so that its messages work with or without a widget)
// and mirrors it into a Qt widget; user actions on the widget come back as
// the Win32 notifications the parent expects.
#include <QAbstractSlider>
#include <QLabel>
#include <QTimer>

#include <mutex>

#include "platform/fonts/FontsQt.h"
#include "platform/ui/ControlKinds.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/Tooltip.h"

namespace plvui {

void RegisterBuiltinClass(const char16_t* name, Kind kind, WNDPROC proc, UINT style, HBRUSH background, int extra);

void ControlDataDeleter::operator()(ControlData* d) const { delete d; }

namespace {

// KindOf searches this table and RegisterBuiltinClasses walks it, so a new kind must be added here
// to get both its window class and its handlers.
const ControlKind* const kKinds[] = {&kButtonKind,   &kStaticKind,    &kEditKind,    &kComboKind,
                                     &kTrackbarKind, &kScrollBarKind, &kProgressKind};

}  // namespace

const ControlKind* KindOf(Kind kind) {
  for (const ControlKind* k : kKinds)
    if (k->kind == kind) return k;
  return nullptr;
}

// Parent and id are copied under the lock and the message is sent after it is released, because
// the parent's handler may call back into this control. A window without WS_CHILD notifies nobody.
void Notify(HWND hwnd, WORD code) {
  HWND parent;
  UINT_PTR id;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_CHILD)) return;
    parent = w->parent;
    id = w->id;
  }
  // The low word has room for 16 bits of the id: 0x12345 arrives as 0x2345.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(hwnd));
}

void NotifyScroll(HWND hwnd, bool vertical, WORD code, int pos) {
  HWND parent;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_CHILD)) return;
    parent = w->parent;
  }
  // The position is cut to 16 bits as well: 70000 arrives as 4464. A parent with a larger range
  // has to ask the control, for a trackbar with TBM_GETPOS.
  SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

QPixmap PixmapFor(HANDLE image, UINT type) {
  // Any type other than icon or cursor is read as a bitmap, so the handle must match the type
  // given.
  QImage img = type == IMAGE_ICON || type == IMAGE_CURSOR ? plvgdi::IconImage(static_cast<HICON>(image))
                                                          : plvgdi::BitmapImage(static_cast<HBITMAP>(image));
  return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

// Trackbars and scroll bars share their codes (TB_LINEUP == SB_LINEUP ...).
bool ScrollCodeForAction(int action, WORD* code) {
  // Adding to the position means down or right, subtracting means up or left. On false *code stays
  // unwritten, so callers must test the result first.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: *code = SB_LINEDOWN; return true;
    case QAbstractSlider::SliderSingleStepSub: *code = SB_LINEUP; return true;
    case QAbstractSlider::SliderPageStepAdd: *code = SB_PAGEDOWN; return true;
    case QAbstractSlider::SliderPageStepSub: *code = SB_PAGEUP; return true;
    case QAbstractSlider::SliderToMinimum: *code = SB_TOP; return true;
    case QAbstractSlider::SliderToMaximum: *code = SB_BOTTOM; return true;
    case QAbstractSlider::SliderMove: *code = SB_THUMBTRACK; return true;
    default: return false;
  }
}

// The keys that scroll, and their codes.
bool ScrollCodeForKey(WPARAM vk, WORD* code) {
  switch (vk) {
    case VK_LEFT:
    case VK_UP: *code = SB_LINEUP; return true;
    case VK_RIGHT:
    case VK_DOWN: *code = SB_LINEDOWN; return true;
    case VK_PRIOR: *code = SB_PAGEUP; return true;
    case VK_NEXT: *code = SB_PAGEDOWN; return true;
    case VK_HOME: *code = SB_TOP; return true;
    case VK_END: *code = SB_BOTTOM; return true;
    default: return false;
  }
}

namespace {

// Gets the messages the kind's own proc left unanswered. A kind that answered WM_NCCREATE itself
// would skip the creation of its ControlData here.
LRESULT CommonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  switch (msg) {
    case WM_NCCREATE: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (w && !w->control) w->control.reset(new ControlData);
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_SETFONT: {
      {
        Lock lock(Mutex());
        // The handle is kept, not the font's contents, so the sender must keep the font alive
        // while the control uses it.
        if (Window* w = W(hwnd)) w->font = reinterpret_cast<HFONT>(wParam);
      }
      SyncWidget(hwnd);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(snapshot->font);
    case WM_PAINT:
      // Qt paints built-in controls; what is invalid is done.
      tlsDefaultPaint = true;
      // Without this the update region would stay invalid and WM_PAINT would keep coming.
      ValidateRect(hwnd, nullptr);
      return 0;
    // Reports the background as erased although nothing is drawn, since the widget paints it.
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_MOUSEWHEEL:
      if (ReplayInput(hwnd, msg)) return 0;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_CHAR:
    case WM_SYSCHAR: return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A control that was given no font takes the stock GUI font.
QFont ControlFont(HFONT font) { return plvfonts::QtFontFor(font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))); }

}  // namespace

// Copies what handlers commonly need under the lock, then runs them without it, so they can send
// messages. The snapshot holds just the fields copied here; its control pointer is not filled, so
// live state must be looked up by handle.
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window snapshot;
  const ControlKind* kind;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w) return 0;
    kind = KindOf(w->cls->kind);
    snapshot.style = w->style;
    snapshot.id = w->id;
    snapshot.parent = w->parent;
    snapshot.font = w->font;
    snapshot.rect = w->rect;
    snapshot.instance = w->instance;
    // The text is copied for WM_CREATE alone, which spares a string copy on other messages.
    // Handlers cannot rely on snapshot.text elsewhere.
    if (msg == WM_CREATE) snapshot.text = w->text;
  }
  // Messages a control answers itself return what it says.
  if (kind) {
    // An engaged result of 0 is an answer too; an empty optional is what leads on to CommonProc.
    if (std::optional<LRESULT> r = kind->proc(hwnd, msg, wParam, lParam, &snapshot)) return *r;
  }
  return CommonProc(hwnd, msg, wParam, lParam, &snapshot);
}

void RegisterBuiltinClasses() {
  // Covers the table's classes and the dialog class. The three registrations after it run on each
  // call.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const ControlKind* k : kKinds)
      RegisterBuiltinClass(k->className, k->kind, ControlProc, k->classStyle,
                           reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(k->background)), 0);
    RegisterBuiltinClass(WC_DIALOGW, Kind::Dialog, DialogProc, CS_DBLCLKS | CS_SAVEBITS, nullptr, 48);
  });
  RegisterTabControlClass();
  RegisterListViewClass();
  RegisterTooltipClass();
}

QWidget* CreateControlWidget(Window* w, QWidget* parent) {
  const ControlKind* kind = KindOf(w->cls->kind);
  QWidget* widget = kind ? kind->create(w, parent) : new QWidget(parent);
  // Starts without a filled background; ApplyControlColors may turn it on once the parent has
  // answered.
  widget->setAutoFillBackground(false);
  return widget;
}

void SyncControlWidget(Window* w) {
  QWidget* widget = w->frame;
  const ControlKind* kind = KindOf(w->cls->kind);
  if (!widget || !w->control || !kind) return;
  if (kind->keepsWidget && !kind->keepsWidget(w, widget)) {
    // The widget is replaced from the event loop, since callers up the stack may still be using
    // it. The handle is captured because the Window may be gone by then.
    QTimer::singleShot(0, [h = w->handle] {
      DestroyWidget(h);
      SyncWidget(h);
    });
    return;
  }
  Syncing s(*w->control);
  const QFont font = ControlFont(w->font);
  // Compared first, because setting a font makes Qt send change events and lay out again.
  if (widget->font() != font) widget->setFont(font);
  Qt::FocusPolicy focus = (w->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
  // The kind receives focus by reference and may change it, so the policy is applied after this
  // call.
  kind->sync(w, widget, focus);
  widget->setFocusPolicy(focus);
}

// Asks the parent for colours as Win32 does, by sending a WM_CTLCOLOR message with a scratch DC.
// The text colour and background mode the handler left in that DC are then carried into the
// widget's palette.
void ApplyControlColors(HWND hwnd, QWidget* widget) {
  UINT msg = 0;
  HWND parent;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !(w->style & WS_CHILD)) return;
    parent = w->parent;
    const ControlKind* kind = KindOf(w->cls->kind);
    if (!kind || !kind->colorMessage) return;
    msg = kind->colorMessage(w);
  }
  HDC dc = CreateCompatibleDC(nullptr);
  // Gives the DC the default text colour, so that a handler which sets none is recognised as a
  // default answer below.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  const HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc),
                                                             reinterpret_cast<LPARAM>(hwnd)));
  const COLORREF text = GetTextColor(dc);
  const int mode = GetBkMode(dc);
  DeleteDC(dc);
  // A stock face or window brush, or none, with unchanged text and an opaque mode counts as no
  // wish of the parent's. Red text alone makes it a real answer.
  const bool defaultAnswer = (brush == GetSysColorBrush(COLOR_3DFACE) || brush == GetSysColorBrush(COLOR_WINDOW) ||
                              !brush) &&
                             text == GetSysColor(COLOR_WINDOWTEXT) && mode != TRANSPARENT;
  QPalette pal = widget->palette();
  if (defaultAnswer) {
    if (widget->autoFillBackground() && msg != WM_CTLCOLORSTATIC) widget->setAutoFillBackground(false);
    return;
  }
  const QColor textColor = plvgdi::ToQColor(text);
  pal.setColor(QPalette::WindowText, textColor);
  pal.setColor(QPalette::Text, textColor);
  pal.setColor(QPalette::ButtonText, textColor);
  LOGBRUSH lb{};
  // Just a solid brush has one colour for a palette. With a pattern or hollow brush the text
  // colour alone is applied.
  const bool solid = brush && GetObjectW(brush, sizeof lb, &lb) && lb.lbStyle == BS_SOLID;
  bool fill = false;
  if (solid) {
    const QColor back = plvgdi::ToQColor(lb.lbColor);
    pal.setColor(QPalette::Window, back);
    pal.setColor(QPalette::Base, back);
    pal.setColor(QPalette::Button, back);
    fill = msg == WM_CTLCOLORSTATIC && mode != TRANSPARENT;
  }
  // Setting an equal palette would still cost a change event and a repaint.
  if (pal != widget->palette()) widget->setPalette(pal);
  if (widget->autoFillBackground() != fill && qobject_cast<QLabel*>(widget)) widget->setAutoFillBackground(fill);
}

}  // namespace plvui
