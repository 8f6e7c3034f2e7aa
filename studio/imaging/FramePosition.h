// The frame position of the animated and sequence modules: the caller's
// "CURRENT_FRAME" (0 when absent; negative counts from the end), advanced in
// the set by "AUTO_INCREMENT" (1, or -1 for a negative position, when absent).
#pragma once

#include <cstdint>

#include "studio/properties/PropertySet.h"

// "CURRENT_FRAME" or "AUTO_INCREMENT" holding something other than an INT32.
HRESULT GetInt32Prop(IQBPropertySet* set, QBAtom atom, int32_t* value);

// The position to use, 0 to frames - 1, or frames itself with `extend` (an
// append). The stored next position stays within frames - 1 (or -frames);
// with `extend` within frames + 1 (or -frames - 2), and *grown is set when it
// had to be held there. A position outside: 0xC671000A.
HRESULT ResolveFramePosition(IQBPropertySet* set, int64_t frames, bool extend, uint32_t* position, bool* grown);
