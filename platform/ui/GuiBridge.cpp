// The Qt side of the window layer: the application object, the widgets that
// show windows, routing of Qt input into queued window messages (and their
// replay into built-in control widgets), painting through window surfaces,
// and how the GUI thread waits and wakes.
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <unistd.h>

#include "platform/ui/ShellDrop.h"
#include "platform/ui/ClipboardBridge.h"
#include "platform/ui/InputMethod.h"
#include "platform/ui/UiCore.h"
#include "platform/ui/UiQt.h"
#include "platform/win32/Clock.h"

namespace plvui {

void DrainGuiQueue();
void NoteFocusFromQt(HWND now);
HWND CaptureWindow();
void BuildMenuBar(QMenuBar* bar, HMENU menu, HWND owner);

namespace {

// Zero until EnsureGui succeeds, so it also answers HaveGui.
std::atomic<DWORD> gGuiThread{0};
// True while a wake event is posted but not yet handled, which keeps WakeGui from queueing more
// than one.
std::atomic<bool> gWakePending{false};
// Above zero while an event is being sent back to a widget; RouteInput then declines it, so the
// widget's own handler runs instead of a second message being queued.
thread_local int tlsReplaying = 0;
// The window Qt is painting right now on this thread. RequestRepaint ignores requests for it,
// which would otherwise schedule another paint from inside the paint.
thread_local HWND tlsQtPaint = nullptr;
// Set while SyncNow pushes window state into widgets, so the frame's resize, move and activation
// handlers do not report those changes back as the user's.
thread_local bool tlsApplying = false;

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSyncEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kRepaintEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kDeleteEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kFocusEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A null rect in a repaint event stands for the whole client, as in RequestRepaint.
struct HwndEvent : QEvent {
  HwndEvent(QEvent::Type t, HWND h, QRect r = QRect()) : QEvent(t), hwnd(h), rect(r) {}
  HWND hwnd;
  QRect rect;
};

// The widget can be deleted before the event arrives; the QPointer then reads null and the handler
// does nothing.
struct DeleteEvent : QEvent {
  explicit DeleteEvent(QPointer<QWidget> w) : QEvent(kDeleteEvent), widget(std::move(w)) {}
  QPointer<QWidget> widget;
};

// Queued input with the Qt event it came from, for replay into built-in controls.
struct PendingInput {
  QPointer<QObject> target;
  std::unique_ptr<QEvent> event;
  QString text;
};

// Lives on the GUI thread and receives what other threads post: wakes, widget syncs, repaints,
// deletions and focus changes. It also owns the single timer that bounds waits and the input kept
// for replay.
class Bridge : public QObject {
 public:
  Bridge() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { OnWake(); });
  }

  bool event(QEvent* e) override {
    const QEvent::Type t = e->type();
    if (t == kWakeEvent) {
      // Cleared before the queue is looked at, so a wake arriving during OnWake posts a fresh
      // event and is not lost.
      gWakePending = false;
      OnWake();
      return true;
    }
    if (t == kSyncEvent) {
      auto* he = static_cast<HwndEvent*>(e);
      {
        Lock lock(Mutex());
        // Removed before syncing, so a change made while SyncWidget runs can queue another sync.
        // SyncWidget inserts under the same lock.
        pendingSync_.erase(he->hwnd);
      }
      SyncWidget(he->hwnd);
      return true;
    }
    if (t == kRepaintEvent) {
      auto* he = static_cast<HwndEvent*>(e);
      RequestRepaint(he->hwnd, he->rect);
      return true;
    }
    if (t == kDeleteEvent) {
      auto* de = static_cast<DeleteEvent*>(e);
      if (de->widget) {
        de->widget->hide();
        de->widget->deleteLater();
      }
      return true;
    }
    if (t == kFocusEvent) {
      ApplyFocus(static_cast<HwndEvent*>(e)->hwnd);
      return true;
    }
    return QObject::event(e);
  }

  // Keeps the earliest deadline: with 20 ms left, Arm(50) changes nothing and Arm(5) restarts the
  // timer at 5. Delays beyond the int range are capped.
  void Arm(DWORD delay) {
    const int ms = delay > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(delay);
    if (timer_.isActive() && timer_.remainingTime() <= ms) return;
    timer_.start(ms);
  }

  void OnWake() {
    // Our own wait returns by itself; a Qt loop nested deeper (a Qt modal
    // dialog) or no loop at all gets the messages delivered here.
    const int level = QThread::currentThread()->loopLevel();
    // GuiWait and PumpQt push the current loop level, and processEvents does not raise it. With 0
    // pushed, a wake at level 0 is left to the waiting caller; inside a dialog's exec the level is
    // 1, so the queue is drained here.
    if (!waitLevels.empty() && waitLevels.back() == level) return;
    DrainGuiQueue();
  }

  std::vector<int> waitLevels;
  std::set<HWND> pendingSync_;
  // Keyed by the number the message carries in lPrivate, where 0 means no Qt event belongs to it.
  std::map<DWORD, PendingInput> pending;
  DWORD nextInput = 1;

 private:
  QTimer timer_;
};

Bridge* gBridge = nullptr;

// --- Keys and mouse ---------------------------------------------------------

