// The seven presets and the process-wide default settings.
#pragma once

namespace FLVCore {

// Fills s_Presets (names and descriptions from the host strings 10090-10103),
// s_DefaultPreset (5) and s_DefaultSettings' encoding fields from preset 5.
void BuildPresets();

}  // namespace FLVCore
