// The publishing dialogs of `plvtool ui shot NAME` (NamedDialogShots.h),
// each opened as its wizard page or streamer opens it.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/ui/UserWindows.h"
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/AccInfoDlg.h"
#include "studio/publishing/ClipAttributesDlg.h"
#include "studio/shell/ControllerCalls.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"
#include "tools/plvtool/NamedDialogShots.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

void PrintBeep(UINT) {
  std::printf("beep\n");
  std::fflush(stdout);
}

// The run's settings set: FILE.xml loaded into it and the --set items
// stored before the dialog, the set saved back after it.
class RunSettings {
 public:
  RunSettings(IQBPropertySet* set, const NamedDialogRun& run) : set_(set), run_(run) {
    if (!set_) return;
    if (!run.settingsFile.empty() && std::filesystem::exists(run.settingsFile)) {
      const HRESULT hr = LoadPropertySetFileA(run.settingsFile.c_str(), set_, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
      if (FAILED(hr)) std::printf("cannot read %s: %s\n", run.settingsFile.c_str(), Hex(hr).c_str());
    }
    for (const auto& [key, value] : run.sets) {
      std::string error;
      if (FAILED(StoreItem(set_, key, value, &error))) std::printf("--set %s: %s\n", key.c_str(), error.c_str());
    }
    previous_ = SetMessageBeepRecorder(&PrintBeep);
  }
  ~RunSettings() {
    SetMessageBeepRecorder(previous_);
    if (!set_) return;
    if (!run_.settingsFile.empty()) {
      const HRESULT hr = SavePropertySetFile(W(run_.settingsFile).c_str(), set_);
      if (FAILED(hr)) std::printf("cannot save %s: %s\n", run_.settingsFile.c_str(), Hex(hr).c_str());
    }
    set_->Release();
  }
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;
  IQBPropertySet* get() const { return set_; }

 private:
  IQBPropertySet* set_;
  const NamedDialogRun& run_;
  MessageBeepRecorder previous_ = nullptr;
};

// The current show's publishing settings ("Publisher%p" of the show set), made when missing.
IQBPropertySet* PublishingSet() {
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  IQBPropertySet* show = controller ? controller->GetShowSet() : nullptr;
  IQBPropertySet* publishing = nullptr;
  if (show && (FAILED(pgetf(show, "Publisher%p", &publishing)) || !publishing)) {
    publishing = NewSettings();
    if (publishing) psetf(show, "Publisher%p", publishing);
  }
  if (show) show->Release();
  return publishing ? publishing : NewSettings();
}

INT_PTR OpenClipAttributes(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  CClipAttributesDlg dialog;
  dialog.SetSettings(settings.get());
  *opened = true;
  return dialog.DoModal(run.frame);
}

INT_PTR OpenFtpAccount(const NamedDialogRun& run, bool* opened) {
  RunSettings settings(PublishingSet(), run);
  CAccInfoDlg dialog;
  dialog.SetSettings(settings.get());
  *opened = true;
  return dialog.DoModal(run.frame);
}

constexpr NamedDialogShot kShots[] = {
    {"clip-attributes", CClipAttributesDlg::kTemplate, &OpenClipAttributes},
    {"ftp-account", CAccInfoDlg::kTemplate, &OpenFtpAccount},
};

}  // namespace

const NamedDialogShot* FindNamedDialogShot(const std::string& name) {
  for (const NamedDialogShot& shot : kShots)
    if (name == shot.name) return &shot;
  return nullptr;
}

}  // namespace plvtool
