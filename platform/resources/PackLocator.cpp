/*
 * Turns a module name into a pack file name and finds that file in the search folders. Names are
 * compared without regard to ASCII case, so names written for a case-insensitive file system still
 * work. The folder list is built anew for each search, and file system errors count as "not found"
 * rather than being thrown.
 */
#include "platform/resources/PackLocator.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/resources/PackFormat.h"

namespace plv::resources {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && SameFileName(text.substr(text.size() - suffix.size()), suffix);
}

bool IsRegularFile(const std::filesystem::path& p) {
  // With an error code the check does not throw; a missing or unreachable file simply gives false.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool PackFileNameForModule(std::u16string_view moduleName, std::string* fileName) {
  size_t slash = moduleName.find_last_of(u"\\/");
  if (slash != std::u16string_view::npos) moduleName = moduleName.substr(slash + 1);
  std::string name = PackUtf16ToUtf8(moduleName);
  // A NUL inside the name would cut it short once it is passed on as a C string.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    name += ".pack";
  } else if (EndsWithFolded(name, ".dll")) {
    // The suffix matched, so the last dot is the one of the extension: "Strings.DLL" becomes
    // "Strings.pack".
    name.replace(dot, std::string::npos, ".pack");
  } else if (!EndsWithFolded(name, ".pack")) {
    return false;
  }
  // ".dll" and ".pack" alone both end up as the five characters ".pack".
  if (name.size() == 5) return false;  // nothing but the extension
  *fileName = std::move(name);
  return true;
}

std::vector<std::string> PackSearchFolders() {
  std::vector<std::string> folders;
  if (const char* env = std::getenv("PLOVORA_PACK_PATH")) {
    std::string_view list(env);
    while (!list.empty()) {
      size_t colon = list.find(':');
      std::string_view item = list.substr(0, colon);
      // Empty items are dropped, so "/a::/b" gives two folders and does not stand for the current
      // one.
      if (!item.empty()) folders.emplace_back(item);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the list just lacks the program's folder.
  if (!ec) folders.push_back(exe.parent_path().string());
  return folders;
}

bool LocatePackFile(const std::string& fileName, std::string* path) {
  for (const std::string& folder : PackSearchFolders()) {
    std::filesystem::path exact = std::filesystem::path(folder) / fileName;
    // The exact spelling is tried before the slower scan and wins within its folder. A match in
    // other case in an earlier folder still comes before an exact one in a later folder.
    if (IsRegularFile(exact)) {
      *path = exact.string();
      return true;
    }
    std::error_code ec;
    // A folder that cannot be read ends the loop, and the search goes on with the next. Directory
    // order is unspecified, so among names differing only in case either may be found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (SameFileName(it->path().filename().string(), fileName) && IsRegularFile(it->path())) {
        *path = it->path().string();
        return true;
      }
    }
  }
  return false;
}

}  // namespace plv::resources
