// Folder operations of a show's media folder.
#pragma once

#include <string>

namespace showfolders {

// Copies every file and sub-folder of `source` into `target` (created),
// over existing files; links are not followed. False when anything failed.
bool CopyFolder(const std::u16string& source, const std::u16string& target);
// Deletes the regular files of `folder` (not recursive), then the folder when empty.
void DeleteFolder(const std::u16string& folder);
bool CreateFolder(const std::u16string& folder);
bool DeleteFile(const std::u16string& path);

}  // namespace showfolders
