/*
 * Turns paths between their stored form and one that can be opened, and tests for files on disk.
 * CutFolderPrefix serves storing, Resolve serves use. The Resolve with a content folder first
 * takes the result of the plain one and turns to the content folder only when stat finds nothing
 * there. No state is kept between calls.
 */
#include "studio/show/ShowPaths.h"

#include <sys/stat.h>

#include "studio/core/Path.h"
#include "platform/win32/WideChar.h"

namespace showpaths {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::u16string CutFolderPrefix(const std::u16string& path, const std::u16string& folder) {
  std::u16string base = folder;
  while (!base.empty() && IsSeparator(base.back())) base.pop_back();
  // The folder itself, with or without one trailing separator, has nothing left to store and stays
  // whole.
  if (base.empty() || path.size() <= base.size() + 1) return path;
  // With folder "C:\App", "C:\App\Effects/Cut.tfx" becomes "\Effects\Cut.tfx", while "C:\Apple\a"
  // fails the separator test. Case must match.
  if (path.compare(0, base.size(), base) != 0 || !IsSeparator(path[base.size()])) return path;
  std::u16string rest = path.substr(base.size());
  for (char16_t& c : rest) {
    if (c == u'/') c = u'\\';
  }
  return rest;
}

std::u16string Resolve(const std::u16string& stored, const std::u16string& folder) {
  std::u16string out;
  if (IsAbsolutePath(stored.c_str()) || folder.empty()) {
    out = stored;
  } else {
    out = JoinName(folder, stored);
  }
  if (IsUncPath(out.c_str())) return out;
  for (char16_t& c : out) {
    if (c == u'\\') c = u'/';
  }
  return out;
}

std::u16string Resolve(const std::u16string& stored, const std::u16string& folder,
                       const std::u16string& contentFolder) {
  std::u16string plain = Resolve(stored, folder);
  if (contentFolder.empty() || stored.size() < 2 || !IsSeparator(stored[0]) || IsSeparator(stored[1])) return plain;
  struct stat info;
  if (::stat(Utf16ToUtf8(plain).c_str(), &info) == 0) return plain;
  size_t end = 1;
  while (end < stored.size() && !IsSeparator(stored[end])) ++end;
  const std::u16string first = stored.substr(1, end - 1);
  // Both names exist in any folder, so the directory test below would pass and the path could
  // leave the content folder.
  if (first == u"." || first == u"..") return plain;
  if (::stat(Utf16ToUtf8(JoinName(contentFolder, first)).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return plain;
  // The empty folder keeps the path from being joined again; only its separators are still turned.
  return Resolve(JoinName(contentFolder, stored), std::u16string());
}

std::u16string JoinName(const std::u16string& folder, const std::u16string& name) {
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  std::u16string out = folder;
  if (!out.empty() && !IsSeparator(out.back())) out += u'/';
  out.append(name, start, std::u16string::npos);
  return out;
}

std::u16string FileNameOf(const std::u16string& path) {
  size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

bool FileExists(const std::u16string& path) {
  if (path.empty()) return false;
  std::string narrow = Utf16ToUtf8(path);
  struct stat info;
  // A stat that fails for whatever reason counts as no file, and so does a folder.
  return ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace showpaths