int VirtualKey(const QKeyEvent* e) {
  // Returns 0 for a key without a mapping, and RouteInput then leaves the event to Qt. Digits and
  // operators depend on the keypad flag: Key_5 gives VK_NUMPAD0 + 5 on the keypad and '5'
  // elsewhere.
  const int k = e->key();
  const bool keypad = e->modifiers() & Qt::KeypadModifier;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? VK_NUMPAD0 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Help: return VK_HELP;
    // Off the keypad the asterisk is reported as the key that types it on a US layout, Shift+8.
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : '8';
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    case Qt::Key_Semicolon: return VK_OEM_1;
    case Qt::Key_Apostrophe: return VK_OEM_7;
    case Qt::Key_BracketLeft: return VK_OEM_4;
    case Qt::Key_Backslash: return VK_OEM_5;
    case Qt::Key_BracketRight: return VK_OEM_6;
    case Qt::Key_QuoteLeft: return VK_OEM_3;
    default: return 0;
  }
}

WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  WPARAM w = 0;
  if (buttons & Qt::LeftButton) w |= MK_LBUTTON;
  if (buttons & Qt::RightButton) w |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) w |= MK_MBUTTON;
  if (mods & Qt::ShiftModifier) w |= MK_SHIFT;
  if (mods & Qt::ControlModifier) w |= MK_CONTROL;
  return w;
}

// Stores a clone, because Qt's event does not outlive its handler while the message waits in the
// queue. The returned number is never 0, even after the counter wraps; when the store is over its
// limit, the lowest numbers go first.
DWORD RememberInput(QObject* target, const QEvent* e, const QString& text) {
  PendingInput p;
  p.target = target;
  p.event.reset(e->clone());
  p.text = text;
  const DWORD key = gBridge->nextInput++;
  if (gBridge->nextInput == 0) gBridge->nextInput = 1;
  gBridge->pending[key] = std::move(p);
  // Input that was never dispatched is forgotten after a while.
  while (gBridge->pending.size() > 4096) gBridge->pending.erase(gBridge->pending.begin());
  return key;
}

// The pointer is used after the lock is released, so call this on the GUI thread, where widgets
// are deleted.
QWidget* MainWidget(HWND h) {
  Lock lock(Mutex());
  Window* w = Find(h);
  return w ? w->client.data() : nullptr;
}

// Turns a Qt input event into a queued window message; true when the event
// is taken (it comes back through ReplayInput when a control's default
// processing wants it).
bool RouteInput(HWND hwnd, QWidget* receiver, QEvent* e) {
  // A replayed event must reach the widget, so it is not turned into a message again.
  if (tlsReplaying || !hwnd) return false;
  const QEvent::Type t = e->type();
  MSG m{};
  m.hwnd = hwnd;
  m.time = Now();
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      QWidget* main = MainWidget(hwnd);
      QPoint pos = me->position().toPoint();
      // The receiver can be an inner widget of a control, while the message needs coordinates
      // relative to the window's client widget.
      if (main && receiver != main && main->isAncestorOf(receiver)) pos = receiver->mapTo(main, pos);
      const QPoint global = me->globalPosition().toPoint();
      m.pt = {global.x(), global.y()};
      // Only the low 16 bits are kept: x = -3 becomes 0xFFFD, which a reader that sign-extends the
      // word gets back as -3.
      m.lParam = MAKELPARAM(static_cast<WORD>(pos.x()), static_cast<WORD>(pos.y()));
      bool dblclks = false;
      {
        Lock lock(Mutex());
        // Without CS_DBLCLKS the second press of a double click is sent as an ordinary button-down
        // message.
        if (Window* w = Find(hwnd)) dblclks = (w->cls->style & CS_DBLCLKS) != 0;
      }
      if (t == QEvent::MouseMove) {
        m.message = WM_MOUSEMOVE;
        m.wParam = MouseKeys(me->buttons(), me->modifiers());
      } else {
        const Qt::MouseButton b = me->button();
        const bool down = t != QEvent::MouseButtonRelease;
        const bool dbl = t == QEvent::MouseButtonDblClick && dblclks;
        if (b == Qt::LeftButton) m.message = dbl ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (b == Qt::RightButton) m.message = dbl ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else if (b == Qt::MiddleButton) m.message = dbl ? WM_MBUTTONDBLCLK : down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else return false;
        m.wParam = MouseKeys(me->buttons(), me->modifiers());
      }
      // Stored only once the button is known to be handled, so an event left to Qt leaves no entry
      // behind.
      m.lPrivate = RememberInput(receiver, e, QString());
      if (m.message == WM_MOUSEMOVE) {
        // Moves coalesce: only the newest waiting move of a window is kept.
        Lock lock(Mutex());
        std::shared_ptr<ThreadQueue> q = OwnQueue();
        // Only the last message in the queue is compared. A press queued after a move therefore
        // stops the merging, and moves before and after a click stay in order.
        if (!q->posted.empty() && q->posted.back().message == WM_MOUSEMOVE && q->posted.back().hwnd == hwnd) {
          // The replaced message's stored event could no longer be reached, so it is dropped with
          // it.
          ForgetInput(q->posted.back().lPrivate);
          q->posted.back() = m;
          return true;
        }
      }
      PostInput(m);
      return true;
    }
    case QEvent::Wheel: {
      auto* we = static_cast<QWheelEvent*>(e);
      const QPoint global = we->globalPosition().toPoint();
      m.message = WM_MOUSEWHEEL;
      // The high word holds the signed rotation: one notch back is -120, stored as 0xFF88. Unlike
      // the button and move messages, lParam carries screen coordinates here.
      m.wParam = MAKEWPARAM(static_cast<WORD>(MouseKeys(we->buttons(), we->modifiers())),
                            static_cast<WORD>(static_cast<SHORT>(we->angleDelta().y())));
      m.lParam = MAKELPARAM(static_cast<WORD>(global.x()), static_cast<WORD>(global.y()));
      m.pt = {global.x(), global.y()};
      m.lPrivate = RememberInput(receiver, e, QString());
      PostInput(m);
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      // Files dropped on a window that accepts them arrive as WM_DROPFILES.
      auto* de = static_cast<QDropEvent*>(e);
      bool accepts = false;
      {
        Lock lock(Mutex());
        if (Window* w = Find(hwnd)) accepts = (w->exStyle & WS_EX_ACCEPTFILES) != 0;
      }
      if (!accepts || !de->mimeData() || !de->mimeData()->hasUrls()) return false;
      de->acceptProposedAction();
      // Enter and move only signal acceptance, without which Qt would not deliver the drop; the
      // handle is made for the drop alone.
      if (t != QEvent::Drop) return true;
      std::vector<std::u16string> files;
      for (const QUrl& url : de->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdU16String());
      // A drop naming no local file is still consumed, but the window gets no message.
      if (files.empty()) return true;
      QWidget* main = MainWidget(hwnd);
      QPoint pos = de->position().toPoint();
      if (main && receiver != main && main->isAncestorOf(receiver)) pos = receiver->mapTo(main, pos);
      HDROP drop = CreateDropHandle(files, POINT{pos.x(), pos.y()});
      // Once posted, the handle is for the receiver of WM_DROPFILES to finish; if posting fails
      // nobody will receive it, so it is released here.
      if (!PostMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
      return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(e);
      const int vk = VirtualKey(ke);
      if (!vk) return false;
      const bool down = t == QEvent::KeyPress;
      // Ctrl with Alt is how AltGr commonly arrives, so that pair counts as ordinary typing and
      // not as a system key.
      const bool alt = (ke->modifiers() & Qt::AltModifier) && !(ke->modifiers() & Qt::ControlModifier);
      // VK_F1 + 9 is F10, which Win32 reports as a system key even without Alt.
      const bool sys = alt || vk == VK_F1 + 9;
      m.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
      m.wParam = static_cast<WPARAM>(vk);
      // Win32 key layout: repeat count in the low word, scan code from bit 16, Alt in bit 29,
      // previous state in bit 30, release in bit 31. Releasing scan code 0x1E without Alt gives
      // 0xC01E0001.
      DWORD l = 1 | ((ke->nativeScanCode() & 0xFF) << 16);
      if (alt) l |= 1u << 29;
      if (down && ke->isAutoRepeat()) l |= 1u << 30;
      if (!down) l |= (1u << 30) | (1u << 31);
      // Going through LONG sign-extends the value where LPARAM is wider, so a release is negative
      // as on Win32.
      m.lParam = static_cast<LPARAM>(static_cast<LONG>(l));
      // Only a press keeps its text, which InputText later hands out by this number.
      m.lPrivate = RememberInput(receiver, e, down ? ke->text() : QString());
      PostInput(m);
      return true;
    }
    default: return false;
  }
}

