/*
 * Drives the progress window of a publication: it polls the Progress value in the settings and
 * turns it into a bar position, a percent text and a report to the host. Create makes the window
 * and Show fills its controls; StartTimer starts the polling only once the dialog is shown, and
 * Tick does the work when the period has passed. Cancelling just sets AbortGraph in the abort set,
 * while WaitForOk swaps Cancel for OK and stops the timer. Texts and position are kept in members
 * beside the controls, so progress is still reported when the window could not be created.
 */
#include "studio/publishing/ProgressDlg.h"

#include <cstdio>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/User.h"
#include "platform/win32/Clock.h"
#include "studio/app/CenterWindow.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr UINT kTemplate = 14012;
constexpr int kStatusText = 14037, kPercentText = 14038, kBar = 14030, kLaunchBox = 14052, kExtraLine = 14089;
constexpr WPARAM kScreenSaver = 0xF140;  // SC_SCREENSAVE
constexpr COLORREF kExtraColour = RGB(180, 0, 0);

std::u16string Digits(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string ControlText(HWND dialog, int id) {
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

// Replaces each %s and copies everything else, a final % included. The inserted argument is not
// searched again.
std::u16string Format(const std::u16string& format, const std::u16string& argument) {
  std::u16string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      out += argument;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

INT_PTR ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_INITDIALOG find no pointer and get FALSE. During WM_INITDIALOG
  // itself hwnd_ is not yet set to this window, because CreateDialogParamW has not returned.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
  auto* dialog = reinterpret_cast<CProgressDlg*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return dialog ? dialog->OnMessage(message, wParam, lParam) : FALSE;
}

}  // namespace

CProgressDlg::CProgressDlg(bool launchBox) : launchBox_(launchBox) { suffix_ = PubString(kMsgPercentSuffix); }

CProgressDlg::~CProgressDlg() {
  Destroy();
  if (settings_) settings_->Release();
  if (abortSet_) abortSet_->Release();
}

void CProgressDlg::SetSettings(IQBPropertySet* settings, HWND owner) {
  // AddRef comes before Release so that setting the same set again cannot destroy it in between.
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
  owner_ = owner;
}

void CProgressDlg::SetAbortSet(IQBPropertySet* abortSet) {
  if (abortSet) abortSet->AddRef();
  if (abortSet_) abortSet_->Release();
  abortSet_ = abortSet;
}

void CProgressDlg::ShowControl(int id, bool shown) {
  if (hwnd_) ShowWindow(GetDlgItem(hwnd_, id), shown ? SW_SHOW : SW_HIDE);
}

void CProgressDlg::SetControlText(int id, const std::u16string& text) {
  if (hwnd_) SetDlgItemTextW(hwnd_, id, text.c_str());
}

void CProgressDlg::Create(HWND owner) {
  owner_ = owner;
  created_ = true;
  closed_ = false;
  mayClose_ = false;
  okShown_ = false;
  position_ = 0;
  publishType_ = 1;
  if (settings_) pgetf(settings_, "PublishType%i", &publishType_);
  int32_t launch = 0;
  if (settings_) pgetf(settings_, "LaunchPlayer%i", &launch);
  launchChecked_ = launchBox_ && launch != 0;
  // Hidden until Show: WM_INITDIALOG sets the controls up.
  hwnd_ = CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(kTemplate), owner, ProgressProc,
                             reinterpret_cast<LPARAM>(this));
  // Without a window there are no controls to read captions from, and Show returns early, so the
  // texts are filled in here.
  if (!hwnd_) {
    okText_ = u"OK";
    cancelText_ = u"Cancel";
    launchText_ = PubString(kMsgProduct);
  }
  GetPublishHost().OnProgressWindow(this);
}

INT_PTR CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK) {
        // The box is read here because OnOk stores only the member.
        launchChecked_ = hwnd_ && IsDlgButtonChecked(hwnd_, kLaunchBox) == BST_CHECKED;
        OnOk();
        return TRUE;
      }
      return FALSE;
    case WM_SYSCOMMAND:
      // No screen saver starts while a publication runs.
      if ((wParam & 0xFFF0) == kScreenSaver && !mayClose_) {
        // A dialog procedure passes this message's result through DWLP_MSGRESULT; TRUE alone only
        // says that it was handled. WaitForOk sets mayClose_, after which the screen saver may
        // start.
        SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (hwnd_ && reinterpret_cast<HWND>(lParam) == GetDlgItem(hwnd_, kExtraLine)) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kExtraColour);
        SetBkMode(dc, TRANSPARENT);
        // For this message the brush is the return value itself, without DWLP_MSGRESULT.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// May be called repeatedly: created_ keeps the host from being told twice. The host hears of it
// before the window goes.
void CProgressDlg::Destroy() {
  if (created_) GetPublishHost().OnProgressWindow(nullptr);
  StopTimer();
  if (hwnd_) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  visible_ = false;
  created_ = false;
}

void CProgressDlg::Show() {
  if (!created_ || visible_) return;
  visible_ = true;
  if (!hwnd_) return;
  // The window's first showing sets it up as WM_INITDIALOG would.
  if (owner_) CenterWindow(hwnd_, owner_);
  ShowControl(IDOK, false);
  ShowControl(IDCANCEL, true);
  SendDlgItemMessageW(hwnd_, kBar, PBM_SETRANGE32, 0, 100);
  okText_ = ControlText(hwnd_, IDOK);
  cancelText_ = ControlText(hwnd_, IDCANCEL);
  if (extraTemplate_.empty()) extraTemplate_ = ControlText(hwnd_, kExtraLine);
  ShowControl(kExtraLine, extraMode_ != 0);
  SetControlText(kExtraLine, extraText_);
  if (launchText_.empty()) launchText_ = Format(ControlText(hwnd_, kLaunchBox), PubString(kMsgProduct));
  SetControlText(kLaunchBox, launchText_);
  CheckDlgButton(hwnd_, kLaunchBox, launchChecked_ ? BST_CHECKED : BST_UNCHECKED);
  ShowControl(kLaunchBox, launchBox_);
  ShowControl(kPercentText, percentShown_);
  ShowWindow(hwnd_, SW_SHOW);
}

