// Internals of the window layer shared by its source files: the window
// table, per-thread message queues, the GUI bridge and the built-in controls.
// One recursive mutex guards the table and every queue; window procedures
// always run without it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/GdiQt.h"
#include "platform/ui/User.h"

namespace plvui {

using Lock = std::unique_lock<std::recursive_mutex>;
std::recursive_mutex& Mutex();

DWORD ThreadId();   // the calling thread's id (GetCurrentThreadId)
DWORD Now();        // milliseconds of the clock seam (GetTickCount)

enum class Kind { User, Dialog, Button, Static, Edit, ComboBox, ScrollBar, Trackbar, Progress };

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menuName;
  Kind kind = Kind::User;
};

struct ThreadQueue;
struct DialogData;
struct ControlData;
struct DialogDataDeleter {
  void operator()(DialogData* d) const;
};
struct ControlDataDeleter {
  void operator()(ControlData* d) const;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  DWORD thread = 0;
  std::shared_ptr<ThreadQueue> queue;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // owned top-level windows
  std::vector<HWND> children;  // z-order, top first (creation order)
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT_PTR id = 0;
  HMENU menu = nullptr;
  HINSTANCE instance = nullptr;
  std::u16string text;
  QRect rect;  // children: in the parent's client; top level: screen
  QRect normalRect;  // the rectangle a maximised window returns to
  WNDPROC proc = nullptr;
  std::vector<uint8_t> extra;
  LONG_PTR userData = 0;
  std::map<std::u16string, HANDLE> props;
  HFONT font = nullptr;
  HICON iconBig = nullptr, iconSmall = nullptr;
  bool destroying = false;
  bool created = false;  // WM_NCCREATE/WM_CREATE done
  bool trackLeave = false;
  bool minimized = false;

  // Painting: the client area's pixels and what is invalid (client pixels).
  plvgdi::SurfaceRef surface;
  QRect update;
  bool erase = false;
  // Presented pixels the window has not painted over since: showing them
  // shows the surface as it is (a present is no exposure, so no WM_PAINT or
  // control painting covers the frame).
  QRect presented;
  int menuBarHeight = 0;  // top-level windows with a menu

  // Scroll information of window scroll bars (SB_HORZ, SB_VERT), the
  // thumb being dragged and the bars' widgets (GUI thread).
  SCROLLINFO scroll[2]{};
  bool scrollTracking[2]{};
  int scrollTrackPos[2]{};
  QPointer<QWidget> scrollBar[2];

  std::unique_ptr<DialogData, DialogDataDeleter> dialog;
  std::unique_ptr<ControlData, ControlDataDeleter> control;

  // GUI thread only.
  QPointer<QWidget> frame;   // the widget of the window (top level: the whole window)
  QPointer<QWidget> client;  // where children go and painting shows
};

// A SendMessage from another thread waiting for its result.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  bool notify = false;  // no sender waits
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT period = 0;
  TIMERPROC proc = nullptr;
  DWORD due = 0;
};

struct ThreadQueue {
  ~ThreadQueue();
  DWORD thread = 0;
  bool gui = false;
  bool alive = true;
  HANDLE event = nullptr;  // auto-reset: something arrived
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 0x7FFF0000;  // ids for timers without a window
  bool quit = false;
  int quitCode = 0;
  DWORD lastTime = 0;
  POINT lastPos{0, 0};
  int inSend = 0;
};

// Table access (under Mutex()).
Window* Find(HWND hwnd);
std::shared_ptr<ThreadQueue> QueueFor(DWORD thread, bool create);
std::shared_ptr<ThreadQueue> OwnQueue();
std::vector<HWND> WindowsOfThread(DWORD thread);

// Calls the window procedure on this thread (no lock held).
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts an input message built from a Qt event (GUI thread).
void PostInput(const MSG& msg);
// The message being dispatched on this thread, if any.
const MSG* DispatchingMessage();

void Wake(ThreadQueue& q);  // under Mutex()
DWORD NextTimerDue(ThreadQueue& q, DWORD now, bool* any);

