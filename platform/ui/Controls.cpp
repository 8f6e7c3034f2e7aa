// The built-in controls. Each keeps its state here (so that its messages work
// with or without a widget) and mirrors it into a Qt widget; user actions on
// the widget come back as the Win32 notifications the parent expects.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <optional>

#include "platform/fonts/FontsQt.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiCore.h"

namespace plvui {

void RegisterBuiltinClass(const char16_t* name, Kind kind, WNDPROC proc, UINT style, HBRUSH background, int extra);

struct ComboItem {
  std::u16string text;
  LPARAM data = 0;
};

struct ControlData {
  // Buttons.
  WPARAM check = BST_UNCHECKED;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
  // Edits.
  int limit = 30000;
  bool modified = false;
  DWORD selStart = 0, selEnd = 0;
  // Combo boxes.
  std::vector<ComboItem> items;
  int current = -1;
  bool dropped = false;
  bool selectedWhileDropped = false;
  int listHeight = 100;
  int droppedWidth = 0;
  // Trackbars, scroll bars, progress bars.
  int min = 0, max = 100, pos = 0;
  int page = -1;  // trackbar: -1 follows the range
  UINT scrollPage = 0;
  int line = 1;
  int ticFreq = 1;
  int trackPos = 0;
  bool tracking = false;
  bool actionInPress = false;
  int step = 10;
  COLORREF barColor = CLR_DEFAULT;
  // Programmatic widget updates in progress (their signals are not the user's).
  int syncing = 0;
};

void ControlDataDeleter::operator()(ControlData* d) const { delete d; }

namespace {

struct Syncing {
  explicit Syncing(ControlData& d) : data(d) { ++data.syncing; }
  ~Syncing() { --data.syncing; }
  ControlData& data;
};

DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }
bool IsPush(DWORD style) {
  const DWORD t = ButtonType(style);
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW || t == BS_USERBUTTON || t == BS_PUSHBOX ||
         ((t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE) && (style & BS_PUSHLIKE));
}
bool IsCheck(DWORD style) {
  const DWORD t = ButtonType(style);
  return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE;
}
bool IsRadio(DWORD style) {
  const DWORD t = ButtonType(style);
  return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}
QString Family(Kind kind, DWORD style) {
  if (kind != Kind::Button) return QString();
  if (ButtonType(style) == BS_GROUPBOX) return QStringLiteral("group");
  if (IsPush(style)) return QStringLiteral("push");
  if (IsRadio(style)) return QStringLiteral("radio");
  return QStringLiteral("check");
}

// "&File" shows as "File"; "&&" stays one "&".
QString WithoutPrefix(const std::u16string& text) {
  QString out;
  for (size_t i = 0; i < text.size(); ++i) {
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

// Qt uses "&" for mnemonics too, with "&&" for a literal one.
QString ButtonText(const std::u16string& text) { return ToQString(text); }

Window* W(HWND hwnd) { return Find(hwnd); }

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
  SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

template <class T>
T* WidgetAs(HWND hwnd) {
  if (!IsGuiThread()) return nullptr;
  return qobject_cast<T*>(WidgetFor(hwnd));
}

QPixmap PixmapFor(HANDLE image, UINT type) {
  QImage img = type == IMAGE_ICON || type == IMAGE_CURSOR ? plvgdi::IconImage(static_cast<HICON>(image))
                                                          : plvgdi::BitmapImage(static_cast<HBITMAP>(image));
  return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

// Trackbars and scroll bars share their codes (TB_LINEUP == SB_LINEUP ...).
bool ScrollCodeForAction(int action, WORD* code) {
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

// Owner-drawn buttons and statics: the parent draws through WM_DRAWITEM.
void PaintOwnerDrawn(HWND hwnd, UINT type, const Window* snapshot) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  DRAWITEMSTRUCT dis{};
  dis.CtlType = type;
  dis.CtlID = static_cast<UINT>(snapshot->id);
  dis.itemAction = ODA_DRAWENTIRE;
  if (type == ODT_BUTTON) {
    if (auto* b = qobject_cast<QAbstractButton*>(IsGuiThread() ? WidgetFor(hwnd) : nullptr); b && b->isDown())
      dis.itemState |= ODS_SELECTED;
    if (GetFocus() == hwnd) dis.itemState |= ODS_FOCUS;
  }
  if (snapshot->style & WS_DISABLED) dis.itemState |= ODS_DISABLED;
  dis.hwndItem = hwnd;
  dis.hDC = dc;
  GetClientRect(hwnd, &dis.rcItem);
  SendMessageW(snapshot->parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  EndPaint(hwnd, &ps);
}

// --- Buttons -----------------------------------------------------------------

void ApplyCheck(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control) return;
  auto* button = WidgetAs<QAbstractButton>(hwnd);
  if (!button) return;
  Syncing s(*w->control);
  if (auto* box = qobject_cast<QCheckBox*>(button)) {
    box->setCheckState(w->control->check == BST_CHECKED         ? Qt::Checked
                       : w->control->check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                                : Qt::Unchecked);
  } else if (button->isCheckable()) {
    button->setChecked(w->control->check == BST_CHECKED);
  }
}

// The Win32 effect of a click: auto styles change their check, then the
// parent hears BN_CLICKED.
void ButtonClicked(HWND hwnd) {
  std::vector<HWND> uncheck;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    const DWORD t = ButtonType(w->style);
    ControlData& d = *w->control;
    if (t == BS_AUTOCHECKBOX) d.check = d.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    else if (t == BS_AUTO3STATE)
      d.check = d.check == BST_UNCHECKED ? BST_CHECKED : d.check == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED;
    else if (t == BS_AUTORADIOBUTTON) {
      d.check = BST_CHECKED;
      // The other auto radio buttons of its group (WS_GROUP to WS_GROUP) go off.
      if (Window* parent = Find(w->parent)) {
        const auto& c = parent->children;
        auto me = std::find(c.begin(), c.end(), hwnd);
        auto start = me;
        while (start != c.begin()) {
          Window* x = Find(*start);
          if (x && (x->style & WS_GROUP)) break;
          --start;
        }
        for (auto it = start; it != c.end(); ++it) {
          Window* x = Find(*it);
          if (!x) continue;
          if (it != start && (x->style & WS_GROUP)) break;
          if (*it != hwnd && x->cls->kind == Kind::Button && ButtonType(x->style) == BS_AUTORADIOBUTTON && x->control &&
              x->control->check != BST_UNCHECKED) {
            x->control->check = BST_UNCHECKED;
            uncheck.push_back(*it);
          }
        }
      }
    }
  }
  ApplyCheck(hwnd);
  for (HWND h : uncheck) ApplyCheck(h);
  Notify(hwnd, BN_CLICKED);
}

std::optional<LRESULT> ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  switch (msg) {
    case BM_GETCHECK: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? static_cast<LRESULT>(w->control->check) : 0;
    }
    case BM_SETCHECK: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        if (!IsCheck(style) && !IsRadio(style)) return 0;
        WPARAM v = wParam;
        if (v == BST_INDETERMINATE && ButtonType(style) != BS_3STATE && ButtonType(style) != BS_AUTO3STATE) v = BST_CHECKED;
        if (v > BST_INDETERMINATE) v = BST_CHECKED;
        w->control->check = v;
      }
      ApplyCheck(hwnd);
      return 0;
    }
    case BM_GETSTATE: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      LRESULT state = static_cast<LRESULT>(w->control->check);
      if (auto* b = WidgetAs<QAbstractButton>(hwnd); b && b->isDown()) state |= BST_PUSHED;
      if (GetFocus() == hwnd) state |= BST_FOCUS;
      return state;
    }
    case BM_SETSTATE:
      if (auto* b = WidgetAs<QAbstractButton>(hwnd)) b->setDown(wParam != 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w) return 0;
        w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
      }
      SyncWidget(hwnd);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      if (IsWindowEnabled(hwnd)) ButtonClicked(hwnd);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        old = w->control->image;
        w->control->image = reinterpret_cast<HANDLE>(lParam);
        w->control->imageType = static_cast<UINT>(wParam);
      }
      SyncWidget(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? reinterpret_cast<LRESULT>(w->control->image) : 0;
    }
    case WM_GETDLGCODE:
      if (ButtonType(style) == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadio(style)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (ButtonType(style) == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(style)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_SETFOCUS:
      if (style & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (style & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDBLCLK:
      ReplayInput(hwnd, msg);
      if ((style & BS_NOTIFY) || IsRadio(style) || ButtonType(style) == BS_OWNERDRAW) Notify(hwnd, BN_DBLCLK);
      return 0;
    case WM_PAINT:
      if (ButtonType(style) == BS_OWNERDRAW) {
        PaintOwnerDrawn(hwnd, ODT_BUTTON, snapshot);
        return 0;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

// --- Statics ------------------------------------------------------------------

std::optional<LRESULT> StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  const DWORD type = style & SS_TYPEMASK;
  switch (msg) {
    case WM_CREATE:
      if ((type == SS_ICON || type == SS_BITMAP) && !snapshot->text.empty()) {
        // The text names the image resource.
        std::u16string name = snapshot->text;
        LPCWSTR resource = name.c_str();
        if (name[0] == u'#') resource = MAKEINTRESOURCEW(std::stoi(std::string(name.begin() + 1, name.end())));
        HANDLE image = LoadImageW(snapshot->instance, resource, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, 0, 0, 0);
        if (image) SendMessageW(hwnd, STM_SETIMAGE, type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
      }
      return 0;
    case STM_SETICON: return SendMessageW(hwnd, STM_SETIMAGE, IMAGE_ICON, static_cast<LPARAM>(wParam));
    case STM_GETICON: return SendMessageW(hwnd, STM_GETIMAGE, IMAGE_ICON, 0);
    case STM_SETIMAGE: {
      HANDLE old;
      QSize size;
      {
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
      if (type == SS_OWNERDRAW) {
        PaintOwnerDrawn(hwnd, ODT_STATIC, snapshot);
        return 0;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

// --- Edits ---------------------------------------------------------------------

void EditTextFromWidget(HWND hwnd, const QString& text) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control || w->control->syncing) return;
  w->text = FromQString(text);
  w->control->modified = true;
}

void SetEditWidgetText(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control || !IsGuiThread()) return;
  QWidget* widget = WidgetFor(hwnd);
  Syncing s(*w->control);
  const QString text = ToQString(w->text);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    if (line->text() != text) line->setText(text);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (area->toPlainText() != plain) area->setPlainText(plain);
  }
}

void GetEditSelection(HWND hwnd, DWORD* start, DWORD* end) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  *start = *end = 0;
  if (!w || !w->control) return;
  QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    if (line->hasSelectedText()) {
      *start = static_cast<DWORD>(line->selectionStart());
      *end = static_cast<DWORD>(line->selectionEnd());
    } else {
      *start = *end = static_cast<DWORD>(line->cursorPosition());
    }
    return;
  }
  if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    const QTextCursor c = area->textCursor();
    *start = static_cast<DWORD>(c.selectionStart());
    *end = static_cast<DWORD>(c.selectionEnd());
    return;
  }
  *start = w->control->selStart;
  *end = w->control->selEnd;
}

void SetEditSelection(HWND hwnd, int start, int end) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control) return;
  const int length = static_cast<int>(w->text.size());
  if (start < 0) {
    // Removes the selection, leaving the caret where it is.
    DWORD s, e;
    GetEditSelection(hwnd, &s, &e);
    start = end = static_cast<int>(e);
  }
  if (end < 0 || end > length) end = length;
  start = std::min(start, length);
  w->control->selStart = static_cast<DWORD>(std::min(start, end));
  w->control->selEnd = static_cast<DWORD>(std::max(start, end));
  QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
  Syncing s(*w->control);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setSelection(start, end - start);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    QTextCursor c = area->textCursor();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    area->setTextCursor(c);
  }
}

