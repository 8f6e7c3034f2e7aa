// The performance settings' default preset: when the Performance group holds
// no preset index yet, preset 2 is written with its values.
#pragma once

#include "studio/properties/PropertySet.h"

namespace shell {

// S_OK when a preset was stored already (nothing changes); otherwise the
// defaults are written and the failed read's result is returned.
HRESULT InitDefaultPreset(IQBPropertySet* performance);

}  // namespace shell
