// The settings dialogs handed to the shell (SettingsDialogs.h), registered
// with the authoring pages at load time.
#pragma once

namespace authoring {

void RegisterSettingsDialogs();

}  // namespace authoring