void NoteLeave(HWND hwnd) {
  bool post = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (w && w->trackLeave) {
      // One leave message per request: the flag must be set again before the next leave is
      // reported.
      w->trackLeave = false;
      post = true;
    }
  }
  // Posted after the lock is released, using only what was noted under it.
  if (post) PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
}

void BlitSurface(QWidget* widget, HWND hwnd, const QRect& area) {
  plvgdi::SurfaceRef surface = SurfaceFor(hwnd);
  QPainter p(widget);
  // A window without a surface yet shows the plain face colour instead of undefined pixels.
  if (!surface) {
    p.fillRect(area, plvgdi::ToQColor(GetSysColor(COLOR_3DFACE)));
    return;
  }
  // Held through the copy so that drawing into the surface under the same lock cannot change the
  // image midway.
  std::lock_guard<std::recursive_mutex> lock(surface->mutex);
  // Source mode copies the pixels as they are; their alpha does not blend with what the widget
  // showed before.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect r = area & surface->image.rect();
  // A flipped surface stores its rows bottom-up, so the image is mirrored vertically before the
  // area is cut out.
  if (surface->flipped) p.drawImage(r.topLeft(), surface->image.mirrored(false, true), r);
  else p.drawImage(r.topLeft(), surface->image, r);
  RECT caret;
  // The caret is XORed over the widget's copy and never enters the surface. Its right and bottom
  // are exclusive while QRect's corner points are inclusive, hence the -1: left 10 and right 12
  // cover columns 10 and 11.
  if (VisibleCaretIn(hwnd, &caret)) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(QPoint(caret.left, caret.top), QPoint(caret.right - 1, caret.bottom - 1)) & area, Qt::white);
  }
}

// Paints a window's client from its surface, having its owner paint first
// when that is this thread.
// True when `area` only shows presented pixels (nothing invalid, all of it
// presented since the window last painted), which its surface holds; else
// the window paints and what was presented is forgotten. Under the window lock.
bool ShowsPresented(Window* w, const QRect& area) {
  if (!w->presented.isEmpty() && w->update.isEmpty() && w->presented.contains(area)) return true;
  w->presented = QRect();
  return false;
}

