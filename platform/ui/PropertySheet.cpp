/*
 * Runs a wizard as a modal frame dialog whose pages are dialogs created on their first visit.
 * Button commands reach FrameProc, pass to OnMessage and become notifications to the current page,
 * whose answer decides whether the sheet moves, finishes or closes. Pages are added before
 * DoModal, and the page list outlives the run while the window handles do not. One sheet can run
 * at a time.
 */
#include "platform/ui/PropertySheet.h"

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogTemplate.h"

namespace plvui {
namespace {

// Window property that ties the frame to its WizardSheet.
constexpr const char16_t* kSheetKey = u"plv.wizardsheet";
// The sheet inside DoModal, null otherwise; also the guard against a nested run.
WizardSheet* g_running = nullptr;

ControlTemplate Button(int id, const char16_t* text, int x) {
  ControlTemplate c;
  c.id = id;
  c.className = u"Button";
  c.text = text;
  c.style = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  c.x = x, c.y = 192, c.cx = 50, c.cy = 14;
  return c;
}

// The frame: the pages' area (320 x 184 dialog units) over the button row.
DialogTemplate FrameTemplate(const std::u16string& caption) {
  DialogTemplate t;
  t.id = WizardSheet::kHookTemplateId;
  t.caption = caption;
  t.style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t.cx = 320, t.cy = 212;
  t.controls.push_back(Button(ID_PSBACK, u"< Back", 150));
  t.controls.push_back(Button(ID_PSNEXT, u"Next >", 202));
  // Shares its place with Next; SetButtons shows one of the two.
  t.controls.push_back(Button(ID_WIZFINISH, u"Finish", 202));
  t.controls.push_back(Button(IDCANCEL, u"Cancel", 262));
  ControlTemplate help = Button(IDHELP, u"Help", 6);
  // Hidden until Activate reaches a page with PSP_HASHELP.
  help.style &= ~WS_VISIBLE;
  t.controls.push_back(help);
  return t;
}

}  // namespace

WizardSheet::~WizardSheet() { RemoveAllPages(); }

WizardSheet* WizardSheet::Running() { return g_running; }

// Looks the template up now, so a missing one fails here and not in mid-wizard. The window stays
// null until Activate creates it.
bool WizardSheet::AddPage(int templateId, DLGPROC proc, LPARAM param, DWORD flags) {
  if (!module_ || !FindResourceW(module_, MAKEINTRESOURCEW(templateId), RT_DIALOG)) return false;
  pages_.push_back({templateId, proc, param, flags, nullptr});
  return true;
}

void WizardSheet::RemoveAllPages() {
  for (Page& page : pages_)
    if (page.window && IsWindow(page.window)) DestroyWindow(page.window);
  pages_.clear();
  current_ = -1;
}

// The first match wins if a template was added twice.
int WizardSheet::IndexOf(int templateId) const {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].templateId == templateId) return static_cast<int>(i);
  return -1;
}

HWND WizardSheet::CurrentPage() const { return current_ >= 0 ? pages_[current_].window : nullptr; }

int WizardSheet::CurrentTemplateId() const { return current_ >= 0 ? pages_[current_].templateId : 0; }

// Returns -1 without pages or while a sheet is running, 1 after Finish, and 0 after Cancel or when
// the dialog fails.
INT_PTR WizardSheet::DoModal(HWND owner) {
  if (pages_.empty() || g_running) return -1;
  g_running = this;
  const INT_PTR result = DialogBoxFromTemplate(module_, FrameTemplate(caption_), owner, FrameProc,
                                               reinterpret_cast<LPARAM>(this), kHookTemplateId);
  g_running = nullptr;
  for (Page& page : pages_) page.window = nullptr;  // destroyed with the frame
  frame_ = nullptr;
  current_ = -1;
  return result < 0 ? 0 : result;
}

INT_PTR WizardSheet::FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The sheet pointer arrives with WM_INITDIALOG; messages before that find no property and go
  // unhandled.
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<WizardSheet*>(lParam);
    SetPropW(hwnd, kSheetKey, self);
    self->frame_ = hwnd;
  }
  auto* self = static_cast<WizardSheet*>(GetPropW(hwnd, kSheetKey));
  return self ? self->OnMessage(msg, wParam, lParam) : FALSE;
}

INT_PTR WizardSheet::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // Set before the first page is activated, so that the page can choose other buttons while
      // handling PSN_SETACTIVE.
      SetButtons(PSWIZB_NEXT);
      if (!Activate(0)) EndDialog(frame_, 0);
      else if (onShown_) onShown_();
      return TRUE;
    case PSM_SETWIZBUTTONS:
      SetButtons(static_cast<DWORD>(lParam));
      return TRUE;
    case PSM_PRESSBUTTON:
      Press(static_cast<int>(wParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_PSBACK: OnNextOrBack(false); return TRUE;
        case ID_PSNEXT: OnNextOrBack(true); return TRUE;
        case ID_WIZFINISH: OnFinish(); return TRUE;
        case IDCANCEL: OnCancel(); return TRUE;
        case IDHELP: OnHelp(); return TRUE;
        default: return FALSE;
      }
    case WM_NCDESTROY:
      RemovePropW(frame_, kSheetKey);
      return FALSE;
    default: return FALSE;
  }
}

