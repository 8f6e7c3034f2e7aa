// Input made here for tools: Qt events into the window's widget.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/ui/UiCore.h"
#include "platform/ui/UserInput.h"

namespace {

QWidget* Target(HWND hwnd) {
  if (!plvui::IsGuiThread()) return nullptr;
  plvui::SyncWidget(hwnd);
  return plvui::WidgetFor(hwnd);
}

Qt::MouseButtons gButtons = Qt::NoButton;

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
  if (typed >= 0x20 && typed < 0x7F) return typed;
  return Qt::Key_unknown;
}

}  // namespace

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
    default: return false;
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
