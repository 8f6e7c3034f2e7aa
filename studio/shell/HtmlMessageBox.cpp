/*
 * Runs a modal dialog that shows an HTML page and up to three buttons, with a property set
 * carrying the request in and the answer out. RunHtmlMessageBox fills the set, runs the box and
 * reads the code back. In between, OnInit turns the set into button texts and a page, and Proc
 * writes the code before it ends the dialog.
 */
#include "studio/shell/HtmlMessageBox.h"

#include <string>

#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/HtmlPage.h"
#include "studio/shell/ShellText.h"

namespace shell {
namespace {

constexpr size_t kViewTextMax = 259;

void CentreOn(HWND dialog, HWND on) {
  RECT box{}, target{};
  GetWindowRect(dialog, &box);
  if (!on || !GetWindowRect(on, &target)) return;
  const int w = box.right - box.left, h = box.bottom - box.top;
  // Half the spare width goes on each side: a 300 wide dialog over a window from 100 to 900 starts
  // at 100 + (800 - 300) / 2 = 350. The zero size is ignored because of SWP_NOSIZE.
  SetWindowPos(dialog, nullptr, target.left + ((target.right - target.left) - w) / 2,
               target.top + ((target.bottom - target.top) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

}  // namespace

std::u16string CutAtCharacter(const std::u16string& text, size_t units) {
  if (text.size() <= units) return text;
  size_t n = units;
  // A high surrogate as the last kept unit would lose its partner, so it goes too: with a limit of
  // 31 and a high surrogate at index 30, 30 units remain.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return text.substr(0, n);
}

CHTMLWndMsgBox::CHTMLWndMsgBox(IQBPropertySet* request, HWND centreOn) : request_(request), centreOn_(centreOn) {
  if (request_) request_->AddRef();
}

CHTMLWndMsgBox::~CHTMLWndMsgBox() {
  if (request_) request_->Release();
}

INT_PTR CHTMLWndMsgBox::DoModal(HWND parent) {
  RegisterHtmlPaneClass();
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kHtmlBoxId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

void CHTMLWndMsgBox::OnInit(HWND dialog) {
  CentreOn(dialog, centreOn_);
  for (int i = 0; i < 3; ++i) {
    HWND button = GetDlgItem(dialog, kHtmlBoxFirstButton + i);
    std::u16string text;
    const std::string key = "HtmlWndButtonString[" + std::to_string(i) + "]%S";
    if (request_ && SUCCEEDED(pgetf(request_, key.c_str(), &text))) {
      SetWindowTextW(button, CutAtCharacter(text, kHtmlBoxTextMax).c_str());
    } else {
      ShowWindow(button, SW_HIDE);
    }
  }
  std::u16string resource;
  if (request_) pgetf(request_, "HtmlWndResource%S", &resource);
  HWND browser = GetDlgItem(dialog, kHtmlBoxBrowser);
  HtmlPaneNavigate(browser, u"about:blank");
  LoadHtmlPage(browser, resource.c_str());
  // Stays in the set until Proc replaces it with a button index or 0.
  if (request_) psetf(request_, "HtmlWndReturnCode%i", -1);
}

INT_PTR CHTMLWndMsgBox::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG stores the object that DoModal passed as lParam, so messages that
  // arrive earlier must not use it.
  auto* self = reinterpret_cast<CHTMLWndMsgBox*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CHTMLWndMsgBox*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (!self) return FALSE;
      if (id >= kHtmlBoxFirstButton && id < kHtmlBoxFirstButton + 3) {
        // Id 12632 is stored as 1. A closed box also stores 0, as the first button does; only
        // DoModal's result tells these two apart.
        if (self->request_) psetf(self->request_, "HtmlWndReturnCode%i", id - kHtmlBoxFirstButton);
        EndDialog(dialog, id);
        return TRUE;
      }
      if (id == IDCANCEL) {
        // Escape closes the box as its close box does.
        if (self->request_) psetf(self->request_, "HtmlWndReturnCode%i", 0);
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      if (self && self->request_) psetf(self->request_, "HtmlWndReturnCode%i", 0);
      EndDialog(dialog, 0);
      return TRUE;
    default: return FALSE;
  }
}

int32_t RunHtmlMessageBox(HWND owner, const WCHAR* resource, std::array<int32_t, 3> buttons) {
  IQBPropertySet* set = nullptr;
  if (FAILED(CreateRegisteredPropertySet(&set)) || !set) return -1;
  for (int i = 0; i < 3; ++i) {
    // A skipped entry has no value in the set, which is what makes OnInit hide that button.
    if (buttons[static_cast<size_t>(i)] == -1) continue;
    const std::u16string text =
        CutAtCharacter(LoadShellText(static_cast<UINT>(buttons[static_cast<size_t>(i)])), kViewTextMax);
    psetf(set, ("HtmlWndButtonString[" + std::to_string(i) + "]%S").c_str(), text);
  }
  psetf(set, "HtmlWndResource%S", std::u16string(resource ? resource : u""));
  {
    CHTMLWndMsgBox box(set, GetActiveWindow());
    box.DoModal(owner);
  }
  // Stays -1 when the dialog never ran and so left no code in the set.
  int32_t code = -1;
  if (FAILED(pgetf(set, "HtmlWndReturnCode%i", &code))) code = -1;
  set->Release();
  return code;
}

}  // namespace shell
