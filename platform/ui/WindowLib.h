// The window library: a window handle wrapper, window and dialog classes
// whose messages go through a message map, contained (subclassed) windows
// with alternate maps, and reflection of notifications to the controls that
// sent them (message number + OCM_BASE).
//
//   class CMyDialog : public CDialogImpl<CMyDialog> {
//    public:
//     enum { IDD = 12106 };
//     BEGIN_MSG_MAP(CMyDialog)
//       MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//       COMMAND_ID_HANDLER(IDOK, OnOk)
//     END_MSG_MAP()
//     ...
//   };
#pragma once

#include <cstdio>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/User.h"

// Wraps raw window handles and routes their messages into C++ objects. Creating a window or dialog
// parks the object in a per-thread slot; the first message claims it, stores it in a window
// property and swaps in the permanent procedure, which looks the object up from then on. Each
// message goes to ProcessWindowMessage, a function the map macros assemble, and what it leaves
// unhandled falls to the previous or default procedure. WM_NCDESTROY breaks the link between
// window and object. The plain wrapper neither owns nor destroys its handle, so copies refer to
// the same window.
class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  // Rebinds the wrapper without destroying or detaching from the window it held before.
  CWindow& operator=(HWND hwnd) {
    m_hWnd = hwnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  // Gives up the handle without touching the window, which lives on.
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }

  // With a rect, its edges become position and size: {10, 20, 110, 70} gives x 10, y 20, width
  // 100, height 50. The id travels in the menu parameter, which Windows reads as the control ID
  // for a child window and as a menu handle for other windows. On failure m_hWnd ends up null.
  HWND Create(LPCWSTR className, HWND parent, const RECT* rect, LPCWSTR name, DWORD style, DWORD exStyle = 0,
              UINT_PTR id = 0, LPVOID param = nullptr) {
    RECT r = rect ? *rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    // With no rect, subtracting the edges would give 0 (CW_USEDEFAULT minus itself), so width and
    // height have to be passed as CW_USEDEFAULT directly.
    const bool defaults = !rect;
    m_hWnd = ::CreateWindowExW(exStyle, className, name, style, r.left, r.top, defaults ? CW_USEDEFAULT : r.right - r.left,
                               defaults ? CW_USEDEFAULT : r.bottom - r.top, parent, reinterpret_cast<HMENU>(id),
                               AppModule().GetResourceInstance(), param);
    return m_hWnd;
  }
  // The handle is kept when the call fails, for instance from a thread that did not create the
  // window, so the wrapper still refers to the living window.
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }

  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
  }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
  }

  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL MoveWindow(const RECT* r, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  BOOL SetWindowPos(HWND after, const RECT* r, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, r->left, r->top, r->right - r->left, r->bottom - r->top, flags);
  }
  BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
  BOOL GetWindowRect(RECT* r) const { return ::GetWindowRect(m_hWnd, r); }
  BOOL GetClientRect(RECT* r) const { return ::GetClientRect(m_hWnd, r); }
  BOOL ClientToScreen(POINT* p) const { return ::ClientToScreen(m_hWnd, p); }
  // Treats the RECT as two consecutive POINTs, left/top and right/bottom, and converts each in
  // place. If the first conversion fails the second is not tried.
  BOOL ClientToScreen(RECT* r) const {
    return ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(r)) && ::ClientToScreen(m_hWnd, reinterpret_cast<POINT*>(r) + 1);
  }
  BOOL ScreenToClient(POINT* p) const { return ::ScreenToClient(m_hWnd, p); }
  BOOL ScreenToClient(RECT* r) const {
    return ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(r)) && ::ScreenToClient(m_hWnd, reinterpret_cast<POINT*>(r) + 1);
  }

  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  BOOL SetDlgItemText(int id, LPCWSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
  UINT GetDlgItemText(int id, LPWSTR out, int count) const { return ::GetDlgItemTextW(m_hWnd, id, out, count); }
  BOOL SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { return ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  // A return of 0 is ambiguous, as it may be the number typed or a failed conversion; pass
  // `translated` to tell them apart.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessageW(m_hWnd, id, msg, wParam, lParam);
  }

  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPWSTR out, int count) const { return ::GetWindowTextW(m_hWnd, out, count); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  // The buffer has one extra character for the terminator, and the string is then cut to the count
  // really copied: for "abc" it is 4 long, 3 are copied and it ends at size 3. The second step
  // matters because the reported length may exceed the actual text. Empty text gives an empty
  // string.
  std::u16string GetWindowText() const {
    std::u16string text(static_cast<size_t>(GetWindowTextLength()) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowText(text.data(), static_cast<int>(text.size()))));
    return text;
  }

  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND SetParent(HWND parent) { return ::SetParent(m_hWnd, parent); }
  // Climbs the chain of parents but not of owners, so for a control in an owned dialog it yields
  // the dialog, not the dialog's owner.
  HWND GetTopLevelParent() const { return ::GetAncestor(m_hWnd, GA_ROOT); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }

  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL InvalidateRect(const RECT* r, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, r, erase); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(const RECT* r = nullptr, HRGN region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, r, region, flags);
  }
  // Each DC obtained here has to be handed back through ReleaseDC.
  HDC GetDC() { return ::GetDC(m_hWnd); }
  int ReleaseDC(HDC dc) { return ::ReleaseDC(m_hWnd, dc); }

  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

  LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrW(m_hWnd, index, value); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  // Clears the `remove` bits first and then sets `add`, so a bit named in both ends up set: old
  // 0x5, remove 0x1, add 0x2 gives 0x6. FALSE means nothing changed, and then no message or
  // repositioning results.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) {
    const DWORD old = GetStyle();
    const DWORD now = (old & ~remove) | add;
    if (now == old) return FALSE;
    SetWindowLongPtr(GWL_STYLE, static_cast<LONG_PTR>(now));
    // Size, position and z-order are held fixed, so the call serves just to deliver the caller's
    // flags. Changes to frame styles need SWP_FRAMECHANGED here, since Windows caches the frame;
    // with flags 0 this step is skipped.
    if (flags) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
  }
  // Same rules as ModifyStyle, applied to the extended style bits.
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0) {
    const DWORD old = GetExStyle();
    const DWORD now = (old & ~remove) | add;
    if (now == old) return FALSE;
    SetWindowLongPtr(GWL_EXSTYLE, static_cast<LONG_PTR>(now));
    if (flags) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
  }

  HMENU GetMenu() const { return ::GetMenu(m_hWnd); }
  BOOL SetMenu(HMENU menu) { return ::SetMenu(m_hWnd, menu); }
  // Null means the control uses the system font, not that the call failed.
  HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
  // Windows controls do not take ownership of the font, so the caller keeps it alive while the
  // control uses it and deletes it afterwards.
  void SetFont(HFONT font, BOOL redraw = TRUE) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(static_cast<WORD>(redraw), 0));
  }
  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
  }

  // Centres over `center`, else over the owner (the screen for none), kept on the screen.
  BOOL CenterWindow(HWND center = nullptr) {
    RECT self, area;
    if (!::GetWindowRect(m_hWnd, &self)) return FALSE;
    const bool child = (GetStyle() & WS_CHILD) != 0;
    // A child is centred over its parent, any other window over its owner.
    if (!center) center = child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    if (center && ::IsWindow(center)) ::GetWindowRect(center, &area);
    else area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    const int w = self.right - self.left, h = self.bottom - self.top;
    // Works in screen coordinates. A 400x300 window over an area from (100, 100) to (900, 700)
    // lands at x = 100 + (800 - 400) / 2 = 300 and y = 100 + (600 - 300) / 2 = 250.
    POINT p{area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2};
    if (!child) {
      const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
      // The right and bottom limits come before the zero checks, so a window larger than the
      // screen keeps its top left corner visible: width 2000 on a 1920 screen gives -80, then 0.
      if (p.x + w > sw) p.x = sw - w;
      if (p.y + h > sh) p.y = sh - h;
      if (p.x < 0) p.x = 0;
      if (p.y < 0) p.y = 0;
    } else {
      ::ScreenToClient(::GetParent(m_hWnd), &p);
    }
    return ::SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
};

