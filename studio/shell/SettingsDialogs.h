// The settings dialogs as the shell opens them: the authoring layer fills
// this table at load time (the shell never includes authoring). An entry
// left null means the dialog is not there; its command then does nothing.
//
// Lifecycle: SetSettingsDialogs once during the static registrations,
// before the main frame exists.
#pragma once

#include <cstdint>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace shell {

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
};

void SetSettingsDialogs(const SettingsDialogs& dialogs);
const SettingsDialogs& GetSettingsDialogs();

}  // namespace shell