void EditChanged(HWND hwnd) {
  Notify(hwnd, EN_UPDATE);
  Notify(hwnd, EN_CHANGE);
}

std::optional<LRESULT> EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  switch (msg) {
    case WM_SETTEXT: {
      DefWindowProcW(hwnd, msg, wParam, lParam);
      {
        Lock lock(Mutex());
        if (Window* w = W(hwnd); w && w->control) {
          w->control->modified = false;
          w->control->selStart = w->control->selEnd = 0;
        }
      }
      SetEditWidgetText(hwnd);
      EditChanged(hwnd);
      return TRUE;
    }
    case EM_GETSEL: {
      DWORD start, end;
      GetEditSelection(hwnd, &start, &end);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      if (start > 0xFFFF || end > 0xFFFF) return -1;
      return MAKELRESULT(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_SETSEL:
      SetEditSelection(hwnd, static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<int>(lParam));
      return 0;
    case EM_REPLACESEL: {
      const std::u16string insert = ToU16(reinterpret_cast<LPCWSTR>(lParam));
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        DWORD start, end;
        GetEditSelection(hwnd, &start, &end);
        start = std::min<DWORD>(start, static_cast<DWORD>(w->text.size()));
        end = std::min<DWORD>(std::max(start, end), static_cast<DWORD>(w->text.size()));
        w->text = w->text.substr(0, start) + insert + w->text.substr(end);
        w->control->modified = true;
        const DWORD caret = start + static_cast<DWORD>(insert.size());
        w->control->selStart = w->control->selEnd = caret;
      }
      SetEditWidgetText(hwnd);
      {
        Lock lock(Mutex());
        if (Window* w = W(hwnd); w && w->control)
          SetEditSelection(hwnd, static_cast<int>(w->control->selEnd), static_cast<int>(w->control->selEnd));
      }
      EditChanged(hwnd);
      return 0;
    }
    case EM_LIMITTEXT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      w->control->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) line->setMaxLength(std::min(w->control->limit, 32767));
      return 0;
    }
    case EM_GETLIMITTEXT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? w->control->limit : 0;
    }
    case EM_SETREADONLY: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w) return FALSE;
        if (wParam) w->style |= ES_READONLY;
        else w->style &= ~ES_READONLY;
      }
      SyncWidget(hwnd);
      return TRUE;
    }
    case EM_GETMODIFY: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
      Lock lock(Mutex());
      if (Window* w = W(hwnd); w && w->control) w->control->modified = wParam != 0;
      return 0;
    }
    case EM_SETPASSWORDCHAR:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) line->setEchoMode(wParam ? QLineEdit::Password : QLineEdit::Normal);
      return 0;
    case EM_CANUNDO:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) return line->isUndoAvailable() ? TRUE : FALSE;
      return FALSE;
    case EM_UNDO:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) {
        line->undo();
        return TRUE;
      }
      return FALSE;
    case EM_EMPTYUNDOBUFFER: return 0;
    case EM_GETLINECOUNT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w) return 1;
      return 1 + static_cast<LRESULT>(std::count(w->text.begin(), w->text.end(), u'\n'));
    }
    case EM_SCROLLCARET:
      if (auto* area = WidgetAs<QPlainTextEdit>(hwnd)) area->ensureCursorVisible();
      return TRUE;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS: Notify(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: Notify(hwnd, EN_KILLFOCUS); return 0;
    case WM_KEYDOWN:
      // Backspace, Return, Tab and Escape act as characters (WM_CHAR).
      if (wParam == VK_BACK || wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) return 0;
      ReplayKeyWithoutText(hwnd, msg);
      return 0;
    case WM_KEYUP: ReplayInput(hwnd, msg); return 0;
    case WM_CHAR: {
      QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
      const char16_t c = static_cast<char16_t>(wParam);
      if (style & ES_READONLY) return 0;
      if (c == 0x08) {
        if (widget) SendKeyToWidget(widget, Qt::Key_Backspace, QString());
        return 0;
      }
      if (c == 0x0D) {
        if ((style & ES_MULTILINE) && widget) SendKeyToWidget(widget, Qt::Key_Return, QStringLiteral("\r"));
        return 0;
      }
      if (c < 0x20) return 0;
      if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) {
        MessageBeep(0xFFFFFFFF);
        return 0;
      }
      char16_t put = c;
      if ((style & ES_UPPERCASE) && put >= u'a' && put <= u'z') put = static_cast<char16_t>(put - u'a' + u'A');
      if ((style & ES_LOWERCASE) && put >= u'A' && put <= u'Z') put = static_cast<char16_t>(put - u'A' + u'a');
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        DWORD s, e;
        GetEditSelection(hwnd, &s, &e);
        if (static_cast<int>(w->text.size()) - static_cast<int>(e - s) >= w->control->limit) {
          lock.unlock();
          Notify(hwnd, EN_MAXTEXT);
          return 0;
        }
      }
      if (widget) {
        SendKeyToWidget(widget, 0, QString(QChar(put)));
      } else {
        // Without a widget the text is edited here.
        std::u16string one(1, put);
        SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(one.c_str()));
      }
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// --- Combo boxes -----------------------------------------------------------

