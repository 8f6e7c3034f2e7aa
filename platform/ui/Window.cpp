// Window classes, the window table, creation and destruction, the window
// tree, geometry, text, window data and properties, focus, activation and
// capture, and the default window procedure.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace plvui {
namespace {

// These go to SetLastError, so they must stay the numbers that Win32 callers compare GetLastError
// with.
constexpr DWORD kErrorClassExists = 1410;
constexpr DWORD kErrorClassNotFound = 1407;
constexpr DWORD kErrorInvalidWindow = 1400;

// All window state of the process, guarded by Mutex(). The windows map owns the Window objects, so
// a raw Window* is good only until ForgetWindow takes its entry out. Class and atom maps share the
// same lower-cased key, which is what makes class names match whatever their ASCII case.
struct Table {
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::map<std::u16string, std::shared_ptr<WindowClass>> classes;  // lower-cased names
  std::map<std::u16string, ATOM> atoms;                            // lower-cased names
  std::map<ATOM, std::u16string> atomNames;
  // Atoms run from 0xC000 to 0xFFFE; AddAtom gives up when the counter reaches 0xFFFF, so it
  // cannot wrap to 0.
  ATOM nextAtom = 0xC000;
  // Grows by 0x10 for each window: 0x10010, then 0x10020 and so on. A handle is not given out
  // again after its window dies, and walking the windows map in key order visits windows in the
  // order they were created. The value just below the first handle, 0x10000, is taken by
  // GetDesktopWindow.
  uintptr_t nextHandle = 0x10010;
  // One focus, active and capture window for the whole process, not one for each thread; GetFocus
  // and GetCapture filter by thread when they answer.
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
};

// Takes no lock itself, so callers hold Mutex() while they use the result. The table is not
// deleted at exit, so code running during static destruction can still look windows up.
Table& T() {
  static Table* table = new Table;  // lives for the process
  return *table;
}

// Folds only A to Z; other letters keep their case. SameText folds the same way, and the two must
// stay in step.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// Returns the existing atom when the name differs only in ASCII case, else the next free number,
// or 0 when none is left. Classes and registered messages draw from this one counter. The caller
// holds Mutex().
ATOM AddAtom(std::u16string_view name) {
  Table& t = T();
  const std::u16string key = Lower(name);
  auto it = t.atoms.find(key);
  if (it != t.atoms.end()) return it->second;
  if (t.nextAtom == 0xFFFF) return 0;
  const ATOM atom = t.nextAtom++;
  t.atoms[key] = atom;
  // Keeps the spelling of the first registration; FindClass lower-cases it again when it goes from
  // atom to class.
  t.atomNames[atom] = std::u16string(name);
  return atom;
}

// Accepts a string or an atom packed into the pointer. An atom takes the longer way: number to
// name, name to lower-cased key, key to class. An atom that was registered only for a message has
// a name but no class, so it ends in nullptr. The caller holds Mutex().
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  Table& t = T();
  if (!name) return nullptr;
  std::u16string key;
  if (IS_INTRESOURCE(name)) {
    auto it = t.atomNames.find(static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)));
    if (it == t.atomNames.end()) return nullptr;
    key = Lower(it->second);
  } else {
    key = Lower(ToU16(name));
  }
  auto it = t.classes.find(key);
  return it == t.classes.end() ? nullptr : it->second;
}

// Screen position of a window's client origin.
QPoint ClientOrigin(const Window* w) {
  // Rectangles of child windows are relative to the parent's client area, so the origins add up
  // along the chain. A top-level window at (100,100) with a menu bar 20 high has its client at
  // (100,120); a child at (10,5) in it has its client at (110,125). The walk ends at the first
  // window without WS_CHILD.
  QPoint p = w->rect.topLeft() + QPoint(0, w->menuBarHeight);
  if (w->style & WS_CHILD) {
    if (const Window* parent = Find(w->parent)) p += ClientOrigin(parent);
  }
  return p;
}

// The outer rectangle in screen coordinates. Unlike ClientOrigin it leaves out the window's own
// menu bar height and adds only the parent's client origin.
QRect ScreenRect(const Window* w) {
  QRect r = w->rect;
  if ((w->style & WS_CHILD) && w->parent) {
    if (const Window* parent = Find(w->parent)) r.translate(ClientOrigin(parent));
  }
  return r;
}

// Right and bottom come from the width and height because QRect::right() is the last pixel inside,
// while a RECT ends one past it: left 10 and width 5 must give right 15, where QRect would say 14.
RECT ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessageW(hwnd, msg, wParam, lParam);
}

// Appends the descendants depth first, each parent before its children, and leaves out hwnd
// itself. SetParent relies on that order when it rebuilds widgets. The caller holds Mutex().
void CollectDescendants(HWND hwnd, std::vector<HWND>& out) {
  Window* w = Find(hwnd);
  if (!w) return;
  for (HWND child : w->children) {
    out.push_back(child);
    CollectDescendants(child, out);
  }
}

// WM_DESTROY goes from the top down, so a parent hears it while its children still exist. The
// child list is copied only after the parent's handler has run, as that handler may destroy
// children or add some.
void SendDestroyTree(HWND hwnd) {
  Send(hwnd, WM_DESTROY);
  std::vector<HWND> children;
  {
    Lock lock(Mutex());
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND child : children) SendDestroyTree(child);
}

// The last step of a window's life: it clears each place in the table, the queue and the parent
// that still names the handle, then frees the object. After it returns, Find gives nullptr for the
// handle.
void ForgetWindow(HWND hwnd) {
  Lock lock(Mutex());
  Table& t = T();
  Window* w = Find(hwnd);
  if (!w) return;
  if (t.focus == hwnd) t.focus = nullptr;
  if (t.active == hwnd) t.active = nullptr;
  if (t.capture == hwnd) t.capture = nullptr;
  // Timers and posted messages for this handle are dropped, or the thread would later dispatch
  // them to a window that no longer exists.
  if (ThreadQueue* q = w->queue.get()) {
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& x) { return x.hwnd == hwnd; }),
                    q->timers.end());
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                    q->posted.end());
  }
  if (Window* parent = Find(w->parent)) {
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
  }
  // The widget goes first, while Find still resolves the handle.
  DestroyWidget(hwnd);
  auto node = t.windows.find(hwnd);
  // The object is moved out of the map so that its destructor runs after the unlock below; what it
  // frees then does not hold up other threads.
  std::unique_ptr<Window> owned = std::move(node->second);
  t.windows.erase(node);
  lock.unlock();
  owned.reset();  // surface, dialog and control data go with it
}

