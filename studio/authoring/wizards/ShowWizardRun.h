// Runs the show wizard (or its style page alone) for the main view: the
// definition, folders and texts from the controller and the language pack,
// the window over `owner`. The end code: 1 finished, 2 cancelled or unable
// to start.
#pragma once

#include <cstdint>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace wizard {

int32_t RunShowWizardDialog(HWND owner, IQBPropertySet* wizardSet, bool styleOnly);

}  // namespace wizard
