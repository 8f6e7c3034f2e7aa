/*
 * Ties a C++ object to a modeless dialog window. Create passes the object as the creation
 * parameter, Proc stores it in DWLP_USER at WM_INITDIALOG, and later messages reach the virtual
 * OnMessage through that pointer. WM_NCDESTROY clears hwnd_, after which Show and SetText do
 * nothing.
 */
#include "studio/shell/standins/PageDialog.h"

#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowLib.h"

namespace shell {

HWND PageDialog::Create(HWND parent, const RECT* rect) {
  hwnd_ = CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(dialogId_), parent, &PageDialog::Proc,
                             reinterpret_cast<LPARAM>(this));
  if (!hwnd_) return nullptr;
  if (rect) SetWindowPos(hwnd_, nullptr, 0, 0, rect->right - rect->left, rect->bottom - rect->top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return hwnd_;
}

void PageDialog::Show(bool show) {
  if (hwnd_) ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE);
}

bool PageDialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

void PageDialog::SetText(int id, const std::u16string& text) {
  if (hwnd_) SetDlgItemTextW(hwnd_, id, text.c_str());
}

INT_PTR PageDialog::Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<PageDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<PageDialog*>(lParam);
    SetWindowLongPtrW(dlg, DWLP_USER, lParam);
    // Set before OnInit because CreateDialogParamW has not returned yet and SetText needs the
    // handle.
    self->hwnd_ = dlg;
    self->OnInit();
    return TRUE;
  }
  // Some messages arrive before WM_INITDIALOG, when no object is stored yet.
  if (!self) return FALSE;
  if (msg == WM_NCDESTROY) {
    self->hwnd_ = nullptr;
    return FALSE;
  }
  LRESULT result = 0;
  if (!self->OnMessage(msg, wParam, lParam, &result)) return FALSE;
  if (plvwindowlib::DialogProcReturnsResult(msg)) return static_cast<INT_PTR>(result);  // a brush, for instance
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
  return TRUE;
}

ActionPage::~ActionPage() {
  if (action_) action_->Release();
}

// Takes over the caller's reference without an AddRef, so the caller must not release it
// afterwards.
void ActionPage::SetAction(IUnknown* action, int32_t kind) {
  IUnknown* old = action_;
  action_ = action;
  kind_ = kind;
  if (old) old->Release();
}

}  // namespace shell
