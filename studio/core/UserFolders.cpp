/*
 * Lays out the user's data, document and program folders, creates the user's ones where absent and
 * fills them with settings, profiles and projects from the program folders. The free functions do
 * the path and file work and report failure by a return value or, in EnsureFolderExists, by an
 * emptied path. QBPathUpdate builds its three folder tables once from the application environment,
 * and the migration methods then work on those tables. Existing files are kept or give way to
 * newer sources, so a migration can be repeated, and a copy that fails is passed over in silence.
 */
#include "studio/core/UserFolders.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/resources/Resources.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "resources/ResourceIds.h"
#include "studio/core/AppEnvironment.h"
#include "studio/core/Splash.h"

namespace {

std::string Native(const WCHAR* path) { return plv::win32::FileSystemPath(path); }

bool StatPath(const WCHAR* path, struct stat* st) { return stat(Native(path).c_str(), st) == 0; }

// Matches one find pattern ('*', '?', "*.*" matches every name) without
// regard to case.
bool Matches(const WCHAR* pattern, const WCHAR* name) {
  // Tested first because the loop below would ask for a real dot: without this line "*.*" would
  // not match a name such as README.
  if (WcsCmp(pattern, u"*.*") == 0 || WcsCmp(pattern, u"*") == 0) return true;
  // star is the last '*' met and resume the place in the name where its match ends so far. On a
  // mismatch the star takes in one more character and matching restarts after it: "*.tsh" against
  // "a.b.tsh" fails at "b", falls back to the star and succeeds from the second dot.
  const WCHAR* star = nullptr;
  const WCHAR* resume = nullptr;
  while (*name) {
    if (*pattern == u'*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == u'?' || ToWLower(*pattern) == ToWLower(*name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  // The name is used up here, so a pattern with characters left over, such as "a?" against "a", is
  // no match.
  return *pattern == 0;
}

// Writes a temporary file beside the destination and renames it into place at the end, so a
// failure on the way leaves an earlier destination file as it was.
bool CopyBytes(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  std::string temp = to + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, hence a writable copy with its own
  // terminating null.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back(0);
  int out = mkstemp(name.data());
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take fewer bytes than asked, so the rest of the buffer is offered again until done
    // reaches n.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  close(in);
  // The copy keeps the source's time (so "newer" compares like a copy) and
  // gets normal, writable permissions.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, which would otherwise move them on, and fsync comes
  // before the rename so that the new name does not stand for unsaved data. A source with mode
  // 0444 gives a copy with 0644.
  ok = ok && fchmod(out, (st.st_mode & 0777) | 0600) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
  // close runs even after a failure, and its own failure counts too.
  ok = close(out) == 0 && ok;
  if (ok && rename(name.data(), to.c_str()) != 0) ok = false;
  if (!ok) unlink(name.data());
  return ok;
}

}  // namespace

// The slash goes in without a look at the folder, so an empty folder gives a path from the root.
Quelbrook::String JoinPath(const WCHAR* folder, const WCHAR* name) {
  Quelbrook::String path(folder);
  path += u'/';
  path += name;
  return path;
}

// With a null name the folder itself is tested. stat follows links, so a link whose target is gone
// counts as absent.
bool FileExists(const WCHAR* folder, const WCHAR* name) {
  struct stat st;
  return name ? StatPath(JoinPath(folder, name), &st) : StatPath(folder, &st);
}

bool IsSourceNewer(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name) {
  struct stat source, destination;
  if (!StatPath(JoinPath(sourceFolder, name), &source) || !StatPath(JoinPath(destinationFolder, name), &destination)) {
    return false;
  }
  // Whole seconds are compared: a source at 10.9 s is not newer than a destination at 10.1 s. As
  // CopyBytes carries the source's time over, an unchanged file is not copied again on the next
  // run.
  return source.st_mtim.tv_sec > destination.st_mtim.tv_sec;
}

bool CopyOneFile(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name, bool keepExisting) {
  const std::string to = Native(JoinPath(destinationFolder, name));
  struct stat st;
  // lstat also sees a link whose target is gone, so such a link is kept. False means kept as well
  // as failed.
  if (keepExisting && lstat(to.c_str(), &st) == 0) return false;
  return CopyBytes(Native(JoinPath(sourceFolder, name)), to);
}

// Returns E_FAIL when the path is too long, otherwise the outcome of the last file copied or
// subfolder entered, FALSE when there was none.
int32_t CopyFolderFiles(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* pattern, bool recurse) {
  const WCHAR* filter = pattern ? pattern : u"*.*";
  if (WcsLen(sourceFolder) + 1 + WcsLen(filter) > MAX_PATH) return E_FAIL;
  DIR* dir = opendir(Native(sourceFolder).c_str());
  if (!dir) return FALSE;
  int32_t result = FALSE;
  // The names are read in full and the directory is closed before any copying, so a deep recursion
  // does not pile up open directories and files made here meanwhile do not join the walk.
  std::vector<std::u16string> names;
  while (dirent* entry = readdir(dir)) names.push_back(Utf8ToUtf16(entry->d_name));
  closedir(dir);
  for (const std::u16string& name : names) {
    const Quelbrook::String source = JoinPath(sourceFolder, name.c_str());
    struct stat st;
    // lstat does not follow links, so a link is neither folder nor regular file below and is
    // skipped. A link to a parent folder therefore cannot make the recursion endless.
    if (lstat(Native(source).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name == u"." || name == u".." || !recurse) continue;
      Quelbrook::String destination = JoinPath(destinationFolder, name.c_str());
      // The pattern is not applied to folder names, so a subfolder is made even when none of its
      // files match. An emptied path afterwards means that it could not be made.
      EnsureFolderExists(destination);
      if (destination.IsEmpty()) continue;
      result = CopyFolderFiles(source, destination, pattern, true);
      continue;
    }
    // Only regular files are copied: a FIFO or device is never opened.
    if (!S_ISREG(st.st_mode) || !Matches(filter, name.c_str())) continue;
    if (!FileExists(destinationFolder, name.c_str()) || IsSourceNewer(sourceFolder, destinationFolder, name.c_str())) {
      result = CopyOneFile(sourceFolder, destinationFolder, name.c_str(), false) ? TRUE : FALSE;
    }
  }
  return result;
}

// Appends to the list without clearing it. With '/' as separator "//server/share/dir/" gives
// "//server", "share" and "dir"; "/a/b" gives "a" and "b"; "a//b" keeps an empty middle part, and
// an empty path gives one empty part.
void SplitPath(std::vector<Quelbrook::String>& list, const WCHAR* path, WCHAR separator) {
  if (!path) return;
  std::u16string p(path);
  std::u16string lead;
  if (p.size() >= 2 && p[0] == separator && p[1] == separator) {
    lead.assign(2, separator);
    p.erase(0, 2);
  } else if (!p.empty() && p[0] == separator) {
    p.erase(0, 1);
  }
  if (!p.empty() && p.back() == separator) p.pop_back();
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t next = p.find(separator, start);
    std::u16string part = p.substr(start, next == std::u16string::npos ? std::u16string::npos : next - start);
    if (first) part = lead + part;
    first = false;
    list.emplace_back(part.c_str());
    if (next == std::u16string::npos) break;
    start = next + 1;
  }
}

bool CreateFolderPath(const WCHAR* path) {
  if (!path || !*path) return false;
  const std::string native = Native(path);
  // Every prefix after the root (or, for a relative path, after nothing).
  for (size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos != native.size() && native[pos] != '/') continue;
    // Skips the root and doubled or trailing slashes: "/a//b/" tries "/a" and then "/a//b".
    if (native[pos - 1] == '/') continue;
    const std::string prefix = native.substr(0, pos);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) continue;
    // EEXIST is accepted because another process may make the folder between stat and mkdir; the
    // check at the end still demands that the whole path is a folder.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void EnsureFolderExists(Quelbrook::String& path) {
  struct stat st;
  if (!StatPath(path, &st) && !CreateFolderPath(path)) path.Empty();
}