// WM_NCDESTROY goes from the bottom up, the reverse of SendDestroyTree. Each window is forgotten
// right after its own message, so the handle is still valid inside the handler and dead
// afterwards. The copy of the child list is needed because ForgetWindow removes each child from
// the parent's list.
void SendNcDestroyTree(HWND hwnd) {
  std::vector<HWND> children;
  {
    Lock lock(Mutex());
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND child : children) SendNcDestroyTree(child);
  Send(hwnd, WM_NCDESTROY);
  ForgetWindow(hwnd);
}

// DefWindowProcW turns this message into WM_SIZE and WM_MOVE according to SWP_NOSIZE and
// SWP_NOMOVE, so the flags decide which of them a window gets. The WINDOWPOS lives on this stack
// frame, so a handler must not keep the pointer.
void SendPosChanged(HWND hwnd, HWND after, const QRect& r, UINT flags) {
  WINDOWPOS pos{hwnd, after, r.x(), r.y(), r.width(), r.height(), flags};
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

}  // namespace

// Recursive because functions that hold it call others that lock again, as SetWindowLongPtrW does
// with GetWindowLongPtrW. No function here holds it across its own Send calls: a handler may run
// for long, wait for another thread or destroy the window. Code that continues after a Send
// therefore has to look the window up again.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

DWORD ThreadId() { return GetCurrentThreadId(); }

DWORD Now() { return GetTickCount(); }

// Does not lock: the caller must hold Mutex() for the lookup and for as long as it uses the
// pointer. Null and unknown handles give nullptr, so a chain of parents can be followed without a
// separate test.
Window* Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& windows = T().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second.get();
}

// A snapshot in creation order. Windows may be gone by the time the caller reaches them, so each
// handle needs checking again.
std::vector<HWND> AllWindows() {
  Lock lock(Mutex());
  std::vector<HWND> out;
  for (auto& [h, w] : T().windows) out.push_back(h);
  return out;
}

// Unlike AllWindows this takes no lock, so the caller must already hold Mutex().
std::vector<HWND> WindowsOfThread(DWORD thread) {
  std::vector<HWND> out;
  for (auto& [h, w] : T().windows)
    if (w->thread == thread) out.push_back(h);
  return out;
}

// The procedure is read under the lock but called without it, since it may send messages, replace
// itself through GWLP_WNDPROC or destroy the window. A handle that is already gone answers 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Builds the text of a message about a resource. With "bitmap", 101 and " not found" it gives:
// bitmap 101 not found. A string name is put in quotes instead. The rest has to bring its own
// leading space, and a null name counts as a number and prints as 0.
std::string ResourceMessage(const char* what, LPCWSTR name, const char* rest) {
  std::string text(what);
  text += ' ';
  if (IS_INTRESOURCE(name)) {
    text += std::to_string(reinterpret_cast<uintptr_t>(name));
  } else {
    text += '"';
    text += Utf16ToUtf8(ToU16(name));
    text += '"';
  }
  text += rest;
  return text;
}

// Null gives an empty string. The pointer must be real text: an integer resource id or atom would
// be read as an address, so callers test IS_INTRESOURCE first where one can occur.
std::u16string ToU16(LPCWSTR s) {
  if (!s) return {};
  size_t n = 0;
  while (s[n]) ++n;
  return std::u16string(s, n);
}

// Compares without copying, with the same A to Z folding as Lower. Folding never changes the
// length, so different lengths can be rejected at once.
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The length is passed explicitly, so the text needs no terminator and may contain null
// characters.
QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

std::u16string FromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Message numbers come from the atom counter, which begins at 0xC000, where Win32 puts registered
// messages. The same name gives the same number each time; 0 means that the numbers have run out.
UINT RegisterAtomForMessage(std::u16string_view name) {
  Lock lock(Mutex());
  return AddAtom(name);
}

// The focus whichever thread owns it, where GetFocus answers only for the calling thread's
// windows.
HWND FocusWindow() {
  Lock lock(Mutex());
  return T().focus;
}

HWND CaptureWindow() {
  Lock lock(Mutex());
  return T().capture;
}

// Moves the focus and sends the focus messages; `toQt` also focuses the
// widget (not when Qt made the change itself).
HWND MoveFocus(HWND now, bool toQt) {
  HWND old;
  {
    Lock lock(Mutex());
    old = T().focus;
    // Besides saving work, this ends the echo: if ApplyFocus below makes Qt report the same change
    // through NoteFocusFromQt, the focus already equals the new window and no message is sent
    // twice.
    if (old == now) return old;
    // Stored before any message goes out, so a WM_KILLFOCUS handler that asks for the focus
    // already sees the new window.
    T().focus = now;
  }
  // Both handles are tested just before use, because the old window may be gone and the
  // WM_KILLFOCUS handler may destroy the new one.
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(now));
  if (now && IsWindow(now)) {
    if (toQt) ApplyFocus(now);
    Send(now, WM_SETFOCUS, reinterpret_cast<WPARAM>(old));
  }
  return old;
}

// A focus change that Qt made (a click or Tab in a widget).
void NoteFocusFromQt(HWND now) { MoveFocus(now, false); }

}  // namespace plvui

using namespace plvui;