// Only the thread that owns the window may run its painting. For a window of another thread this
// copies whatever its surface holds at the moment.
void PaintClient(QWidget* widget, HWND hwnd, const QRect& area) {
  bool own = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return;
    own = w->thread == ThreadId();
    if (own) {
      // What Qt wants shown is invalid for the window, as an exposure is,
      // unless it only shows presented pixels.
      const QRect client = ClientArea(w);
      if (!ShowsPresented(w, area & client)) {
        w->update |= area & client;
        // Asks for the background too, since the whole area counts as newly exposed.
        w->erase = true;
      }
    }
  }
  if (own) {
    // Paints can nest, so the outer window is restored afterwards. The window lock is already
    // released here because painting runs the window's own code.
    HWND outer = tlsQtPaint;
    tlsQtPaint = hwnd;
    PaintNow(hwnd);
    tlsQtPaint = outer;
  }
  BlitSurface(widget, hwnd, area);
}

// The widget for a client area drawn by the program: input goes out as messages through
// RouteInput, and pixels come in from the window's surface through PaintClient.
class PlvWidget : public QWidget {
 public:
  PlvWidget(HWND h, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(h) {
    // Each paint covers its whole area from the surface, so Qt need not clear the background
    // first, which would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // HwndFor reads this property to get from a widget back to its window.
    setProperty("plvHwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(h)));
  }

 protected:
  void paintEvent(QPaintEvent* e) override { PaintClient(this, hwnd_, e->rect()); }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    const QVariant v = InputMethodQuery(hwnd_, query);
    return v.isValid() ? v : QWidget::inputMethodQuery(query);
  }

  bool event(QEvent* e) override {
    // Messages come first: Qt's own handling sees input only when RouteInput declines it, as it
    // does during a replay.
    if (RouteInput(hwnd_, this, e)) return true;
    if (e->type() == QEvent::InputMethod && RouteInputMethodEvent(hwnd_, static_cast<QInputMethodEvent*>(e)))
      return true;
    if (e->type() == QEvent::Leave) NoteLeave(hwnd_);
    // Consumed so that Qt does not offer it to parent widgets; the right button itself already
    // reaches the window as mouse messages.
    if (e->type() == QEvent::ContextMenu) return true;
    return QWidget::event(e);
  }

 private:
  HWND hwnd_;
};

// A top-level window: an optional menu bar over the client widget.
class PlvFrame : public QWidget {
 public:
  PlvFrame(HWND h, QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), hwnd_(h) {
    setProperty("plvHwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(h)));
    // A Qt child of the frame, so it is deleted together with it.
    client = new PlvWidget(h, this, Qt::Widget);
  }

  PlvWidget* client;
  QMenuBar* menuBar = nullptr;

  // The client widget leaves room for the window's own scroll bars.
  void Layout(int menuHeight, const QSize& clientSize) {
    if (menuBar) menuBar->setGeometry(0, 0, width(), menuHeight);
    client->setGeometry(0, menuHeight, clientSize.width(), clientSize.height());
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // Qt must not close the widget by itself. The window decides when it handles SC_CLOSE, and the
    // widget goes away through DestroyWidget.
    e->ignore();
    if (IsWindow(hwnd_)) SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void resizeEvent(QResizeEvent*) override {
    int menuHeight = 0;
    bool notify = false;
    QRect r;
    QSize clientSize;
    {
      Lock lock(Mutex());
      Window* w = Find(hwnd_);
      if (!w) return;
      menuHeight = w->menuBarHeight;
      // Records only a size that came from outside, such as the user dragging the border. A resize
      // made by SyncNow already matches the window's rect and must not be announced again.
      if (!tlsApplying && w->thread == ThreadId() && geometry().size() != w->rect.size()) {
        w->rect.setSize(geometry().size());
        ResizeSurface(w);
        r = w->rect;
        notify = true;
      }
      clientSize = ClientArea(w).size();
      SyncOwnScrollBars(w);
    }
    // Runs for every resize, including those from SyncNow, because the menu bar and client must
    // follow the frame either way.
    Layout(menuHeight, clientSize);
    if (notify) {
      WINDOWPOS pos{hwnd_, nullptr, r.x(), r.y(), r.width(), r.height(), SWP_NOMOVE | SWP_NOZORDER};
      // Sent without the lock, since the window procedure may do anything, and after Layout, so it
      // finds the client at its new size.
      SendMessageW(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
      InvalidateRect(hwnd_, nullptr, TRUE);
    }
  }

  void moveEvent(QMoveEvent*) override {
    // A move made by SyncNow came from the window itself and needs no report.
    if (tlsApplying) return;
    QRect r;
    {
      Lock lock(Mutex());
      Window* w = Find(hwnd_);
      if (!w || w->thread != ThreadId() || geometry().topLeft() == w->rect.topLeft()) return;
      w->rect.moveTopLeft(geometry().topLeft());
      r = w->rect;
    }
    WINDOWPOS pos{hwnd_, nullptr, r.x(), r.y(), r.width(), r.height(), SWP_NOSIZE | SWP_NOZORDER};
    SendMessageW(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }

  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !tlsApplying) {
      bool own = false;
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd_);
        own = w && w->thread == ThreadId() && !(w->exStyle & WS_EX_NOACTIVATE);
      }
      // The comparison ends the loop in which activating the window activates the widget, which
      // would report activation again.
      if (own && GetActiveWindow() != hwnd_) SetActiveWindow(hwnd_);
    }
    QWidget::changeEvent(e);
  }

  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.fillRect(e->rect(), plvgdi::ToQColor(GetSysColor(COLOR_3DFACE)));
  }

