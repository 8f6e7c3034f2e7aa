// A pasted tray set ("QBTavishTraySet"): the actions of the copied tiles
// with their script positions, read from the set's "Action", "ActionOffset",
// "Count" and "Offset" entries. Only entries that are there and finite count:
// a "Count" beyond them (or below 0) is cut to them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/Types.h"

struct IQBPropertySet;

namespace Quelbrook {

struct TraySetEntry {
  IQBPropertySet* set = nullptr;  // the action's set, with a reference
  float y = 0;                    // ActionOffset - Offset + the paste's y - 35
};

// From the last entry to the first, as they are pasted.
void TraySetEntries(IQBPropertySet* set, float y, std::vector<TraySetEntry>* out);
// The same from the set's XML form (clipboard bytes).
HRESULT ReadTraySet(const std::string& xml, float y, std::vector<TraySetEntry>* out);

}  // namespace Quelbrook