// --- Classes -----------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  // The name has to be a string, not an atom, and the extra bytes must lie between 0 and 4096, as
  // CreateWindowExW allocates that many for each window.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || wc->cbWndExtra < 0 || wc->cbWndExtra > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lock(Mutex());
  const std::u16string name = ToU16(wc->lpszClassName);
  const std::u16string key = Lower(name);
  Table& t = T();
  // A name is unique in the whole process, ignoring ASCII case; the instance is not part of the
  // key.
  if (t.classes.count(key)) {
    SetLastError(kErrorClassExists);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->clsExtra = wc->cbClsExtra;
  cls->wndExtra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->iconSmall = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  // The text is copied, so the caller's buffer need not outlive the call. An integer resource id
  // is not text and must not be read as such.
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) cls->menuName = ToU16(wc->lpszMenuName);
  // Unregistering a class leaves its atom in place, so a class registered again under the same
  // name gets the same atom back.
  cls->atom = AddAtom(name);
  t.classes[key] = cls;
  return cls->atom;
}

// Forwards with no small icon. The initialiser is positional, so its order must follow the fields
// of WNDCLASSEXW.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) return 0;
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

// Only classes of Kind::User can go; a built-in class is reported as not found. A class that still
// has windows is refused. The name's atom stays reserved.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  Lock lock(Mutex());
  auto cls = FindClass(className);
  if (!cls || cls->kind != Kind::User) {
    SetLastError(kErrorClassNotFound);
    return FALSE;
  }
  for (auto& [h, w] : T().windows)
    if (w->cls == cls) {
      SetLastError(1412);  // class has windows
      return FALSE;
    }
  T().classes.erase(Lower(cls->name));
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* out) {
  // Registering first lets a program query a built-in class before it has created any window.
  RegisterBuiltinClasses();
  Lock lock(Mutex());
  auto cls = FindClass(className);
  if (!cls || !out) {
    SetLastError(kErrorClassNotFound);
    return FALSE;
  }
  out->cbSize = sizeof(WNDCLASSEXW);
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = cls->clsExtra;
  out->cbWndExtra = cls->wndExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszMenuName = nullptr;
  // Hands back the caller's own pointer, so it lives only as long as the caller's string, or is
  // the atom that was passed in.
  out->lpszClassName = className;
  out->hIconSm = cls->iconSmall;
  // The atom doubles as the success value.
  return static_cast<BOOL>(cls->atom);
}

// Cuts the name to count - 1 characters and terminates it: "Button" with a count of 4 gives "But"
// and returns 3. The spelling is the one used at registration.
int GetClassNameW(HWND hwnd, LPWSTR out, int count) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out || count <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(w->cls->name.size()), count - 1);
  std::copy_n(w->cls->name.data(), n, out);
  out[n] = 0;
  return n;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(w->cls->proc);
    case GCL_STYLE: return w->cls->style;
    default: return 0;
  }
}

// Changes the shared class, so it reaches every window of that class: the default WM_ERASEBKGND
// and WM_SETCURSOR read the brush and cursor from the class each time. Window icons are copied at
// creation, so existing windows keep theirs.
ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return 0;
  ULONG_PTR old = GetClassLongPtrW(hwnd, index);
  switch (index) {
    case GCLP_HBRBACKGROUND: w->cls->background = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_HCURSOR: w->cls->cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCLP_HICON: w->cls->icon = reinterpret_cast<HICON>(value); break;
    case GCL_STYLE: w->cls->style = static_cast<UINT>(value); break;
    default: return 0;
  }
  return old;
}

// The size must match exactly. Which control classes are asked for makes no difference, as all
// built-in classes are registered together.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  RegisterBuiltinClasses();
  return TRUE;
}

// Built-in classes are registered through this (Controls.cpp).
namespace plvui {
// A name that is already taken is left as it is, so repeated calls do no harm, and a class the
// program registered earlier under that name stays in force.
void RegisterBuiltinClass(const char16_t* name, Kind kind, WNDPROC proc, UINT style, HBRUSH background, int extra) {
  Lock lock(Mutex());
  const std::u16string key = Lower(name);
  if (T().classes.count(key)) return;
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->kind = kind;
  cls->proc = proc;
  cls->style = style | CS_GLOBALCLASS;
  cls->background = background;
  cls->wndExtra = extra;
  cls->cursor = LoadCursorW(nullptr, IDC_ARROW);
  cls->atom = AddAtom(name);
  T().classes[key] = cls;
}
}  // namespace plvui

