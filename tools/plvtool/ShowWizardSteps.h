// Steps for the show wizard's window while it runs (ui shot show-wizard, and
// ui drive scripts once the wizard is open): click:VALUE an item of the page
// by its value (a push button is pressed, a check box toggled, a choice
// focused), choose:CAPTION (the focus to the radio item of that caption, as
// the arrow keys give it), type:VALUE=TEXT into an edit, cancel, and the
// probe wizard ("wizard page 0xKEY", then "item VALUE kind K checked C
// enabled E \"CAPTION\"" per item of the page).
#pragma once

#include <string>

#include "platform/ui/User.h"

namespace plvtool {

bool IsShowWizardStep(const std::string& kind);
// Runs a step in the running wizard `dialog`; false with *error when the step names nothing there.
bool RunShowWizardStep(HWND dialog, const std::string& kind, const std::string& value, std::string* error);
// Writes the wizard's client area (900 x 640) as a PNG file.
bool SaveShowWizardShot(HWND dialog, const std::string& path);

}  // namespace plvtool
