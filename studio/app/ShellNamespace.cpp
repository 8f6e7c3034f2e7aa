/*
 * Builds item records for the browser's roots, for single paths and for folder contents. The
 * computer and network names are not file-system paths, so they are caught before any
 * std::filesystem call; listing them reads the mount table. Roots and mount points are filled
 * without file facts or texts, while ordinary items get whatever the caller asked for. The state
 * set by ShellInit is needed only by CreateShortcut; the lookups and listings do not consult it.
 */
#include "studio/app/ShellNamespace.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/sysinfo/MountTable.h"
#include "platform/win32/Files.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"

namespace fs = std::filesystem;

namespace {

struct ShellState {
  bool ready = false;
  int32_t platform = 0;
  uint8_t settings[68] = {};
};

ShellState& State() {
  static ShellState state;
  return state;
}

// Gives an empty string when the folder is unknown; ShellAddStandardRoots then still adds that
// root, with an empty path.
std::u16string KnownFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return {};
  return path;
}

// Trailing slashes are dropped first, so "/media/disk/" gives "disk". A path without a slash is
// returned whole.
std::u16string NameOf(const std::u16string& path) {
  if (path == u"/") return u"/";
  std::u16string p = path;
  while (p.size() > 1 && p.back() == u'/') p.pop_back();
  const size_t slash = p.rfind(u'/');
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

// Skips a point already in the list and keeps the order of first appearance, as a mount table can
// name one point more than once.
void AddPoint(std::vector<std::u16string>* points, const std::string& point) {
  const std::u16string wide = Utf8ToUtf16(point);
  if (std::find(points->begin(), points->end(), wide) == points->end()) points->push_back(wide);
}

// Mount points of real file systems (a block device, or the root).
std::vector<std::u16string> MountPoints() {
  // The root is seeded so that it is listed even if its device is not under "/dev/"; AddPoint then
  // drops a second "/".
  std::vector<std::u16string> points{u"/"};
  for (const plv::sysinfo::MountEntry& m : plv::sysinfo::MountTable())
    if (m.device.rfind("/dev/", 0) == 0 && !plv::sysinfo::IsNetworkFileSystem(m.type)) AddPoint(&points, m.point);
  return points;
}

// Mount points of network file systems.
std::vector<std::u16string> NetworkPoints() {
  std::vector<std::u16string> points;
  for (const plv::sysinfo::MountEntry& m : plv::sysinfo::MountTable())
    if (plv::sysinfo::IsNetworkFileSystem(m.type)) AddPoint(&points, m.point);
  return points;
}

std::u16string ExtensionFilterOf(const std::u16string& path) {
  Quelbrook::String filter;
  GetExtensionFilter(path.c_str(), filter);
  return filter.GetString();
}

bool Openable(const fs::path& path) {
  const int fd = plv::win32::OpenInputFile(path.string());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The result is dropped on purpose of the callers' flow: a record whose icon or facts fail is
// still listed.
void Fill(ShellItemInfo* item, uint32_t fill) { item->Fill(fill); }

ShellItemInfo RootItem(const std::u16string& name, const std::u16string& path, int32_t level) {
  ShellItemInfo item;
  item.displayName = name;
  item.path = path;
  item.attributes = SFGAO_FOLDER;
  item.level = level;
  item.isStandardRoot = true;
  return item;
}

// Level 2 selects the drive icon. Clearing isStandardRoot makes GetDisplayPath return the mount
// path instead of the short name. The name bit is forced because ShellItemInfo::Fill clears the
// name without it: fill 0x6C becomes 0x0D, both icons plus the name.
void AddPoints(const std::vector<std::u16string>& points, uint32_t fill, std::vector<ShellItemInfo>* result) {
  for (const std::u16string& point : points) {
    ShellItemInfo drive = RootItem(NameOf(point), point, 2);
    drive.isStandardRoot = false;
    Fill(&drive, (fill & ~(SHELL_FILL_INFO | SHELL_FILL_TEXTS)) | SHELL_FILL_NAME);
    result->push_back(drive);
  }
}

}  // namespace

// `settings` must point to at least 68 readable bytes; null keeps the bytes already held.
HRESULT ShellInit(int32_t platform, const void* settings) {
  ShellState& s = State();
  s.platform = platform;
  if (settings) std::memcpy(s.settings, settings, sizeof(s.settings));
  s.ready = true;
  return S_OK;
}

void ShellTeardown() { State() = ShellState(); }

// The record is reset before `path` is read, so `path` must not point into the record's own
// strings. When the path is not found, the caller is left with an empty record.
HRESULT ShellItemFromPath(const WCHAR* path, ShellItemInfo* item, uint32_t fill) {
  if (!path || !item) return E_INVALIDARG;
  *item = ShellItemInfo();
  if (std::u16string(path) == kShellComputerName || std::u16string(path) == kShellNetworkName) {
    const bool computer = std::u16string(path) == kShellComputerName;
    *item = RootItem(computer ? u"Computer" : u"Network", path, 1);
    Fill(item, (fill & ~(SHELL_FILL_INFO | SHELL_FILL_TEXTS)) | SHELL_FILL_NAME);
    return S_OK;
  }
  std::error_code error;
  const fs::path p(Utf16ToUtf8(path));
  // This follows links, so a link whose target is gone is reported as not found. The
  // symlink_status call below looks at the link itself; a link to a folder therefore carries both
  // attribute bits.
  const fs::file_status status = fs::status(p, error);
  if (error || !fs::exists(status)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  item->path = path;
  item->displayName = NameOf(path);
  if (fs::is_directory(status)) item->attributes |= SFGAO_FOLDER;
  if (fs::is_symlink(fs::symlink_status(p, error))) item->attributes |= SFGAO_LINK;
  item->extensionFilter = ExtensionFilterOf(item->displayName);
  Fill(item, fill);
  return S_OK;
}

HRESULT ShellAddStandardRoots(std::vector<ShellItemInfo>* result, uint32_t fill) {
  if (!result) return E_INVALIDARG;
  const uint32_t rootFill = (fill & ~(SHELL_FILL_INFO | SHELL_FILL_TEXTS)) | SHELL_FILL_NAME;
  // Each root is taken by value because the elements of an initializer list are const and Fill
  // changes the record.
  for (ShellItemInfo root : {RootItem(u"Desktop", KnownFolder(CSIDL_DESKTOP), 0),
                             RootItem(u"Documents", KnownFolder(CSIDL_PERSONAL), 1),
                             RootItem(u"Pictures", KnownFolder(CSIDL_MYPICTURES), 1),
                             RootItem(u"Computer", kShellComputerName, 1)}) {
    Fill(&root, rootFill);
    result->push_back(root);
  }
  AddPoints(MountPoints(), fill, result);
  ShellItemInfo network = RootItem(u"Network", kShellNetworkName, 1);
  Fill(&network, rootFill);
  result->push_back(network);
  return S_OK;
}

HRESULT ShellEnumFolderByName(const WCHAR* name, int32_t level, uint32_t what, uint32_t fill,
                              std::vector<ShellItemInfo>* result, const WCHAR* typeFilter) {
  if (!name || !result) return E_INVALIDARG;
  if (std::u16string(name) == kShellComputerName || std::u16string(name) == kShellNetworkName) {
    // Both virtual names hold only folders, so a request for files alone succeeds with nothing
    // added. `level` and `typeFilter` play no part here.
    if (!(what & SHELL_LIST_FOLDERS)) return S_OK;
    AddPoints(std::u16string(name) == kShellComputerName ? MountPoints() : NetworkPoints(), fill, result);
    return S_OK;
  }
  const std::u16string filter = typeFilter ? typeFilter : u"";
  const bool allFiles = filter.empty() || filter.find(u"*.*") != std::u16string::npos;
  std::error_code error;
  fs::directory_iterator it(fs::path(Utf16ToUtf8(name)), fs::directory_options::skip_permission_denied, error);
  if (error) return HRESULT_FROM_WIN32(error == std::errc::no_such_file_or_directory ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
  // `result` may already hold records; only those added from this index on are sorted.
  const size_t first = result->size();
  HRESULT hr = S_OK;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& entry = it->path();
    // A separate code is used per entry, so one unreadable entry is skipped and does not look like
    // a failed walk, which `error` reports after the loop.
    std::error_code statusError;
    const fs::file_status status = fs::status(entry, statusError);  // links: their target
    if (statusError) continue;
    const std::u16string path = Utf8ToUtf16(entry.string());
    const std::u16string fileName = Utf8ToUtf16(entry.filename().string());
    const std::u16string extension = ExtensionFilterOf(fileName);
    bool folder = fs::is_directory(status);
    // A folder with such a name is handled as a file from here on, so it needs SHELL_LIST_FILES
    // and must pass the type filter and the open test.
    if (extension == u".zip;" || extension == u".cab;") folder = false;
    if (folder ? !(what & SHELL_LIST_FOLDERS) : !(what & SHELL_LIST_FILES)) continue;
    if (!folder) {
      // The extension includes its closing semicolon, so ".c;" does not match inside ".cpp;",
      // while ".mp3;" is found in ".wav;.mp3;". A file without an extension passes only when all
      // files are wanted.
      if (!allFiles && (extension.empty() || filter.find(extension) == std::u16string::npos)) continue;
      if (!Openable(entry)) continue;
    }
    ShellItemInfo item;
    item.path = path;
    item.displayName = fileName;
    item.extensionFilter = extension;
    item.level = level;
    if (folder) item.attributes |= SFGAO_FOLDER;
    if (fs::is_symlink(it->symlink_status(statusError))) item.attributes |= SFGAO_LINK;
    // The sort below compares what Fill leaves: without SHELL_FILL_NAME the names are empty and
    // files are ordered by type alone.
    Fill(&item, fill);
    result->push_back(std::move(item));
  }
  if (error) hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  std::sort(result->begin() + static_cast<std::ptrdiff_t>(first), result->end());
  return hr;
}

HRESULT CreateShortcut(const WCHAR* target, const WCHAR*, const WCHAR* shortcutFile) {
  if (!State().ready) return E_UNEXPECTED;
  if (!target || !*target || !shortcutFile || !*shortcutFile) return E_INVALIDARG;
  std::error_code error;
  const fs::path link(Utf16ToUtf8(shortcutFile));
  // The link itself is examined, so a link with a missing target still counts as a shortcut to
  // replace, and the removal takes the link, not its target.
  const fs::file_status status = fs::symlink_status(link, error);
  if (fs::is_symlink(status)) {
    fs::remove(link, error);
    if (error) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error.value()));
  } else if (fs::exists(status)) {
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  // The link comes first here and the target second, the reverse of this function's own
  // parameters.
  if (!WriteLinkTarget(shortcutFile, target)) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

// "/a" and "/bc" need 3 + 4 + 1 = 8 units. Paths must not be empty: an empty one would put two
// nulls together and end the list early for its reader.
std::u16string BuildPathList(const std::vector<std::u16string>& paths) {
  size_t units = 1;
  for (const std::u16string& p : paths) units += p.size() + 1;
  std::u16string list;
  list.reserve(units);
  for (const std::u16string& p : paths) {
    list += p;
    list += u'\0';
  }
  list += u'\0';
  return list;
}
