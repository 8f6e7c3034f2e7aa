// Dialogs whose own windows are not built yet: the show wizard (says it is
// not available and answers 2, "not created"), the HTML message box (a
// message box with the texts of its buttons) and the tip of the day (never
// shown).
#pragma once

#include <array>
#include <cstdint>

#include "platform/ui/User.h"

namespace shell {

// 2, after telling the user (string 19960).
int32_t RunShowWizardStandIn(HWND owner);
// The pressed button's index (0-2), or -1 when nothing was chosen. The
// texts are the string ids of the buttons; -1 leaves a button out.
int32_t RunHtmlMessageBox(HWND owner, const WCHAR* resource, std::array<int32_t, 3> buttons);
// Whether the tip of the day is shown at start-up: never, for now.
inline bool ShowTipOfTheDayAtStart() { return false; }

}  // namespace shell