  // Keys that reach the frame itself belong to the window.
  bool event(QEvent* e) override {
    // Names the client as receiver, so a later replay goes to the client widget and not to the
    // frame.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && RouteInput(hwnd_, client, e)) return true;
    return QWidget::event(e);
  }

 private:
  HWND hwnd_;
};

// Input and painting of built-in control widgets (and their inner widgets).
class ControlFilter : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* widget = qobject_cast<QWidget*>(o);
    if (!widget) return false;
    const HWND hwnd = HwndFor(widget);
    if (!hwnd) return false;
    const QEvent::Type t = e->type();
    // Only the control's outer widget carries the property itself and is painted through its
    // window. Inner widgets find the window through their parents for input but paint themselves.
    if (t == QEvent::Paint && widget->property("plvHwnd").isValid()) return PaintControl(hwnd, widget, static_cast<QPaintEvent*>(e));
    if (t == QEvent::Leave) NoteLeave(hwnd);
    return RouteInput(hwnd, widget, e);
  }

 private:
  static bool PaintControl(HWND hwnd, QWidget* widget, QPaintEvent* e) {
    bool presented = false;
    {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      if (!w) return false;
      const QRect area = e->rect() & QRect(0, 0, w->rect.width(), w->rect.height());
      if (ShowsPresented(w, area)) presented = true;
      else {
        w->update |= area;
        w->erase = true;
      }
    }
    if (presented) {
      BlitSurface(widget, hwnd, e->rect());
      return true;
    }
    // Cleared before the message and read right after it: true then means the control's normal
    // look is wanted, so Qt draws it; false means the window painted its surface, which is copied
    // instead.
    tlsDefaultPaint = false;
    HWND outer = tlsQtPaint;
    tlsQtPaint = hwnd;
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    tlsQtPaint = outer;
    if (tlsDefaultPaint) {
      ApplyControlColors(hwnd, widget);
      return false;  // Qt paints the control
    }
    BlitSurface(widget, hwnd, e->rect());
    return true;
  }
};

ControlFilter* gControlFilter = nullptr;

// A tool window replaces the base type, while the other hints add to it. WS_CAPTION is made of two
// bits, so a popup is frameless only when neither is set.
Qt::WindowFlags TopLevelFlags(DWORD style, DWORD exStyle, bool isDialog) {
  Qt::WindowFlags f = isDialog ? Qt::Dialog : Qt::Window;
  if (exStyle & WS_EX_TOOLWINDOW) f = Qt::Tool;
  if ((style & WS_POPUP) && !(style & WS_CAPTION)) f |= Qt::FramelessWindowHint;
  if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
  return f;
}

// A child sits inside its parent's client widget. An owned top-level window hangs on its owner's
// frame, which lets Qt keep it above the owner. Call with the window lock held.
QWidget* ParentWidgetFor(Window* w) {
  if (w->style & WS_CHILD) {
    Window* p = Find(w->parent);
    return p ? p->client.data() : nullptr;
  }
  Window* o = Find(w->owner);
  return o ? o->frame.data() : nullptr;
}

void InstallControlFilter(QWidget* widget) {
  if (!gControlFilter) gControlFilter = new ControlFilter;
  widget->installEventFilter(gControlFilter);
  // Covers the inner widgets that exist at this point, at any depth.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(gControlFilter);
}