// The interface through which window procedures reach a message map. TRUE means the message is
// dealt with and `result` holds the answer; on FALSE the caller applies its default handling and
// `result` carries no meaning. `mapId` picks the section of the map, 0 being the main one.
class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId = 0) = 0;
};

namespace plvwindowlib {

// The C++ object of a window lives in a window property named per class.
template <class T>
const WCHAR* ObjectKey() {
  // There is one buffer per T, so its address is unique to the class and serves as the unique part
  // of the name. Two objects of different classes can therefore be attached to the same window
  // without overwriting each other's property.
  static WCHAR key[40] = {};
  if (!key[0]) {
    char text[40];
    std::snprintf(text, sizeof text, "plv.object.%p", static_cast<const void*>(&key));
    // Stops at index 38 at the latest, so the zero-initialised last element remains as terminator.
    // Plain widening is enough because the text is ASCII.
    for (int i = 0; text[i] && i < 39; ++i) key[i] = static_cast<WCHAR>(text[i]);
  }
  return key;
}

// The object whose window is being created on this thread.
inline void*& Creating() {
  // Thread-local because window creation delivers its first messages on the creating thread, so
  // creations on different threads cannot take each other's object. The pointer is stored as a T*
  // turned into void* and has to be read back as the same T*; with several base classes, another
  // type could mean another address.
  static thread_local void* object = nullptr;
  return object;
}

// Messages whose answer a dialog procedure returns itself (the others go
// through DWLP_MSGRESULT).
inline bool DialogProcReturnsResult(UINT msg) {
  switch (msg) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM: return true;
    default: return false;
  }
}

