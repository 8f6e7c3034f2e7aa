// Input made here for tools: Qt events into the window's widget.
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QDropEvent>
#include <QUrl>
#include <QWheelEvent>

#include "platform/ui/UiCore.h"
#include "platform/ui/UserInput.h"

namespace {

// Finds the widget that gets the input, or null off the GUI thread, because Qt widgets may be used
// only there. Every sender below turns that null into false.
QWidget* Target(HWND hwnd) {
  if (!plvui::IsGuiThread()) return nullptr;
  plvui::SyncWidget(hwnd);
  QWidget* widget = plvui::WidgetFor(hwnd);
  // A top-level window's input goes to its client widget, below its menu bar.
  if (widget && widget->isWindow())
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->property("plvHwnd") == widget->property("plvHwnd")) return child;
  // A child window's widget takes its input itself, and so does a top-level one that has no direct
  // child with the same handle.
  return widget;
}

// The buttons held down between calls, shared by all windows. A press adds its bit and a release
// takes it away before the event is built, as Qt expects: the state includes a button being
// pressed but not one being released.
Qt::MouseButtons gButtons = Qt::NoButton;

// Named keys go first, then the typed character decides. Letters of either case give the same key:
// 'c' is Qt::Key_A + 2, Qt::Key_C. A key outside the table with no character ends as
// Qt::Key_unknown.
int QtKeyFor(UINT vk, char16_t typed) {
  switch (vk) {
    case VK_DELETE: return Qt::Key_Delete;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_LEFT: return Qt::Key_Left;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    case VK_HOME: return Qt::Key_Home;
    case VK_END: return Qt::Key_End;
    case VK_SPACE: return Qt::Key_Space;
    case VK_RETURN: return Qt::Key_Return;
    case VK_TAB: return Qt::Key_Tab;
    case VK_ESCAPE: return Qt::Key_Escape;
    default: break;
  }
  if (typed >= u'a' && typed <= u'z') return Qt::Key_A + (typed - u'a');
  if (typed >= u'A' && typed <= u'Z') return Qt::Key_A + (typed - u'A');
  // Qt numbers its printable ASCII keys by character code, so '5' (0x35) is already Qt::Key_5.
  if (typed >= 0x20 && typed < 0x7F) return typed;
  return Qt::Key_unknown;
}

}  // namespace

// The event is sent, not posted, so the widget has handled it before this returns. Messages other
// than the five below give false and leave the held buttons as they were.
bool SendUserMouse(HWND hwnd, UINT message, int x, int y) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  const QPointF local(x, y);
  const QPointF global = widget->mapToGlobal(local);
  QEvent::Type type;
  Qt::MouseButton button = Qt::NoButton;
  switch (message) {
    case WM_LBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::LeftButton, gButtons |= Qt::LeftButton; break;
    case WM_LBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::LeftButton, gButtons &= ~Qt::LeftButton; break;
    case WM_MOUSEMOVE: type = QEvent::MouseMove; break;
    case WM_RBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::RightButton, gButtons |= Qt::RightButton; break;
    case WM_RBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::RightButton, gButtons &= ~Qt::RightButton; break;
    default: return false;
  }
  // Over the window's own scroll bar the bar takes the press, and keeps the
  // mouse until the release.
  static QPointer<QWidget> bar;
  // A press forgets the bar of an earlier one and looks again. The QPointer turns null by itself
  // if the bar is destroyed while it holds the mouse.
  if (type == QEvent::MouseButtonPress || !bar) {
    bar = nullptr;
    if (QWidget* frame = plvui::WidgetFor(hwnd)) {
      // Searched from the window's outer widget, since a bar may lie beside the client widget.
      // mapTo needs an ancestor, which holds here: Target gives either that widget or its direct
      // child.
      QWidget* hit = frame->childAt(widget->mapTo(frame, local.toPoint()));
      if (hit && hit->property("plvOwnScrollBar").isValid()) bar = hit;
    }
  }
  if (QWidget* target = bar.data()) {
    // The bar has its own origin, so the point goes through global coordinates; client (x, y)
    // would land elsewhere on it.
    QMouseEvent e(type, target->mapFromGlobal(global), global, button, gButtons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
    if (type == QEvent::MouseButtonRelease) bar = nullptr;
    return true;
  }
  QMouseEvent e(type, local, global, button, gButtons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &e);
  return true;
}

bool SendUserLeave(HWND hwnd) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &e);
  return true;
}

bool SendUserKey(HWND hwnd, UINT virtualKey, char16_t typed) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  const QString text = typed ? QString(QChar(typed)) : QString();
  const int key = QtKeyFor(virtualKey, typed);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(widget, &release);
  return true;
}

bool SendUserKeyWithModifiers(HWND hwnd, UINT virtualKey, char16_t typed, bool ctrl, bool shift) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  // Each event carries the modifiers as they stand after it. With both held: Ctrl down {Ctrl},
  // Shift down {Ctrl, Shift}, the key with both, Shift up {Ctrl}, Ctrl up {}.
  const auto send = [widget](QEvent::Type type, int key, Qt::KeyboardModifiers m, const QString& text) {
    QKeyEvent e(type, key, m, text);
    QCoreApplication::sendEvent(widget, &e);
  };
  if (ctrl) send(QEvent::KeyPress, Qt::Key_Control, mods |= Qt::ControlModifier, QString());
  if (shift) send(QEvent::KeyPress, Qt::Key_Shift, mods |= Qt::ShiftModifier, QString());
  // With Ctrl the key types nothing, but the character still picks the key: Ctrl with 'c' sends
  // Qt::Key_C and empty text.
  const QString text = typed && !ctrl ? QString(QChar(typed)) : QString();
  const int key = QtKeyFor(virtualKey, typed);
  send(QEvent::KeyPress, key, mods, text);
  send(QEvent::KeyRelease, key, mods, text);
  if (shift) send(QEvent::KeyRelease, Qt::Key_Shift, mods &= ~Qt::ShiftModifier, QString());
  if (ctrl) send(QEvent::KeyRelease, Qt::Key_Control, mods &= ~Qt::ControlModifier, QString());
  return true;
}

bool SendUserWheel(HWND hwnd, int delta, int x, int y) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  const QPointF local(x, y);
  // The turn goes in as the angle, which Qt counts in eighths of a degree, so 120 is 15 degrees.
  // The pixel distance stays null, as for a plain notched wheel.
  QWheelEvent e(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), gButtons, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &e);
  return true;
}

bool SendUserDrop(HWND hwnd, const std::vector<std::u16string>& files, int x, int y) {
  QWidget* widget = Target(hwnd);
  if (!widget) return false;
  QMimeData data;
  QList<QUrl> urls;
  for (const std::u16string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdU16String(f)));
  data.setUrls(urls);
  const QPointF local(x, y);
  // Qt starts a drag over a widget with an enter event, so it precedes the drop. Both events just
  // point at the mime data, which must outlive them.
  QDragEnterEvent enter(local.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  QDropEvent drop(local, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &drop);
  return true;
}
