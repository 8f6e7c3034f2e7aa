// Dialogs: creation from templates of the resource pack (dialog units
// converted with the dialog font's metrics), the default dialog procedure,
// modal loops, keyboard navigation and the dialog item helpers.
#include <algorithm>
#include <charconv>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/ResourceScript.h"
#include "platform/ui/UiCore.h"
#include "platform/ui/WindowLib.h"
#include "platform/win32/WideChar.h"

namespace plvui {

// State a window has just when CreateDialogFromTemplate made it; IsDialog tests for its presence.
// Access goes through Data under the lock.
struct DialogData {
  HFONT font = nullptr;
  SIZE baseUnits{6, 13};
  INT_PTR result = 0;
  // Set by EndDialog and tested by the modal loop before it waits for each message.
  bool ended = false;
  bool modal = false;
  // 0 stands for no default button; creation replaces it with IDOK if no template control claims
  // it.
  int defId = 0;
  // May name a window destroyed since, so RestoreFocus checks it before use.
  HWND lastFocus = nullptr;
};

// DialogData is defined in this file, so the delete has to be compiled here, where the type is
// complete.
void DialogDataDeleter::operator()(DialogData* d) const { delete d; }

namespace {

constexpr UINT kNextDialogControl = 0x0028;  // WM_NEXTDLGCTL

// One text per thread. The pointer from GetLastDialogError holds until this thread sets or clears
// the text again.
thread_local std::string tlsDialogError;

// The caller must hold the lock, and the pointer must not be used after the lock is released.
DialogData* Data(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->dialog.get() : nullptr;
}

bool IsDialog(HWND hwnd) {
  Lock lock(Mutex());
  return Data(hwnd) != nullptr;
}

bool IsTabTarget(HWND h) {
  Lock lock(Mutex());
  Window* w = Find(h);
  if (!w) return false;
  return (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// The dialog's controls in tab order, descending into control containers.
void Controls(HWND parent, std::vector<HWND>* out) {
  std::vector<HWND> children;
  {
    Lock lock(Mutex());
    Window* w = Find(parent);
    if (!w) return;
    // Works on a copy of the child list, because the lock is released between children. A child
    // destroyed in the meantime is skipped below.
    children = w->children;
  }
  for (HWND c : children) {
    DWORD style, exStyle;
    {
      Lock lock(Mutex());
      Window* w = Find(c);
      if (!w) continue;
      style = w->style;
      exStyle = w->exStyle;
    }
    // A container is replaced by its own controls: a page holding two edits adds the two edits,
    // not the page.
    if ((exStyle & WS_EX_CONTROLPARENT) || (IsDialog(c) && (style & DS_CONTROL))) Controls(c, out);
    else out->push_back(c);
  }
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

bool IsPushButton(HWND h) {
  // The control is asked for its role, so any class that answers with a push button code counts,
  // not just the built-in one.
  const LRESULT code = SendMessageW(h, WM_GETDLGCODE, 0, 0);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

void FocusControl(HWND control) {
  if (!control) return;
  SetFocus(control);
  // Controls that support a selection, such as edits, get all their text selected, so typing
  // replaces it.
  if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
}

void SaveFocus(HWND dialog) {
  HWND focus = GetFocus();
  Lock lock(Mutex());
  // Focus outside the dialog is not recorded; the last control remembered inside it stays.
  if (DialogData* d = Data(dialog); d && focus && IsChild(dialog, focus)) d->lastFocus = focus;
}

void RestoreFocus(HWND dialog) {
  HWND target = nullptr;
  {
    // The target is chosen under the lock and focused after it, since setting the focus sends
    // messages. If the remembered control is gone, the first tab stop is taken.
    Lock lock(Mutex());
    DialogData* d = Data(dialog);
    if (!d) return;
    if (d->lastFocus && IsWindow(d->lastFocus) && IsChild(dialog, d->lastFocus)) target = d->lastFocus;
  }
  if (!target) target = GetNextDlgTabItem(dialog, nullptr, FALSE);
  if (target) FocusControl(target);
}

// Handles what the dialog's own procedure left unhandled; DefDlgProcW calls it last.
LRESULT DialogDefault(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      // Sent to the dialog itself, so its procedure gets the chance to supply a brush. A null
      // answer falls back to the face colour.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
      return 1;
    }
    case WM_CLOSE:
      // Closing is turned into a press of Cancel, so the dialog's procedure decides what happens.
      // Posting lets WM_CLOSE return first.
      PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case DM_GETDEFID: {
      Lock lock(Mutex());
      DialogData* d = Data(hwnd);
      // The high word tells a real id from no answer, which is why IsDialogMessageW tests it
      // before using the low word.
      return d && d->defId ? MAKELRESULT(static_cast<WORD>(d->defId), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      // The id changes under the lock, the button styles after it, because BM_SETSTYLE runs the
      // buttons' own code.
      int old;
      {
        Lock lock(Mutex());
        DialogData* d = Data(hwnd);
        if (!d) return FALSE;
        old = d->defId;
        d->defId = static_cast<int>(wParam);
      }
      // The default button look moves with the id.
      if (HWND before = old ? GetDlgItem(hwnd, old) : nullptr;
          before && (StyleOf(before) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        SendMessageW(before, BM_SETSTYLE, (StyleOf(before) & ~BS_TYPEMASK) | BS_PUSHBUTTON, TRUE);
      if (HWND now = GetDlgItem(hwnd, static_cast<int>(wParam));
          now && (StyleOf(now) & BS_TYPEMASK) == BS_PUSHBUTTON)
        SendMessageW(now, BM_SETSTYLE, (StyleOf(now) & ~BS_TYPEMASK) | BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_SETFONT: {
      Lock lock(Mutex());
      if (DialogData* d = Data(hwnd)) d->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      Lock lock(Mutex());
      DialogData* d = Data(hwnd);
      return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) SaveFocus(hwnd);
      else RestoreFocus(hwnd);
      return 0;
    case WM_SETFOCUS: RestoreFocus(hwnd); return 0;
    case WM_SHOWWINDOW:
      if (!wParam) SaveFocus(hwnd);
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    case kNextDialogControl: {
      // With lParam set, wParam is the control's handle; otherwise it is a flag, where nonzero
      // means the previous tab stop.
      HWND target = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
      FocusControl(target);
      return 0;
    }
    case WM_INITDIALOG: return TRUE;
    case WM_GETDLGCODE: return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
// height. With a base of 6 by 13, a size of 50 by 14 units becomes 75 by 23 pixels, as MulDiv
// rounds 22.75 up.
QRect ToPixels(const SIZE& base, int x, int y, int cx, int cy) {
  return QRect(MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8), MulDiv(cx, base.cx, 4), MulDiv(cy, base.cy, 8));
}

bool LoadTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplate* out) {
  HRSRC found = FindResourceW(instance, name, RT_DIALOG);
  if (!found) {
    SetLastDialogError(ResourceMessage("dialog", name, " is not in the resource pack"));
    return false;
  }
  HGLOBAL data = LoadResource(instance, found);
  const auto* bytes = static_cast<const char*>(LockResource(data));
  const DWORD size = SizeofResource(instance, found);
  ResourceScript script;
  std::string error;
  // The resource is script text with its length given apart, so it needs no terminator. It must
  // hold exactly one dialog; none or several count as damage.
  if (!bytes || !ParseResourceScript(std::string_view(bytes, size), &script, &error) || script.dialogs.size() != 1) {
    SetLastDialogError(ResourceMessage("dialog", name, " in the resource pack is damaged") +
                       (error.empty() ? std::string() : ": " + error));
    return false;
  }
  *out = std::move(script.dialogs[0]);
  return true;
}

}  // namespace

void SetLastDialogError(const std::string& text) { tlsDialogError = text; }

LRESULT DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefDlgProcW(hwnd, msg, wParam, lParam); }

// Builds the dialog hidden: font and base units first, since the sizes depend on them, then the
// window, its data, its procedure and its controls. WM_INITDIALOG comes last, when the procedure
// can find all the controls. Failure leaves a text in tlsDialogError and returns null.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                              bool modal) {
  tlsDialogError.clear();
  HFONT font = CreateFontW(FontHeightFromPoints(t.pointSize), 0, 0, 0, t.weight, t.italic, FALSE, FALSE,
                           DEFAULT_CHARSET, 0, 0, 0, 0, t.face.c_str());
  SIZE base{6, 13};
  GetFontBaseUnits(font, &base);
  QRect r = ToPixels(base, t.x, t.y, t.cx, t.cy);
  const bool child = (t.style & WS_CHILD) != 0;
  // A popup is owned by the top-level window above the given parent, even if a control was passed.
  // A child dialog keeps the parent itself.
  HWND owner = parent && !child ? GetAncestor(parent, GA_ROOT) : parent;
  if (!child) {
    // Popup dialogs sit relative to the owner's client area unless told otherwise.
    if (t.style & DS_CENTER) {
      RECT area;
      if (owner) GetWindowRect(owner, &area);
      else area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      // With the owner spanning 100 to 900 and a dialog 300 wide, the left edge lands at 100 +
      // (800 - 300) / 2 = 350.
      r.moveTo(area.left + (area.right - area.left - r.width()) / 2, area.top + (area.bottom - area.top - r.height()) / 2);
    } else if (!(t.style & DS_ABSALIGN) && owner) {
      POINT p{r.x(), r.y()};
      ClientToScreen(owner, &p);
      r.moveTo(p.x, p.y);
    }
  }
  // WS_VISIBLE is held back so that the half-built dialog does not show. WS_EX_CONTROLPARENT lets
  // Controls descend into this dialog when it is nested in another.
  HWND dialog = CreateWindowExW(t.exStyle | WS_EX_CONTROLPARENT, WC_DIALOGW, t.caption.c_str(),
                                t.style & ~WS_VISIBLE, r.x(), r.y(), r.width(), r.height(), child ? parent : owner,
                                nullptr, instance, nullptr);
  if (!dialog) {
    // No window refers to the font yet, so it has to be deleted here.
    DeleteObject(font);
    SetLastDialogError("dialog " + std::to_string(t.id) + ": its window could not be created");
    return nullptr;
  }
  {
    Lock lock(Mutex());
    Window* w = Find(dialog);
    w->dialog.reset(new DialogData);
    w->dialog->font = font;
    w->dialog->baseUnits = base;
    w->dialog->modal = modal;
    w->font = font;
    w->props[u"plv.dialog.font"] = font;
  }
  // The procedure is attached after the window exists, so it does not see the messages sent during
  // creation.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const ControlTemplate& c : t.controls) {
    WNDCLASSEXW info;
    // Looking the class up first lets the error name an unknown class instead of reporting a plain
    // creation failure.
    if (!GetClassInfoExW(instance, c.className.c_str(), &info)) {
      SetLastDialogError("dialog " + std::to_string(t.id) + ": control " + std::to_string(c.id) +
                         " names the unknown class \"" + Utf16ToUtf8(c.className) + "\"");
      DestroyWindow(dialog);
      return nullptr;
    }
    const QRect cr = ToPixels(base, c.x, c.y, c.cx, c.cy);
    // For a child window the menu argument carries the control id.
    HWND control = CreateWindowExW(c.exStyle, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD, cr.x(), cr.y(),
                                   cr.width(), cr.height(), dialog,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), instance, nullptr);
    if (!control) {
      SetLastDialogError("dialog " + std::to_string(t.id) + ": control " + std::to_string(c.id) + " (\"" +
                         Utf16ToUtf8(c.className) + "\") could not be created");
      DestroyWindow(dialog);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (c.className == WC_BUTTONW && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      Lock lock(Mutex());
      // The first default push button in template order wins; later ones do not change the id.
      if (DialogData* d = Data(dialog); d && !d->defId) d->defId = c.id;
    }
  }
  {
    Lock lock(Mutex());
    if (DialogData* d = Data(dialog); d && !d->defId) d->defId = IDOK;
  }
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // A nonzero answer asks for the focus on the first tab stop; zero means the procedure has placed
  // the focus itself.
  const LRESULT focus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  // The procedure may have destroyed the dialog while handling WM_INITDIALOG.
  if (!IsWindow(dialog)) return nullptr;
  if (focus && first && IsWindow(first)) FocusControl(first);
  // A modal dialog is shown by DialogBoxFromTemplate, which first checks whether WM_INITDIALOG
  // already ended it.
  if ((t.style & WS_VISIBLE) && !modal) ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

// Runs a nested message loop until EndDialog, the dialog's destruction or a quit message. Returns
// -1 when the dialog cannot be created, and 0 when it ends without a result.
INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                              int templateId) {
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  HWND dialog = CreateDialogFromTemplate(instance, t, owner, proc, param, true);
  if (!dialog) return -1;
  // Noted before disabling, so that an owner already disabled by someone else is not enabled at
  // the end.
  const bool reenable = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  bool ended;
  {
    Lock lock(Mutex());
    DialogData* d = Data(dialog);
    // EndDialog may have been called during WM_INITDIALOG; the dialog then closes without having
    // been shown.
    ended = !d || d->ended;
  }
  if (!ended) ShowWindow(dialog, SW_SHOWNORMAL);
  if (!ended && templateId != 0) AnswerModalDialog(dialog, templateId);
  MSG msg;
  for (;;) {
    {
      Lock lock(Mutex());
      DialogData* d = Data(dialog);
      // Tested before waiting, as an ended dialog might get no further message.
      if (!d || d->ended) break;
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop ends too
      break;
    }
    if (got == -1) break;
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  INT_PTR result = 0;
  {
    Lock lock(Mutex());
    // Must be read before DestroyWindow, which takes the DialogData away with the window.
    if (DialogData* d = Data(dialog)) result = d->result;
  }
  // The owner is enabled before the dialog is destroyed, so that activation can return to it
  // rather than go to another window.
  if (owner && reenable) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

}  // namespace plvui

using namespace plvui;

const char* GetLastDialogError() { return tlsDialogError.c_str(); }

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!LoadTemplate(instance, templateName, &t)) return nullptr;
  return CreateDialogFromTemplate(instance, t, parent, proc, param, false);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!LoadTemplate(instance, templateName, &t)) return -1;
  // A template named by a string has no number and passes 0, which skips AnswerModalDialog.
  const int id = IS_INTRESOURCE(templateName) ? static_cast<int>(reinterpret_cast<uintptr_t>(templateName)) : 0;
  return DialogBoxFromTemplate(instance, t, parent, proc, param, id);
}

// Marks and hides the dialog without destroying it. For a modal one the loop in
// DialogBoxFromTemplate does that and returns the result; a modeless one stays until its owner
// destroys it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool modal;
  {
    Lock lock(Mutex());
    DialogData* d = Data(dialog);
    if (!d) return FALSE;
    d->ended = true;
    d->result = result;
    modal = d->modal;
  }
  if (modal) {
    // The owner comes back before the dialog disappears.
    ShowWindow(dialog, SW_HIDE);
    // WM_NULL has no effect of its own; it makes GetMessageW return, so that the modal loop
    // notices the ended flag.
    PostMessageW(dialog, WM_NULL, 0, 0);
  } else {
    ShowWindow(dialog, SW_HIDE);
  }
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  if (proc && IsDialog(dialog)) {
    const INT_PTR handled = proc(dialog, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) return DefWindowProcW(dialog, msg, wParam, lParam);
    // For some messages the procedure's return value is the result itself. For the others it just
    // says handled, and the result is what the procedure stored in DWLP_MSGRESULT.
    if (handled) return plvwindowlib::DialogProcReturnsResult(msg) ? handled : GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    // The refusal has to reach CreateDialogFromTemplate. DialogDefault would answer TRUE and the
    // focus set by the procedure would be moved.
    if (msg == WM_INITDIALOG) return FALSE;
  }
  if (msg == WM_NCDESTROY) {
    HFONT font = nullptr;
    {
      Lock lock(Mutex());
      if (Window* w = Find(dialog)) {
        auto it = w->props.find(u"plv.dialog.font");
        if (it != w->props.end()) font = static_cast<HFONT>(it->second);
      }
    }
    LRESULT r = DefWindowProcW(dialog, msg, wParam, lParam);
    if (font) DeleteObject(font);
    return r;
  }
  return DialogDefault(dialog, msg, wParam, lParam);
}

// TRUE means the message is finished, whether it was used for navigation or dispatched here, so
// the caller must not dispatch it again.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!msg || !dialog || !IsWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND focus = GetFocus();
  if (msg->message == WM_KEYDOWN) {
    // The control is shown the message itself, so it can claim single keys.
    const LRESULT code = msg->hwnd ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    if (!(code & DLGC_WANTALLKEYS)) {
      switch (msg->wParam) {
        case VK_TAB: {
          // Leaves the switch for the dispatch at the end, so the control receives the tab.
          if (code & DLGC_WANTTAB) break;
          // A negative state has the high bit set, which means the key is down.
          const bool back = GetKeyState(VK_SHIFT) < 0;
          if (HWND next = GetNextDlgTabItem(dialog, focus, back ? TRUE : FALSE)) FocusControl(next);
          return TRUE;
        }
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, focus, back ? TRUE : FALSE);
          if (next && next != focus) {
            SetFocus(next);
            // Arrows also select the radio button they reach. The style bits alone do not prove
            // one, since other classes give the same bits other meanings, so the control is asked
            // too.
            if ((StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
                (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
              SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          // Enter presses the focused push button if there is one, else the default button, else
          // IDOK.
          int id = IDOK;
          HWND button = nullptr;
          if (focus && IsChild(dialog, focus) && IsPushButton(focus)) {
            button = focus;
            id = GetDlgCtrlID(focus);
          } else {
            const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
            if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
            button = GetDlgItem(dialog, id);
          }
          // A disabled button swallows the key with a beep. A missing one does not stop the
          // command, which then goes out with a null handle.
          if (button && !IsWindowEnabled(button)) {
            MessageBeep(0);
            return TRUE;
          }
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
          return TRUE;
        }
        case VK_ESCAPE: {
          // The command is sent even without a Cancel button, so Escape works in dialogs that have
          // none.
          HWND cancel = GetDlgItem(dialog, IDCANCEL);
          if (cancel && !IsWindowEnabled(cancel)) {
            MessageBeep(0);
            return TRUE;
          }
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
          return TRUE;
        }
        default: break;
      }
    }
  } else if (msg->message == WM_CHAR) {
    const LRESULT code = msg->hwnd ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
    // The keys the dialog acted on at key-down do not come again as characters.
    if (!(code & DLGC_WANTALLKEYS) && (msg->wParam == u'\t' || msg->wParam == u'\r' || msg->wParam == 0x1B)) {
      // A tab character still goes to a control that asked for tabs.
      if (!(msg->wParam == u'\t' && (code & DLGC_WANTTAB))) return TRUE;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect) return FALSE;
  Lock lock(Mutex());
  DialogData* d = Data(dialog);
  if (!d) return FALSE;
  // These are the units measured at creation; a later WM_SETFONT does not change them.
  const SIZE b = d->baseUnits;
  *rect = {MulDiv(rect->left, b.cx, 4), MulDiv(rect->top, b.cy, 8), MulDiv(rect->right, b.cx, 4),
           MulDiv(rect->bottom, b.cy, 8)};
  return TRUE;
}

LONG GetDialogBaseUnits() {
  // Measured from the system font, so the result does not fit dialogs with another font;
  // MapDialogRect serves those.
  SIZE b{8, 16};
  GetFontBaseUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)), &b);
  return MAKELONG(static_cast<WORD>(b.cx), static_cast<WORD>(b.cy));
}

HWND GetDlgItem(HWND dialog, int id) {
  Lock lock(Mutex());
  Window* w = Find(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    Window* cw = Find(c);
    // Searches direct children alone and returns the first match when ids repeat. Comparing as int
    // lets an id of -1 match however wide it was stored.
    if (cw && static_cast<int>(static_cast<intptr_t>(cw->id)) == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && (w->style & WS_CHILD) ? static_cast<int>(static_cast<intptr_t>(w->id)) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int count) {
  // Emptied first, so the caller gets an empty string when the control does not exist.
  if (out && count > 0) out[0] = 0;
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(GetWindowTextW(item, out, count)) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits print as -1 when signed and as 4294967295 when unsigned.
  const std::string text = isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(value);
  const std::u16string wide(text.begin(), text.end());
  return SetDlgItemTextW(dialog, id, wide.c_str());
}

// Failure returns 0, as does a field holding 0; translated tells the two apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  WCHAR buffer[64];
  if (!GetDlgItem(dialog, id)) return 0;
  GetDlgItemTextW(dialog, id, buffer, 64);
  std::string text;
  for (int i = 0; buffer[i]; ++i) {
    // Checked before narrowing to char, as U+0131 would otherwise turn into the digit 1.
    if (buffer[i] > 0x7F) return 0;
    text.push_back(static_cast<char>(buffer[i]));
  }
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  if (start == std::string::npos) return 0;
  std::string_view number(text.data() + start, end - start + 1);
  bool negative = false;
  // from_chars takes no sign for an unsigned type, so one sign is removed here. A plus is accepted
  // in both modes, a minus just in the signed one.
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) {
    if (number[0] == '-' && !isSigned) return 0;
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  uint64_t value = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be digits: 12a fails, and so does a number too large for 64 bits.
  if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return 0;
  if (isSigned) {
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
    if (translated) *translated = TRUE;
    // A negative value comes back as its 32-bit pattern, so -5 returns 4294967291 and the caller
    // casts it to int.
    return static_cast<UINT>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
  }
  if (value > 0xFFFFFFFFull) return 0;
  if (translated) *translated = TRUE;
  return static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Both ends belong to the range and missing ids are skipped. A check outside the range clears
  // the whole group.
  for (int id = first; id <= last; ++id)
    if (HWND item = GetDlgItem(dialog, id)) SendMessageW(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

// Walks the flat list from Controls, wrapping round, to the next visible, enabled control with
// WS_TABSTOP. Without one it returns the control it was given, which may be null.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  if (all.empty()) return nullptr;
  const int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == control) at = i;
  for (int step = 1; step <= n; ++step) {
    // An unknown or null control starts from the first entry, or from the last when going back.
    // Adding n keeps the index from going negative: one back from 0 of 4 is (-1 + 4) % 4 = 3.
    const int i = at < 0 ? (previous ? n - step : step - 1) : ((at + (previous ? -step : step)) % n + n) % n;
    HWND h = all[static_cast<size_t>(i)];
    if (IsTabTarget(h) && (StyleOf(h) & WS_TABSTOP)) return h;
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> all;
  Controls(dialog, &all);
  auto it = std::find(all.begin(), all.end(), control);
  if (it == all.end()) return GetNextDlgTabItem(dialog, nullptr, FALSE);
  // The group runs from a WS_GROUP control up to the next one.
  auto start = it;
  while (start != all.begin() && !(StyleOf(*start) & WS_GROUP)) --start;
  // Starts behind the control, so its own WS_GROUP does not end the group. For A (WS_GROUP), B, C,
  // D (WS_GROUP), the group of B is A, B, C, and the step after C wraps to A.
  auto end = it + 1;
  while (end != all.end() && !(StyleOf(*end) & WS_GROUP)) ++end;
  std::vector<HWND> group(start, end);
  const int n = static_cast<int>(group.size());
  const int at = static_cast<int>(std::find(group.begin(), group.end(), control) - group.begin());
  // Stops short of n, since that step would come back to the control itself, which is the fallback
  // anyway.
  for (int step = 1; step < n; ++step) {
    HWND h = group[static_cast<size_t>(((at + (previous ? -step : step)) % n + n) % n)];
    if (IsTabTarget(h)) return h;
  }
  return control;
}
