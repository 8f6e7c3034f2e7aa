// Where "save as custom title" proposes to save a filled-in title page: the
// custom-titles folder (the setting, else the user's documents folder) and a
// free "<page name>_Custom.pg" there.
#pragma once

#include <string>

struct IQBPropertySet;

// "MyCustomTitlesPath" of the application settings when it names a folder,
// else the user's documents folder; with a trailing "/".
std::u16string CustomTitlesFolder(IQBPropertySet* application);
// "<folder><page name>_Custom.pg", made unique with " (n)" before the
// extension; at most 256 characters (the name is cut to fit).
std::u16string ProposeCustomTitle(const std::u16string& folder, const std::u16string& pagePath);