// Makes the widget match the window's stored state, creating it first if needed. Parents and
// owners are created before the window itself, because a Qt widget needs its parent at
// construction.
void SyncNow(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  // A child window without a parent has nowhere to be shown yet.
  if (!w || (w->parent == nullptr && (w->style & WS_CHILD))) return;
  if (!w->frame) {
    // A window on its way out must not get a new widget.
    if (w->destroying) return;
    if (w->style & WS_CHILD) {
      Window* p = Find(w->parent);
      if (!p) return;
      if (!p->client) {
        lock.unlock();
        SyncNow(w->parent);
        lock.lock();
        // The lock was given up during the nested call, so the window may be gone and both
        // pointers are looked up again.
        w = Find(hwnd);
        if (!w) return;
        p = Find(w->parent);
        if (!p || !p->client) return;
      }
    } else if (w->owner) {
      Window* o = Find(w->owner);
      if (o && !o->frame) {
        lock.unlock();
        SyncNow(w->owner);
        lock.lock();
        w = Find(hwnd);
        if (!w) return;
      }
    }
    QWidget* parent = ParentWidgetFor(w);
    // Kinds other than User and Dialog are shown by real Qt controls.
    const bool builtin = w->cls->kind != Kind::User && w->cls->kind != Kind::Dialog;
    tlsApplying = true;
    if (builtin) {
      QWidget* widget = CreateControlWidget(w, parent);
      widget->setProperty("plvHwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<uintptr_t>(hwnd)));
      widget->setMouseTracking(true);
      InstallControlFilter(widget);
      // For controls and child windows one widget plays both parts; only a top-level window has a
      // frame separate from its client.
      w->frame = widget;
      w->client = widget;
    } else if (w->style & WS_CHILD) {
      auto* widget = new PlvWidget(hwnd, parent, Qt::Widget);
      w->frame = widget;
      w->client = widget;
    } else {
      auto* frame = new PlvFrame(hwnd, parent, TopLevelFlags(w->style, w->exStyle, w->cls->kind == Kind::Dialog));
      w->frame = frame;
      w->client = frame->client;
    }
    tlsApplying = false;
    if (w->menu) {
      // ApplyMenu takes the lock itself and finds the frame through the window, so it runs after
      // the frame has been stored.
      lock.unlock();
      ApplyMenu(hwnd);
      lock.lock();
      w = Find(hwnd);
      if (!w) return;
    }
  }
  QWidget* frame = w->frame;
  if (!frame) return;
  // The setters below can run the frame's event handlers at once on this thread; the flag tells
  // those handlers that the change came from the window.
  tlsApplying = true;
  const bool child = (w->style & WS_CHILD) != 0;
  // This and the tests below set only what differs, sparing Qt events and repaints when nothing
  // changed.
  if (frame->geometry() != w->rect) frame->setGeometry(w->rect);
  if (!child) {
    if (auto* f = dynamic_cast<PlvFrame*>(frame)) f->Layout(w->menuBarHeight, ClientArea(w).size());
    const QString title = ToQString(w->text);
    if (frame->windowTitle() != title) frame->setWindowTitle(title);
  }
  const bool enabled = !(w->style & WS_DISABLED);
  if (frame->isEnabled() != enabled) frame->setEnabled(enabled);
  if (w->cls->kind != Kind::User && w->cls->kind != Kind::Dialog) SyncControlWidget(w);
  SyncOwnScrollBars(w);
  // Qt consults this attribute when showing the widget, so it is set before the visibility change.
  if (!child) frame->setAttribute(Qt::WA_ShowWithoutActivating, (w->exStyle & WS_EX_NOACTIVATE) != 0);
  const bool visible = (w->style & WS_VISIBLE) && !w->destroying;
  // Visibility is judged relative to the parent: a child of a hidden parent counts as visible when
  // it would appear along with that parent, and is not shown again needlessly.
  if (frame->isVisibleTo(frame->parentWidget() ? frame->parentWidget() : frame) != visible || frame->isHidden() == visible) {
    if (visible && !child && (w->style & WS_MINIMIZE)) frame->showMinimized();
    else frame->setVisible(visible);
  }
  tlsApplying = false;
}

// On Linux the main thread's id equals the process id.
bool IsMainThread() { return ::gettid() == ::getpid(); }

}  // namespace

thread_local bool tlsDefaultPaint = false;

bool HaveGui() { return gGuiThread.load() != 0; }

// The offscreen and minimal platforms have no real screen, so callers skip raising top-level
// windows and grabbing the pointer there.
bool PlatformStacksWindows() {
  static const bool stacks = [] {
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
  }();
  return HaveGui() && stacks;
}
bool IsGuiThread() { return HaveGui() && ThreadId() == gGuiThread.load(); }
DWORD GuiThreadId() { return gGuiThread.load(); }

// Can be called repeatedly. It creates the application only on the main thread, or adopts an
// existing QApplication when called on that application's thread. In other cases it returns
// without a GUI, so callers check HaveGui afterwards.
void EnsureGui() {
  if (HaveGui()) return;
  if (!QCoreApplication::instance()) {
    if (!IsMainThread()) return;
    // With no display named and no platform chosen, QApplication would abort the process;
    // offscreen lets it start.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "plovora";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    // Closing the last window must not end the Qt loop; the program's own message loop decides
    // when to stop.
    app->setQuitOnLastWindowClosed(false);
  } else if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
             QThread::currentThread() != QCoreApplication::instance()->thread()) {
    return;
  }
  gBridge = new Bridge;
  QObject::connect(qApp, &QApplication::focusChanged, gBridge, [](QWidget*, QWidget* now) {
    // Null means focus left the application's widgets, which is not passed on as a focus change.
    if (!now) return;
    HWND h = HwndFor(now);
    if (h) NoteFocusFromQt(h);
  });
  // Set after gBridge exists, because code that sees HaveGui posts to the bridge, and before the
  // loop below, because SyncWidget does nothing without a GUI.
  gGuiThread = ThreadId();
  InstallClipboardBridge();
  // Windows made before the GUI existed get their widgets now.
  for (HWND h : AllWindows()) SyncWidget(h);
}

void WakeGui() {
  if (!gBridge) return;
  // Ten calls before the GUI thread reacts post one event, since only the call that flips the flag
  // from false posts.
  if (!gWakePending.exchange(true)) QCoreApplication::postEvent(gBridge, new QEvent(kWakeEvent));
}

void ArmGuiTimer(DWORD delayMs) {
  // A QTimer can be started only from its own thread, so calls from elsewhere are ignored.
  if (gBridge && IsGuiThread()) gBridge->Arm(delayMs);
}

// Blocks until Qt has handled something, so it may return before the timeout and the caller has to
// look at its queue again. An INFINITE timeout arms no timer, though one armed earlier can still
// end the wait.
void GuiWait(DWORD timeoutMs) {
  if (!gBridge) return;
  // A clock that does not follow real time is looked at again every few ms.
  if (!GetClock().FollowsSteadyClock()) timeoutMs = std::min<DWORD>(timeoutMs, 5);
  if (timeoutMs != INFINITE) gBridge->Arm(timeoutMs);
  gBridge->waitLevels.push_back(QThread::currentThread()->loopLevel());
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  gBridge->waitLevels.pop_back();
}