void CProgressDlg::SetStatus(UINT messageId, int32_t extraMode) {
  statusId_ = messageId;
  statusText_ = PubFormat(messageId, PubString(kMsgProduct));
  extraMode_ = extraMode;
  // The template's caption is read once, before extraText_ overwrites the control, because mode 1
  // shows that original text.
  if (hwnd_ && extraTemplate_.empty()) extraTemplate_ = ControlText(hwnd_, kExtraLine);
  extraText_ = extraMode == 1 ? extraTemplate_ : extraMode == 2 ? PubString(kMsgTapeDone) : u"";
  SetControlText(kStatusText, statusText_);
  SetControlText(kExtraLine, extraText_);
  ShowControl(kExtraLine, extraMode != 0);
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
  GetPublishHost().OnStatus(messageId);
}

void CProgressDlg::SetLaunchText(const std::u16string& text) {
  launchText_ = text;
  SetControlText(kLaunchBox, text);
}

void CProgressDlg::SetPrefix(bool on, const std::u16string& text) {
  prefixOn_ = on;
  prefix_ = on ? text : u"";
}

// Show must come first, since a hidden dialog starts no timer. Zeroing both last_ and the setting
// keeps a former run's value from being shown.
void CProgressDlg::StartTimer() {
  last_ = 0;
  if (settings_) psetf(settings_, "Progress%i", 0);
  if (visible_ && !timerOn_) {
    timerOn_ = true;
    nextTick_ = GetClock().Now() + kTimerPeriodMs * kClockTicksPerMs;
  }
}

void CProgressDlg::StopTimer() { timerOn_ = false; }

void CProgressDlg::Tick() {
  if (!timerOn_) return;
  const int64_t now = GetClock().Now();
  if (now < nextTick_) return;
  // Counting from now and not from the missed time means that a late call gives one update, not a
  // burst.
  nextTick_ = now + kTimerPeriodMs * kClockTicksPerMs;
  OnTimer();
}

// Also called directly by FinishRender and WaitForOk, past the clock. A value of 130 is cut to
// 100, and -5 puts the bar at 0. Because StartTimer sets last_ to 0, the percent text first
// appears with a value other than 0.
void CProgressDlg::OnTimer() {
  int32_t value = 0;
  if (!settings_ || FAILED(pgetf(settings_, "Progress%i", &value))) return;
  if (value > 100) value = 100;
  if (value == last_) return;  // nothing is rewritten
  last_ = value;
  if (value != 0 && !percentShown_) {
    percentShown_ = true;
    ShowControl(kPercentText, true);
  }
  position_ = value < 0 ? 0 : value;
  if (hwnd_) SendDlgItemMessageW(hwnd_, kBar, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  const std::u16string percent = Digits(value) + u"% " + suffix_;
  percentText_ = prefixOn_ ? prefix_ + u"  " + percent : percent;
  SetControlText(kPercentText, percentText_);
  GetPublishHost().OnProgress(value);
}

void CProgressDlg::FinishRender(bool rendering, bool complete) {
  rendering_ = rendering;
  if (complete && position_ < 100 && settings_) {
    psetf(settings_, "Progress%i", 100);
    OnTimer();
  }
}

// The jump to 100 calls OnTimer itself and so does not wait for the next tick. Type 6 sets closed_
// at once, while other types hand the wait to the host. A dialog that is not shown only has its
// timer stopped.
void CProgressDlg::WaitForOk(bool complete) {
  if (visible_) {
    if (complete && position_ < 100 && settings_) {
      psetf(settings_, "Progress%i", 100);
      OnTimer();
    }
    okShown_ = true;
    mayClose_ = true;
    ShowControl(IDCANCEL, false);
    ShowControl(IDOK, true);
    if (hwnd_) SetFocus(GetDlgItem(hwnd_, IDOK));
    if (owner_) EnableWindow(owner_, FALSE);
    if (publishType_ == 6) {
      okText_ = PubString(kMsgOkClose);
      SetControlText(IDOK, okText_);
      closed_ = true;
    } else {
      GetPublishHost().WaitForOk(this);
    }
  }
  StopTimer();
}

// Yes only sets AbortGraph; the window stays open and the timer goes on. While rendering, the
// question gets a second line.
void CProgressDlg::OnCancel() {
  const std::u16string product = PubString(kMsgProduct);
  std::u16string question = PubFormat(kMsgCancelQuestion, product);
  if (rendering_) question += u"\n" + PubFormat(kMsgCancelRendering, product);
  const int answer = GetPublishHost().MessageBox(hwnd_, kMsgCancelQuestion, question, kMsgCancelCaption,
                                                 kBoxYesNo | kBoxIconStop);
  if (answer == kAnswerYes && abortSet_) psetf(abortSet_, "AbortGraph%B", true);
}

// Stores the choice and marks the dialog closed; the window itself lives until Destroy.
void CProgressDlg::OnOk() {
  if (settings_) psetf(settings_, "LaunchPlayer%i", launchChecked_ ? 1 : 0);
  closed_ = true;
}