// --- Creation and destruction ----------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  // On Linux the thread id equals the process id only on the main thread, so the GUI is set up
  // from that thread alone.
  if (syscall(SYS_gettid) == getpid()) EnsureGui();
  RegisterBuiltinClasses();
  HWND hwnd;
  // Visibility is held back: the window is stored without WS_VISIBLE and ShowWindow adds it at the
  // end, once WM_CREATE has succeeded. During WM_CREATE the bit is therefore in the CREATESTRUCTW
  // style but not yet in GWL_STYLE.
  const bool wantVisible = (style & WS_VISIBLE) != 0;
  {
    Lock lock(Mutex());
    auto cls = FindClass(className);
    if (!cls) {
      SetLastError(kErrorClassNotFound);
      return nullptr;
    }
    Window* parentWindow = nullptr;
    // HWND_MESSAGE is a marker, not a window in the table, so it counts as having no parent;
    // combined with WS_CHILD it fails the test below.
    if (parent && parent != HWND_MESSAGE) {
      parentWindow = Find(parent);
      if (!parentWindow) {
        SetLastError(kErrorInvalidWindow);
        return nullptr;
      }
    }
    if ((style & WS_CHILD) && !parentWindow) {
      SetLastError(1406);  // a child needs a parent
      return nullptr;
    }
    auto w = std::make_unique<Window>();
    hwnd = reinterpret_cast<HWND>(T().nextHandle);
    T().nextHandle += 0x10;
    w->handle = hwnd;
    w->cls = cls;
    // The window belongs to the thread that creates it: its messages go to that thread's queue,
    // and DestroyWindow refuses other threads.
    w->thread = ThreadId();
    w->queue = OwnQueue();
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->instance = instance;
    w->proc = cls->proc;
    // Zeroed storage behind the non-negative indexes of GetWindowLongPtrW and SetWindowLongPtrW.
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    // The menuOrId argument has two meanings: a child takes it as its control id, a top-level
    // window as its menu handle.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<UINT_PTR>(menuOrId);
      // The front of the list is the top of the stacking order, so a new child starts below its
      // existing siblings.
      parentWindow->children.push_back(hwnd);
    } else {
      if (parentWindow) {
        // The owner of a top-level window is the parent's top-level window.
        Window* top = parentWindow;
        while ((top->style & WS_CHILD) && Find(top->parent)) top = Find(top->parent);
        w->owner = top->handle;
      }
      w->menu = menuOrId;
    }
    // CW_USEDEFAULT in x replaces y too, whatever y was, and in width it replaces the height. The
    // locals are overwritten so that CREATESTRUCTW and the first WM_MOVE carry the real values.
    if (x == CW_USEDEFAULT) {
      x = 100;
      y = 100;
    }
    if (width == CW_USEDEFAULT) {
      width = 640;
      height = 480;
    }
    w->rect = QRect(x, y, std::max(0, width), std::max(0, height));
    // Has to be set before anyone asks for the client origin, which ClientOrigin shifts down by
    // this height.
    if (w->menu) w->menuBarHeight = GetSystemMetrics(SM_CYMENU);
    w->iconBig = cls->icon;
    w->iconSmall = cls->iconSmall;
    // From here on messages can reach the window, as CallProc finds it in the table. The pointer w
    // is empty after the move, so later steps go by the handle.
    T().windows[hwnd] = std::move(w);
  }
  SyncWidget(hwnd);
  CREATESTRUCTW cs{param, instance, menuOrId, parent == HWND_MESSAGE ? nullptr : parent, height, width, y, x,
                   static_cast<LONG>(style), windowName, className, exStyle};
  // A refusal here takes the short way out: the window gets WM_NCDESTROY but no WM_DESTROY,
  // because it has not seen WM_CREATE. DefWindowProcW accepts and stores the title, so a procedure
  // that does not pass this message on does not get its title set that way.
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    SendNcDestroyTree(hwnd);
    return nullptr;
  }
  // A refusal at this stage takes the full way through DestroyWindow, so the procedure gets
  // WM_DESTROY and WM_NCDESTROY and can free what it had set up.
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    // The WM_CREATE handler may have destroyed the window itself and still returned success.
    if (!w) return nullptr;
    w->created = true;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  // The first size and position are sent directly, as no SetWindowPos took place. WM_SIZE carries
  // the client size: 640 by 480 packs 640 into the low word and 480 into the high word.
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  // The parent finds the event in the low word of wParam, the child's id in the high word and the
  // child's handle in lParam.
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY) && parent)
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(reinterpret_cast<UINT_PTR>(menuOrId))),
         reinterpret_cast<LPARAM>(hwnd));
  if (!IsWindow(hwnd)) return nullptr;
  if (wantVisible) ShowWindow(hwnd, (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
  // Showing the window sends more messages, any of which may destroy it, so the handle is tested
  // once more before it is returned.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes the window down in a fixed order: owned windows, then visibility, focus and capture, the
// note to the parent, WM_DESTROY down the tree, the menu, and last WM_NCDESTROY up the tree, which
// frees the objects. Only the thread that created the window may call it.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  HWND parent = nullptr;
  UINT_PTR id = 0;
  bool notifyParent = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(kErrorInvalidWindow);
      return FALSE;
    }
    if (w->thread != ThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow again on the same window gets success and nothing
    // happens, so the messages are sent only once.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Owned windows are only collected here, because destroying one removes entries from the map
    // being walked.
    for (auto& [h, other] : T().windows)
      if (other->owner == hwnd) owned.push_back(h);
    parent = w->parent;
    id = w->id;
    notifyParent = (w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
  }
  for (HWND o : owned) DestroyWindow(o);
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (w) w->style &= ~WS_VISIBLE;
    // Focus, capture and activation inside the tree end here.
    std::vector<HWND> tree{hwnd};
    CollectDescendants(hwnd, tree);
    for (HWND h : tree) {
      // The state is cleared directly, without focus, capture or activation messages. It covers
      // the whole tree, since a descendant may hold the focus.
      if (T().focus == h) T().focus = nullptr;
      if (T().capture == h) T().capture = nullptr;
      if (T().active == h) T().active = nullptr;
    }
    for (HWND h : tree) ForgetCaret(h);
  }
  SyncWidget(hwnd);
  if (notifyParent && IsWindow(parent))
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)), reinterpret_cast<LPARAM>(hwnd));
  SendDestroyTree(hwnd);
  HMENU menu = nullptr;
  {
    Lock lock(Mutex());
    if (Window* w = Find(hwnd)) {
      // Only a top-level window owns a menu. It is detached before DestroyMenu, so the window
      // never points at a dead menu, and only after WM_DESTROY, so handlers of that message can
      // still use it.
      if (!(w->style & WS_CHILD)) menu = w->menu;
      w->menu = nullptr;
    }
  }
  if (menu) DestroyMenu(menu);
  SendNcDestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Lock lock(Mutex());
  return Find(hwnd) ? TRUE : FALSE;
}