class PlvComboBox : public QComboBox {
 public:
  PlvComboBox(HWND h, QWidget* parent) : QComboBox(parent), hwnd_(h) {}
  void showPopup() override {
    {
      Lock lock(Mutex());
      Window* w = W(hwnd_);
      if (!w || !w->control || w->control->dropped) return;
      w->control->dropped = true;
      w->control->selectedWhileDropped = false;
    }
    Notify(hwnd_, CBN_DROPDOWN);
    if (!IsWindow(hwnd_)) return;
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    HWND h = hwnd_;
    // Closing is told after the selection that may have ended it.
    QTimer::singleShot(0, [h] {
      bool cancelled;
      {
        Lock lock(Mutex());
        Window* w = W(h);
        if (!w || !w->control || !w->control->dropped) return;
        w->control->dropped = false;
        cancelled = !w->control->selectedWhileDropped;
      }
      if (cancelled) Notify(h, CBN_SELENDCANCEL);
      Notify(h, CBN_CLOSEUP);
    });
  }

 private:
  HWND hwnd_;
};

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  const QString qa = ToQString(a), qb = ToQString(b);
  return QString::compare(qa, qb, Qt::CaseInsensitive);
}

void RebuildComboWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* combo = w ? WidgetAs<QComboBox>(hwnd) : nullptr;
  if (!combo || !w->control) return;
  Syncing s(*w->control);
  combo->clear();
  for (const ComboItem& item : w->control->items) combo->addItem(ToQString(item.text));
  combo->setCurrentIndex(w->control->current);
  if (combo->isEditable()) combo->setEditText(ToQString(w->text));
}

void ComboSelectionToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* combo = w ? WidgetAs<QComboBox>(hwnd) : nullptr;
  if (!combo || !w->control) return;
  Syncing s(*w->control);
  combo->setCurrentIndex(w->control->current);
  if (combo->isEditable()) combo->setEditText(ToQString(w->text));
}

int FindItem(const ControlData& d, int start, const std::u16string& text, bool exact) {
  const int count = static_cast<int>(d.items.size());
  if (count == 0) return static_cast<int>(CB_ERR);
  const int first = (start < -1 || start >= count) ? 0 : start + 1;
  for (int n = 0; n < count; ++n) {
    const int i = (first + n) % count;
    const QString item = ToQString(d.items[static_cast<size_t>(i)].text);
    const QString wanted = ToQString(text);
    if (exact ? item.compare(wanted, Qt::CaseInsensitive) == 0 : item.startsWith(wanted, Qt::CaseInsensitive)) return i;
  }
  return static_cast<int>(CB_ERR);
}

