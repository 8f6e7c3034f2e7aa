/*
 * Fills and runs two modal advice dialogs through one shared dialog procedure. Each public
 * function describes its dialog in an AdviceSetup on its own stack, and RunAdvice passes the
 * address to AdviceProc, which keeps it in the window's user data; that is sound because
 * DialogBoxParamW returns only after the dialog has ended. The per-user flag is written here but
 * not read, so a call shows the dialog even when the flag is already set.
 */
#include "studio/shell/AdviceDialogs.h"

#include "platform/resources/Resources.h"
#include "platform/ui/User.h"
#include "platform/ui/WindowLib.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/SystemCheck.h"
#include "studio/shell/ShellText.h"

namespace shell {
namespace {

constexpr int kIddMinReqs = 12106, kIdcMinReqsIcon = 12522, kIdcMinReqsTitle = 13336, kIdcMinReqsText = 12523,
              kIdcMinReqsNote = 12524, kIdcMinReqsIgnore = 12238;
constexpr int kIdd32Bit = 12108, kIdc32BitIcon = 12528, kIdc32BitText = 12526, kIdc32BitIgnore = 12527;

struct AdviceSetup {
  int iconControl = 0;
  const WCHAR* icon = nullptr;
  int ignoreControl = 0;
  const WCHAR* flag = nullptr;
  std::u16string texts[3];
  // An id of 0 marks an unused slot, which AdviceProc skips; the 32-bit advice fills only the
  // first.
  int textControls[3] = {0, 0, 0};
};

// Works from the primary screen's full size: a 400 by 300 dialog on a 1920 by 1080 screen lands at
// (760, 390).
void CentreOnDesktop(HWND dialog) {
  RECT r{};
  ::GetWindowRect(dialog, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
  ::SetWindowPos(dialog, nullptr, (sw - w) / 2, (sh - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

INT_PTR AdviceProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* setup = reinterpret_cast<AdviceSetup*>(lParam);
    ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    CentreOnDesktop(dialog);
    // A null instance loads a shared system icon, which must not be destroyed, so nothing frees
    // it.
    if (HICON icon = ::LoadIconW(nullptr, setup->icon))
      ::SendDlgItemMessageW(dialog, setup->iconControl, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    for (int i = 0; i < 3; ++i)
      if (setup->textControls[i]) ::SetDlgItemTextW(dialog, setup->textControls[i], setup->texts[i].c_str());
    return TRUE;
  }
  // Null for messages that arrive before WM_INITDIALOG; those get the default handling.
  auto* setup = reinterpret_cast<AdviceSetup*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (msg != WM_COMMAND || !setup) return FALSE;
  const int id = LOWORD(wParam);
  // The flag is written at each click rather than on closing, so the choice stands even when the
  // dialog is left with Cancel.
  if (id == setup->ignoreControl) {
    if (AppEnvironment* env = AppEnvironment::Get())
      env->SetUserFlag(setup->flag, ::IsDlgButtonChecked(dialog, id) == BST_CHECKED);
    return TRUE;
  }
  if (id == IDOK || id == IDCANCEL) {
    ::EndDialog(dialog, id);
    return TRUE;
  }
  return FALSE;
}

void RunAdvice(int dialogId, AdviceSetup& setup) {
  ::DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(dialogId), ::GetActiveWindow(), &AdviceProc,
                    reinterpret_cast<LPARAM>(&setup));
}

}  // namespace

void RunMinimumRequirementsAdvice(const std::u16string& text1, const std::u16string& text2, const std::u16string& text3) {
  AdviceSetup setup;
  setup.iconControl = kIdcMinReqsIcon;
  setup.icon = IDI_WARNING;
  setup.ignoreControl = kIdcMinReqsIgnore;
  setup.flag = kIgnoreMinReqsFlag;
  const std::u16string title = ProductTitle();
  setup.texts[0] = FormatShellText(13340, title);
  setup.texts[1] = text1 + text2 + text3;
  setup.texts[2] = FormatShellText(12851, title);
  setup.textControls[0] = kIdcMinReqsTitle;
  setup.textControls[1] = kIdcMinReqsText;
  setup.textControls[2] = kIdcMinReqsNote;
  RunAdvice(kIddMinReqs, setup);
}

void Run32BitAdvice() {
  AdviceSetup setup;
  setup.iconControl = kIdc32BitIcon;
  setup.icon = IDI_INFORMATION;
  setup.ignoreControl = kIdc32BitIgnore;
  setup.flag = kIgnore32BitFlag;
  setup.texts[0] = LoadShellText(12850);
  setup.textControls[0] = kIdc32BitText;
  RunAdvice(kIdd32Bit, setup);
}

}  // namespace shell