// Sends a notification back to the control that raised it.
inline BOOL Reflect(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND child = nullptr;
  switch (msg) {
    case WM_COMMAND:
      // Commands from menus and accelerators carry a null lParam, so there is no control to send
      // them back to.
      if (lParam) child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY: child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom; break;
    case WM_PARENTNOTIFY:
      // For the other events of this message lParam holds mouse coordinates or other data rather
      // than a window handle, so it must not be cast.
      if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY) child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_DRAWITEM:
      // wParam is 0 when a menu item is to be drawn, and hwndItem is then a menu handle, not a
      // window.
      if (wParam) child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    // For scroll messages lParam is null if the window's own scroll bar sent them; the check below
    // then reports them as not reflected.
    case WM_CTLCOLORSTATIC: child = reinterpret_cast<HWND>(lParam); break;
    default: return FALSE;
  }
  if (!child || !::IsWindow(child)) return FALSE;
  // The offset keeps a reflected message apart from the same message sent to the control by its
  // own children. wParam and lParam pass unchanged.
  result = ::SendMessageW(child, OCM_BASE + msg, wParam, lParam);
  return TRUE;
}

}  // namespace plvwindowlib

// A window of a class of our own, or a subclassed one.
template <class T, class TBase = CWindow>
class CWindowImpl : public TBase, public CMessageMap {
 public:
  // T can replace this and the next two functions by declaring its own statics of the same name,
  // since Create calls them through T.
  static LPCWSTR GetWndClassName() { return u"PlvWindowImpl"; }
  static UINT GetWndClassStyle() { return CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS; }
  // A class background may be a system colour index plus one; the addition keeps index 0 distinct
  // from a null brush.
  static HBRUSH GetWndClassBackground() { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1)); }

  HWND Create(HWND parent, const RECT* rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0,
              UINT_PTR id = 0, LPVOID param = nullptr) {
    WNDCLASSEXW wc{sizeof wc, T::GetWndClassStyle(), StartWindowProc, 0, 0, nullptr, nullptr,
                   ::LoadCursorW(nullptr, IDC_ARROW), T::GetWndClassBackground(), nullptr, T::GetWndClassName(), nullptr};
    WNDCLASSEXW existing;
    // Registers the class on first use; later calls find it by name and keep the existing
    // registration.
    if (!::GetClassInfoExW(nullptr, T::GetWndClassName(), &existing)) ::RegisterClassExW(&wc);
    // This and the creation slot are set before the window is made, because CreateWindowExW sends
    // messages before it returns and the handlers already need both.
    m_pfnSuperWindowProc = ::DefWindowProcW;
    plvwindowlib::Creating() = static_cast<T*>(this);
    HWND hwnd = TBase::Create(T::GetWndClassName(), parent, rect, name, style, exStyle, id, param);
    // Normally the first message has emptied the slot already. If creation fails before any
    // message arrives, this keeps a later window from claiming the object.
    plvwindowlib::Creating() = nullptr;
    return hwnd;
  }

  // Takes over an existing window. Refuses if this object already has a window or the handle is
  // not valid, so one object serves one window at a time.
  BOOL SubclassWindow(HWND hwnd) {
    if (this->m_hWnd || !::IsWindow(hwnd)) return FALSE;
    // Handle and property come before the procedure swap: once swapped, a message that finds no
    // property would go to DefWindowProcW and bypass the control's original procedure.
    this->m_hWnd = hwnd;
    ::SetPropW(hwnd, plvwindowlib::ObjectKey<T>(), static_cast<T*>(this));
    m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImpl::WindowProc)));
    return TRUE;
  }

  // Undoes SubclassWindow in reverse, procedure first and property second, and returns the window
  // still alive. It restores the procedure saved at subclassing, so stacked subclasses have to be
  // removed last first. Null means nothing was attached.
  HWND UnsubclassWindow() {
    HWND hwnd = this->m_hWnd;
    if (!hwnd) return nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
    ::RemovePropW(hwnd, plvwindowlib::ObjectKey<T>());
    m_pfnSuperWindowProc = ::DefWindowProcW;
    this->m_hWnd = nullptr;
    return hwnd;
  }

  // Runs the handling the window had before subclassing, or the system default for a window made
  // by Create. A handler can call it to get the default result first and then adjust it.
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, msg, wParam, lParam);
  }
  // Repeats the message now being handled with its original parameters; outside message handling
  // there is none and the result is 0.
  LRESULT DefWindowProc() {
    const MSG* m = m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }
  LRESULT ReflectNotifications(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    LRESULT result = 0;
    handled = plvwindowlib::Reflect(msg, wParam, lParam, result);
    return result;
  }
  // Points to a record on the stack of WindowProc, so it is valid just while the handler runs and
  // must not be kept. Null when no message is in progress.
  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  // Called last, after the property is gone and m_hWnd is null, and WindowProc does not touch the
  // object afterwards. An override may therefore delete a heap-allocated object here; use the
  // handle argument, as m_hWnd is already cleared.
  virtual void OnFinalMessage(HWND) {}

  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

 protected:
  static LRESULT StartWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    T* self = static_cast<T*>(plvwindowlib::Creating());
    // A window of this class created other than through Create has no waiting object and gets
    // default handling.
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    // Emptied before any handler runs, so that a window created inside a handler does not pick up
    // this object.
    plvwindowlib::Creating() = nullptr;
    self->m_hWnd = hwnd;
    ::SetPropW(hwnd, plvwindowlib::ObjectKey<T>(), self);
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImpl::WindowProc));
    // Passes on the message that triggered the binding; otherwise the map would never see the
    // first one.
    return WindowProc(hwnd, msg, wParam, lParam);
  }

  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    T* self = static_cast<T*>(::GetPropW(hwnd, plvwindowlib::ObjectKey<T>()));
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    MSG current{hwnd, msg, wParam, lParam, 0, {0, 0}, 0};
    // Handlers can cause further messages to the same window before they return. Keeping the outer
    // record and restoring it afterwards makes the current message correct again at each level.
    // The restore writes to the object, so a handler must not delete it; OnFinalMessage is the
    // place for that.
    const MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &current;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0);
    self->m_pCurrentMsg = outer;
    if (!handled) result = ::CallWindowProcW(self->m_pfnSuperWindowProc, hwnd, msg, wParam, lParam);
    // Comes after the default call, so the previous procedure still receives WM_NCDESTROY, the
    // last message of a window, before the object lets go.
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, plvwindowlib::ObjectKey<T>());
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
    }
    return result;
  }

  const MSG* m_pCurrentMsg = nullptr;
};

