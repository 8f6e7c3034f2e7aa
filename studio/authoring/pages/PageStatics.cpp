/*
 * Connects the authoring pages to the shell in two stages. InstallPageStatics only puts a function
 * into the program's registration plan; when that step runs, RegisterPageFactory hands the shell
 * the factory and registers the settings dialogs and the file browser along with it. After that
 * the shell can ask for a page by its number.
 */
#include "studio/authoring/pages/PageStatics.h"

#include "studio/authoring/browser/ShellView.h"
#include "studio/authoring/dialogs/DialogStatics.h"
#include "studio/authoring/pages/AudioPage.h"
#include "studio/authoring/pages/AudioSetupPage.h"
#include "studio/authoring/pages/EffectPage.h"
#include "studio/authoring/pages/FilePage.h"
#include "studio/authoring/pages/NilPage.h"
#include "studio/authoring/pages/ShowPage.h"
#include "studio/authoring/pages/SyncPage.h"
#include "studio/authoring/pages/TitlePage.h"
#include "studio/authoring/pages/VideoPage.h"
#include "studio/authoring/pages/VideoSetupPage.h"
#include "studio/authoring/pages/VScreenPage.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/TabFrame.h"

namespace authoring {

// Every call builds a new page, which the caller owns. A new kind of page needs its own case here,
// otherwise its number falls to the default and gives null.
std::unique_ptr<shell::PageDialog> MakeAuthoringPage(int32_t page) {
  switch (page) {
    case shell::kPageFile: return std::make_unique<CTabDlgFile>();
    case shell::kPageShow: return std::make_unique<CTabDlgShow>();
    case shell::kPageNil: return std::make_unique<CTabDlgActionsNil>();
    case shell::kPageTitle: return std::make_unique<CTabDlgActionsZeb>();
    case shell::kPageAudio: return std::make_unique<CTabDlgActionsAud>();
    case shell::kPageEffect: return std::make_unique<CTabDlgActionsVfx>();
    case shell::kPageVideo: return std::make_unique<CTabDlgActionsVid>();
    case shell::kPageVScreen: return std::make_unique<CTabDlgVScreen>();
    case shell::kPageSync: return std::make_unique<CTabDlgActionsSync>();
    case shell::kPageSetupAud: return std::make_unique<CTabDlgSetupAud>();
    case shell::kPageSetupVid: return std::make_unique<CTabDlgSetupVid>();
    default: return nullptr;
  }
}

void RegisterPageFactory() {
  shell::SetPageFactory(&MakeAuthoringPage);
  // The dialogs and the browser share the factory's step, so they are registered at the same point
  // of the plan.
  RegisterSettingsDialogs();
  RegisterFileBrowser();
}

void InstallPageStatics() {
  StaticRegistrationPlan::Program().Set(static_cast<int32_t>(StaticStep::kPageFactory), &RegisterPageFactory);
}

}  // namespace authoring
