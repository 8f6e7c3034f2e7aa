/*
 * Hosts a property editor in a child dialog and routes its messages. Proc finds the object through
 * DWLP_USER, handles creation, teardown, colours, tooltips and box commits itself, and offers the
 * rest to the virtual OnMessage. A value box losing focus goes to OnEditCommitted and then
 * ApplyIfReady. Destroying the window detaches the property, while the object and its caption font
 * remain for another Create. The free functions convert between typed text and numbers.
 */
#include "studio/authoring/propedit/EditorWindow.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowLib.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/control/Controller.h"
#include "studio/control/ExprEnvironment.h"
#include "studio/control/ExprEvaluate.h"
#include "studio/shell/MainView.h"

namespace authoring {

WndPropEditBase::WndPropEditBase(int32_t dialogId) : dialogId_(dialogId) {}

// Derived parts are already gone here, so if the window still exists, its WM_DESTROY runs this
// class's OnDestroy, not an override. The font is deleted after the window because the captions
// use it without owning it.
WndPropEditBase::~WndPropEditBase() {
  tooltip_.reset();
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  if (captionFont_) DeleteObject(captionFont_);
}

HWND WndPropEditBase::Create(HWND parent, const RECT* rect) {
  // Stored before the dialog is created, because WM_INITDIALOG runs OnInitDialog inside the
  // CreateDialogParamW call.
  hasRect_ = rect != nullptr;
  if (rect) rect_ = *rect;
  return CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(dialogId_), parent,
                            &WndPropEditBase::Proc, reinterpret_cast<LPARAM>(this));
}

void WndPropEditBase::Show(bool show) {
  if (hwnd_) ShowWindow(hwnd_, show ? SW_SHOW : SW_HIDE);
}

void WndPropEditBase::OnInitDialog() {
  if (hasRect_)
    SetWindowPos(hwnd_, nullptr, rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  if (!captionFont_) captionFont_ = CreateFontW(18, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
}

bool WndPropEditBase::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

// Ends the subscription, so no property change is shown in controls that no longer exist.
void WndPropEditBase::OnDestroy() { Attach(nullptr); }

void WndPropEditBase::CreateTooltip(std::initializer_list<int> ids) {
  tooltip_ = std::make_unique<CQBTooltip>(hwnd_);
  if (!tooltip_->Create()) return;
  // Ids without a control in this dialog are skipped.
  for (int id : ids)
    if (HWND control = Item(id)) tooltip_->AddControl(hwnd_, control, true);
  shell::CTavishView* view = shell::CTavishView::Instance();
  if (IQBPropertySet* app = view && view->Controller() ? view->Controller()->GetApplicationSet() : nullptr) {
    tooltip_->SetSettings(app);
    app->Release();
  }
}

void WndPropEditBase::SetCaption(int id, const QBPropertyDefinition& definition) {
  if (HWND caption = Item(id)) {
    SetWindowTextW(caption, definition.Name().c_str());
    if (captionFont_) SendMessageW(caption, WM_SETFONT, reinterpret_cast<WPARAM>(captionFont_), FALSE);
  }
}

INT_PTR WndPropEditBase::Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores it; messages that arrive earlier get default handling.
  auto* self = reinterpret_cast<WndPropEditBase*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<WndPropEditBase*>(lParam);
    SetWindowLongPtrW(dlg, DWLP_USER, lParam);
    self->hwnd_ = dlg;
    self->OnInitDialog();
    // FALSE tells the dialog manager not to set the focus to the first control.
    return FALSE;
  }
  if (!self) return FALSE;
  LRESULT result = 0;
  switch (msg) {
    case WM_DESTROY:
      self->OnDestroy();
      return TRUE;
    case WM_NCDESTROY:
      self->tooltip_.reset();
      // Cleared with the window's last message, so the destructor does not destroy a handle that
      // is gone.
      self->hwnd_ = nullptr;
      return FALSE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      // Static text is drawn without its own background, so the page brush returned below shows
      // through.
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(ActionPageHeader::PageBrush());
    case WM_NOTIFY:
      if (self->tooltip_) {
        BOOL handled = FALSE;
        const LRESULT r = self->tooltip_->OnGetDispInfo(reinterpret_cast<NMHDR*>(lParam), handled);
        if (handled) {
          SetWindowLongPtrW(dlg, DWLP_MSGRESULT, r);
          return TRUE;
        }
      }
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_KILLFOCUS && self->IsValueBox(LOWORD(wParam))) {
        self->OnEditCommitted(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        self->ApplyIfReady();
        return TRUE;
      }
      break;
    default: break;
  }
  if (!self->OnMessage(msg, wParam, lParam, &result)) return FALSE;
  // A few messages expect their result as the dialog procedure's return value; the others are
  // answered through DWLP_MSGRESULT with TRUE.
  if (plvwindowlib::DialogProcReturnsResult(msg)) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
  return TRUE;
}

// Evaluates the text as an expression, using at most its first 511 characters. An infinite or NaN
// result becomes 0, so callers get a finite number.
float ParseTypedNumber(const std::u16string& text) {
  const std::u16string cut = text.substr(0, 511);
  Environment env;
  const float v = EvaluateExpressionW(cut.c_str(), env);
  return std::isfinite(v) ? v : 0.0f;
}

// GetWindowTextW counts the terminator in capacity, so 512 yields at most 511 characters, the
// length ParseTypedNumber accepts. A null window leaves the buffer all zeros.
std::u16string WindowText(HWND window, int capacity) {
  std::vector<WCHAR> text(static_cast<size_t>(capacity) + 1, 0);
  if (window) GetWindowTextW(window, text.data(), capacity);
  return QBPropertyDefinition::Field(text.data(), text.size());
}

float ReadTypedBox(HWND box) { return ParseTypedNumber(WindowText(box, 512)); }

std::u16string FormatFixed(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return u"0.00";
  std::u16string out(buffer, end);
  while (out.size() < 5) out.insert(out.begin(), u' ');
  return out;
}

std::u16string FormatInt(int64_t value) {
  const std::string s = std::to_string(value);
  // Digits and the minus sign are ASCII, so each char widens directly to UTF-16.
  return std::u16string(s.begin(), s.end());
}

}  // namespace authoring