std::optional<LRESULT> ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  const bool list = (style & 3) == CBS_DROPDOWNLIST;
  switch (msg) {
    case WM_CREATE: {
      int closed = 0;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        w->control->listHeight = w->rect.height();
        auto* combo = WidgetAs<QComboBox>(hwnd);
        closed = combo ? combo->sizeHint().height() : 21;
      }
      SetWindowPos(hwnd, nullptr, 0, 0, snapshot->rect.width(), closed, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The height given is the dropped-down height; the box keeps its own.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!pos || (pos->flags & SWP_NOSIZE)) return 0;
      Lock lock(Mutex());
      Window* w = W(hwnd);
      auto* combo = WidgetAs<QComboBox>(hwnd);
      const int closed = combo ? combo->sizeHint().height() : 21;
      if (w && w->control && pos->cy > closed) w->control->listHeight = pos->cy;
      pos->cy = closed;
      return 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      int index;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        ComboItem item{ToU16(reinterpret_cast<LPCWSTR>(lParam)), 0};
        const int count = static_cast<int>(d.items.size());
        if (msg == CB_ADDSTRING) {
          index = count;
          if (style & CBS_SORT) {
            index = 0;
            while (index < count && CompareNoCase(d.items[static_cast<size_t>(index)].text, item.text) <= 0) ++index;
          }
        } else {
          index = static_cast<int>(static_cast<intptr_t>(wParam));
          if (index < 0) index = count;
          if (index > count) return CB_ERR;
        }
        d.items.insert(d.items.begin() + index, item);
        if (d.current >= index) ++d.current;
      }
      RebuildComboWidget(hwnd);
      return index;
    }
    case CB_DELETESTRING: {
      LRESULT left;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        if (index < 0 || index >= static_cast<int>(d.items.size())) return CB_ERR;
        d.items.erase(d.items.begin() + index);
        if (d.current == index) {
          d.current = -1;
          if (list) w->text.clear();
        } else if (d.current > index) {
          --d.current;
        }
        left = static_cast<LRESULT>(d.items.size());
      }
      RebuildComboWidget(hwnd);
      return left;
    }
    case CB_RESETCONTENT: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        w->control->items.clear();
        w->control->current = -1;
        w->text.clear();
      }
      RebuildComboWidget(hwnd);
      return CB_OKAY;
    }
    case CB_GETCOUNT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? static_cast<LRESULT>(w->control->items.size()) : 0;
    }
    case CB_GETCURSEL: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->current >= 0 ? w->control->current : CB_ERR;
    }
    case CB_SETCURSEL: {
      LRESULT result;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        if (index < 0 || index >= static_cast<int>(d.items.size())) {
          d.current = -1;
          w->text.clear();
          result = CB_ERR;
        } else {
          d.current = index;
          w->text = d.items[static_cast<size_t>(index)].text;
          result = index;
        }
      }
      ComboSelectionToWidget(hwnd);
      return result;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= static_cast<int>(w->control->items.size())) return CB_ERR;
      const std::u16string& text = w->control->items[static_cast<size_t>(index)].text;
      if (msg == CB_GETLBTEXT) {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (!out) return CB_ERR;
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
      }
      return static_cast<LRESULT>(text.size());
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control || !lParam) return CB_ERR;
      return FindItem(*w->control, static_cast<int>(static_cast<intptr_t>(wParam)), ToU16(reinterpret_cast<LPCWSTR>(lParam)),
                      msg == CB_FINDSTRINGEXACT);
    }
    case CB_SELECTSTRING: {
      int index;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control || !lParam) return CB_ERR;
        index = FindItem(*w->control, static_cast<int>(static_cast<intptr_t>(wParam)),
                         ToU16(reinterpret_cast<LPCWSTR>(lParam)), false);
      }
      if (index == CB_ERR) return CB_ERR;
      return SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    case CB_SETITEMDATA:
    case CB_GETITEMDATA: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= static_cast<int>(w->control->items.size())) return CB_ERR;
      ComboItem& item = w->control->items[static_cast<size_t>(index)];
      if (msg == CB_GETITEMDATA) return item.data;
      item.data = lParam;
      return TRUE;
    }
    case CB_SHOWDROPDOWN:
      if (auto* combo = WidgetAs<QComboBox>(hwnd)) {
        if (wParam) combo->showPopup();
        else combo->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->dropped ? TRUE : FALSE;
    }
    case CB_SETDROPPEDWIDTH: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      w->control->droppedWidth = static_cast<int>(wParam);
      if (auto* combo = WidgetAs<QComboBox>(hwnd)) combo->view()->setMinimumWidth(static_cast<int>(wParam));
      return static_cast<LRESULT>(wParam);
    }
    case CB_GETDROPPEDWIDTH: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      return std::max(w->control->droppedWidth, w->rect.width());
    }
    case CB_GETITEMHEIGHT: {
      TEXTMETRICW tm;
      GetFontMetrics(snapshot->font, &tm);
      return tm.tmHeight + 2;
    }
    case CB_SETITEMHEIGHT: return 0;
    case CB_LIMITTEXT:
      if (auto* combo = WidgetAs<QComboBox>(hwnd); combo && combo->lineEdit())
        combo->lineEdit()->setMaxLength(wParam ? static_cast<int>(std::min<WPARAM>(wParam, 32767)) : 32767);
      return TRUE;
    case WM_SETTEXT: {
      if (list) {
        // A drop-down list shows only its items: select the matching one.
        const int index = static_cast<int>(SendMessageW(hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lParam));
        if (index == CB_ERR) return CB_ERR;
        SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        return TRUE;
      }
      DefWindowProcW(hwnd, msg, wParam, lParam);
      ComboSelectionToWidget(hwnd);
      return TRUE;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_SETFOCUS: Notify(hwnd, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: Notify(hwnd, CBN_KILLFOCUS); return 0;
    default: break;
  }
  return std::nullopt;
}

// The user picked an item (mouse or keys).
void ComboActivated(HWND hwnd, int index) {
  bool changed;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    if (index < 0 || index >= static_cast<int>(d.items.size())) return;
    changed = d.current != index;
    d.current = index;
    w->text = d.items[static_cast<size_t>(index)].text;
    if (d.dropped) d.selectedWhileDropped = true;
  }
  if (changed) Notify(hwnd, CBN_SELCHANGE);
  Notify(hwnd, CBN_SELENDOK);
}

// --- Trackbars ----------------------------------------------------------------

int TrackPage(const ControlData& d) { return d.page >= 0 ? d.page : std::max(1, (d.max - d.min) / 5); }

void TrackbarToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* slider = w ? WidgetAs<QSlider>(hwnd) : nullptr;
  if (!slider || !w->control) return;
  ControlData& d = *w->control;
  Syncing s(d);
  slider->setRange(d.min, d.max);
  slider->setSingleStep(d.line);
  slider->setPageStep(TrackPage(d));
  if (!d.tracking) slider->setValue(d.pos);
  if (w->style & TBS_NOTICKS) {
    slider->setTickPosition(QSlider::NoTicks);
  } else {
    const bool vert = w->style & TBS_VERT;
    if (w->style & TBS_BOTH) slider->setTickPosition(QSlider::TicksBothSides);
    else if (w->style & TBS_TOP) slider->setTickPosition(vert ? QSlider::TicksLeft : QSlider::TicksAbove);
    else slider->setTickPosition(vert ? QSlider::TicksRight : QSlider::TicksBelow);
    slider->setTickInterval((w->style & TBS_AUTOTICKS) ? std::max(1, d.ticFreq) : std::max(1, d.max - d.min));
  }
}

void TrackbarMove(HWND hwnd, WORD code, int newPos) {
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    ControlData& d = *w->control;
    d.pos = std::clamp(newPos, d.min, d.max);
    pos = d.pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  TrackbarToWidget(hwnd);
  NotifyScroll(hwnd, vertical, code, pos);
}

