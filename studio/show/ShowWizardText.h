// The show wizard's title lines as the contents of a new show look them up.
#pragma once

#include <string>

#include "studio/properties/PropertySet.h"

// The "CGText" of the first "CGLabel" entry of `wizard` whose first
// label.size() characters equal `label` (any case), at most 259 characters;
// empty when none does.
std::u16string LookupTitleText(const std::u16string& label, IQBPropertySet* wizard);
// The same look-up in any set; false (and `text` untouched) when no label matches.
bool FindTitleText(const std::u16string& label, IQBPropertySet* set, std::u16string* text);