void PumpQt() {
  if (!gBridge) return;
  // Marks this level as served by the caller, so a wake handled in here does not deliver messages
  // from inside the pump.
  gBridge->waitLevels.push_back(QThread::currentThread()->loopLevel());
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  gBridge->waitLevels.pop_back();
}

void SyncWidget(HWND hwnd) {
  if (!HaveGui()) return;
  if (IsGuiThread()) {
    SyncNow(hwnd);
    return;
  }
  Lock lock(Mutex());
  // Repeated changes from other threads collapse into one pending event per window, which applies
  // the state found when it runs.
  if (!gBridge || !gBridge->pendingSync_.insert(hwnd).second) return;
  QCoreApplication::postEvent(gBridge, new HwndEvent(kSyncEvent, hwnd));
}

void DestroyWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return;
  // Copied before the walk below clears the window's own pointer to it.
  QPointer<QWidget> frame = w->frame;
  // Descendants' widgets are Qt children of this one and go with it.
  std::vector<Window*> stack{w};
  while (!stack.empty()) {
    Window* x = stack.back();
    stack.pop_back();
    x->frame = nullptr;
    x->client = nullptr;
    x->scrollBar[0] = x->scrollBar[1] = nullptr;
    for (HWND c : x->children)
      if (Window* cw = Find(c)) stack.push_back(cw);
  }
  if (!frame || !gBridge) return;
  if (IsGuiThread()) {
    frame->hide();
    // Deleted later, since this call may come from inside one of the widget's own event handlers.
    frame->deleteLater();
  } else {
    QCoreApplication::postEvent(gBridge, new DeleteEvent(frame));
  }
}

void RequestRepaint(HWND hwnd, const QRect& clientRect) {
  if (!HaveGui()) return;
  if (!IsGuiThread()) {
    QCoreApplication::postEvent(gBridge, new HwndEvent(kRepaintEvent, hwnd, clientRect));
    return;
  }
  if (tlsQtPaint == hwnd) return;  // the paint under way shows it
  QWidget* client = MainWidget(hwnd);
  if (!client) return;
  // update() only schedules a paint, so several requests merge into one.
  if (clientRect.isNull()) client->update();
  else client->update(clientRect);
}

QWidget* WidgetFor(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w ? w->frame.data() : nullptr;
}

// Walks up the Qt parents, so an inner widget of a control yields the control's window. The walk
// ends at a top-level widget without the property; a Qt dialog parented to a frame is thus not
// taken for that frame's window.
HWND HwndFor(const QObject* o) {
  for (; o; o = o->parent()) {
    const QVariant v = o->property("plvHwnd");
    if (v.isValid()) {
      HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(v.toULongLong()));
      return IsWindow(h) ? h : nullptr;
    }
    if (auto* widget = qobject_cast<const QWidget*>(o); widget && widget->isWindow()) return nullptr;
  }
  return nullptr;
}

void ApplyFocus(HWND hwnd) {
  if (!HaveGui()) return;
  if (!IsGuiThread()) {
    QCoreApplication::postEvent(gBridge, new HwndEvent(kFocusEvent, hwnd));
    return;
  }
  QWidget* widget = MainWidget(hwnd);
  // Hidden or disabled widgets are left alone.
  if (widget && widget->isVisible() && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
}

void ApplyCapture(HWND hwnd, bool capture) {
  if (!IsGuiThread()) return;
  QWidget* widget = MainWidget(hwnd);
  if (!widget || !widget->isVisible()) return;
  // Offscreen there is no pointer to grab; input goes to its widget anyway.
  if (!PlatformStacksWindows()) return;
  if (capture) widget->grabMouse();
  else if (QWidget::mouseGrabber() == widget) widget->releaseMouse();
}

void ApplyMenu(HWND hwnd) {
  if (!IsGuiThread()) {
    SyncWidget(hwnd);
    return;
  }
  HMENU menu;
  int height;
  QSize clientSize;
  PlvFrame* frame;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return;
    // Null for child windows and controls, which have no menu bar.
    frame = dynamic_cast<PlvFrame*>(w->frame.data());
    menu = w->menu;
    height = w->menuBarHeight;
    clientSize = ClientArea(w).size();
  }
  if (!frame) return;
  if (!menu) {
    delete frame->menuBar;
    frame->menuBar = nullptr;
  } else {
    if (!frame->menuBar) frame->menuBar = new QMenuBar(frame);
    BuildMenuBar(frame->menuBar, menu, hwnd);
    frame->menuBar->show();
  }
  // A bar added or removed shifts the client, so the frame is laid out again with the window's
  // current menu height.
  frame->Layout(height, clientSize);
}

void ApplyZOrder(HWND hwnd, HWND insertAfter) {
  if (!IsGuiThread()) return;
  QWidget* widget = WidgetFor(hwnd);
  if (!widget) return;
  // Child widgets are still restacked on platforms without real windows; only top-level ones are
  // skipped.
  if (widget->isWindow() && !PlatformStacksWindows()) return;
  if (insertAfter == HWND_BOTTOM) widget->lower();
  else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) widget->raise();
  else if (QWidget* above = WidgetFor(insertAfter); above && above->parentWidget() == widget->parentWidget())
    widget->stackUnder(above);
}

void SetWidgetCursor(HWND hwnd, HCURSOR cursor) {
  if (!IsGuiThread()) return;
  if (QWidget* widget = MainWidget(hwnd)) widget->setCursor(CursorShapeFor(cursor));
}