// A window counts as visible only if it and each parent up to the top-level window have
// WS_VISIBLE; a shown button in a hidden dialog gives FALSE.
BOOL IsWindowVisible(HWND hwnd) {
  Lock lock(Mutex());
  for (Window* w = Find(hwnd); w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  // The loop also ends at once for an unknown handle, so existence has to be tested here.
  return Find(hwnd) ? TRUE : FALSE;
}

// Looks at the window's own bit only; a disabled parent does not change the answer.
BOOL IsWindowEnabled(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// True at any depth but not for the window itself. Owned popups do not count, as the walk follows
// WS_CHILD links alone.
BOOL IsChild(HWND parent, HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, not whether the call succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // No change means no messages. Disabling (enable is FALSE, so !enable is true) a window whose
    // wasDisabled is true compares equal and returns at once.
    if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  if (!enable) {
    // A disabled window loses the focus and the capture.
    HWND focus = FocusWindow();
    if (focus == hwnd || IsChild(hwnd, focus)) SetFocus(nullptr);
    if (CaptureWindow() == hwnd) ReleaseCapture();
  }
  SyncWidget(hwnd);
  Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// First changes style and rectangle under the lock, then sends messages and updates the widget
// without it. The result tells whether the window was visible before, so FALSE is also normal for
// a window shown for the first time.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible, nowVisible;
  bool isChild;
  QRect newRect;
  UINT posFlags = SWP_NOZORDER;
  WPARAM sizeKind = SIZE_RESTORED;
  bool sizeChanged = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    isChild = (w->style & WS_CHILD) != 0;
    // Each command but SW_HIDE leaves the window visible, the minimising ones included.
    nowVisible = command != SW_HIDE;
    newRect = w->rect;
    switch (command) {
      case SW_SHOWMAXIMIZED:
        if (!(w->style & WS_MAXIMIZE) && !isChild) {
          // Saved only on the change into the maximised state, or a second maximise would
          // overwrite it with the screen rectangle. A window at (100,100) of 640 by 480 keeps that
          // here, fills the screen from (0,0), and gets it back on SW_RESTORE.
          w->normalRect = w->rect;
          w->style |= WS_MAXIMIZE;
          w->style &= ~WS_MINIMIZE;
          const QSize screen = plvgdi::ScreenSize();
          newRect = QRect(QPoint(0, 0), screen);
          sizeChanged = true;
        }
        sizeKind = SIZE_MAXIMIZED;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        // Minimising sets the style but leaves the rectangle alone, so restoring needs no saved
        // position for it.
        if (!(w->style & WS_MINIMIZE)) {
          w->style |= WS_MINIMIZE;
          sizeChanged = true;
        }
        sizeKind = SIZE_MINIMIZED;
        break;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
          // A null normalRect means that none was saved, for instance when WS_MAXIMIZE was set
          // through the style; the current rectangle then stays.
          if ((w->style & WS_MAXIMIZE) && !w->normalRect.isNull()) newRect = w->normalRect;
          w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
          sizeChanged = true;
        }
        break;
      default: break;
    }
    if (nowVisible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    if (sizeChanged) {
      w->rect = newRect;
      // The surface has to fit the new client area before the messages below lead to painting.
      ResizeSurface(w);
    }
    // Plain showing or hiding keeps DefWindowProcW from sending WM_SIZE and WM_MOVE for a
    // rectangle that has not changed.
    if (!sizeChanged) posFlags |= SWP_NOSIZE | SWP_NOMOVE;
  }
  if (wasVisible != nowVisible) {
    Send(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
    posFlags |= nowVisible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
  }
  SyncWidget(hwnd);
  if (wasVisible != nowVisible || sizeChanged) {
    // Nothing was kept on screen while the window was hidden, so all of it is repainted,
    // background included.
    if (nowVisible && !wasVisible) InvalidateRect(hwnd, nullptr, TRUE);
    SendPosChanged(hwnd, nullptr, newRect, posFlags);
    if (sizeChanged && sizeKind == SIZE_MINIMIZED) {
      Send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    }
  }
  // Only a top-level window that has just appeared is activated; the commands listed here show it
  // without taking activation from the current window.
  if (!isChild && nowVisible && !wasVisible && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
      command != SW_SHOWMINNOACTIVE)
    SetActiveWindow(hwnd);
  // A hidden window must not keep receiving keys, and neither must its descendants.
  if (!nowVisible && wasVisible) {
    HWND focus = FocusWindow();
    if (focus == hwnd || IsChild(hwnd, focus)) SetFocus(nullptr);
  }
  return wasVisible ? TRUE : FALSE;
}

// Works in two locked stages with WM_WINDOWPOSCHANGING between them, so the window is looked up
// again afterwards. Coordinates are relative to the parent's client area for a child and to the
// screen otherwise.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  QRect newRect;
  WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags};
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // The current values replace the ignored arguments, so the handler sees real numbers and the
    // rectangle built from pos comes out unchanged in that part.
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.x();
      pos.y = w->rect.y();
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.width();
      pos.cy = w->rect.height();
    }
  }
  // The handler may edit pos, and the rectangle below is built from what it leaves there. This is
  // how a window limits its own size or position.
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  bool moved = false, sized = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    newRect = QRect(pos.x, pos.y, std::max(0, pos.cx), std::max(0, pos.cy));
    moved = newRect.topLeft() != w->rect.topLeft();
    sized = newRect.size() != w->rect.size();
    w->rect = newRect;
    // A frame change (scroll bars come or go) may resize the client alone.
    if ((flags & SWP_FRAMECHANGED) &&
        (!w->surface || w->surface->image.size() != ClientArea(w).size().expandedTo(QSize(1, 1))))
      sized = true;
    if (sized) ResizeSurface(w);
    // The child is taken out and put back in its parent's list, whose front is the top. With
    // children 1, 2, 3, placing 1 after 3 gives 2, 3, 1. An insertAfter that is not a sibling puts
    // the window at the end.
    if (!(flags & SWP_NOZORDER) && (w->style & WS_CHILD)) {
      if (Window* parent = Find(w->parent)) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
        if (insertAfter == HWND_BOTTOM) c.push_back(hwnd);
        else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)
          c.insert(c.begin(), hwnd);
        else {
          auto it = std::find(c.begin(), c.end(), insertAfter);
          c.insert(it == c.end() ? c.end() : it + 1, hwnd);
        }
      }
    }
    // The table holds no stacking order for top-level windows; only the topmost bit is recorded
    // here, and ApplyZOrder is called for the rest.
    if (!(flags & SWP_NOZORDER) && !(w->style & WS_CHILD)) {
      if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  }
  UINT changedFlags = pos.flags;
  // The flags are corrected to what really changed, so DefWindowProcW sends WM_MOVE or WM_SIZE
  // only for a true change. Moving a window to where it already is adds SWP_NOMOVE.
  if (!moved) changedFlags |= SWP_NOMOVE;
  if (!sized) changedFlags |= SWP_NOSIZE;
  else if (flags & SWP_FRAMECHANGED) changedFlags &= ~SWP_NOSIZE;  // the client area alone changed
  SyncWidget(hwnd);
  if (!(flags & SWP_NOZORDER)) ApplyZOrder(hwnd, insertAfter);
  if (sized && !(flags & SWP_NOREDRAW)) InvalidateRect(hwnd, nullptr, TRUE);
  if (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)) || !(flags & SWP_NOZORDER))
    SendPosChanged(hwnd, insertAfter, newRect, changedFlags);
  return TRUE;
}

