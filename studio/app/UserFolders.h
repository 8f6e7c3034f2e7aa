// The program's standard folders by number, their creation at start-up and
// the first-run migration of settings, profiles and demo projects; and the
// folder helpers the settings and the environment use.
//
// Paths accept '\' and '/' and are built with '/'.
#pragma once

#include <map>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/core/String.h"

struct IQBPMSplash;
class AppFolders;

// folder + "/" + name.
Quelbrook::String JoinPath(const WCHAR* folder, const WCHAR* name);
// The joined path (or the folder alone for a null name) exists.
bool FileExists(const WCHAR* folder, const WCHAR* name);
// The source file was written later than the destination file (whole
// seconds).
bool IsSourceNewer(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name);
// Copies one file; with keepExisting an existing destination is left alone
// (false). The copy goes to a temporary file renamed into place, so a failed
// copy leaves an older destination whole; the copy is writable.
bool CopyOneFile(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* name, bool keepExisting);
// Copies the files of sourceFolder matching pattern (null: every file) that
// are missing in the destination or newer there; with recurse, sub-folders
// too (created as needed). Each entry is judged by its own attributes.
// Returns TRUE/FALSE for the last copy made (FALSE when none), or E_FAIL
// when the search path is longer than 260 characters.
int32_t CopyFolderFiles(const WCHAR* sourceFolder, const WCHAR* destinationFolder, const WCHAR* pattern, bool recurse);
// Splits a path into its parts: a leading double separator stays on the
// first part ("\\server"), a single leading separator and one trailing
// separator are dropped.
void SplitPath(std::vector<Quelbrook::String>& list, const WCHAR* path, WCHAR separator);
// Creates every missing folder of the path; false at the first folder that
// cannot be created.
bool CreateFolderPath(const WCHAR* path);
// Empties the string when the folder does not exist and cannot be created.
void EnsureFolderExists(Quelbrook::String& path);

class QBPathUpdate {
 public:
  enum FolderId : int32_t {
    kUserData = 0,
    kFavorites = 1,
    kProfiles = 2,
    kLiveStreamingProfiles = 3,
    kPublishingProfiles = 4,
    kWizard = 5,
    kDocuments = 6,
    kOutput = 7,
    kCapturedClips = 8,
    kPublishedShows = 9,
    kProjects = 11,
    kDemos = 12,
    kBin = 14,
    kBinProfiles = 15,
    kBinLiveStreaming = 16,
    kNewUserProfiles = 17,
    kNewUserPublishing = 19,
    kNewUserLiveStreaming = 20,
    kNewUserProjects = 21,
    kProgramProjects = 22,
    kProgramFavorites = 23,
  };

  // The singleton, created on first use.
  static QBPathUpdate* Get();
  // Deletes the singleton (shutdown).
  static void Destroy();

  QBPathUpdate();
  virtual ~QBPathUpdate();

  // Fills the folder tables from the environment's folders, once.
  void BuildFolderTable();
  // The same from given folders (tests).
  void BuildFolderTable(const AppFolders& folders);
  // The folder of an id; empty for an unknown one.
  Quelbrook::String GetFolder(int32_t id) const;

  // First-run migration: creates the per-user and document folders, copies
  // old settings, favourites and profiles, the new-user profiles and the demo
  // projects. Writes its status line to the status object (may be null).
  void MigrateUserData(IQBPMSplash* status);
  // Copies the show's companion folder "<name>_files" from the program's
  // project folders into the show's folder when one is shipped there.
  void MigrateProjectFiles(const WCHAR* showFolder, const WCHAR* showName);

  const Quelbrook::String& GetLastMessage() const { return m_lastMessage; }

 private:
  void Status(UINT stringId, IQBPMSplash* status);

  Quelbrook::String m_prefix;
  Quelbrook::String m_lastMessage;
  std::map<int32_t, Quelbrook::String> m_userData;
  std::map<int32_t, Quelbrook::String> m_documents;
  std::map<int32_t, Quelbrook::String> m_program;
};
