// Reading and writing a show or effect file in one piece: the whole file is
// read into memory before the property set parses it, and a saved set is
// formed in memory and handed to the save transaction in one write, so the
// parsers never wait on the file system for each small field.
#pragma once

#include <string>

#include "studio/properties/PropertySet.h"

namespace showfile {

// Reads `path` into `set`: the XML form when `xml`, else the binary form with
// `flags`. The property-set reader's result; E_FAIL when the file cannot be read.
HRESULT Read(const std::u16string& path, IQBPropertySet* set, bool xml, uint32_t flags);
// Writes `set` to `path` through a save transaction: the old file stays whole
// unless the new one was written completely.
HRESULT Write(const std::u16string& path, IQBPropertySet* set, bool xml);

}  // namespace showfile