// A dialog from template T::IDD of the resource module.
template <class T, class TBase = CWindow>
class CDialogImpl : public TBase, public CMessageMap {
 public:
  // Makes a modeless dialog and returns at once. It is closed with DestroyWindow, not EndDialog,
  // and its owner's message loop has to keep running. `param` arrives as the lParam of
  // WM_INITDIALOG.
  HWND Create(HWND parent, LPARAM param = 0) {
    plvwindowlib::Creating() = static_cast<T*>(this);
    HWND hwnd = ::CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(T::IDD), parent,
                                     StartDialogProc, param);
    plvwindowlib::Creating() = nullptr;
    return hwnd;
  }

  // Blocks in a message loop inside DialogBoxParamW until EndDialog is called, and returns the
  // value given there; -1 signals that the dialog could not be created. The default parent is
  // evaluated anew at each call.
  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM param = 0) {
    plvwindowlib::Creating() = static_cast<T*>(this);
    m_bModal = true;
    const INT_PTR result = ::DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(T::IDD), parent,
                                             StartDialogProc, param);
    plvwindowlib::Creating() = nullptr;
    return result;
  }

  // Applies to dialogs started by DoModal. Windows marks the dialog to close and destroys it after
  // the current handler has returned, so code after this call still runs with a valid window.
  BOOL EndDialog(INT_PTR result) { return ::EndDialog(this->m_hWnd, result); }

  LRESULT ReflectNotifications(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    LRESULT result = 0;
    handled = plvwindowlib::Reflect(msg, wParam, lParam, result);
    return result;
  }
  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  virtual void OnFinalMessage(HWND) {}

  bool m_bModal = false;

 protected:
  // Binds the object on the first message, which may precede WM_INITDIALOG, for instance
  // WM_SETFONT. FALSE for an unbound window leaves the message to the system's dialog handling.
  static INT_PTR StartDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    T* self = static_cast<T*>(plvwindowlib::Creating());
    if (!self) return FALSE;
    plvwindowlib::Creating() = nullptr;
    self->m_hWnd = hwnd;
    ::SetPropW(hwnd, plvwindowlib::ObjectKey<T>(), self);
    ::SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&CDialogImpl::DialogProc));
    return DialogProc(hwnd, msg, wParam, lParam);
  }

  // Differs from a window procedure in its answer: FALSE asks the dialog manager for default
  // handling, so no previous procedure is called here.
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    T* self = static_cast<T*>(::GetPropW(hwnd, plvwindowlib::ObjectKey<T>()));
    if (!self) return FALSE;
    MSG current{hwnd, msg, wParam, lParam, 0, {0, 0}, 0};
    const MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &current;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0);
    self->m_pCurrentMsg = outer;
    // The object may be deleted in OnFinalMessage, so the function returns right after it without
    // using `self` again.
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, plvwindowlib::ObjectKey<T>());
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
      return FALSE;
    }
    if (!handled) return FALSE;
    if (plvwindowlib::DialogProcReturnsResult(msg)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }

  const MSG* m_pCurrentMsg = nullptr;
};