// The null insertAfter is ignored because of SWP_NOZORDER. Without repaint, a size change does not
// invalidate the window.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out) return FALSE;
  *out = ToRect(ScreenRect(w));
  return TRUE;
}

// The origin is (0,0) by definition, so right and bottom are the client width and height.
BOOL GetClientRect(HWND hwnd, RECT* out) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out) return FALSE;
  const QRect client = ClientArea(w);
  *out = {0, 0, client.width(), client.height()};
  return TRUE;
}

namespace {
// Shared by both directions, with the sign choosing between them. For a client origin of
// (110,125), client point (5,5) becomes screen point (115,130) with +1, and -1 leads back.
BOOL ShiftByClientOrigin(HWND hwnd, POINT* point, int sign) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  const QPoint o = ClientOrigin(w);
  point->x += sign * o.x();
  point->y += sign * o.y();
  return TRUE;
}
}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* point) { return ShiftByClientOrigin(hwnd, point, +1); }
BOOL ScreenToClient(HWND hwnd, POINT* point) { return ShiftByClientOrigin(hwnd, point, -1); }

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  Lock lock(Mutex());
  // Both start at (0,0), which stands for the screen when a handle is null.
  QPoint a, b;
  if (from) {
    Window* w = Find(from);
    if (!w) return 0;
    a = ClientOrigin(w);
  }
  if (to) {
    Window* w = Find(to);
    if (!w) return 0;
    b = ClientOrigin(w);
  }
  // From the source client to the screen and on to the target client. With origins (110,125) and
  // (100,120) the shift is (10,5), so point (1,2) becomes (11,7).
  const QPoint d = a - b;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += d.x();
    points[i].y += d.y();
  }
  // The shift is returned with x in the low word and y in the high word. A result of 0 can mean
  // either an unknown window or no shift.
  return MAKELONG(static_cast<WORD>(d.x()), static_cast<WORD>(d.y()));
}

HWND GetParent(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  // For a top-level window the answer is its owner, which may be null.
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND hwnd, HWND parent) {
  HWND old;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    Window* p = parent ? Find(parent) : nullptr;
    if (!w || (parent && !p)) return nullptr;
    // Only a child has a parent to report, so a top-level window returns null even on success,
    // just as a failure does.
    old = (w->style & WS_CHILD) ? w->parent : nullptr;
    if (Window* oldParent = Find(w->parent)) {
      auto& c = oldParent->children;
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
    // The place a maximised window returns to moves with it to the new parent.
    const Window* oldParent = (w->style & WS_CHILD) ? Find(w->parent) : nullptr;
    const QPoint oldOrigin = oldParent ? ClientOrigin(oldParent) : QPoint(0, 0);
    if (p) {
      // A window given a parent becomes its child at its current screen place.
      QRect screen = ScreenRect(w);
      // The screen rectangle was read before these lines, since ScreenRect depends on the style
      // and parent changed here. A window at screen (300,200) given a parent whose client starts
      // at (100,120) ends up at (200,80), in the same place on screen.
      w->style = (w->style & ~WS_POPUP) | WS_CHILD;
      w->parent = parent;
      w->owner = nullptr;
      p->children.push_back(hwnd);
      w->rect = screen.translated(-ClientOrigin(p));
      // The saved rectangle is relative to the old parent, so it is shifted by the difference of
      // the two client origins.
      if (!w->normalRect.isNull()) w->normalRect.translate(oldOrigin - ClientOrigin(p));
    } else {
      QRect screen = ScreenRect(w);
      w->style = (w->style & ~WS_CHILD) | WS_POPUP;
      w->parent = nullptr;
      w->rect = screen;
      if (!w->normalRect.isNull()) w->normalRect.translate(oldOrigin);
    }
  }
  // The widget is built anew rather than moved, and then those of all descendants.
  // CollectDescendants lists parents before children, so each parent is handled before the widgets
  // inside it.
  DestroyWidget(hwnd);
  SyncWidget(hwnd);
  std::vector<HWND> all;
  {
    Lock lock(Mutex());
    CollectDescendants(hwnd, all);
  }
  for (HWND h : all) SyncWidget(h);
  InvalidateRect(hwnd, nullptr, TRUE);
  return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    // A top-level window answers with the desktop handle, which has no entry in the table, so
    // passing it to GetAncestor again gives null.
    case GA_PARENT: return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
    case GA_ROOT:
      while ((w->style & WS_CHILD) && Find(w->parent)) w = Find(w->parent);
      return w->handle;
    case GA_ROOTOWNER:
      // Climbs to the top-level window, steps to its owner and repeats, until a top-level window
      // has no living owner.
      for (;;) {
        while ((w->style & WS_CHILD) && Find(w->parent)) w = Find(w->parent);
        if (!w->owner || !Find(w->owner)) return w->handle;
        w = Find(w->owner);
      }
    default: return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT command) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (command == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->owner;
  std::vector<HWND> siblings;
  if (Window* p = Find(w->parent)) {
    siblings = p->children;
  } else {
    // Top-level windows are listed by handle, that is in creation order, not in stacking order as
    // children are.
    for (auto& [h, other] : T().windows)
      if (!(other->style & WS_CHILD)) siblings.push_back(h);
  }
  auto it = std::find(siblings.begin(), siblings.end(), hwnd);
  if (it == siblings.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it + 1 == siblings.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  if (hwnd) return GetWindow(hwnd, GW_CHILD);
  Lock lock(Mutex());
  // Gives the top-level window with the lowest handle, the oldest one still alive.
  for (auto& [h, w] : T().windows)
    if (!(w->style & WS_CHILD)) return h;
  return nullptr;
}

// A fixed value below the first handle given out, so it never names a real window: IsWindow says
// FALSE and Find gives nullptr for it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000)); }

// A null argument matches anything, but an unknown class fails at once. Titles must match exactly,
// case included, and are read from the stored text without sending WM_GETTEXT. The oldest matching
// top-level window wins.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  Lock lock(Mutex());
  auto cls = className ? FindClass(className) : nullptr;
  if (className && !cls) return nullptr;
  const std::u16string name = ToU16(windowName);
  for (auto& [h, w] : T().windows) {
    if (w->style & WS_CHILD) continue;
    if (cls && w->cls != cls) continue;
    if (windowName && w->text != name) continue;
    return h;
  }
  return nullptr;
}

