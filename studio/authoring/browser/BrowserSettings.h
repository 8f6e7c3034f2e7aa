// The browser's settings in the controller's application set: wide strings
// (value type 43, stored with their terminating zero) and 32-bit signed
// integers (type 16) at an index (the pane number). A value of another type
// or size reads as absent.
#pragma once

#include <optional>
#include <string>

#include "studio/properties/PropertySet.h"

std::optional<std::u16string> ReadBrowserText(IQBPropertySet* set, const char* name, uint32_t index);
HRESULT WriteBrowserText(IQBPropertySet* set, const char* name, uint32_t index, const std::u16string& value);
std::optional<int32_t> ReadBrowserInt(IQBPropertySet* set, const char* name, uint32_t index);
HRESULT WriteBrowserInt(IQBPropertySet* set, const char* name, uint32_t index, int32_t value);
