/*
 * Collects folders, texts and property sets into one setup, then runs the chosen dialog modally
 * over a view and returns its end code. The view is made before the dialog, which keeps a pointer
 * to it, and outlives it.
 */
#include "studio/authoring/wizards/ShowWizardRun.h"

#include <memory>

#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/wizards/ShowWizardDlg.h"
#include "studio/authoring/wizards/ShowWizardView.h"
#include "studio/control/Controller.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/ShellText.h"

namespace wizard {

int32_t RunShowWizardDialog(HWND owner, IQBPropertySet* wizardSet, bool styleOnly) {
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  if (!controller) return 2;
  ShowWizardSetup setup;
  setup.wizardSet = wizardSet;
  setup.applicationSet = controller->GetApplicationSet();
  setup.binFolder = Utf16ToUtf8(controller->ApplicationFolder());
  setup.contentFolder = controller->ContentFolder();
  std::u16string file = shell::LoadShellText(12972);
  if (file.empty()) file = u"ShowWizard.xml";
  const std::string folder = setup.binFolder + "/Wizard";
  setup.definitionPath = folder + "/" + Utf16ToUtf8(file);
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->folders) {
    const std::string userData = Utf16ToUtf8(env->folders->Get(AppFolders::kUserData).GetString());
    // Without an environment or a user data folder, workingFolder keeps its initial value.
    if (!userData.empty()) setup.workingFolder = userData + "/Wizard/Temp";
  }
  for (int i = 0; i < kTitleLines; ++i) {
    setup.labels[i] = shell::LoadShellText(12919 + i);
    setup.defaultLines[i] = shell::LoadShellText(12981 + i);
  }
  ShowWizardView view(owner, folder);
  std::unique_ptr<CShowWizardDlg> dialog =
      styleOnly ? std::make_unique<CStyleWizardDlg>(setup, &view) : std::make_unique<CShowWizardDlg>(setup, &view);
  const int32_t code = dialog->DoModal();
  dialog.reset();
  // Given up only after the dialog is gone, since the dialog was made from the setup that carries
  // this pointer.
  if (setup.applicationSet) setup.applicationSet->Release();
  return code;
}

}  // namespace wizard
