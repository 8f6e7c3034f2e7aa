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
// `fingerprint`, when given, receives the fingerprint of the bytes read (0
// when the file was not read in one piece).
HRESULT Read(const std::u16string& path, IQBPropertySet* set, bool xml, uint32_t flags,
             uint64_t* fingerprint = nullptr);
// Writes `set` to `path` through a save transaction: the old file stays whole
// unless the new one was written completely. `fingerprint`, when given,
// receives the fingerprint of the bytes written.
HRESULT Write(const std::u16string& path, IQBPropertySet* set, bool xml, uint64_t* fingerprint = nullptr);
// The fingerprint of the file's bytes as they are now; 0 when it is missing
// or cannot be read in one piece. Two fingerprints differ when the bytes do.
uint64_t Fingerprint(const std::u16string& path);
// The binary form of `set` in memory, to compare two sets by their contents.
HRESULT Serialize(IQBPropertySet* set, std::string* bytes);

}  // namespace showfile
