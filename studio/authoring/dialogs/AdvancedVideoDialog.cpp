/*
 * Runs a modal dialog that edits three integers of a property set. Opening it copies the stored
 * values into the controls, which alone hold the pending edits until OK writes them back; the
 * other ways out just end the dialog. Messages arrive at the static Proc, which finds its object
 * through the window's user data, so the object has to outlive DoModal.
 */
#include "studio/authoring/dialogs/AdvancedVideoDialog.h"

#include <cstdio>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {
namespace {

constexpr int kSlider = 12499, kReset = 12500, kOffset = 12501, kPause = 12503, kOverride = 13073;

}  // namespace

// The dialog takes its own reference, which the destructor gives back; a null set is accepted by
// both.
CAdvancedVideoSetupDlg::CAdvancedVideoSetupDlg(IQBPropertySet* input, HWND centreOn) : set_(input), centreOn_(centreOn) {
  if (set_) set_->AddRef();
}

CAdvancedVideoSetupDlg::~CAdvancedVideoSetupDlg() {
  if (set_) set_->Release();
}

// Passing this as the init parameter is sound because the call returns only after EndDialog. The
// result is IDOK or IDCANCEL, or -1 when the dialog could not be created.
INT_PTR CAdvancedVideoSetupDlg::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kAdvancedVideoDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

void CAdvancedVideoSetupDlg::ShowOffset(const WCHAR* text) { SetDlgItemTextW(dialog_, kOffset, text); }

void CAdvancedVideoSetupDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  HWND slider = GetDlgItem(dialog, kSlider);
  // Both ends share one LPARAM here, -10 travelling as the word 0xFFF6. The next two messages send
  // each end again as a full value, so the sign does not depend on how a 16-bit word is widened.
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(static_cast<WORD>(-10), 10));
  SendMessageW(slider, TBM_SETRANGEMIN, TRUE, -10);
  SendMessageW(slider, TBM_SETRANGEMAX, TRUE, 10);
  tooltip_ = MakeDialogTooltips(dialog, {kSlider, kReset, kPause, kOverride});
  CentreOnWindow(dialog, centreOn_);
  const int32_t offset = shell::ReadInt(set_, "AudioVideoSyncOffset").value_or(0);
  SendMessageW(slider, TBM_SETPOS, TRUE, offset);
  char text[16];
  // The sign is always printed: 4 gives "+4", -3 gives "-3" and 0 gives "+0".
  std::snprintf(text, sizeof text, "%+d", offset);
  ShowOffset(Utf8ToUtf16(text).c_str());
  CheckDlgButton(dialog, kPause, shell::ReadInt(set_, "PauseVideoInput").value_or(0) ? BST_CHECKED : BST_UNCHECKED);
  const bool allowed = shell::ReadInt(set_, "PauseVideoOverride").value_or(0) != 0;
  CheckDlgButton(dialog, kOverride, allowed ? BST_CHECKED : BST_UNCHECKED);
  // CheckDlgButton sends no click notification, so the WM_COMMAND branch does not run for the
  // initial state and the pause box has to be enabled or disabled here.
  EnableWindow(GetDlgItem(dialog, kPause), allowed);
}

void CAdvancedVideoSetupDlg::OnOk() {
  shell::WriteInt(set_, "AudioVideoSyncOffset",
                  static_cast<int32_t>(SendDlgItemMessageW(dialog_, kSlider, TBM_GETPOS, 0, 0)));
  // The tick is read even while the box is disabled, so a pause choice is kept when the override
  // is off.
  shell::WriteInt(set_, "PauseVideoInput", IsDlgButtonChecked(dialog_, kPause) == BST_CHECKED ? 1 : 0);
  shell::WriteInt(set_, "PauseVideoOverride", IsDlgButtonChecked(dialog_, kOverride) == BST_CHECKED ? 1 : 0);
  EndDialog(dialog_, IDOK);
}

INT_PTR CAdvancedVideoSetupDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer; windows receive messages before that, hence
  // the checks below.
  auto* self = reinterpret_cast<CAdvancedVideoSetupDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CAdvancedVideoSetupDlg*>(lParam);
      // Stored before OnInit so that messages sent while the controls are being filled already
      // find the object.
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_HSCROLL:
      if (self) {
        char text[16];
        // The position is asked of the slider because wParam carries it only for the thumb-drag
        // codes, not for keys or page clicks.
        std::snprintf(text, sizeof text, "%+d",
                      static_cast<int>(SendDlgItemMessageW(dialog, kSlider, TBM_GETPOS, 0, 0)));
        self->ShowOffset(Utf8ToUtf16(text).c_str());
      }
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      switch (LOWORD(wParam)) {
        case kReset:
          // Reset touches only the controls; the set keeps its values until OK. Moving the slider
          // from code raises no WM_HSCROLL, so the text is set separately.
          SendDlgItemMessageW(dialog, kSlider, TBM_SETPOS, TRUE, 0);
          self->ShowOffset(u"0");
          CheckDlgButton(dialog, kPause, BST_UNCHECKED);
          CheckDlgButton(dialog, kOverride, BST_UNCHECKED);
          return TRUE;
        case kOverride:
          EnableWindow(GetDlgItem(dialog, kPause), IsDlgButtonChecked(dialog, kOverride) == BST_CHECKED);
          return TRUE;
        case IDOK: self->OnOk(); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    // Colour messages are an exception among dialog messages: the brush is returned directly, not
    // through DWLP_MSGRESULT.
    case WM_CTLCOLORSTATIC: return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