// A child window subclassed into another object's message map (its
// alternate map `mapId`).
class CContainedWindow : public CWindow {
 public:
  // Both values may be set later through the public members, but m_pObject has to be non-null
  // before SubclassWindow and must outlive the subclassing.
  CContainedWindow(CMessageMap* object = nullptr, DWORD mapId = 0) : m_pObject(object), m_dwMsgMapID(mapId) {}

  // Lets one object handle its children's messages without a class for each: the child's messages
  // enter the owner's map under m_dwMsgMapID. In those handlers the hWnd parameter is the child,
  // while the owner's m_hWnd is still the owner.
  BOOL SubclassWindow(HWND hwnd) {
    if (m_hWnd || !::IsWindow(hwnd) || !m_pObject) return FALSE;
    m_hWnd = hwnd;
    ::SetPropW(hwnd, Key(), this);
    m_pfnSuperWindowProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CContainedWindow::WindowProc)));
    return TRUE;
  }
  HWND UnsubclassWindow() {
    HWND hwnd = m_hWnd;
    if (!hwnd) return nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc));
    ::RemovePropW(hwnd, Key());
    m_hWnd = nullptr;
    return hwnd;
  }
  // Handlers in the alternate map call this for the child's original behaviour; the owner's
  // DefWindowProc would act on the owner's window and message.
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, m_hWnd, msg, wParam, lParam);
  }

  CMessageMap* m_pObject;
  DWORD m_dwMsgMapID;
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

 private:
  // One name serves all contained windows, so a window can carry one such object at a time. It
  // differs from the per-class keys, which can coexist with it.
  static const WCHAR* Key() { return u"plv.contained"; }
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CContainedWindow*>(::GetPropW(hwnd, Key()));
    if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    // Read before the handler runs, so an unhandled message goes to the procedure that was in
    // place when it arrived.
    WNDPROC super = self->m_pfnSuperWindowProc;
    LRESULT result = 0;
    if (!self->m_pObject->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, self->m_dwMsgMapID))
      result = ::CallWindowProcW(super, hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
      ::RemovePropW(hwnd, Key());
      self->m_hWnd = nullptr;
    }
    return result;
  }
};