// Returns the page's answer, or 0 if its window does not exist or the send returns 0. The result
// slot is cleared first so that an earlier answer is not read again.
LRESULT WizardSheet::Notify(size_t index, UINT code) {
  HWND page = pages_[index].window;
  if (!page) return 0;
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  PSHNOTIFY notify{{frame_, 0, code}, 0};
  if (!SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify))) return 0;
  return static_cast<LRESULT>(GetWindowLongPtrW(page, DWLP_MSGRESULT));
}

bool WizardSheet::Activate(size_t index) {
  Page& page = pages_[index];
  // A page visited before keeps its window, and with it what the user entered.
  if (!page.window) {
    page.window = CreateDialogParamW(module_, MAKEINTRESOURCEW(page.templateId), frame_, page.proc, page.param);
    if (!page.window) return false;
    SetWindowPos(page.window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const int previous = current_;
  // Changed before the notification so that the page already sees itself as current in its
  // handler. A refusal restores the old index; on the first activation there is none to return to,
  // so the answer is ignored.
  current_ = static_cast<int>(index);
  if (Notify(index, PSN_SETACTIVE) != 0 && previous >= 0) {
    current_ = previous;  // the page refused
    return false;
  }
  if (previous >= 0 && previous != current_ && pages_[previous].window) ShowWindow(pages_[previous].window, SW_HIDE);
  if (page.flags & PSP_USETITLE) {
    WCHAR title[260] = {};
    GetWindowTextW(page.window, title, 260);
    if (title[0]) SetWindowTextW(frame_, title);
  }
  ShowWindow(page.window, SW_SHOW);
  ShowWindow(GetDlgItem(frame_, IDHELP), (page.flags & PSP_HASHELP) ? SW_SHOW : SW_HIDE);
  if (onActivate_) onActivate_();
  return true;
}

// The page answers -1 to stay, 0 for the neighbour, or a template id to jump to. With three pages
// and current_ at 1, Next and 0 lead to 2; from 2 the target 3 is out of range and nothing
// happens, as with an unknown id.
void WizardSheet::OnNextOrBack(bool next) {
  if (current_ < 0) return;
  const LRESULT answer = Notify(static_cast<size_t>(current_), next ? PSN_WIZNEXT : PSN_WIZBACK);
  if (answer == -1) return;
  int target = -1;
  if (answer == 0) {
    target = current_ + (next ? 1 : -1);
  } else {
    target = IndexOf(static_cast<int>(answer));
  }
  if (target < 0 || target >= static_cast<int>(pages_.size())) return;
  Activate(static_cast<size_t>(target));
}

void WizardSheet::OnFinish() {
  if (current_ < 0) return;
  // Any answer but 0 keeps the wizard open.
  if (Notify(static_cast<size_t>(current_), PSN_WIZFINISH) != 0) return;
  EndDialog(frame_, 1);
}

void WizardSheet::OnHelp() {
  if (current_ >= 0 && (pages_[static_cast<size_t>(current_)].flags & PSP_HASHELP))
    Notify(static_cast<size_t>(current_), PSN_HELP);
}

// The current page may veto first. Then the callback runs and pages already created get PSN_RESET,
// all before the frame closes, while their windows still exist.
void WizardSheet::OnCancel() {
  if (current_ >= 0 && Notify(static_cast<size_t>(current_), PSN_QUERYCANCEL) != 0) return;
  if (onCancel_) onCancel_();
  for (size_t i = 0; i < pages_.size(); ++i) Notify(i, PSN_RESET);
  EndDialog(frame_, 0);
}

void WizardSheet::SetButtons(DWORD flags) {
  buttons_ = flags;
  if (!frame_) return;
  EnableWindow(GetDlgItem(frame_, ID_PSBACK), (flags & PSWIZB_BACK) ? TRUE : FALSE);
  // Either finish flag swaps Next for Finish, but only PSWIZB_FINISH enables it;
  // PSWIZB_DISABLEDFINISH alone shows it greyed.
  const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  ShowWindow(GetDlgItem(frame_, ID_WIZFINISH), finish ? SW_SHOW : SW_HIDE);
  EnableWindow(GetDlgItem(frame_, ID_WIZFINISH), (flags & PSWIZB_FINISH) ? TRUE : FALSE);
  ShowWindow(GetDlgItem(frame_, ID_PSNEXT), finish ? SW_HIDE : SW_SHOW);
  EnableWindow(GetDlgItem(frame_, ID_PSNEXT), (flags & PSWIZB_NEXT) ? TRUE : FALSE);
}

bool WizardSheet::Press(int button) {
  if (!frame_) return false;
  int id = 0;
  switch (button) {
    case PSBTN_BACK: id = ID_PSBACK; break;
    case PSBTN_NEXT: id = ID_PSNEXT; break;
    case PSBTN_FINISH: id = ID_WIZFINISH; break;
    case PSBTN_CANCEL: id = IDCANCEL; break;
    default: return false;
  }
  HWND control = GetDlgItem(frame_, id);
  // A hidden or disabled button is refused, so code cannot take a step the user could not.
  if (!control || !IsWindowVisible(control) || !IsWindowEnabled(control)) return false;
  // Sent, not posted, so the command has been handled when Press returns; true does not mean that
  // the page agreed.
  SendMessageW(frame_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  return true;
}

}  // namespace plvui
