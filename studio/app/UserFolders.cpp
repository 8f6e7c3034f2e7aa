/*
 * Maps folder numbers to paths, creates the user's folders and fills them from the program's own.
 * MigrateUserData and MigrateProjectFiles first make sure the tables are built, then work through
 * EnsureFolderExists and CopyFolderFiles, which in turn rests on CopyOneFile. EnsureFolderExists
 * empties the path of a folder that cannot be created; applied to a table entry, that also changes
 * what GetFolder answers from then on. Copy failures are not reported to the user.
 */
#include "studio/app/UserFolders.h"

#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/Files.h"
#include "platform/win32/ReplacementFile.h"
#include "platform/win32/WideChar.h"
#include "resources/ResourceIds.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/Splash.h"

namespace {

// True for files and folders alike; it does not tell them apart.
bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// File times count units of 100 nanoseconds, so ten million make a second. Two stamps within the
// same second therefore compare as equal.
uint64_t LastWriteSeconds(const WIN32_FILE_ATTRIBUTE_DATA& data) { return FileTimeToU64(data.ftLastWriteTime) / 10000000u; }

}  // namespace

// The separator is added unconditionally, so the folder should come without a trailing one.
Quelbrook::String JoinPath(const WCHAR* folder, const WCHAR* name) {
  Quelbrook::String path(folder);
  path += u'/';
  path += name;
  return path;
}

bool FileExists(const WCHAR* folder, const WCHAR* name) {
  return name ? Exists(JoinPath(folder, name)) : Exists(folder);
}

// If either file cannot be read the answer is false, which is why CopyFolderFiles asks separately
// whether the destination is missing.
bool IsSourceNewer(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name) {
  WIN32_FILE_ATTRIBUTE_DATA source, destination;
  if (!GetFileAttributesExW(JoinPath(sourceFolder, name), GetFileExInfoStandard, &source) ||
      !GetFileAttributesExW(JoinPath(destinationFolder, name), GetFileExInfoStandard, &destination)) {
    return false;
  }
  return LastWriteSeconds(source) > LastWriteSeconds(destination);
}

bool CopyOneFile(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name, bool keepExisting) {
  const Quelbrook::String to = JoinPath(destinationFolder, name);
  if (keepExisting && Exists(to)) return false;
  // The copy goes to a temporary file beside the destination and replaces
  // it only once complete, so a failed copy leaves an older file whole (and
  // the next copy removes what a killed one left).
  plv::win32::ReplacementFile temporaryFile;
  if (!temporaryFile.Open(NativePath(to))) return false;
  const std::u16string temporary = Utf8ToUtf16(temporaryFile.TemporaryPath());
  // FALSE lets the copy overwrite a temporary file that is already there. With keepExisting the
  // move goes without the replace flag, so a destination that appeared since the check above makes
  // the move fail and is kept.
  if (!CopyFileW(JoinPath(sourceFolder, name), temporary.c_str(), FALSE) ||
      !MoveFileExW(temporary.c_str(), to, keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING)) {
    return false;  // the temporary goes with temporaryFile
  }
  // After the move the temporary name no longer belongs to this function, so the clean-up is
  // called off; doing this earlier would leave the file behind when the move fails.
  temporaryFile.Detach();
  // CopyFileW carries over the source's attributes, so a read-only original would otherwise give
  // the user a file that cannot be changed.
  SetFileAttributesW(to, FILE_ATTRIBUTE_NORMAL);
  return true;
}