// --- Message maps -------------------------------------------------------------

#define BEGIN_MSG_MAP(theClass)                                                                            \
 public:                                                                                                   \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,          \
                            DWORD dwMsgMapID = 0) override {                                               \
    BOOL bHandled = TRUE;                                                                                  \
    (void)hWnd;                                                                                            \
    (void)uMsg;                                                                                            \
    (void)wParam;                                                                                          \
    (void)lParam;                                                                                          \
    (void)lResult;                                                                                         \
    (void)bHandled;                                                                                        \
    switch (dwMsgMapID) {                                                                                  \
      case 0:

// Ends the previous section and opens the next. The number has to be a constant, unique within the
// map and not 0, which BEGIN_MSG_MAP already uses.
#define ALT_MSG_MAP(msgMapID) \
  break;                      \
  case msgMapID:

// Entries are tried from top to bottom. bHandled is preset to TRUE, so a handler claims the
// message unless it sets it to FALSE; then the search goes on with the next entry. The preset is
// repeated in each entry because an earlier handler may have cleared it.
#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

// Both ends of the range are included.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)  \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {        \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

// The low word of wParam is the ID and the high word the notification code: EN_CHANGE (0x0300)
// from control 1001 (0x3E9) arrives as 0x030003E9. The handler receives code, ID, control handle
// and bHandled, in that order; the handle is null for menus and accelerators.
#define COMMAND_HANDLER(id, code, func)                                                                  \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                        \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }

// Ignores the code, so it fires for each notification of the control as well as for a menu item or
// accelerator with the same ID. Place a more specific COMMAND_HANDLER above it.
#define COMMAND_ID_HANDLER(id, func)                                                                     \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                    \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }

// Matches any sender. Code 0 is both BN_CLICKED and a menu choice, so a handler for it has to look
// at the ID or handle.
#define COMMAND_CODE_HANDLER(code, func)                                                                 \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                                  \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }

#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                                     \
  if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {                 \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }

// ID and code are taken from the NMHDR that lParam points to, while the handler's first argument
// is wParam. The header is the start of a larger structure for many codes, which the handler can
// cast to once it knows the code.
#define NOTIFY_HANDLER(id, cd, func)                                                                     \
  if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<NMHDR*>(lParam)->idFrom &&                           \
      (cd) == reinterpret_cast<NMHDR*>(lParam)->code) {                                                  \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
    if (bHandled) return TRUE;                                                                           \
  }

#define NOTIFY_ID_HANDLER(id, func)                                                                      \
  if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<NMHDR*>(lParam)->idFrom) {                           \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
    if (bHandled) return TRUE;                                                                           \
  }

#define NOTIFY_CODE_HANDLER(cd, func)                                                                    \
  if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<NMHDR*>(lParam)->code) {                             \
    bHandled = TRUE;                                                                                     \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
    if (bHandled) return TRUE;                                                                           \
  }

// Offers the message to a base class's main map. The qualified name switches off virtual dispatch;
// a virtual call would re-enter this same map and recurse without end.
#define CHAIN_MSG_MAP(theChainClass)                                                       \
  {                                                                                        \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                    \
  {                                                                                                   \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID)) return TRUE; \
  }

// Hands the message to the main map of a member object, with the hWnd of this window rather than
// one of the member's own.
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                     \
  {                                                                                              \
    if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

// Belongs after the entries that should handle notifications in the parent, since a message sent
// back to its control ends the search here. Messages that Reflect does not cover leave bHandled
// FALSE and continue down the map.
#define REFLECT_NOTIFICATIONS()                                      \
  {                                                                  \
    bHandled = TRUE;                                                 \
    lResult = ReflectNotifications(uMsg, wParam, lParam, bHandled);  \
    if (bHandled) return TRUE;                                       \
  }

// Closes the last section, the switch and the function opened by BEGIN_MSG_MAP, so the two must be
// paired. An unknown map number and a message no entry claimed both end in FALSE, which gives them
// default handling.
#define END_MSG_MAP() \
  break;              \
  default: break;     \
  }                   \
  return FALSE;       \
  }
