// Dialogs whose own windows are not built yet: the show wizard (says it is
// not available and answers 2, "not created").
#pragma once

#include <cstdint>

#include "platform/ui/User.h"

namespace shell {

// 2, after telling the user (string 19960).
int32_t RunShowWizardStandIn(HWND owner);
}  // namespace shell