std::optional<LRESULT> TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const bool vertical = (snapshot->style & TBS_VERT) != 0;
  auto data = [&](auto fn) -> LRESULT {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return 0;
    return fn(*w->control);
  };
  auto change = [&](auto fn) -> LRESULT {
    LRESULT r = data(fn);
    TrackbarToWidget(hwnd);
    return r;
  };
  switch (msg) {
    case TBM_GETPOS: return data([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case TBM_GETRANGEMIN: return data([](ControlData& d) { return static_cast<LRESULT>(d.min); });
    case TBM_GETRANGEMAX: return data([](ControlData& d) { return static_cast<LRESULT>(d.max); });
    case TBM_SETPOS:
      return change([&](ControlData& d) {
        d.pos = std::clamp(static_cast<int>(lParam), d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETPOSNOTIFY: {
      change([&](ControlData& d) {
        d.pos = std::clamp(static_cast<int>(lParam), d.min, d.max);
        return LRESULT{0};
      });
      const int pos = static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); }));
      NotifyScroll(hwnd, vertical, TB_THUMBPOSITION, pos);
      NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
      return 0;
    }
    case TBM_SETRANGE:
      return change([&](ControlData& d) {
        d.min = static_cast<SHORT>(LOWORD(lParam));
        d.max = static_cast<SHORT>(HIWORD(lParam));
        if (d.max < d.min) std::swap(d.min, d.max);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETRANGEMIN:
      return change([&](ControlData& d) {
        d.min = static_cast<int>(lParam);
        d.max = std::max(d.max, d.min);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETRANGEMAX:
      return change([&](ControlData& d) {
        d.max = static_cast<int>(lParam);
        d.min = std::min(d.max, d.min);
        d.pos = std::clamp(d.pos, d.min, d.max);
        return LRESULT{0};
      });
    case TBM_SETTICFREQ:
      return change([&](ControlData& d) {
        d.ticFreq = std::max(1, static_cast<int>(wParam));
        return LRESULT{0};
      });
    case TBM_SETTIC: return TRUE;
    case TBM_CLEARTICS: return 0;
    case TBM_SETPAGESIZE:
      return change([&](ControlData& d) {
        const LRESULT old = TrackPage(d);
        d.page = std::max(0, static_cast<int>(lParam));
        return old;
      });
    case TBM_GETPAGESIZE: return data([](ControlData& d) { return static_cast<LRESULT>(TrackPage(d)); });
    case TBM_SETLINESIZE:
      return change([&](ControlData& d) {
        const LRESULT old = d.line;
        d.line = std::max(0, static_cast<int>(lParam));
        return old;
      });
    case TBM_GETLINESIZE: return data([](ControlData& d) { return static_cast<LRESULT>(d.line); });
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int pos = 0, line = 1, page = 1, min = 0, max = 0;
      data([&](ControlData& d) {
        pos = d.pos;
        line = d.line;
        page = TrackPage(d);
        min = d.min;
        max = d.max;
        return LRESULT{0};
      });
      WORD code;
      if (!ScrollCodeForKey(wParam, &code)) return 0;
      const int target = code == TB_LINEUP     ? pos - line
                         : code == TB_LINEDOWN ? pos + line
                         : code == TB_PAGEUP   ? pos - page
                         : code == TB_PAGEDOWN ? pos + page
                         : code == TB_TOP      ? min
                                               : max;
      TrackbarMove(hwnd, code, target);
      return 0;
    }
    case WM_KEYUP: {
      WORD code;
      if (ScrollCodeForKey(wParam, &code))
        NotifyScroll(hwnd, vertical, TB_ENDTRACK,
                     static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); })));
      return 0;
    }
    case WM_MOUSEWHEEL: {
      const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      if (!notches) return 0;
      int pos = 0, line = 1;
      data([&](ControlData& d) {
        pos = d.pos;
        line = d.line;
        return LRESULT{0};
      });
      TrackbarMove(hwnd, notches > 0 ? TB_LINEUP : TB_LINEDOWN, pos - notches * line);
      NotifyScroll(hwnd, vertical, TB_ENDTRACK,
                   static_cast<int>(data([](ControlData& d) { return static_cast<LRESULT>(d.pos); })));
      return 0;
    }
    case WM_LBUTTONDOWN:
      data([](ControlData& d) {
        d.actionInPress = false;
        return LRESULT{0};
      });
      ReplayInput(hwnd, msg);
      return 0;
    case WM_LBUTTONUP: {
      ReplayInput(hwnd, msg);
      bool endTrack = false;
      int pos = 0;
      data([&](ControlData& d) {
        endTrack = d.actionInPress;
        d.actionInPress = false;
        pos = d.pos;
        return LRESULT{0};
      });
      if (endTrack) NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// Qt slider actions become trackbar codes; the slider's position is the new one.
void TrackbarAction(HWND hwnd, QSlider* slider, int action) {
  WORD code;
  if (!ScrollCodeForAction(action, &code)) return;
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    d.pos = std::clamp(slider->sliderPosition(), d.min, d.max);
    d.tracking = code == TB_THUMBTRACK;
    if (code != TB_THUMBTRACK) d.actionInPress = true;
    pos = d.pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  NotifyScroll(hwnd, vertical, code, pos);
}

void TrackbarReleased(HWND hwnd) {
  bool vertical;
  int pos;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || !w->control->tracking) return;
    w->control->tracking = false;
    w->control->actionInPress = false;
    pos = w->control->pos;
    vertical = (w->style & TBS_VERT) != 0;
  }
  NotifyScroll(hwnd, vertical, TB_THUMBPOSITION, pos);
  NotifyScroll(hwnd, vertical, TB_ENDTRACK, pos);
}

// --- Scroll bars -----------------------------------------------------------

int ScrollMaxPos(const ControlData& d) { return d.max - std::max<int>(static_cast<int>(d.scrollPage) - 1, 0); }

void ScrollBarToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* bar = w ? WidgetAs<QScrollBar>(hwnd) : nullptr;
  if (!bar || !w->control) return;
  ControlData& d = *w->control;
  Syncing s(d);
  bar->setRange(d.min, std::max(d.min, ScrollMaxPos(d)));
  bar->setPageStep(std::max<int>(1, static_cast<int>(d.scrollPage)));
  bar->setSingleStep(1);
  if (!d.tracking) {
    bar->setValue(d.pos);
    bar->setSliderPosition(d.pos);
  }
}

int SetScrollData(ControlData& d, const SCROLLINFO& si) {
  if (si.fMask & SIF_RANGE) {
    d.min = si.nMin;
    d.max = std::max(si.nMin, si.nMax);
  }
  if (si.fMask & SIF_PAGE) d.scrollPage = std::min<UINT>(si.nPage, static_cast<UINT>(d.max - d.min + 1));
  if (si.fMask & SIF_POS) d.pos = si.nPos;
  d.pos = std::clamp(d.pos, d.min, std::max(d.min, ScrollMaxPos(d)));
  return d.pos;
}

