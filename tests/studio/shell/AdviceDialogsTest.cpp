// The start-up advice dialogs driven from a timer inside their modal loop:
// the texts they show and the check box that switches an advice off for good.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/ui/WindowLib.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/SystemCheck.h"
#include "studio/shell/AdviceDialogs.h"
#include "tests/common/TempFolder.h"

namespace {

// Carries one case's inputs to OnTimer and its findings back; a timer callback has no parameter
// for user data.
struct Drive {
  int checkBox = 0;
  bool tick = false;
  int textControl = 0;
  std::u16string shown;
  bool ran = false;
};
Drive gDrive;

// Runs inside the dialog's modal loop, where the test itself is blocked, and presses OK so that
// the loop ends.
void OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = GetActiveWindow();
  // The timer stays alive on this return, so a tick before the dialog is up is simply tried again.
  if (!dialog || !GetDlgItem(dialog, gDrive.checkBox)) return;
  KillTimer(nullptr, id);
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, gDrive.textControl, text, 512);
  gDrive.shown = text;
  CheckDlgButton(dialog, gDrive.checkBox, gDrive.tick ? BST_CHECKED : BST_UNCHECKED);
  // CheckDlgButton changes the box without notifying its dialog, so the click is sent by hand.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(gDrive.checkBox, BN_CLICKED), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  gDrive.ran = true;
}

TEST(AdviceDialogs, CheckBoxSwitchesTheAdviceOffOrOn) {
  plvtest::TempFolder dir("advice");
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_TRUE(InitUiApplication());
  HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
  ASSERT_NE(pack, nullptr);
  SetResourceModule(pack);
  AppModule().SetResourceInstance(pack);
  AppEnvironment* env = AppEnvironment::Get();
  const struct {
    bool requirements;
    bool tick;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    const WCHAR* flag = c.requirements ? kIgnoreMinReqsFlag : kIgnore32BitFlag;
    // Starting from the opposite value means the expected flag can only come from the dialog.
    env->SetUserFlag(flag, !c.tick);
    // Clears ran and shown, so a case cannot pass on the previous one's results.
    gDrive = {};
    gDrive.checkBox = c.requirements ? 12238 : 12527;
    gDrive.textControl = c.requirements ? 12523 : 12526;
    gDrive.tick = c.tick;
    // Must precede the modal call, which returns only once the dialog closes. Without a window the
    // system picks the timer's id, which OnTimer receives and uses to stop it.
    SetTimer(nullptr, 0, 10, &OnTimer);
    if (c.requirements) shell::RunMinimumRequirementsAdvice(u"memory. ", u"video memory. ", u"display.");
    else shell::Run32BitAdvice();
    // Stops here if the dialog returned without being driven, since the flag and text would then
    // prove nothing.
    ASSERT_TRUE(gDrive.ran) << c.requirements;
    EXPECT_EQ(env->GetUserFlag(flag), c.tick) << c.requirements << " " << c.tick;
    if (c.requirements) EXPECT_EQ(Utf16ToUtf8(gDrive.shown), "memory. video memory. display.");
    else EXPECT_NE(Utf16ToUtf8(gDrive.shown).find("change the display settings"), std::string::npos);
  }
  AppEnvironment::Destroy();
}

}  // namespace