// --- GUI bridge (GuiBridge.cpp) ---
bool HaveGui();                // a QApplication exists and its thread is known
bool IsGuiThread();
DWORD GuiThreadId();
void EnsureGui();              // creates the QApplication on the main thread
bool PlatformStacksWindows();  // false offscreen: raising and activating do nothing
void WakeGui();                // the GUI loop should look at its queue
void ArmGuiTimer(DWORD delayMs);
void GuiWait(DWORD timeoutMs); // GUI thread: pump Qt until something happens
void PumpQt();                 // GUI thread: process pending Qt events, no wait
// Brings a window's widget in line with its state (creating it when
// needed); from another thread the request is queued to the GUI thread.
void SyncWidget(HWND hwnd);
// Deletes a window's widget (and those of its descendants, which are its Qt
// children); the window itself stays.
void DestroyWidget(HWND hwnd);
void RequestRepaint(HWND hwnd, const QRect& clientRect);  // any thread
QWidget* WidgetFor(HWND hwnd);   // GUI thread
HWND HwndFor(const QObject* o);  // GUI thread; walks up parents
void ApplyFocus(HWND hwnd);      // GUI thread
void ApplyCapture(HWND hwnd, bool capture);
void ApplyMenu(HWND hwnd);       // rebuilds the window's menu bar
void ApplyZOrder(HWND hwnd, HWND insertAfter);
void SetWidgetCursor(HWND hwnd, HCURSOR cursor);

std::vector<HWND> AllWindows();
Qt::CursorShape CursorShapeFor(HCURSOR cursor);
// Set by a built-in control's default WM_PAINT: Qt paints the control itself.
extern thread_local bool tlsDefaultPaint;
// Key replay variants for edits: the key without its text, and a key made here.
bool ReplayKeyWithoutText(HWND hwnd, UINT msg);
void SendKeyToWidget(QWidget* widget, int qtKey, const QString& text);

// Sees every mouse message (and WM_MOUSELEAVE) as it is dispatched, before
// the window does: the tooltip control watches its subclassed tools so.
using DispatchedInputObserver = void (*)(const MSG& msg);
void SetDispatchedInputObserver(DispatchedInputObserver observer);

// --- Painting (Paint.cpp) ---
plvgdi::SurfaceRef SurfaceFor(HWND hwnd);  // sized to the client area
void ResizeSurface(Window* w);
// Paints what is invalid by sending WM_PAINT now (owner thread).
void PaintNow(HWND hwnd);
bool NeedsPaint(const Window* w);

// --- A window's own scroll bars (WindowScrollBars.cpp) ---
// The client area in client coordinates: the window less its menu bar and
// the scroll bars of its WS_VSCROLL / WS_HSCROLL styles beside and below.
QRect ClientArea(const Window* w);
// GUI thread, lock held: the bars' widgets follow the style and the data.
void SyncOwnScrollBars(Window* w);
// Shows or hides a bar as its range becomes scrollable or not; true when
// the style changed (the caller re-applies the frame).
bool UpdateOwnScrollBarStyle(Window* w, int bar, const SCROLLINFO& before, bool keepShown);

// --- Built-in controls (Controls*.cpp) ---
void RegisterBuiltinClasses();
// Creates the Qt widget of a built-in control window (GUI thread).
QWidget* CreateControlWidget(Window* w, QWidget* parent);
// Applies style-dependent widget settings after style changes.
void SyncControlWidget(Window* w);
// Whether a control wants to paint itself (owner draw or subclassed paint).
bool ControlOwnerDrawn(const Window* w);
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends the control-colour message for a control about to be painted and
// applies the answer to its palette (GUI thread).
void ApplyControlColors(HWND hwnd, QWidget* widget);
// Replays the Qt event behind the dispatched input message to the widget.
bool ReplayInput(HWND hwnd, UINT msg);
// Text of a key message (from TranslateMessage bookkeeping).
QString InputText(DWORD key);
void ForgetInput(DWORD key);

// --- Dialogs (Dialog.cpp) ---
LRESULT DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Helpers.
std::u16string ToU16(LPCWSTR s);
// "<what> <name><rest>": the resource's number, or its name in quotes.
std::string ResourceMessage(const char* what, LPCWSTR name, const char* rest);
bool SameText(std::u16string_view a, std::u16string_view b);  // case-insensitive (ASCII)
QString ToQString(std::u16string_view s);
std::u16string FromQString(const QString& s);
void SetLastDialogError(const std::string& text);

}  // namespace plvui