int32_t CopyFolderFiles(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* pattern, bool recurse) {
  const Quelbrook::String search = JoinPath(sourceFolder, pattern ? pattern : u"*.*");
  // E_FAIL is not zero, so a caller that merely tests the result for truth would take it for TRUE.
  if (search.GetLength() > MAX_PATH) return E_FAIL;
  int32_t result = FALSE;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(search, &entry);
  // A source folder that does not exist ends here, so callers may name optional folders without
  // checking them first.
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  do {
    // Files only here; a FIFO or device is never opened.
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
    const WCHAR* name = entry.cFileName;
    if (!FileExists(destinationFolder, name) || IsSourceNewer(sourceFolder, destinationFolder, name)) {
      result = CopyOneFile(sourceFolder, destinationFolder, name, false) ? TRUE : FALSE;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  if (!recurse) return result;
  // Every sub-folder, whatever names the pattern matches.
  std::vector<std::u16string> folders;
  // A second search collects the sub-folder names and is closed before descending, so no search
  // handle stays open across the recursion.
  find = FindFirstFileW(JoinPath(sourceFolder, u"*"), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // Following "." or ".." would lead back into this folder or its parent.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && WcsCmp(entry.cFileName, u".") != 0 &&
          WcsCmp(entry.cFileName, u"..") != 0) {
        folders.emplace_back(entry.cFileName);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  for (const std::u16string& name : folders) {
    Quelbrook::String destination = JoinPath(destinationFolder, name.c_str());
    // The destination is created even if the sub-folder turns out to hold nothing to copy. One
    // that cannot be created is skipped and the others still get their turn.
    EnsureFolderExists(destination);
    if (!destination.IsEmpty()) result = CopyFolderFiles(JoinPath(sourceFolder, name.c_str()), destination, pattern, true);
  }
  return result;
}

// Appends to the list without clearing it. "//server/share/a/" gives "//server", "share" and "a";
// a doubled separator further in gives an empty part, and an empty path gives a single empty part.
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
    // The double separator was taken off before the search, since it would otherwise split into
    // empty parts; it returns on the first part only.
    if (first) part = lead + part;
    first = false;
    list.emplace_back(part.c_str());
    if (next == std::u16string::npos) break;
    start = next + 1;
  }
}

bool CreateFolderPath(const WCHAR* path) {
  if (!path || !*path) return false;
  std::u16string p(path);
  for (char16_t& c : p) {
    if (c == u'\\') c = u'/';
  }
  std::vector<Quelbrook::String> parts;
  SplitPath(parts, p.c_str(), u'/');
  // A root ("/") is the drive of a path that begins with one separator; a
  // drive letter or a server ("//server") is its first part.
  const bool rooted = p[0] == u'/' && (p.size() < 2 || p[1] != u'/');
  // For "/home/a" the prefix grows from "/" to "/home" and then "/home/a"; for "C:/x" it starts
  // empty and reaches "C:" first.
  Quelbrook::String prefix = rooted ? Quelbrook::String(u"/") : Quelbrook::String();
  for (size_t i = 0; i < parts.size(); ++i) {
    prefix += parts[i];
    // The first part of an unrooted path is a drive or server, which cannot be created as a
    // folder, so it is only added to the prefix.
    if (rooted || i > 0) {
      // The second existence check accepts a folder that someone else created between the first
      // check and the failed creation.
      if (!Exists(prefix) && !CreateDirectoryW(prefix, nullptr) && !Exists(prefix)) return false;
    }
    prefix += u'/';
  }
  // A failed attribute query returns a value with all bits set, which would pass the directory
  // test, so existence is checked as well. A plain file at the end of the path gives false.
  return (GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY) && Exists(path);
}

void EnsureFolderExists(Quelbrook::String& path) {
  if (!Exists(path) && !CreateFolderPath(path)) path.Empty();
}

// ---- QBPathUpdate ----

namespace {
QBPathUpdate* g_pathUpdate = nullptr;
}

// Creation takes no lock, so the first call must not race with another. Pointers handed out die
// with Destroy, and a later Get starts over with unbuilt tables.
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
  // The user table stands for all three, since they are filled together; a second call changes
  // nothing, so emptied paths stay empty.
  if (!m_userData.empty()) return;
  const AppFolders* folders = AppEnvironment::Get()->folders;
  if (folders) BuildFolderTable(*folders);
}

