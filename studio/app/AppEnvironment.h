// The application environment: the process-wide record of what the program
// learns about itself and the machine at start-up (folders, version, title,
// processor and system information, the settings, the requirement flags and
// advice texts of the start-up checks, the per-user registry flags, the
// language and the context help), with its helpers.
//
// Built and changed on the main thread; other threads only read it after
// start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/com/Stream.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"
#include "studio/core/String.h"


class CQBCpuId;
class CSystemInfo;
class CQBAppProps;

// The five application folders.
class AppFolders {
 public:
  enum Index { kProgram = 0, kBin = 1, kContent = 2, kDocuments = 3, kUserData = 4, kCount = 5 };

  // From the program file's path and the user's folders: the program folder
  // is the program path up to its first folder named "Bin" (in any case; the
  // Bin entry keeps the folder's own spelling), or the parent of the
  // program's folder when there is none (the Bin entry is then the program's
  // folder). The documents and user-data folders are created when missing
  // and left empty when that fails.
  AppFolders(const WCHAR* documentsSuffix, const WCHAR* userDataSuffix);
  // Explicit folders (tests); documents and user data are created as above.
  AppFolders(const WCHAR* programFolder, const WCHAR* binFolder, const WCHAR* documentsFolder,
             const WCHAR* userDataFolder);

  const Quelbrook::String& operator[](int index) const { return m_folders[index]; }
  const Quelbrook::String& Get(int index) const { return m_folders[index]; }

 private:
  void CreateUserFolders();
  Quelbrook::String m_folders[kCount];
};

// The title record.
struct AppIdentity {
  Quelbrook::String title;          // string 13402
  Quelbrook::String splashImage;    // "Images/STUDIOSPLASH"
  Quelbrook::String programName;    // the program file's name
  UINT titleId = 13402;
  Quelbrook::String extra[3];
};

namespace ContextSensitiveHelp {

class ChmHelper {
 public:
  // 0 when the map text was parsed, 1 when it was empty; the path is kept
  // either way. Pairs of white-space separated tokens (help id, topic page),
  // each cut to 1023 characters; ids are stored upper-cased and the first
  // page of an id wins.
  int32_t Load(const WCHAR* helpFilePath, const WCHAR* mapText);
  // The help file path, then "::/" and the page when the id is in the map
  // (looked up as given).
  void GetTopicUrl(const WCHAR* helpId, Quelbrook::String& out) const;
  const Quelbrook::String& GetHelpFilePath() const { return m_path; }
  size_t GetCount() const { return m_map.size(); }

 private:
  std::map<std::u16string, std::u16string> m_map;
  Quelbrook::String m_path;
};

}  // namespace ContextSensitiveHelp

// Flags of CheckDisplay.
constexpr int32_t kDisplayCannotRun = static_cast<int32_t>(0x80000001u);
constexpr int32_t kDisplay16BitWith32Available = 0x2;
constexpr int32_t kDisplayVideoMemoryLow = 0x4;
constexpr int32_t kDisplay16BitOnly = 0x10;

class AppEnvironment {
 public:
  // The singleton: the first call builds it (constructor only).
  static AppEnvironment* Get();
  // Tears it down (title engine closed, objects deleted) and frees it.
  static void Destroy();

  // Builds the processor and system information, the folders, the title
  // record, the version text and the help. 0.
  int32_t Init();
  // The same with given folders (tests and tools); takes ownership.
  int32_t Init(AppFolders* folders);
  // The settings step of start-up: loads the settings, writes a status line,
  // opens the title engine. Returns the title engine's result.
  HRESULT LoadAppSettings();

  // Per-user settings folder + "/AppSettings3.xml".
  Quelbrook::String GetAppSettingsPath() const;
  // The Application setting AppVideoType; 0 when absent.
  int32_t GetAppVideoType() const;
  // Per-user flags: DWORD values under HKCU "SOFTWARE\Tamrin\Tamrin Plovora 3";
  // a flag is set only when its value exists and is 1.
  bool GetUserFlag(const WCHAR* name) const;
  void SetUserFlag(const WCHAR* name, bool value) const;
  // HKLM "SOFTWARE\Tamrin\Tamrin Plovora 3" value "Language": "en_US" when
  // the key is missing; unchanged when the value cannot be read.
  void GetLanguage(Quelbrook::String& out) const;
  // Program folder + "/Help/Plovora3Help" + language + ".chm".
  Quelbrook::String GetHelpFilePath() const;
  void LoadHelp();
  // Reads a whole UTF-16 stream after its 2-byte mark: 0, or 1 when the
  // size, the mark or the rest cannot be read in full. out is cleared first.
  static int32_t ReadStreamText(IStream* stream, Quelbrook::String& out);

  // Message boxes with texts from the language module, through the dialog
  // service (scripted in tests).
  int32_t MessageBoxText(HWND owner, const WCHAR* text, UINT captionId, UINT flags) const;
  int32_t MessageBoxIds(HWND owner, UINT textId, UINT captionId, UINT flags) const;
  // Asks the main view to show the folder in its file browser.
  void BrowseToFolder(const WCHAR* path) const;

  // Start-up checks (answered from this system's facts).
  bool CheckDirectXVersion(uint32_t major, uint32_t minor, WCHAR letter) const;
  int32_t CheckDisplay();
  bool CheckMinimumRequirements();

  // Fields, in the order of the record.
  COLORREF dialogBackground = 0;
  COLORREF dialogText = 0;
  void* gdiObjects[3] = {};
  bool quickSetup = false;
  Quelbrook::String version;
  AppFolders* folders = nullptr;
  CQBCpuId* cpu = nullptr;
  CSystemInfo* systemInfo = nullptr;
  CQBAppProps* settings = nullptr;
  bool requirementsNotMet = false;
  bool fatalRequirements = false;
  Quelbrook::String displayErrorText;
  Quelbrook::String requirementsText;
  Quelbrook::String videoMemoryText;
  bool colour32 = true;
  uint32_t physicalMemoryMB = 0;
  uint32_t videoMemoryMB = 0;
  AppIdentity identity;
  ContextSensitiveHelp::ChmHelper help;

  // How the shell's GDI objects are deleted at teardown (set by the shell).
  using GdiObjectDeleter = void (*)(void* object);
  GdiObjectDeleter gdiObjectDeleter = nullptr;

 private:
  AppEnvironment() = default;
  ~AppEnvironment();
  void DeleteSettings();
};

// Hooks that later subsystems install (explicit start-up registration).
using BrowseToFolderFn = void (*)(const WCHAR* path);
void SetBrowseToFolderHandler(BrowseToFolderFn fn);

// The title engine, opened at start-up by the settings step and closed first
// at teardown. Until the title-engine adapter installs its functions,
// opening fails with REGDB_E_CLASSNOTREG and closing does nothing.
HRESULT OpenTitleEngine();
void CloseTitleEngine();
struct TitleEngineHooks {
  HRESULT (*open)();
  void (*close)();
};
void SetTitleEngineHooks(const TitleEngineHooks* hooks);

// "Plovora30<locale>.dll" for the user-interface locale, built once.
const Quelbrook::String& GetResourceLibraryName();
// The path from the documents folder's own name on when the path lies in
// the user's documents folder, else the path unchanged.
Quelbrook::String GetDocumentsRelativePath(const WCHAR* path);
Quelbrook::String GetDocumentsRelativePath(const WCHAR* path, const WCHAR* documentsFolder);