void GetScrollData(const ControlData& d, SCROLLINFO* si) {
  if (si->fMask & SIF_RANGE) {
    si->nMin = d.min;
    si->nMax = d.max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = d.scrollPage;
  if (si->fMask & SIF_POS) si->nPos = d.pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d.tracking ? d.trackPos : d.pos;
}

std::optional<LRESULT> ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const bool vertical = (snapshot->style & SBS_VERT) != 0;
  auto withData = [&](auto fn) -> LRESULT {
    LRESULT r;
    {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      r = fn(*w->control);
    }
    ScrollBarToWidget(hwnd);
    return r;
  };
  switch (msg) {
    case SBM_SETPOS:
      return withData([&](ControlData& d) {
        const LRESULT old = d.pos;
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wParam), 0};
        SetScrollData(d, si);
        return old;
      });
    case SBM_GETPOS: return withData([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
      return withData([&](ControlData& d) {
        const LRESULT old = d.pos;
        SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
        SetScrollData(d, si);
        return old;
      });
    case SBM_GETRANGE:
      return withData([&](ControlData& d) {
        if (wParam) *reinterpret_cast<int*>(wParam) = d.min;
        if (lParam) *reinterpret_cast<int*>(lParam) = d.max;
        return LRESULT{0};
      });
    case SBM_SETSCROLLINFO:
      return withData([&](ControlData& d) {
        const auto* si = reinterpret_cast<const SCROLLINFO*>(lParam);
        return si ? static_cast<LRESULT>(SetScrollData(d, *si)) : static_cast<LRESULT>(d.pos);
      });
    case SBM_GETSCROLLINFO:
      return withData([&](ControlData& d) {
        auto* si = reinterpret_cast<SCROLLINFO*>(lParam);
        if (!si) return LRESULT{FALSE};
        GetScrollData(d, si);
        return LRESULT{TRUE};
      });
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      WORD code;
      if (ScrollCodeForKey(wParam, &code)) NotifyScroll(hwnd, vertical, code, 0);
      return 0;
    }
    case WM_KEYUP: {
      WORD code;
      if (ScrollCodeForKey(wParam, &code)) NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
      return 0;
    }
    case WM_LBUTTONDOWN:
      withData([](ControlData& d) {
        d.actionInPress = false;
        return LRESULT{0};
      });
      ReplayInput(hwnd, msg);
      return 0;
    case WM_LBUTTONUP: {
      ReplayInput(hwnd, msg);
      bool end = false;
      withData([&](ControlData& d) {
        end = d.actionInPress;
        d.actionInPress = false;
        return LRESULT{0};
      });
      if (end) NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// The bar does not move by itself: line and page actions only notify.
void ScrollBarAction(HWND hwnd, QScrollBar* bar, int action) {
  WORD code;
  if (!ScrollCodeForAction(action, &code)) return;
  bool vertical;
  int track = 0;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    vertical = (w->style & SBS_VERT) != 0;
    if (code == SB_THUMBTRACK) {
      d.tracking = true;
      d.trackPos = bar->sliderPosition();
      track = d.trackPos;
    } else {
      d.actionInPress = true;
      Syncing s(d);
      bar->setSliderPosition(d.pos);
    }
  }
  NotifyScroll(hwnd, vertical, code, track);
}

void ScrollBarReleased(HWND hwnd) {
  bool vertical;
  int track;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control || !w->control->tracking) return;
    vertical = (w->style & SBS_VERT) != 0;
    track = w->control->trackPos;
  }
  NotifyScroll(hwnd, vertical, SB_THUMBPOSITION, track);
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    w->control->tracking = false;
    w->control->actionInPress = false;
  }
  NotifyScroll(hwnd, vertical, SB_ENDSCROLL, 0);
  ScrollBarToWidget(hwnd);
}

// --- Progress bars -----------------------------------------------------------

void ProgressToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* bar = w ? WidgetAs<QProgressBar>(hwnd) : nullptr;
  if (!bar || !w->control) return;
  const ControlData& d = *w->control;
  if (w->style & PBS_MARQUEE && d.tracking) {
    bar->setRange(0, 0);
    return;
  }
  bar->setRange(d.min, std::max(d.min, d.max));
  bar->setValue(std::clamp(d.pos, d.min, std::max(d.min, d.max)));
  if (d.barColor != CLR_DEFAULT) {
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Highlight, plvgdi::ToQColor(d.barColor));
    bar->setPalette(pal);
  }
}

std::optional<LRESULT> ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window*) {
  auto change = [&](auto fn) -> LRESULT {
    LRESULT r;
    {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      r = fn(*w->control);
    }
    ProgressToWidget(hwnd);
    return r;
  };
  auto clampPos = [](ControlData& d) { d.pos = std::clamp(d.pos, d.min, std::max(d.min, d.max)); };
  switch (msg) {
    case PBM_SETRANGE:
      return change([&](ControlData& d) {
        const LRESULT old = MAKELONG(static_cast<WORD>(d.min), static_cast<WORD>(d.max));
        d.min = LOWORD(lParam);
        d.max = HIWORD(lParam);
        clampPos(d);
        return old;
      });
    case PBM_SETRANGE32:
      return change([&](ControlData& d) {
        const LRESULT old = MAKELONG(static_cast<WORD>(d.min), static_cast<WORD>(d.max));
        d.min = static_cast<int>(static_cast<intptr_t>(wParam));
        d.max = static_cast<int>(lParam);
        clampPos(d);
        return old;
      });
    case PBM_GETRANGE:
      return change([&](ControlData& d) {
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = {d.min, d.max};
        return static_cast<LRESULT>(wParam ? d.min : d.max);
      });
    case PBM_SETPOS:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        d.pos = static_cast<int>(static_cast<intptr_t>(wParam));
        clampPos(d);
        return old;
      });
    case PBM_DELTAPOS:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        d.pos += static_cast<int>(static_cast<intptr_t>(wParam));
        clampPos(d);
        return old;
      });
    case PBM_SETSTEP:
      return change([&](ControlData& d) {
        const LRESULT old = d.step;
        d.step = static_cast<int>(static_cast<intptr_t>(wParam));
        return old;
      });
    case PBM_STEPIT:
      return change([&](ControlData& d) {
        const LRESULT old = d.pos;
        d.pos += d.step;
        // Past the end the bar starts over from the beginning.
        if (d.pos > d.max) d.pos = d.min + (d.pos - d.max) % std::max(1, d.max - d.min);
        clampPos(d);
        return old;
      });
    case PBM_GETPOS: return change([](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    case PBM_SETBARCOLOR:
      return change([&](ControlData& d) {
        const LRESULT old = d.barColor;
        d.barColor = static_cast<COLORREF>(lParam);
        return old;
      });
    case PBM_SETMARQUEE:
      return change([&](ControlData& d) {
        d.tracking = wParam != 0;
        return LRESULT{TRUE};
      });
    default: break;
  }
  return std::nullopt;
}

// --- Shared ------------------------------------------------------------------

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
      ValidateRect(hwnd, nullptr);
      return 0;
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

QFont ControlFont(HFONT font) { return plvfonts::QtFontFor(font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))); }

}  // namespace

LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window snapshot;
  Kind kind;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w) return 0;
    kind = w->cls->kind;
    snapshot.style = w->style;
    snapshot.id = w->id;
    snapshot.parent = w->parent;
    snapshot.font = w->font;
    snapshot.rect = w->rect;
    snapshot.instance = w->instance;
    if (msg == WM_CREATE) snapshot.text = w->text;
  }
  std::optional<LRESULT> r;
  switch (kind) {
    case Kind::Button: r = ButtonProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::Static: r = StaticProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::Edit: r = EditProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::ComboBox: r = ComboProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::Trackbar: r = TrackbarProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::ScrollBar: r = ScrollBarProc(hwnd, msg, wParam, lParam, &snapshot); break;
    case Kind::Progress: r = ProgressProc(hwnd, msg, wParam, lParam, &snapshot); break;
    default: break;
  }
  // Messages a control answers itself return what it says.
  if (r) return *r;
  return CommonProc(hwnd, msg, wParam, lParam, &snapshot);
}

void RegisterBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto face = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_3DFACE + 1));
    RegisterBuiltinClass(WC_BUTTONW, Kind::Button, ControlProc, CS_DBLCLKS | CS_PARENTDC, nullptr, 0);
    RegisterBuiltinClass(WC_STATICW, Kind::Static, ControlProc, CS_DBLCLKS | CS_PARENTDC, nullptr, 0);
    RegisterBuiltinClass(WC_EDITW, Kind::Edit, ControlProc, CS_DBLCLKS | CS_PARENTDC, nullptr, 0);
    RegisterBuiltinClass(WC_COMBOBOXW, Kind::ComboBox, ControlProc, CS_DBLCLKS | CS_PARENTDC, nullptr, 0);
    RegisterBuiltinClass(WC_SCROLLBARW, Kind::ScrollBar, ControlProc, CS_DBLCLKS | CS_PARENTDC, nullptr, 0);
    RegisterBuiltinClass(TRACKBAR_CLASSW, Kind::Trackbar, ControlProc, CS_DBLCLKS, face, 0);
    RegisterBuiltinClass(PROGRESS_CLASSW, Kind::Progress, ControlProc, 0, face, 0);
    RegisterBuiltinClass(WC_DIALOGW, Kind::Dialog, DialogProc, CS_DBLCLKS | CS_SAVEBITS, nullptr, 48);
  });
}

