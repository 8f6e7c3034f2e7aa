// The settings dialogs as the shell opens them: the authoring and
// publishing layers fill this table at load time (the shell includes
// neither). An entry left null means the dialog is not there; its command
// then does nothing.
//
// Lifecycle: SetSettingsDialogs once during the static registrations,
// before the main frame exists.
#pragma once

#include <cstdint>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace shell {

// The video-hosting callbacks of the main view, which the publisher and the
// view's commands call; the publishing layer supplies them through the
// table below. Results: 0 or a failure.
struct IQBPubVlogCallback {
  // Makes sure a usable account is stored ("Vlogger" of the application
  // settings; the account dialog when forced or needed) and stores it into
  // `target` as "Vlogger%p". `window` is not used.
  virtual HRESULT EnsureAccount(IQBPropertySet* target, HWND window, int32_t force) = 0;
  // The account's page of the service in the web browser, after EnsureAccount.
  virtual HRESULT OpenAccountPage() = 0;
  // The link dialog for the account and the controller's show settings.
  virtual HRESULT RunLinkDialog() = 0;

 protected:
  ~IQBPubVlogCallback() = default;
};

// The main view's publishing-style callbacks, handed to the controller
// (and on to the publisher) at its initialisation.
struct IQBMediaPubStyle {
  // Answers 0.
  virtual HRESULT StyleSettings(IQBPropertySet* settings) = 0;
  // Runs the show wizard's style page alone on `settings` (a "ShowWizard"
  // set) over `parent`: 0 when it finished, E_FAIL otherwise.
  virtual HRESULT RunStyleWizard(IQBPropertySet* settings, HWND parent) = 0;

 protected:
  ~IQBMediaPubStyle() = default;
};

struct SettingsDialogs {
  // The performance dialog on the Performance group: the dialog's result.
  INT_PTR (*performance)(HWND owner, IQBPropertySet* performance) = nullptr;
  // Writes the default preset when the Performance group holds none.
  HRESULT (*initDefaultPreset)(IQBPropertySet* performance) = nullptr;
  // The project type dialog on the controller's application set.
  INT_PTR (*projectType)(HWND owner, IQBPropertySet* application) = nullptr;
  // The advanced video setup dialog on an input content's set, centred on a window.
  INT_PTR (*advancedVideo)(HWND owner, IQBPropertySet* input, HWND centreOn) = nullptr;
  // The export dialog on the controller's application set.
  INT_PTR (*exportProject)(HWND owner, IQBPropertySet* application) = nullptr;
  // The preferences dialog on the real Application and Timeline groups.
  INT_PTR (*preferences)(HWND owner, IQBPropertySet* application, IQBPropertySet* timeline) = nullptr;
  // The live output setup dialog on the controller's streamer and application set.
  INT_PTR (*liveOutput)(HWND owner) = nullptr;
  // The video-hosting callbacks for the main view's window (owned by the
  // publishing layer, valid for the process).
  IQBPubVlogCallback* (*vlogCallback)(HWND view) = nullptr;
  // The show wizard (the style page alone when styleOnly) on the "ShowWizard"
  // group: 1 finished, 2 cancelled.
  int32_t (*showWizard)(HWND owner, IQBPropertySet* wizard, bool styleOnly) = nullptr;
};

void SetSettingsDialogs(const SettingsDialogs& dialogs);
const SettingsDialogs& GetSettingsDialogs();

}  // namespace shell
