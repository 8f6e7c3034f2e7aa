// Paths the show model stores: inside the application folder they are kept
// without it, in the stored relative form ("\Effects\Cut.tfx"), and resolved
// against the folder when used. Absolute paths (drive letter, UNC, leading
// '/') stay as they are.
#pragma once

#include <string>

namespace showpaths {

bool IsSeparator(char16_t c);
// `path` without the `folder` prefix when the path lies inside the folder:
// an exact match ending at a folder boundary. The rest is stored with '\'
// separators. Any other path is returned unchanged.
std::u16string CutFolderPrefix(const std::u16string& path, const std::u16string& folder);
// The absolute form of a stored path: relative paths joined to `folder`,
// separators '/'.
std::u16string Resolve(const std::u16string& stored, const std::u16string& folder);
// As above, and a path of content media stored below the Content folder: a
// single leading separator ("/Graphics/..." or "\\Graphics\\...") whose first
// name is a folder of `contentFolder`, when the path read the other way
// names nothing (so an existing absolute or application-folder path wins).
std::u16string Resolve(const std::u16string& stored, const std::u16string& folder,
                       const std::u16string& contentFolder);
// `folder` and `name` with exactly one separator between them.
std::u16string JoinName(const std::u16string& folder, const std::u16string& name);
// The name and extension after the last separator.
std::u16string FileNameOf(const std::u16string& path);
bool FileExists(const std::u16string& path);

}  // namespace showpaths
