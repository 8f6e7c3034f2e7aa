/*
 * Copies, creates and deletes folders and files through std::filesystem calls that report errors
 * by code. Paths first go through P, and links are examined as links, so neither copying nor
 * deleting descends through one.
 */
#include "studio/show/ShowFolders.h"

#include <filesystem>
#include <system_error>

#include "platform/win32/WideChar.h"

namespace fs = std::filesystem;

namespace showfolders {
namespace {

// "Media\Clips\" becomes "Media/Clips"; "/" stays. A trailing slash left on would make
// symlink_status look through a link to its target.
fs::path P(const std::u16string& path) {
  std::u16string clean = path;
  for (char16_t& c : clean) {
    if (c == u'\\') c = u'/';
  }
  while (clean.size() > 1 && clean.back() == u'/') clean.pop_back();
  return fs::path(Utf16ToUtf8(clean));
}

bool Copy(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!fs::is_directory(target, ec)) return false;
  bool ok = true;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    const fs::path to = target / it->path().filename();
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      // Copy stands before "&& ok" so that an earlier failure does not skip this folder.
      ok = Copy(it->path(), to) && ok;
    } else if (fs::is_regular_file(status)) {
      // A separate code, because an error in ec would end the loop; one failed file still lets the
      // rest be copied.
      std::error_code copyError;
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, copyError);
      ok = !copyError && ok;
    }
  }
  return ok && !ec;
}

}  // namespace

bool CopyFolder(const std::u16string& source, const std::u16string& target) {
  std::error_code ec;
  const fs::path from = P(source);
  if (fs::is_symlink(fs::symlink_status(from, ec)) || !fs::is_directory(from, ec)) return false;
  return Copy(from, P(target));
}

void DeleteFolder(const std::u16string& folder) {
  std::error_code ec;
  const fs::path dir = P(folder);
  if (fs::is_symlink(fs::symlink_status(dir, ec)) || !fs::is_directory(dir, ec)) return;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (!ec && (fs::is_regular_file(status) || fs::is_symlink(status))) {
      std::error_code removeError;
      // Removing a link leaves its target alone.
      fs::remove(it->path(), removeError);
    }
  }
  fs::remove(dir, ec);  // only when empty
}

bool CreateFolder(const std::u16string& folder) {
  std::error_code ec;
  fs::create_directories(P(folder), ec);
  // create_directories returns false for an existing folder, so the outcome is tested instead.
  return fs::is_directory(P(folder), ec);
}

bool DeleteFile(const std::u16string& path) {
  std::error_code ec;
  return fs::remove(P(path), ec);
}

}  // namespace showfolders