// Walks a snapshot with the lock released, because the callback may create, destroy or message
// windows; each handle is tested again just before its call. A callback returning FALSE stops the
// walk and makes the result FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!proc) return FALSE;
  std::vector<HWND> all;
  {
    Lock lock(Mutex());
    CollectDescendants(parent, all);
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM param) {
  if (!proc) return FALSE;
  // A snapshot for the same reason as in EnumChildWindows.
  std::vector<HWND> tops;
  {
    Lock lock(Mutex());
    for (auto& [h, w] : T().windows)
      if (w->thread == threadId && !(w->style & WS_CHILD)) tops.push_back(h);
  }
  for (HWND h : tops)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return 0;
  // The table holds only windows of this process, so the process id is the current one.
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

// The point is in the parent's client coordinates. Only direct children are tried, topmost first
// and hidden ones too; a point between them gives the parent, and one outside the client area
// gives null.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Lock lock(Mutex());
  Window* p = Find(parent);
  if (!p) return nullptr;
  const QRect client = ClientArea(p);
  if (!client.contains(point.x, point.y)) return nullptr;
  for (HWND h : p->children) {
    Window* c = Find(h);
    if (c && c->rect.contains(point.x, point.y)) return h;
  }
  return parent;
}

HWND WindowFromPoint(POINT point) {
  Lock lock(Mutex());
  HWND best = nullptr;
  for (auto& [h, w] : T().windows) {
    if ((w->style & WS_CHILD) || !(w->style & WS_VISIBLE)) continue;
    if (!ScreenRect(w.get()).contains(point.x, point.y)) continue;
    // No break here: later matches replace earlier ones, so among overlapping top-level windows
    // the newest is taken.
    best = h;
  }
  // Descend to the deepest visible child under the point.
  while (best) {
    Window* w = Find(best);
    HWND next = nullptr;
    // The list runs from top to bottom, so the first visible hit is the one in front.
    for (HWND c : w->children) {
      Window* cw = Find(c);
      if (cw && (cw->style & WS_VISIBLE) && ScreenRect(cw).contains(point.x, point.y)) {
        next = c;
        break;
      }
    }
    if (!next) break;
    best = next;
  }
  return best;
}

// --- Text, data and properties ---------------------------------------------

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  // Sent as a message so that the window's own procedure can act on the text. Null becomes an
  // empty string before any handler sees it.
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int count) {
  if (!out || count <= 0) return 0;
  // Terminated first, so the caller has a valid string even if the window is gone or its procedure
  // leaves the buffer alone.
  out[0] = 0;
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH));
}

// Negative indexes name fixed fields and the rest are byte offsets into the window's extra
// storage. Since 0 is also a legal value, only the last error shows a failure.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(kErrorInvalidWindow);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    // Going through LONG extends the sign, so a style with the top bit set, such as WS_POPUP,
    // comes back negative, as it does from the 32-bit call.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // Reads a full LONG_PTR where one fits, else a LONG. With 8-byte LONG_PTR, 4-byte LONG and 12
  // extra bytes, offset 4 reads eight bytes, offset 8 reads four and offset 9 fails.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
      LONG v;
      std::memcpy(&v, w->extra.data() + index, sizeof v);
      return v;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR v;
  // Copied with memcpy because the offset need not be aligned.
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

// Returns the previous value, which a caller that replaces GWLP_WNDPROC needs for CallWindowProcW.
// Most indexes return from inside the switch; the two style indexes leave it so that the widget is
// updated after the lock is released.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old;
  bool styleChanged = false;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(kErrorInvalidWindow);
      return 0;
    }
    old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
      case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
      case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return old;
      case GWLP_HWNDPARENT:
        if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(value);
        return old;
      case GWLP_ID: w->id = static_cast<UINT_PTR>(value); return old;
      case GWL_STYLE:
        // The whole style is replaced, so a caller that wants to change one bit must read the old
        // value and combine the two.
        w->style = static_cast<DWORD>(value);
        styleChanged = true;
        break;
      case GWL_EXSTYLE:
        w->exStyle = static_cast<DWORD>(value);
        styleChanged = true;
        break;
      case GWLP_USERDATA: w->userData = value; return old;
      default:
        if (index < 0 || static_cast<size_t>(index) + sizeof(LONG) > w->extra.size()) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
          std::memcpy(w->extra.data() + index, &value, sizeof value);
        } else {
          const LONG v = static_cast<LONG>(value);
          std::memcpy(w->extra.data() + index, &v, sizeof v);
        }
        return old;
    }
  }
  if (styleChanged) SyncWidget(hwnd);
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE value) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !name) return FALSE;
  // An integer name becomes a key of '#' and one character with that code, so it is never read as
  // a pointer. GetPropW and RemovePropW must build the key the same way. Setting a name again
  // replaces its value.
  w->props[IS_INTRESOURCE(name) ? u"#" + std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)))
                                : ToU16(name)] = value;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(IS_INTRESOURCE(name)
                              ? u"#" + std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)))
                              : ToU16(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(IS_INTRESOURCE(name)
                              ? u"#" + std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)))
                              : ToU16(name));
  if (it == w->props.end()) return nullptr;
  // The value is handed back so that the caller can free what it refers to.
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

// --- Focus, activation, capture ----------------------------------------------

HWND SetFocus(HWND hwnd) {
  {
    Lock lock(Mutex());
    // Null is allowed and takes the focus away from all windows; only a non-null handle has to
    // exist.
    if (hwnd && !Find(hwnd)) {
      SetLastError(kErrorInvalidWindow);
      return nullptr;
    }
    if (hwnd && (Find(hwnd)->style & WS_DISABLED)) return nullptr;
  }
  return MoveFocus(hwnd, true);
}

