/*
 * Adapts the authoring dialogs to plain function pointers that the shell can call without knowing
 * the dialog classes. Each adapter builds its dialog on the stack, hands it the property sets or
 * controller it works with and returns the result of DoModal(). RegisterSettingsDialogs() enters
 * the adapters in the shell's table, along with a static function of CTavConfigPropsDlg and the
 * wizard's entry point, and has to run before the shell uses those entries.
 */
#include "studio/authoring/dialogs/DialogStatics.h"

#include "studio/authoring/dialogs/AdvancedVideoDialog.h"
#include "studio/authoring/dialogs/ExportDialog.h"
#include "studio/authoring/dialogs/LiveOutputDialog.h"
#include "studio/authoring/dialogs/PerformanceDialog.h"
#include "studio/authoring/dialogs/PreferencesDialog.h"
#include "studio/authoring/dialogs/ProjectTypeDialog.h"
#include "studio/authoring/wizards/ShowWizardRun.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/SettingsDialogs.h"

namespace authoring {
namespace {

INT_PTR RunPerformance(HWND owner, IQBPropertySet* performance) {
  CTavConfigPropsDlg dialog;
  dialog.SetPropertySet(performance);
  return dialog.DoModal(owner);
}

INT_PTR RunProjectType(HWND owner, IQBPropertySet* application) {
  CProjTypeDlg dialog(application);
  return dialog.DoModal(owner);
}

INT_PTR RunAdvancedVideo(HWND owner, IQBPropertySet* input, HWND centreOn) {
  CAdvancedVideoSetupDlg dialog(input, centreOn);
  return dialog.DoModal(owner);
}

// The property set goes in before DoModal() because the dialog fills its boxes and folder text
// from it while it initialises.
INT_PTR RunExport(HWND owner, IQBPropertySet* application) {
  CExportProjectDlg dialog(shell::GetControllerCalls().Controller());
  dialog.SetPropertySet(application);
  return dialog.DoModal(owner);
}

INT_PTR RunPreferences(HWND owner, IQBPropertySet* application, IQBPropertySet* timeline) {
  CTavAppProp dialog;
  dialog.SetPropertySets(application, timeline);
  return dialog.DoModal(owner);
}

INT_PTR RunLiveOutput(HWND owner) {
  CLiveOutSetupDlg dialog(shell::GetControllerCalls().Controller());
  return dialog.DoModal(owner);
}

}  // namespace

void RegisterSettingsDialogs() {
  // Starting from the current table keeps the entries that are not set here.
  shell::SettingsDialogs dialogs = shell::GetSettingsDialogs();
  dialogs.performance = &RunPerformance;
  dialogs.initDefaultPreset = &CTavConfigPropsDlg::InitDefaultPreset;
  dialogs.projectType = &RunProjectType;
  dialogs.advancedVideo = &RunAdvancedVideo;
  dialogs.exportProject = &RunExport;
  dialogs.preferences = &RunPreferences;
  dialogs.liveOutput = &RunLiveOutput;
  dialogs.showWizard = &wizard::RunShowWizardDialog;
  shell::SetSettingsDialogs(dialogs);
}

}  // namespace authoring
