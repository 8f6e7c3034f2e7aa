/*
 * Makes an existing static control look and act as a link by replacing its window procedure.
 * SubclassWindow stores the object as a window property, and Proc reads it back for each message
 * to reach the right instance. Painting uses the label kept here, and a click is reported to the
 * parent as WM_COMMAND with BN_CLICKED. The object must stay alive while attached; its destructor
 * detaches it.
 */
#include "platform/ui/HyperLink.h"

#include "platform/fonts/Fonts.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"

namespace {
constexpr const char16_t* kObjectProp = u"PlvHyperLink";
}

CHyperLink::~CHyperLink() {
  UnsubclassWindow();
  if (underlined_) DeleteObject(underlined_);
}

bool CHyperLink::SubclassWindow(HWND hwnd) {
  // One object serves one window at a time; a second call fails until UnsubclassWindow has run.
  if (!hwnd || hwnd_) return false;
  hwnd_ = hwnd;
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(SS_TYPEMASK)) | SS_OWNERDRAW | SS_NOTIFY);
  WCHAR text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  label_ = text;
  // Set before the procedure is swapped, because Proc sends messages to DefWindowProcW when it
  // finds no object.
  SetPropW(hwnd, kObjectProp, this);
  previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

void CHyperLink::UnsubclassWindow() {
  if (!hwnd_) return;
  // A window already destroyed is only forgotten, not touched.
  if (IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
    RemovePropW(hwnd_, kObjectProp);
  }
  hwnd_ = nullptr;
  previous_ = nullptr;
}

void CHyperLink::SetLabel(const std::u16string& label) {
  label_ = label;
  if (hwnd_) {
    // The window text follows, so readers of the control see the label.
    CallWindowProcW(previous_, hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(label_.c_str()));
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

void CHyperLink::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  // The font is built at the first paint from the control's own font plus underline, then kept
  // until the destructor.
  if (!underlined_) {
    LOGFONTW font{};
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    if (!base || !GetObjectW(base, sizeof font, &font)) {
      font.lfHeight = -11;
      std::u16string face = u"MS Shell Dlg";
      face.copy(font.lfFaceName, face.size());
    }
    font.lfUnderline = 1;
    underlined_ = CreateFontIndirectW(&font);
  }
  HGDIOBJ old = underlined_ ? SelectObject(dc, underlined_) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, IsWindowEnabled(hwnd_) ? kLinkColor : kDisabledColor);
  RECT r{};
  GetClientRect(hwnd_, &r);
  DrawTextW(dc, label_.c_str(), static_cast<int>(label_.size()), &r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  // The old font goes back so that underlined_ is not left selected in the device context.
  if (old) SelectObject(dc, old);
  EndPaint(hwnd_, &ps);
}

LRESULT CHyperLink::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CHyperLink*>(GetPropW(hwnd, kObjectProp));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Copied first, since UnsubclassWindow clears previous_ before WM_NCDESTROY is passed on.
  WNDPROC previous = self->previous_;
  switch (msg) {
    case WM_PAINT:
      self->Paint();
      return 0;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    case WM_LBUTTONDOWN:
      self->pressed_ = true;
      return 0;
    case WM_LBUTTONUP: {
      // A release counts as a click only after a press on this control, and only while it is
      // enabled.
      const bool click = self->pressed_;
      self->pressed_ = false;
      if (click && IsWindowEnabled(hwnd))
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_NCDESTROY: {
      self->UnsubclassWindow();
      return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
    }
    default: break;
  }
  return CallWindowProcW(previous, hwnd, msg, wParam, lParam);
}
