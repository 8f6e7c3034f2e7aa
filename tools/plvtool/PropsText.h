// Property values as the props commands read and print them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "studio/properties/PropertySet.h"

namespace plvtool {

// Stores VALUE at KEY (one item of formatted access, missing child sets
// created), read by the text form of the item's type; *error says why not.
HRESULT StoreItem(IQBPropertySet* root, const std::string& key, const std::string& value, std::string* error);
// The text form of a value of `type` (text quoted).
std::string ValueText(int32_t type, const std::vector<uint8_t>& value);

// One entry of a set as ForEachEntry shows it: a property without entries
// comes once with slots 0; a child entry's set is `child` (held for the visit).
struct EntryView {
  QBAtom atom = 0;
  uint32_t slots = 0, index = 0;
  int32_t type = 0;
  std::vector<uint8_t> value;
  IQBPropertySet* child = nullptr;
};

// Visits every property and entry of a set in its enumeration order.
// Prints the set in the form of props dump.
void DumpSet(IQBPropertySet* set, int depth);

void ForEachEntry(IQBPropertySet* set, const std::function<void(const EntryView&)>& visit);

}  // namespace plvtool