void QBPathUpdate::BuildFolderTable(const AppFolders& folders) {
  if (!m_userData.empty()) return;
  // Each entry builds on one already stored, so parents must be assigned before their children:
  // kLiveStreamingProfiles needs kProfiles, which needs kUserData.
  auto child = [](const Quelbrook::String& parent, const WCHAR* name) { return JoinPath(parent, name); };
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

// Each id lives in just one table, so the search order does not matter.
Quelbrook::String QBPathUpdate::GetFolder(int32_t id) const {
  for (const auto* table : {&m_userData, &m_documents, &m_program}) {
    auto it = table->find(id);
    if (it != table->end()) return it->second;
  }
  return {};
}

// The message is kept even without a status object, so GetLastMessage can still answer.
void QBPathUpdate::Status(UINT stringId, IQBPMSplash* status) {
  m_lastMessage.LoadString(GetResourcePackModule(), stringId);
  if (status) status->AddStatus(m_lastMessage, m_prefix, kStatusToSplash | kStatusToLog);
}

void QBPathUpdate::MigrateUserData(IQBPMSplash* status) {
  // Holds the status object for the length of the migration; the Release at the end is its
  // counterpart, so an early return added between them would leak a reference.
  if (status) status->AddRef();
  BuildFolderTable();
  Status(IDS_STATUS_USER_FOLDERS, status);
  // Relies on the user-data ids being consecutive from 0 to 5. The document ids further down have
  // a gap at 10 and are therefore listed one by one.
  for (int32_t id = kUserData; id <= kWizard; ++id) EnsureFolderExists(m_userData[id]);

  const Quelbrook::String& bin = m_program[kBin];
  // A settings file beside the program marks an installation that kept its user data there.
  const bool oldInstallation = FileExists(bin, u"AppSettings.xml");
  if (oldInstallation) {
    // Existing settings are kept, so running the migration again does not undo the user's changes.
    CopyOneFile(bin, m_userData[kUserData], u"AppSettings.xml", true);
    CopyOneFile(bin, m_userData[kUserData], u"PubSettings.qbp", true);
    CopyFolderFiles(m_program[kProgramFavorites], m_userData[kFavorites], nullptr, true);
    // Not recursive, because the live streaming folder lies inside this one and would land among
    // the publishing profiles; the next line sends it to its own place.
    CopyFolderFiles(m_program[kBinProfiles], m_userData[kPublishingProfiles], nullptr, false);
    CopyFolderFiles(m_program[kBinLiveStreaming], m_userData[kLiveStreamingProfiles], nullptr, false);
  }
  // These come after the old profiles, so a migrated file of the same name gives way only if the
  // shipped one is newer.
  CopyFolderFiles(m_program[kNewUserPublishing], m_userData[kPublishingProfiles], nullptr, true);
  CopyFolderFiles(m_program[kNewUserLiveStreaming], m_userData[kLiveStreamingProfiles], nullptr, true);

  for (int32_t id : {kDocuments, kOutput, kCapturedClips, kPublishedShows, kProjects, kDemos}) {
    EnsureFolderExists(m_documents[id]);
  }
  CopyFolderFiles(m_program[kNewUserProjects], m_documents[kDemos], u"*.tsh", false);

  // The path is empty if the projects folder could not be created above, and then there is nowhere
  // to put the link.
  if (oldInstallation && !m_documents[kProjects].IsEmpty()) {
    // A shortcut is a symbolic link here.
    const Quelbrook::String link = JoinPath(m_documents[kProjects], u"My Previous Projects.lnk");
    if (!Exists(link)) WriteLinkTarget(link, m_program[kProgramProjects]);  // silent, like every step
  }
  if (status) status->Release();
}

void QBPathUpdate::MigrateProjectFiles(const WCHAR* showFolder, const WCHAR* showName) {
  if (!showFolder || !showName) return;
  // Needed because this may be called before any migration has built the tables.
  BuildFolderTable();
  Quelbrook::String companion(showName);
  companion += u"_files";
  // The program's projects come first, and the search ends at the first folder that has the
  // companion: for a show "Demo" that is "Demo_files". The new-user copy is used only when the
  // first place lacks it.
  for (int32_t id : {kProgramProjects, kNewUserProjects}) {
    if (!FileExists(m_program[id], companion)) continue;
    Quelbrook::String destination = JoinPath(showFolder, companion);
    EnsureFolderExists(destination);
    if (!destination.IsEmpty()) CopyFolderFiles(JoinPath(m_program[id], companion), destination, nullptr, true);
    return;
  }
}