// Gives the Qt event behind the message being dispatched back to its widget. It returns false
// unless that message is the one asked about and its event is still stored.
bool ReplayInput(HWND hwnd, UINT msg) {
  const MSG* m = DispatchingMessage();
  if (!m || !m->lPrivate || m->hwnd != hwnd || m->message != msg || !gBridge) return false;
  auto it = gBridge->pending.find(m->lPrivate);
  if (it == gBridge->pending.end() || !it->second.target) return false;
  QPointer<QObject> target = it->second.target;
  std::unique_ptr<QEvent> event = std::move(it->second.event);
  // Taken out of the map before sending, so an event is replayed at most once and handlers may
  // change the map freely.
  gBridge->pending.erase(it);
  if (!event) return false;
  ++tlsReplaying;
  QCoreApplication::sendEvent(target, event.get());
  --tlsReplaying;
  return true;
}

// Call this only for key messages, since the stored event is cast to a key event. The entry stays
// in the map, so InputText and ReplayInput can still use it.
bool ReplayKeyWithoutText(HWND hwnd, UINT msg) {
  const MSG* m = DispatchingMessage();
  if (!m || !m->lPrivate || m->hwnd != hwnd || m->message != msg || !gBridge) return false;
  auto it = gBridge->pending.find(m->lPrivate);
  if (it == gBridge->pending.end() || !it->second.target || !it->second.event) return false;
  auto* ke = static_cast<QKeyEvent*>(it->second.event.get());
  // With empty text the widget acts on the key itself, such as an arrow, but has no character to
  // insert.
  QKeyEvent bare(ke->type(), ke->key(), ke->modifiers(), QString(), ke->isAutoRepeat());
  QPointer<QObject> target = it->second.target;
  ++tlsReplaying;
  QCoreApplication::sendEvent(target, &bare);
  --tlsReplaying;
  return true;
}

void SendKeyToWidget(QWidget* widget, int qtKey, const QString& text) {
  if (!widget) return;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
  // Marks the made-up press as a replay, so it reaches the widget and is not queued as a window
  // message.
  ++tlsReplaying;
  QCoreApplication::sendEvent(widget, &press);
  --tlsReplaying;
}

QString InputText(DWORD key) {
  if (!gBridge || !key) return QString();
  auto it = gBridge->pending.find(key);
  return it == gBridge->pending.end() ? QString() : it->second.text;
}

void ForgetInput(DWORD key) {
  if (gBridge && key) gBridge->pending.erase(key);
}

bool QtModifierDown(int vk) {
  if (!IsGuiThread()) return false;
  // Asks for the modifiers held right now, not those recorded with the last event Qt delivered.
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  if (vk == VK_SHIFT) return mods & Qt::ShiftModifier;
  if (vk == VK_CONTROL) return mods & Qt::ControlModifier;
  if (vk == VK_MENU) return mods & Qt::AltModifier;
  return false;
}

}  // namespace plvui

// --- The Qt side for tools and tests (UiApplication.h, UiQt.h) -------------

bool InitUiApplication() {
  plvui::EnsureGui();
  return plvui::HaveGui() && plvui::IsGuiThread();
}

QWidget* WidgetFromWindow(HWND hwnd) { return plvui::IsGuiThread() ? plvui::WidgetFor(hwnd) : nullptr; }

HWND WindowFromWidget(const QWidget* widget) { return widget ? plvui::HwndFor(widget) : nullptr; }

QImage GrabWindow(HWND hwnd) {
  QWidget* widget = WidgetFromWindow(hwnd);
  if (!widget) return QImage();
  QCoreApplication::processEvents();
  return widget->grab().toImage();
}

// Fills pixels row by row from the top with no padding, so (x, y) is at y * width + x. On failure
// the outputs stay untouched.
bool CaptureWindowPixels(HWND hwnd, std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
  const QImage shot = GrabWindow(hwnd);
  if (shot.isNull()) return false;
  const QImage argb = shot.convertToFormat(QImage::Format_RGB32);
  *width = static_cast<uint32_t>(argb.width());
  *height = static_cast<uint32_t>(argb.height());
  pixels->resize(static_cast<size_t>(*width) * *height);
  for (uint32_t y = 0; y < *height; ++y) {
    // Rows are fetched one at a time because QImage may pad them.
    const auto* row = reinterpret_cast<const uint32_t*>(argb.constScanLine(static_cast<int>(y)));
    uint32_t* out = pixels->data() + static_cast<size_t>(y) * *width;
    // The top byte carries no meaning in RGB32, so it is set to opaque.
    for (uint32_t x = 0; x < *width; ++x) out[x] = row[x] | 0xFF000000u;
  }
  return true;
}

// Empties the queue at least once, even for zero or negative times, then alternates between short
// waits and draining until the time is up.
void PumpMessagesFor(int milliseconds) {
  using namespace std::chrono;
  const auto end = steady_clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
  MSG msg;
  do {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again so that the caller's own message loop also sees the quit.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const auto left = duration_cast<std::chrono::milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) break;
    // Waits in slices of at most 10 ms, because the remaining time is checked only between waits.
    if (plvui::IsGuiThread()) plvui::GuiWait(static_cast<DWORD>(std::min<int64_t>(10, left)));
    else usleep(1000);
  } while (true);
}
