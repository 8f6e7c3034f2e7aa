// The show wizard's working folder ("Wizard/Temp" of the user's data
// folder): emptied of files when a wizard starts, and the title templates
// of the style pages copied into it (an animated-title program with its
// title page, the copy's title path pointing at the copied page).
#pragma once

#include <string>
#include <vector>

namespace wizard {

// A folder: its own files and links are removed (sub-folders and link
// targets stay). A file or a link there: removed and a folder made. Nothing:
// the folder is made. Links are never followed. False when no folder results.
bool ResetTempFolder(const std::string& folder);

// Copies each source that is a regular file into the folder under its file
// name, replacing an older copy. A ".pgx" program's title page (its
// PGX_TITLE_PATH, a leading separator meaning the Content folder) is copied
// too when it is a regular file, and the program's copy then names it.
void CopyTemplatesToTemp(const std::string& folder, const std::vector<std::u16string>& sources,
                         const std::u16string& contentFolder);

}  // namespace wizard