// ---- QBPathUpdate ----

namespace {
QBPathUpdate* g_pathUpdate = nullptr;
}

QBPathUpdate* QBPathUpdate::Get() {
  if (!g_pathUpdate) g_pathUpdate = new QBPathUpdate();
  return g_pathUpdate;
}

void QBPathUpdate::Destroy() {
  delete g_pathUpdate;
  g_pathUpdate = nullptr;
}

QBPathUpdate::QBPathUpdate() { m_prefix.LoadString(GetResourcePackModule(), IDS_STATUS_USER_FOLDERS_PREFIX); }

QBPathUpdate::~QBPathUpdate() = default;

void QBPathUpdate::BuildFolderTable() {
  // An empty m_userData means that the tables are not built. While the environment has no folders
  // it stays empty, and the next call tries again.
  if (!m_userData.empty()) return;
  const AppFolders* folders = AppEnvironment::Get()->folders;
  if (folders) BuildFolderTable(*folders);
}

void QBPathUpdate::BuildFolderTable(const AppFolders& folders) {
  if (!m_userData.empty()) return;
  auto child = [](const Quelbrook::String& parent, const WCHAR* name) { return JoinPath(parent, name); };
  // Parents come before their children, since each child is joined to the parent's finished table
  // entry.
  m_userData[kUserData] = folders[AppFolders::kUserData];
  m_userData[kFavorites] = child(m_userData[kUserData], u"Favorites");
  m_userData[kProfiles] = child(m_userData[kUserData], u"Profiles");
  m_userData[kLiveStreamingProfiles] = child(m_userData[kProfiles], u"Live Streaming");
  m_userData[kPublishingProfiles] = child(m_userData[kProfiles], u"Publishing");
  m_userData[kWizard] = child(m_userData[kUserData], u"Wizard");
  m_documents[kDocuments] = folders[AppFolders::kDocuments];
  m_documents[kOutput] = child(m_documents[kDocuments], u"My Output");
  m_documents[kCapturedClips] = child(m_documents[kOutput], u"My Captured Clips");
  m_documents[kPublishedShows] = child(m_documents[kOutput], u"My Published Shows");
  m_documents[kProjects] = child(m_documents[kDocuments], u"My Projects");
  m_documents[kDemos] = child(m_documents[kProjects], u"Demos");
  m_program[kBin] = folders[AppFolders::kBin];
  m_program[kBinProfiles] = child(m_program[kBin], u"Profiles");
  m_program[kBinLiveStreaming] = child(m_program[kBinProfiles], u"Live Streaming");
  m_program[kNewUserProfiles] = child(m_program[kBin], u"NewUserProfiles");
  m_program[kNewUserPublishing] = child(m_program[kNewUserProfiles], u"PublishingProfiles");
  m_program[kNewUserLiveStreaming] = child(m_program[kNewUserProfiles], u"LiveStreamingProfiles");
  m_program[kNewUserProjects] = child(m_program[kNewUserProfiles], u"Projects");
  m_program[kProgramProjects] = folders[AppFolders::kProgram] + u"/Projects";
  m_program[kProgramFavorites] = folders[AppFolders::kProgram] + u"/Favorites";
}

