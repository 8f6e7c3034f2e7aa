// The program-wide map from an effect file's name (with its extension) to
// its descriptive text, filled from "TfxDesc<locale>.xml" in the Bin folder:
// one child element of the document element per effect, its first
// attribute the key and its second the text (by position, not by name).
//
// Lifecycle: filled when the effect page is created, cleared when it goes.
// Main thread only.
#pragma once

#include <string>

namespace authoring {

// Adds the file's entries (a later key replaces an earlier one); the walk
// stops at the first child without two attributes. False when the file
// does not load.
bool LoadEffectNameMap(const std::u16string& path);
bool LoadEffectNameMapBytes(const char* bytes, size_t count);
// The text stored for the key; an unknown key is entered with an empty text.
std::u16string LookupEffectDescription(const std::u16string& key);
void ClearEffectNameMap();
size_t EffectNameMapSize();

// Keys longer than this are not entered.
constexpr size_t kMaxEffectKeyChars = 259;

}  // namespace authoring