HWND GetFocus() {
  Lock lock(Mutex());
  Window* w = Find(T().focus);
  // A focus held by another thread's window is reported as null.
  return w && w->thread == ThreadId() ? T().focus : nullptr;
}

HWND GetActiveWindow() {
  Lock lock(Mutex());
  return T().active;
}

HWND SetActiveWindow(HWND hwnd) {
  HWND old;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (hwnd && !w) return nullptr;
    // Only top-level windows become active, so a child stands for the one that contains it.
    if (w) {
      while ((w->style & WS_CHILD) && Find(w->parent)) w = Find(w->parent);
      hwnd = w->handle;
    }
    old = T().active;
    if (old == hwnd) return old;
    // Set before the messages, so handlers on both sides already see the new active window, and a
    // nested call for the same window returns early.
    T().active = hwnd;
  }
  if (old && IsWindow(old))
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) {
    // Widgets are touched only on the GUI thread, and only where the platform lets a program stack
    // its windows; the WM_ACTIVATE below is sent in any case.
    if (QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr; widget && PlatformStacksWindows()) {
      widget->raise();
      widget->activateWindow();
    }
    // The high word tells whether the window is minimised; DefWindowProcW then leaves the focus
    // alone.
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
  }
  return old;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    Lock lock(Mutex());
    // Null is refused here, unlike in SetFocus; ReleaseCapture is the way to end a capture.
    if (!Find(hwnd)) return nullptr;
    old = T().capture;
    T().capture = hwnd;
  }
  // Capturing again with the same window sends no WM_CAPTURECHANGED.
  if (old && old != hwnd && IsWindow(old)) {
    ApplyCapture(old, false);
    Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  ApplyCapture(hwnd, true);
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    Lock lock(Mutex());
    old = T().capture;
    // Cleared before the message, so a WM_CAPTURECHANGED handler that calls ReleaseCapture finds
    // nothing left to release and the calls do not nest further.
    T().capture = nullptr;
  }
  if (old && IsWindow(old)) {
    ApplyCapture(old, false);
    Send(old, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() {
  Lock lock(Mutex());
  Window* w = Find(T().capture);
  return w && w->thread == ThreadId() ? T().capture : nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) return FALSE;
  Lock lock(Mutex());
  Window* w = Find(track->hwndTrack);
  if (!w) return FALSE;
  // TME_LEAVE alone arms the leave notice; together with TME_CANCEL it disarms it.
  if (track->dwFlags & TME_LEAVE) w->trackLeave = !(track->dwFlags & TME_CANCEL);
  return TRUE;
}

// --- The default window procedure ------------------------------------------

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Handles what a window's own procedure passes on. Each case locks only to read or change the
  // Window and works without the lock afterwards, as most go on to send messages or draw.
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // The name may be an integer resource instead of text, which must not be read as a string.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        Lock lock(Mutex());
        if (Window* w = Find(hwnd)) w->text = ToU16(cs->lpszName);
      }
      SyncWidget(hwnd);
      // Has to be non-zero, or CreateWindowExW abandons the window.
      return TRUE;
    }
    case WM_SETTEXT: {
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        w->text = ToU16(reinterpret_cast<LPCWSTR>(lParam));
      }
      SyncWidget(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      if (!w) return 0;
      // The size in wParam includes the terminator: "Hello" with 4 gives "Hel" and returns 3.
      const size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(w->text.data(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The begin and end pair marks the area as painted although nothing is drawn; otherwise the
      // window would go on being asked to paint.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) return 0;
        brush = w->cls->background;
      }
      // Without a class brush the answer 0 says that the background has not been erased.
      if (!brush) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    // The step from a position change to WM_SIZE and WM_MOVE. A procedure that handles this
    // message without passing it on gets neither. The size is read from the client area, not from
    // pos, which holds the outer size.
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT r;
        GetClientRect(hwnd, &r);
        const WPARAM kind = IsZoomed(hwnd) ? SIZE_MAXIMIZED : IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED;
        Send(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(r.right), static_cast<WORD>(r.bottom)));
      }
      if (!(pos->flags & SWP_NOMOVE)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos->x), static_cast<WORD>(pos->y)));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
        HWND focus = FocusWindow();
        // Focus already inside the window stays put, so a procedure may choose a child first and
        // still pass the message on.
        if (focus != hwnd && !IsChild(hwnd, focus)) SetFocus(hwnd);
      }
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off before
      // comparing: 0xF063 still counts as 0xF060.
      switch (wParam & 0xFFF0) {
        // Goes through WM_CLOSE, so the procedure can ask the user or refuse before DestroyWindow
        // is reached.
        case SC_CLOSE: Send(hwnd, WM_CLOSE); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
      }
    case WM_QUERYENDSESSION: return TRUE;
    case WM_SETICON: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      if (!w) return 0;
      // Each value other than ICON_BIG means the small icon. The previous icon is returned, so the
      // caller can decide whether to destroy it.
      HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
      // The text background colour and the returned brush use the same system colour, so text does
      // not stand out as a box on its control.
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_3DFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DFACE));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    // Climbs parent by parent until a procedure handles the message; at a top-level window it ends
    // with 0.
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU: {
      HWND parent = nullptr;
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        if (w && (w->style & WS_CHILD)) parent = w->parent;
      }
      return parent ? Send(parent, msg, wParam, lParam) : 0;
    }
    case WM_SETCURSOR: {
      HCURSOR cursor = nullptr;
      {
        Lock lock(Mutex());
        if (Window* w = Find(hwnd)) cursor = w->cls->cursor;
      }
      // FALSE is returned when the class has no cursor, which tells the sender that none was set.
      if (cursor) SetWidgetCursor(hwnd, cursor);
      return cursor ? TRUE : FALSE;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      if (info) {
        const QSize s = plvgdi::ScreenSize();
        info->ptMaxSize = {s.width(), s.height()};
        info->ptMaxPosition = {0, 0};
        info->ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
        info->ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
      }
      return 0;
    }
    default: return 0;
  }
}

// Used to chain to a procedure saved from SetWindowLongPtrW. It calls the given procedure directly
// rather than the window's current one, which would lead straight back to the caller.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}