// Ids must differ between the three tables, as the first match wins. An unknown id, or a call
// before the tables are built, gives an empty string.
Quelbrook::String QBPathUpdate::GetFolder(int32_t id) const {
  for (const auto* table : {&m_userData, &m_documents, &m_program}) {
    auto it = table->find(id);
    if (it != table->end()) return it->second;
  }
  return {};
}

void QBPathUpdate::Status(UINT stringId, IQBPMSplash* status) {
  m_lastMessage.LoadString(GetResourcePackModule(), stringId);
  if (status) status->AddStatus(m_lastMessage, m_prefix, kStatusToSplash | kStatusToLog);
}

void QBPathUpdate::MigrateUserData(IQBPMSplash* status) {
  // This reference is held until the Release at the end, so the splash stays alive through the
  // whole migration.
  if (status) status->AddRef();
  BuildFolderTable();
  Status(IDS_STATUS_USER_FOLDERS, status);
  // Relies on the ids from kUserData to kWizard being consecutive. A folder that cannot be made
  // has its table entry emptied.
  for (int32_t id = kUserData; id <= kWizard; ++id) EnsureFolderExists(m_userData[id]);

  const Quelbrook::String& bin = m_program[kBin];
  const bool oldInstallation = FileExists(bin, u"AppSettings.xml");
  if (oldInstallation) {
    // keepExisting is true here, so settings the user already has are not overwritten on a later
    // run.
    CopyOneFile(bin, m_userData[kUserData], u"AppSettings.xml", true);
    CopyOneFile(bin, m_userData[kUserData], u"PubSettings.qbp", true);
    CopyFolderFiles(m_program[kProgramFavorites], m_userData[kFavorites], nullptr, true);
    // Not recursive, because the live streaming folder lies inside this one and the next line
    // sends it to a folder of its own.
    CopyFolderFiles(m_program[kBinProfiles], m_userData[kPublishingProfiles], nullptr, false);
    CopyFolderFiles(m_program[kBinLiveStreaming], m_userData[kLiveStreamingProfiles], nullptr, false);
  }
  // The shipped profiles follow the old ones, so where both have the same name the old one stays
  // unless the shipped one is newer.
  CopyFolderFiles(m_program[kNewUserPublishing], m_userData[kPublishingProfiles], nullptr, true);
  CopyFolderFiles(m_program[kNewUserLiveStreaming], m_userData[kLiveStreamingProfiles], nullptr, true);

  for (int32_t id : {kDocuments, kOutput, kCapturedClips, kPublishedShows, kProjects, kDemos}) {
    EnsureFolderExists(m_documents[id]);
  }
  CopyFolderFiles(m_program[kNewUserProjects], m_documents[kDemos], u"*.tsh", false);

  if (oldInstallation && !m_documents[kProjects].IsEmpty()) {
    // A shortcut is a symbolic link here.
    const std::string link = Native(JoinPath(m_documents[kProjects], u"My Previous Projects.lnk"));
    struct stat st;
    // Anything already under the link's name, even a link whose target is gone, is left alone.
    if (lstat(link.c_str(), &st) != 0 && symlink(Native(m_program[kProgramProjects]).c_str(), link.c_str()) != 0) {
      // Silent, like every copy of the migration.
    }
  }
  if (status) status->Release();
}

void QBPathUpdate::MigrateProjectFiles(const WCHAR* showFolder, const WCHAR* showName) {
  if (!showFolder || !showName) return;
  BuildFolderTable();
  Quelbrook::String companion(showName);
  companion += u"_files";
  // The installed projects are looked at before those for new users, and the first folder found is
  // the one copied: a show named "Demo" brings over "Demo_files".
  for (int32_t id : {kProgramProjects, kNewUserProjects}) {
    if (!FileExists(m_program[id], companion)) continue;
    Quelbrook::String destination = JoinPath(showFolder, companion);
    EnsureFolderExists(destination);
    if (!destination.IsEmpty()) CopyFolderFiles(JoinPath(m_program[id], companion), destination, nullptr, true);
    return;
  }
}
