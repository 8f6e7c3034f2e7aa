// Buttons: push, check, radio and group boxes; auto styles change their own
// check and radio groups, and the parent hears BN_* through WM_COMMAND.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// The button type is a number in the low bits of the style, so it is compared as a whole;
// BS_PUSHLIKE and BS_NOTIFY are separate flags beside it.
DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }
// A check box with BS_PUSHLIKE counts as push here and as check in IsCheck, so code that picks a
// widget has to ask IsPush first. Radio buttons with that flag stay radios.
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
// The widget class a style needs.
QString Family(DWORD style) {
  // The order decides for styles that fit two tests: a push-like check box becomes "push".
  // Whatever matches none of the three tests falls to "check".
  if (ButtonType(style) == BS_GROUPBOX) return QStringLiteral("group");
  if (IsPush(style)) return QStringLiteral("push");
  if (IsRadio(style)) return QStringLiteral("radio");
  return QStringLiteral("check");
}

// Qt uses "&" for mnemonics too, with "&&" for a literal one.
QString ButtonText(const std::u16string& text) { return ToQString(text); }

// Carries the stored check to the widget. Qt does not emit clicked for setCheckState or
// setChecked, so this does not lead back into ButtonClicked.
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
    // Checkable push buttons and radios show two states only, so BST_INDETERMINATE appears as off.
    button->setChecked(w->control->check == BST_CHECKED);
  }
}

