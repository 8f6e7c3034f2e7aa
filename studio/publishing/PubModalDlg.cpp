/*
 * Connects a window made from a dialog template to a C++ object and supplies the helpers its
 * derived classes use. DoModal and CreatePane pass the object as the creation parameter; Proc
 * stores it as a window property on WM_INITDIALOG and finds it there for later messages, until
 * WM_NCDESTROY breaks the link. The control helpers work through hwnd_, so they are of use only
 * between those two messages. Number parsing, help topics and call tracing stand apart as free
 * functions.
 */
#include "studio/publishing/PubModalDlg.h"

#include <climits>

#include "platform/resources/Resources.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/Tooltip.h"
#include "platform/ui/WindowLib.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/publishing/PublishHost.h"
#include "studio/shell/controls/DialogFonts.h"

namespace {

constexpr const char16_t* kDialogKey = u"plv.pubmodal";

// One tracer shared by the whole process; while it is null, PubTraceCall does nothing.
PubCallTracer gTracer = nullptr;

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

CPubModalDlg::CPubModalDlg(int templateId) : templateId_(templateId) {}
CPubModalDlg::~CPubModalDlg() = default;

void CPubModalDlg::MakeTooltips(std::initializer_list<int> ids) { tooltip_ = authoring::MakeDialogTooltips(hwnd_, ids); }

INT_PTR CPubModalDlg::DoModal(HWND owner) {
  return DialogBoxParamW(GetResourcePackModule(), MAKEINTRESOURCEW(templateId_), owner, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Returns while the window is still alive, so the object must outlive the pane: Proc uses it up to
// WM_NCDESTROY.
HWND CPubModalDlg::CreatePane(HWND parent) {
  return CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(templateId_), parent, &Proc,
                            reinterpret_cast<LPARAM>(this));
}

INT_PTR CPubModalDlg::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CPubModalDlg*>(lParam);
    SetPropW(hwnd, kDialogKey, self);
    // Set before OnInit runs, because the control helpers called there need the window.
    self->hwnd_ = hwnd;
  }
  auto* self = static_cast<CPubModalDlg*>(GetPropW(hwnd, kDialogKey));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet, and
  // get the default handling.
  if (!self) return FALSE;
  INT_PTR result = FALSE;
  switch (msg) {
    case WM_INITDIALOG: result = self->OnInit(); break;
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      // The derived class is asked first, so returning true for IDOK keeps the dialog open, for
      // example after a failed check. Enter and Esc also arrive here as IDOK and IDCANCEL with
      // code 0, which equals BN_CLICKED.
      if (self->OnCommand(id, code)) {
        result = TRUE;
      } else if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED) {
        self->End(id);
        result = TRUE;
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (self->tooltip_ && header && (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA)) {
        BOOL handled = FALSE;
        self->tooltip_->OnGetDispInfo(header, handled);
        if (handled) return TRUE;
      }
      if (!self->OnMessage(msg, wParam, lParam, &result)) result = FALSE;
      break;
    }
    default:
      // When the handler declines, anything it wrote to result is discarded.
      if (!self->OnMessage(msg, wParam, lParam, &result)) result = FALSE;
      break;
  }
  // Runs after the dispatch, so OnMessage still sees WM_NCDESTROY with hwnd_ set. The handler must
  // not delete the object, since it is used again here.
  if (msg == WM_NCDESTROY) {
    self->tooltip_.reset();
    RemovePropW(hwnd, kDialogKey);
    self->hwnd_ = nullptr;
  }
  return result;
}

void CPubModalDlg::End(INT_PTR result) {
  if (hwnd_) EndDialog(hwnd_, result);
}

std::u16string CPubModalDlg::ItemText(int id, int limit) const {
  // The extra character holds the terminator, which the returned count leaves out. With a limit of
  // 259 the buffer has 260 characters, and longer text is cut to 259.
  std::u16string text(static_cast<size_t>(limit) + 1, u'\0');
  const UINT n = GetDlgItemTextW(hwnd_, id, text.data(), limit + 1);
  text.resize(n);
  return text;
}

void CPubModalDlg::SetItemText(int id, const std::u16string& text) { SetDlgItemTextW(hwnd_, id, text.c_str()); }

bool CPubModalDlg::Checked(int id) const { return SendDlgItemMessageW(hwnd_, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CPubModalDlg::Check(int id, bool checked) {
  SendDlgItemMessageW(hwnd_, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CPubModalDlg::Enable(int id, bool enabled) {
  if (HWND c = Item(id)) EnableWindow(c, enabled);
}

void CPubModalDlg::Show(int id, bool shown) {
  if (HWND c = Item(id)) ShowWindow(c, shown ? SW_SHOW : SW_HIDE);
}

void CPubModalDlg::Focus(int id) {
  if (HWND c = Item(id)) SetFocus(c);
}

void CPubModalDlg::Center() { CWindow(hwnd_).CenterWindow(); }

int CPubModalDlg::Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags) {
  // An empty text means the resource string textId is shown instead.
  return GetPublishHost().MessageBox(hwnd_, textId, text.empty() ? PubString(textId) : text, captionId, flags);
}

INT_PTR CPubModalDlg::CtlColor(HDC dc, HWND control, int boldId) {
  if (boldId && GetDlgCtrlID(control) == boldId && CQBDlgFont::Instance().m_hMediumFont)
    SelectObject(dc, CQBDlgFont::Instance().m_hMediumFont);
  AppEnvironment* env = AppEnvironment::Get();
  // Without the application's brush the system's colours stay.
  if (!env || !env->gdiObjects[0]) return 0;
  SetBkColor(dc, env->dialogBackground);
  SetBkMode(dc, TRANSPARENT);
  return reinterpret_cast<INT_PTR>(env->gdiObjects[0]);
}

int32_t PubAtoi(const std::u16string& whole) {
  const std::u16string text = whole.substr(0, 512);
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // The cap is one above INT_MAX so that -2147483648 can still be formed, and capping after each
    // digit keeps long input from overflowing 64 bits. Without a sign, 2147483648 is then lowered
    // to 2147483647.
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int32_t>(value);
}

bool PubReadInteger(const std::u16string& text, int32_t* out) {
  size_t i = 0;
  while (i < text.size() && Blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Rejects where PubAtoi would saturate. 2147483648 passes this test and is refused at the end
    // unless it carries a minus sign.
    if (value > int64_t(INT_MAX) + 1) return false;
  }
  // Refuses an empty text or a lone sign. On each false return the caller's value stays untouched;
  // "42x" also fails here, though PubAtoi reads it as 42.
  if (i == digits) return false;
  while (i < text.size() && Blank(text[i])) ++i;
  if (i != text.size()) return false;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

void PubOpenHelpTopic(const char16_t* helpId) {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env) return;
  Quelbrook::String address;
  env->help.GetTopicUrl(helpId, address);
  const std::u16string text = address.GetString() ? address.GetString() : u"";
  // An unmapped id names no page: nothing opens.
  if (text.find(u"::/") == std::u16string::npos) return;
  HtmlHelpW(GetDesktopWindow(), text.c_str(), HH_DISPLAY_TOPIC, 0);
}

void SetPubCallTracer(PubCallTracer tracer) { gTracer = tracer; }

void PubTraceCall(const char* name, HRESULT result) {
  if (gTracer) gTracer(name, result);
}
