// A picture resource named "Type/Name" ("Images/SRCA"), from the language
// resource library or else the program's own resources ("Images/NoCamera"),
// opened as a memory stream over the resource's bytes.
#pragma once

#include <string>

struct IStream;

// One reference, or null when the name has no type part or no such resource exists.
IStream* OpenResourcePicture(const std::u16string& path);