// The Win32 effect of a click: auto styles change their check, then the
// parent hears BN_CLICKED.
void ButtonClicked(HWND hwnd) {
  // Buttons switched off by this click. They are gathered under the lock, and their widgets are
  // updated after it is released.
  std::vector<HWND> uncheck;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    if (!w || !w->control) return;
    const DWORD t = ButtonType(w->style);
    ControlData& d = *w->control;
    // A two-state box flips, and a three-state box goes unchecked, checked, indeterminate and back
    // to unchecked. Types without "AUTO" keep their stored check; their parent is the one to
    // change it with BM_SETCHECK.
    if (t == BS_AUTOCHECKBOX) d.check = d.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    else if (t == BS_AUTO3STATE)
      d.check = d.check == BST_UNCHECKED ? BST_CHECKED : d.check == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED;
    else if (t == BS_AUTORADIOBUTTON) {
      d.check = BST_CHECKED;
      // The other auto radio buttons of its group (WS_GROUP to WS_GROUP) go off.
      if (Window* parent = Find(w->parent)) {
        const auto& c = parent->children;
        auto me = std::find(c.begin(), c.end(), hwnd);
        // Walks back from the clicked button to the nearest sibling with WS_GROUP, which may be
        // the button itself, or else to the first child.
        auto start = me;
        while (start != c.begin()) {
          Window* x = Find(*start);
          if (x && (x->style & WS_GROUP)) break;
          --start;
        }
        for (auto it = start; it != c.end(); ++it) {
          Window* x = Find(*it);
          if (!x) continue;
          // The starting window may carry WS_GROUP itself, so only a later one ends the group.
          // With children A (WS_GROUP), B, C, D (WS_GROUP) and a click on C, the walk starts at A,
          // clears A and B if they are set, and stops at D.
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
  // Qt has already toggled a checkable widget by the time clicked is emitted. Writing the stored
  // value back undoes that for non-auto types and corrects it for the others. The parent is told
  // last, so a BM_GETCHECK from its handler sees the final state.
  ApplyCheck(hwnd);
  for (HWND h : uncheck) ApplyCheck(h);
  Notify(hwnd, BN_CLICKED);
}

// Style tests use the snapshot, while changes go to the live Window, looked up again under the
// lock. An empty result means the message was not dealt with here.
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
        // Push buttons and group boxes have no check to set; a push-like check box passes because
        // IsCheck looks at the type alone.
        if (!IsCheck(style) && !IsRadio(style)) return 0;
        WPARAM v = wParam;
        // A two-state button has no indeterminate state, so that value is stored as checked, and
        // so is a value above BST_INDETERMINATE, such as 7.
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
      // The check value takes the low bits, and the pushed and focus flags are added to it.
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
        // Only the low 16 bits, which hold the button styles, are replaced; the WS_* bits above
        // them, such as WS_VISIBLE, stay.
        w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF);
      }
      // The new style may need another widget class, which KeepsButtonWidget decides.
      SyncWidget(hwnd);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    // Takes the same path as a user's click, but directly, without the widget; a disabled button
    // ignores it.
    case BM_CLICK:
      if (IsWindowEnabled(hwnd)) ButtonClicked(hwnd);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        // The previous handle goes back to the sender. Neither the old nor the new image is freed
        // here.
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
      // Has to come before the IsPush test, which is also true for BS_DEFPUSHBUTTON and would
      // report it as an ordinary push button.
      if (ButtonType(style) == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (IsPush(style)) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_SETFOCUS:
      if (style & BS_NOTIFY) Notify(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (style & BS_NOTIFY) Notify(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      // A button holds the mouse while its left button is down.
      ReplayInput(hwnd, msg);
      // Group boxes take no capture. The window is checked again because handling the press may
      // have destroyed it.
      if (ButtonType(style) != BS_GROUPBOX && IsWindow(hwnd)) SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP:
      // The mouse is free again before the parent hears of the click.
      if (GetCapture() == hwnd) ReleaseCapture();
      ReplayInput(hwnd, msg);
      return 0;
    case WM_LBUTTONDBLCLK:
      ReplayInput(hwnd, msg);
      if (ButtonType(style) != BS_GROUPBOX && IsWindow(hwnd)) SetCapture(hwnd);
      // Radio and owner-drawn buttons report a double click even without BS_NOTIFY; the other
      // types need the flag.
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

QWidget* CreateButton(Window* w, QWidget* parent) {
  // The click handlers capture the handle and not the Window pointer; ButtonClicked looks the
  // window up again and does nothing if it has gone.
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  QWidget* widget = nullptr;
  const DWORD type = ButtonType(style);
  if (type == BS_GROUPBOX) {
    auto* box = new QGroupBox(parent);
    // A group box is a sibling of the controls it frames, so the mouse must pass through it to
    // reach them.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    widget = box;
  } else if (IsPush(style)) {
    auto* button = new QPushButton(parent);
    // Otherwise Qt could make a focused push button the default of its dialog; here only
    // BS_DEFPUSHBUTTON does, through SyncButton.
    button->setAutoDefault(false);
    if (IsCheck(style)) button->setCheckable(true);
    QObject::connect(button, &QAbstractButton::clicked, button, [hwnd] { ButtonClicked(hwnd); });
    widget = button;
  } else if (IsRadio(style)) {
    auto* radio = new QRadioButton(parent);
    // Qt's own exclusion covers all radio buttons of one parent and knows nothing of WS_GROUP, so
    // ButtonClicked does that work instead.
    radio->setAutoExclusive(false);
    QObject::connect(radio, &QAbstractButton::clicked, radio, [hwnd] { ButtonClicked(hwnd); });
    widget = radio;
  } else {
    auto* box = new QCheckBox(parent);
    box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
    QObject::connect(box, &QAbstractButton::clicked, box, [hwnd] { ButtonClicked(hwnd); });
    widget = box;
  }
  // Remembered for KeepsButtonWidget, which compares it with the family of the current style.
  widget->setProperty("plvFamily", Family(style));
  return widget;
}

// Brings an existing widget in line with the stored text, image and check. Group boxes are forced
// to refuse the focus; for other buttons the caller's policy is left as it came in.
void SyncButton(Window* w, QWidget* widget, Qt::FocusPolicy& focus) {
  const DWORD style = w->style;
  ControlData& d = *w->control;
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
      // Without this Qt would fit the picture to the style's default icon size.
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
}

// A button that changed family (push <-> check ...) gets a new widget.
bool KeepsButtonWidget(const Window* w, const QWidget* widget) {
  // BS_PUSHBUTTON to BS_DEFPUSHBUTTON stays "push" and keeps the widget; BS_PUSHBUTTON to
  // BS_AUTOCHECKBOX goes from "push" to "check" and does not.
  return widget->property("plvFamily").toString() == Family(w->style);
}

// Check boxes, radios and group boxes ask for their colours as static controls do; only the push
// family uses the button message.
UINT ButtonColorMessage(const Window* w) { return IsPush(w->style) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC; }

}  // namespace

// A const object at namespace scope is private to its file by default; extern makes this table
// visible to others.
extern const ControlKind kButtonKind = {
    .kind = Kind::Button, .className = WC_BUTTONW, .classStyle = CS_DBLCLKS | CS_PARENTDC, .proc = ButtonProc,
    .create = CreateButton, .sync = SyncButton, .keepsWidget = KeepsButtonWidget, .colorMessage = ButtonColorMessage};

}  // namespace plvui
