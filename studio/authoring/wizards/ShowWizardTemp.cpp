/*
 * Prepares a working folder and fills it with copies of templates, so that changes to the copies
 * leave the originals alone. ResetTempFolder has to run first where the folder may not exist,
 * because CopyTemplatesToTemp does nothing without a real directory. For a .pgx program the page
 * file it names is copied as well, and the program's copy is then rewritten to name the copied
 * page.
 */
#include "studio/authoring/wizards/ShowWizardTemp.h"

#include <filesystem>

#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetFileFields.h"

namespace wizard {

namespace fs = std::filesystem;

namespace {

bool IsPgx(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".pgx";
}

// A regular file (a link to one counts), never a device, pipe or folder.
bool RegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool CopyInto(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // A link in the folder's place is replaced, never written through.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  ec.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  // A copy can take over the read-only permissions of its template; owner write access is added so
  // that WritePgxPaths can change it.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  return true;
}

}  // namespace

bool ResetTempFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path path(folder);
  // Does not follow links, so a link to a folder is not emptied: it is removed further down and a
  // real folder is made in its place.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry;
      const fs::file_status kind = it->symlink_status(entry);
      // Subfolders stay with their contents, and an entry that cannot be removed is passed over
      // without changing the result.
      if (!fs::is_directory(kind)) fs::remove(it->path(), entry);  // a link goes, not its target
    }
    return true;
  }
  ec.clear();
  if (fs::exists(status)) fs::remove(path, ec);
  ec.clear();
  fs::create_directories(path, ec);
  return fs::is_directory(fs::symlink_status(path, ec));
}

void CopyTemplatesToTemp(const std::string& folder, const std::vector<std::u16string>& sources,
                         const std::u16string& contentFolder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec))) return;
  for (const std::u16string& wide : sources) {
    const fs::path source(Utf16ToUtf8(wide));
    if (!RegularFile(source)) continue;
    // Copies lie side by side under their file names alone, so of two sources with the same name
    // the later one replaces the earlier.
    const fs::path copy = fs::path(folder) / source.filename();
    if (!CopyInto(source, copy) || !IsPgx(copy)) continue;
    const std::u16string program = Utf8ToUtf16(copy.string());
    Quelbrook::String title;
    if (FAILED(ReadPgxPaths(program.c_str(), &title, nullptr, contentFolder.c_str())) || title.IsEmpty()) continue;
    std::u16string page = title.GetString();
    // Where the platform does not treat a backslash as a separator, filename() would otherwise
    // return the whole path.
    for (char16_t& c : page)
      if (c == u'\\') c = u'/';
    const fs::path pageSource(Utf16ToUtf8(page));
    if (!RegularFile(pageSource)) continue;
    const fs::path pageCopy = fs::path(folder) / pageSource.filename();
    if (!CopyInto(pageSource, pageCopy)) continue;
    // Comes last, once the page's copy exists; a program whose page could not be copied keeps the
    // path it had.
    WritePgxPaths(program.c_str(), Utf8ToUtf16(pageCopy.string()).c_str(), nullptr);
  }
}

}  // namespace wizard
