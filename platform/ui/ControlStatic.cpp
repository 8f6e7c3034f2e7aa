// Statics: text, icons, bitmaps, rectangles, frames and etched lines;
// SS_NOTIFY ones tell the parent about clicks.
#include <QLabel>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// "&File" shows as "File"; "&&" stays one "&".
QString WithoutPrefix(const std::u16string& text) {
  QString out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each lone ampersand is dropped, a trailing one included, and a pair yields one. "A&&B&C"
    // becomes "A&BC".
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out.append(QChar('&'));
        ++i;
      }
      continue;
    }
    out.append(QChar(text[i]));
  }
  return out;
}

// A returned value means the message is handled; nullopt passes it on to the caller. Style and
// text come from the snapshot, while the image is read and written on the live window under
// Mutex().
std::optional<LRESULT> StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  // The low bits hold a kind number, not separate flags, so they are masked out and compared with
  // ==. Testing a kind with & would match unrelated kinds.
  const DWORD type = style & SS_TYPEMASK;
  switch (msg) {
    case WM_CREATE:
      if ((type == SS_ICON || type == SS_BITMAP) && !snapshot->text.empty()) {
        // The text names the image resource.
        std::u16string name = snapshot->text;
        LPCWSTR resource = name.c_str();
        // "#123" becomes integer resource 123; any other text is passed as a resource name. The
        // local string keeps that name alive through the load.
        if (name[0] == u'#') resource = MAKEINTRESOURCEW(std::stoi(std::string(name.begin() + 1, name.end())));
        HANDLE image = LoadImageW(snapshot->instance, resource, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0, 0, 0);
        // Sending STM_SETIMAGE instead of storing the handle here gives creation the same storing,
        // widget sync and resizing as a later image change.
        if (image) SendMessageW(hwnd, STM_SETIMAGE, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
      }
      return 0;
    case STM_SETICON: return SendMessageW(hwnd, STM_SETIMAGE, IMAGE_ICON, static_cast<LPARAM>(wParam));
    case STM_GETICON: return SendMessageW(hwnd, STM_GETIMAGE, IMAGE_ICON, 0);
    case STM_SETIMAGE: {
      HANDLE old;
      QSize size;
      {
        // The lock covers only the swap and the size lookup. Both results are carried out in
        // locals, so SyncWidget and SetWindowPos run after it is released.
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        old = w->control->image;
        w->control->image = reinterpret_cast<HANDLE>(lParam);
        w->control->imageType = static_cast<UINT>(wParam);
        size = PixmapFor(w->control->image, w->control->imageType).size();
      }
      SyncWidget(hwnd);
      // Icon and bitmap statics take the size of their picture.
      if ((type == SS_ICON || type == SS_BITMAP) && !(style & SS_CENTERIMAGE) && !size.isEmpty())
        SetWindowPos(hwnd, nullptr, 0, 0, size.width(), size.height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      // The replaced handle goes back to the sender; nothing here frees it.
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? reinterpret_cast<LRESULT>(w->control->image) : 0;
    }
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & SS_NOTIFY) Notify(hwnd, STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      if (style & SS_NOTIFY) Notify(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
      return 0;
    case WM_PAINT:
      // Only owner-drawn statics are painted here. The other kinds end at nullopt, their look
      // having been set on the QLabel by SyncStatic.
      if (type == SS_OWNERDRAW) {
        PaintOwnerDrawn(hwnd, ODT_STATIC, snapshot);
        return 0;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

QWidget* CreateStatic(Window* w, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

void SyncStatic(Window* w, QWidget* widget, Qt::FocusPolicy& focus) {
  const DWORD style = w->style;
  ControlData& d = *w->control;
  auto* label = qobject_cast<QLabel*>(widget);
  if (!label) return;
  focus = Qt::NoFocus;
  const DWORD type = style & SS_TYPEMASK;
  // Without SS_NOTIFY the label lets mouse events through to whatever lies beneath it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents, !(style & SS_NOTIFY));
  Qt::Alignment align = Qt::AlignTop;
  if (type == SS_CENTER) align |= Qt::AlignHCenter;
  else if (type == SS_RIGHT) align |= Qt::AlignRight;
  else align |= Qt::AlignLeft;
  // The top flag has to be cleared first, because an alignment should carry only one vertical
  // flag.
  if (style & SS_CENTERIMAGE) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
  if (type == SS_ICON || type == SS_BITMAP) {
    align = (style & SS_CENTERIMAGE) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop);
    label->setPixmap(PixmapFor(d.image, d.imageType));
  } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) {
    label->setFrameStyle((type == SS_ETCHEDHORZ ? QFrame::HLine : type == SS_ETCHEDVERT ? QFrame::VLine : QFrame::Box) |
                         QFrame::Sunken);
    label->setText(QString());
  } else if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) {
    // The range test relies on the six rectangle and frame kinds being consecutive, with the three
    // rectangles first; `rect` below depends on the same order.
    const int colorIndex = (type == SS_BLACKRECT || type == SS_BLACKFRAME)  ? COLOR_WINDOWFRAME
                           : (type == SS_GRAYRECT || type == SS_GRAYFRAME) ? COLOR_BTNSHADOW
                                                                           : COLOR_WINDOW;
    // Both roles get the colour: Window fills a rectangle's background, and WindowText draws a
    // plain frame's line.
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, plvgdi::ToQColor(GetSysColor(colorIndex)));
    pal.setColor(QPalette::WindowText, plvgdi::ToQColor(GetSysColor(colorIndex)));
    label->setPalette(pal);
    const bool rect = type <= SS_WHITERECT;
    label->setAutoFillBackground(rect);
    label->setFrameStyle(rect ? QFrame::NoFrame : (QFrame::Box | QFrame::Plain));
    label->setText(QString());
  } else if (type != SS_OWNERDRAW) {
    const QString text = (style & SS_NOPREFIX) ? ToQString(w->text) : WithoutPrefix(w->text);
    if (label->text() != text) label->setText(text);
    // Plain text keeps QLabel from treating a caption that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    // Just these three kinds wrap; other text kinds, such as SS_SIMPLE, stay unwrapped.
    label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
    if (style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  label->setAlignment(align);
}

UINT StaticColorMessage(const Window*) { return WM_CTLCOLORSTATIC; }

}  // namespace

// A const object at namespace scope has internal linkage by default, so `extern` is needed for
// other sources to link to it.
extern const ControlKind kStaticKind = {
    .kind = Kind::Static, .className = WC_STATICW, .classStyle = CS_DBLCLKS | CS_PARENTDC, .proc = StaticProc,
    .create = CreateStatic, .sync = SyncStatic, .colorMessage = StaticColorMessage};

}  // namespace plvui