QWidget* CreateControlWidget(Window* w, QWidget* parent) {
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  QWidget* widget = nullptr;
  switch (w->cls->kind) {
    case Kind::Button: {
      const DWORD type = ButtonType(style);
      if (type == BS_GROUPBOX) {
        auto* box = new QGroupBox(parent);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
        widget = box;
      } else if (IsPush(style)) {
        auto* button = new QPushButton(parent);
        button->setAutoDefault(false);
        if (IsCheck(style)) button->setCheckable(true);
        QObject::connect(button, &QAbstractButton::clicked, button, [hwnd] { ButtonClicked(hwnd); });
        widget = button;
      } else if (IsRadio(style)) {
        auto* radio = new QRadioButton(parent);
        radio->setAutoExclusive(false);
        QObject::connect(radio, &QAbstractButton::clicked, radio, [hwnd] { ButtonClicked(hwnd); });
        widget = radio;
      } else {
        auto* box = new QCheckBox(parent);
        box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        QObject::connect(box, &QAbstractButton::clicked, box, [hwnd] { ButtonClicked(hwnd); });
        widget = box;
      }
      widget->setProperty("plvFamily", Family(Kind::Button, style));
      break;
    }
    case Kind::Static: {
      auto* label = new QLabel(parent);
      label->setFocusPolicy(Qt::NoFocus);
      widget = label;
      break;
    }
    case Kind::Edit: {
      if (style & ES_MULTILINE) {
        auto* area = new QPlainTextEdit(parent);
        area->setTabChangesFocus(true);
        QObject::connect(area, &QPlainTextEdit::textChanged, area, [hwnd, area] {
          bool user;
          {
            Lock lock(Mutex());
            Window* x = W(hwnd);
            user = x && x->control && !x->control->syncing;
          }
          if (!user) return;
          EditTextFromWidget(hwnd, area->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
          EditChanged(hwnd);
        });
        widget = area;
      } else {
        auto* line = new QLineEdit(parent);
        line->setMaxLength(std::min(w->control ? w->control->limit : 30000, 32767));
        QObject::connect(line, &QLineEdit::textEdited, line, [hwnd](const QString& text) {
          EditTextFromWidget(hwnd, text);
          EditChanged(hwnd);
        });
        widget = line;
      }
      break;
    }
    case Kind::ComboBox: {
      auto* combo = new PlvComboBox(hwnd, parent);
      const bool editable = (style & 3) != CBS_DROPDOWNLIST;
      combo->setEditable(editable);
      combo->setInsertPolicy(QComboBox::NoInsert);
      QObject::connect(combo, &QComboBox::activated, combo, [hwnd](int index) { ComboActivated(hwnd, index); });
      if (editable && combo->lineEdit()) {
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [hwnd](const QString& text) {
          {
            Lock lock(Mutex());
            Window* x = W(hwnd);
            if (!x || !x->control || x->control->syncing) return;
            x->text = FromQString(text);
          }
          Notify(hwnd, CBN_EDITUPDATE);
          Notify(hwnd, CBN_EDITCHANGE);
        });
      }
      widget = combo;
      break;
    }
    case Kind::Trackbar: {
      auto* slider = new QSlider((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
      // Win32 trackbars have their minimum at the top.
      if (style & TBS_VERT) slider->setInvertedAppearance(true);
      QObject::connect(slider, &QAbstractSlider::actionTriggered, slider,
                       [hwnd, slider](int action) { TrackbarAction(hwnd, slider, action); });
      QObject::connect(slider, &QAbstractSlider::sliderReleased, slider, [hwnd] { TrackbarReleased(hwnd); });
      widget = slider;
      break;
    }
    case Kind::ScrollBar: {
      auto* bar = new QScrollBar((style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
      QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                       [hwnd, bar](int action) { ScrollBarAction(hwnd, bar, action); });
      QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [hwnd] { ScrollBarReleased(hwnd); });
      widget = bar;
      break;
    }
    case Kind::Progress: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      bar->setOrientation((style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
      widget = bar;
      break;
    }
    default: widget = new QWidget(parent); break;
  }
  widget->setAutoFillBackground(false);
  return widget;
}

void SyncControlWidget(Window* w) {
  QWidget* widget = w->frame;
  if (!widget || !w->control) return;
  const DWORD style = w->style;
  ControlData& d = *w->control;
  if (w->cls->kind == Kind::Button && widget->property("plvFamily").toString() != Family(Kind::Button, style)) {
    // The button changed family (push <-> check ...): it gets a new widget.
    QTimer::singleShot(0, [h = w->handle] {
      DestroyWidget(h);
      SyncWidget(h);
    });
    return;
  }
  Syncing s(d);
  const QFont font = ControlFont(w->font);
  if (widget->font() != font) widget->setFont(font);
  Qt::FocusPolicy focus = (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
  switch (w->cls->kind) {
    case Kind::Button: {
      const QString text = ButtonText(w->text);
      if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        if (box->title() != text) box->setTitle(text);
        focus = Qt::NoFocus;
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        if (button->text() != text) button->setText(text);
        if (auto* push = qobject_cast<QPushButton*>(button)) push->setDefault(ButtonType(style) == BS_DEFPUSHBUTTON);
        if (d.image) {
          const QPixmap pix = PixmapFor(d.image, d.imageType);
          button->setIcon(QIcon(pix));
          button->setIconSize(pix.size());
        } else if (!button->icon().isNull()) {
          button->setIcon(QIcon());
        }
        if (auto* box = qobject_cast<QCheckBox*>(button))
          box->setCheckState(d.check == BST_CHECKED         ? Qt::Checked
                             : d.check == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                            : Qt::Unchecked);
        else if (button->isCheckable())
          button->setChecked(d.check == BST_CHECKED);
      }
      break;
    }
    case Kind::Static: {
      auto* label = qobject_cast<QLabel*>(widget);
      if (!label) break;
      focus = Qt::NoFocus;
      const DWORD type = style & SS_TYPEMASK;
      label->setAttribute(Qt::WA_TransparentForMouseEvents, !(style & SS_NOTIFY));
      Qt::Alignment align = Qt::AlignTop;
      if (type == SS_CENTER) align |= Qt::AlignHCenter;
      else if (type == SS_RIGHT) align |= Qt::AlignRight;
      else align |= Qt::AlignLeft;
      if (style & SS_CENTERIMAGE) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
      if (type == SS_ICON || type == SS_BITMAP) {
        align = (style & SS_CENTERIMAGE) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop);
        label->setPixmap(PixmapFor(d.image, d.imageType));
      } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME) {
        label->setFrameStyle((type == SS_ETCHEDHORZ ? QFrame::HLine : type == SS_ETCHEDVERT ? QFrame::VLine : QFrame::Box) |
                             QFrame::Sunken);
        label->setText(QString());
      } else if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) {
        const int colorIndex = (type == SS_BLACKRECT || type == SS_BLACKFRAME)  ? COLOR_WINDOWFRAME
                               : (type == SS_GRAYRECT || type == SS_GRAYFRAME) ? COLOR_BTNSHADOW
                                                                               : COLOR_WINDOW;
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
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
        if (style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      }
      label->setAlignment(align);
      break;
    }
    case Kind::Edit: {
      Qt::Alignment align = (style & ES_RIGHT) ? Qt::AlignRight : (style & ES_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
      const bool frame = (style & WS_BORDER) || (w->exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
      if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setAlignment(align | Qt::AlignVCenter);
        line->setReadOnly(style & ES_READONLY);
        line->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
        line->setFrame(frame);
        const QString text = ToQString(w->text);
        if (line->text() != text) line->setText(text);
      } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
        area->setReadOnly(style & ES_READONLY);
        area->setFrameStyle(frame ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
        area->setLineWrapMode((style & (ES_AUTOHSCROLL | WS_HSCROLL)) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        QString plain = ToQString(w->text);
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (area->toPlainText() != plain) area->setPlainText(plain);
      }
      break;
    }
    case Kind::ComboBox: {
      auto* combo = qobject_cast<QComboBox*>(widget);
      if (!combo) break;
      if (combo->count() != static_cast<int>(d.items.size())) {
        combo->clear();
        for (const ComboItem& item : d.items) combo->addItem(ToQString(item.text));
      }
      combo->setCurrentIndex(d.current);
      if (combo->isEditable() && combo->currentText() != ToQString(w->text)) combo->setEditText(ToQString(w->text));
      combo->setMaxVisibleItems(std::max(1, d.listHeight / std::max(1, combo->fontMetrics().height() + 2)));
      break;
    }
    case Kind::Trackbar:
    case Kind::ScrollBar:
    case Kind::Progress:
      if (w->cls->kind == Kind::Progress) focus = Qt::NoFocus;
      break;
    default: break;
  }
  widget->setFocusPolicy(focus);
  // Range controls copy their numbers outside the lock-held sync (their
  // helpers take the table lock themselves, which is recursive).
  if (w->cls->kind == Kind::Trackbar) TrackbarToWidget(w->handle);
  if (w->cls->kind == Kind::ScrollBar) ScrollBarToWidget(w->handle);
  if (w->cls->kind == Kind::Progress) ProgressToWidget(w->handle);
}

bool ControlOwnerDrawn(const Window* w) {
  if (w->cls->kind == Kind::Button) return ButtonType(w->style) == BS_OWNERDRAW;
  if (w->cls->kind == Kind::Static) return (w->style & SS_TYPEMASK) == SS_OWNERDRAW;
  return false;
}

void ApplyControlColors(HWND hwnd, QWidget* widget) {
  UINT msg = 0;
  HWND parent;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !(w->style & WS_CHILD)) return;
    parent = w->parent;
    switch (w->cls->kind) {
      case Kind::Static:
      case Kind::Trackbar: msg = WM_CTLCOLORSTATIC; break;
      case Kind::Button: msg = IsPush(w->style) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC; break;
      case Kind::Edit:
        msg = (w->style & (ES_READONLY | WS_DISABLED)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
        break;
      case Kind::ComboBox: msg = WM_CTLCOLOREDIT; break;
      case Kind::ScrollBar: msg = WM_CTLCOLORSCROLLBAR; break;
      default: return;
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  const HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc),
                                                             reinterpret_cast<LPARAM>(hwnd)));
  const COLORREF text = GetTextColor(dc);
  const int mode = GetBkMode(dc);
  DeleteDC(dc);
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
  const bool solid = brush && GetObjectW(brush, sizeof lb, &lb) && lb.lbStyle == BS_SOLID;
  bool fill = false;
  if (solid) {
    const QColor back = plvgdi::ToQColor(lb.lbColor);
    pal.setColor(QPalette::Window, back);
    pal.setColor(QPalette::Base, back);
    pal.setColor(QPalette::Button, back);
    fill = msg == WM_CTLCOLORSTATIC && mode != TRANSPARENT;
  }
  if (pal != widget->palette()) widget->setPalette(pal);
  if (widget->autoFillBackground() != fill && qobject_cast<QLabel*>(widget)) widget->setAutoFillBackground(fill);
}

}  // namespace plvui

using namespace plvui;

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return 0;
  ControlData d;
  SCROLLINFO& s = w->scroll[bar];
  d.min = s.nMin;
  d.max = s.nMax;
  d.scrollPage = s.nPage;
  d.pos = s.nPos;
  const int pos = SetScrollData(d, *info);
  s.nMin = d.min;
  s.nMax = d.max;
  s.nPage = d.scrollPage;
  s.nPos = d.pos;
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_HORZ && bar != SB_VERT) return FALSE;
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  const SCROLLINFO& s = w->scroll[bar];
  if (info->fMask & SIF_RANGE) {
    info->nMin = s.nMin;
    info->nMax = s.nMax;
  }
  if (info->fMask & SIF_PAGE) info->nPage = s.nPage;
  if (info->fMask & SIF_POS) info->nPos = s.nPos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s.nPos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &old);
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &si)) return FALSE;
  if (min) *min = si.nMin;
  if (max) *max = si.nMax;
  return TRUE;
}
