/*
 * Gathers what the program knows about its folders, version, language and help, and holds it in
 * one object built on first use. Get only constructs that object; Init fills it, and must set the
 * folders before LoadHelp, because the help path starts at the program folder. The destructor
 * closes the title engine before it frees the folders, settings and system information. The folder
 * browser and the title engine are reached through atomic pointers that other code installs, so a
 * call made before then does nothing or returns an error code.
 */
#include "studio/app/AppEnvironment.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ProcessorInfo.h"
#include "studio/app/SystemInfo.h"
#include "studio/app/UILanguage.h"
#include "studio/app/UserFolders.h"

namespace {

constexpr const WCHAR* kProductKey = u"SOFTWARE\\Tamrin\\Tamrin Plovora 3";

std::atomic<BrowseToFolderFn> g_browseToFolder{nullptr};
std::atomic<const TitleEngineHooks*> g_titleEngine{nullptr};
AppEnvironment* g_environment = nullptr;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Text of UTF-16LE bytes: the whole units, terminated after the last one.
Quelbrook::String TextFromUtf16Bytes(const BYTE* bytes, size_t size) {
  Quelbrook::String out;
  // An odd last byte is dropped: 5 bytes give 2 units.
  const size_t units = size / 2;
  WCHAR* buffer = out.GetBuffer(static_cast<int>(units));
  if (!buffer) return out;
  // The low byte comes first, so the bytes 41 00 give 0x0041. Building units from single bytes
  // also means that the source needs no alignment.
  for (size_t i = 0; i < units; ++i) buffer[i] = static_cast<WCHAR>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  out.ReleaseBuffer(static_cast<int>(units));
  return out;
}

Quelbrook::String ProgramPath() {
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  // A path that fills the buffer may have been cut, so it counts as unknown and gives an empty
  // string.
  if (n == 0 || n >= 4096) return {};
  return Quelbrook::String(path, static_cast<int>(n));
}

}  // namespace

// ---- AppFolders ----

AppFolders::AppFolders(const WCHAR* documentsSuffix, const WCHAR* userDataSuffix) {
  Quelbrook::String program = ProgramPath();
  if (program.IsEmpty()) {
    WCHAR programFiles[MAX_PATH];
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles))) {
      Quelbrook::String root(programFiles);
      while (!root.IsEmpty() && IsSeparator(root[root.GetLength() - 1])) root.Delete(root.GetLength() - 1);
      m_folders[kProgram] = root + u"/Tamrin/Tamrin Plovora 3";
    }
    m_folders[kBin] = m_folders[kProgram] + u"/Bin";
  } else {
    // The first folder named Bin (any case) in the program's path.
    int binStart = -1;
    int binEnd = -1;
    for (int i = 0; i < program.GetLength(); ++i) {
      if (!IsSeparator(program[i])) continue;
      int j = i + 1;
      while (j < program.GetLength() && !IsSeparator(program[j])) ++j;
      // The name must be exactly three characters long and end at a separator, so a program file
      // that is itself called bin does not match. For /opt/Tamrin/bin/x64/app, binStart is 11 and
      // binEnd is 15, which gives /opt/Tamrin as the program folder and /opt/Tamrin/bin as the Bin
      // entry.
      if (j < program.GetLength() && j - i - 1 == 3 && WcsNICmp(program.GetString() + i + 1, u"bin", 3) == 0) {
        binStart = i;
        binEnd = j;
        break;
      }
    }
    if (binStart >= 0) {
      m_folders[kProgram] = program.Left(binStart);
      m_folders[kBin] = program.Left(binEnd);
    } else {
      int last = -1;
      for (int i = 0; i < program.GetLength(); ++i) {
        if (IsSeparator(program[i])) last = i;
      }
      // Without a Bin folder the last two separators decide: /opt/app/studio gives /opt/app for
      // Bin and /opt for the program folder. A separator at index 0 must give the root folder,
      // since cutting there would leave an empty string.
      m_folders[kBin] = last > 0 ? program.Left(last) : Quelbrook::String(u"/");
      int parent = -1;
      for (int i = 0; i < last; ++i) {
        if (IsSeparator(program[i])) parent = i;
      }
      m_folders[kProgram] = parent > 0 ? program.Left(parent) : Quelbrook::String(u"/");
    }
  }
  m_folders[kContent] = m_folders[kProgram] + u"/Content";

  WCHAR shell[MAX_PATH];
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, shell))) {
    m_folders[kDocuments] = Quelbrook::String(shell) + documentsSuffix;
  }
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell))) {
    m_folders[kUserData] = Quelbrook::String(shell) + userDataSuffix;
  }
  CreateUserFolders();
}

AppFolders::AppFolders(const WCHAR* programFolder, const WCHAR* binFolder, const WCHAR* documentsFolder,
                       const WCHAR* userDataFolder) {
  m_folders[kProgram] = programFolder;
  m_folders[kBin] = binFolder;
  m_folders[kContent] = m_folders[kProgram] + u"/Content";
  m_folders[kDocuments] = documentsFolder;
  m_folders[kUserData] = userDataFolder;
  CreateUserFolders();
}

// Runs last in both constructors, once the paths are known. An entry that is empty afterwards
// means that there is no usable folder, so code that builds paths from these two entries has to
// check for that first.
void AppFolders::CreateUserFolders() {
  for (int index : {kDocuments, kUserData}) {
    Quelbrook::String& folder = m_folders[index];
    if (folder.IsEmpty() || FileExists(folder, nullptr)) continue;
    if (!CreateFolderPath(folder)) folder.Empty();
  }
}

// ---- ChmHelper ----

namespace ContextSensitiveHelp {

// The map is not cleared here, so a second call adds to the entries of the first, and ids already
// present keep their earlier page.
int32_t ChmHelper::Load(const WCHAR* helpFilePath, const WCHAR* mapText) {
  m_path = helpFilePath;
  if (!mapText || !*mapText) return 1;
  const WCHAR* p = mapText;
  // Skips white space and returns the next word. A word that is too long is still consumed to its
  // end, so its tail is not taken for another token. At the end of the text the result is empty.
  auto token = [&p]() {
    while (*p && IsWSpace(*p)) ++p;
    const WCHAR* start = p;
    while (*p && !IsWSpace(*p)) ++p;
    return std::u16string(start, std::min<size_t>(static_cast<size_t>(p - start), 1023));
  };
  while (*p) {
    std::u16string id = token();
    std::u16string page = token();
    // White space after the last pair brings the loop round once more with no word left.
    if (id.empty()) break;
    for (char16_t& c : id) c = ToWUpper(c);
    m_map.emplace(std::move(id), std::move(page));
  }
  return 0;
}

void ChmHelper::GetTopicUrl(const WCHAR* helpId, Quelbrook::String& out) const {
  out = m_path;
  if (!helpId || !*helpId) return;
  // Load stored the ids in upper case and nothing is converted here, so an id with lower-case
  // letters finds no page and gets the bare help file path.
  auto it = m_map.find(helpId);
  if (it == m_map.end()) return;
  out += u"::/";
  out += it->second.c_str();
}

}  // namespace ContextSensitiveHelp

// ---- AppEnvironment ----

AppEnvironment* AppEnvironment::Get() {
  if (!g_environment) g_environment = new AppEnvironment();
  return g_environment;
}

void AppEnvironment::Destroy() {
  delete g_environment;
  g_environment = nullptr;
}

AppEnvironment::~AppEnvironment() {
  CloseTitleEngine();
  for (void*& object : gdiObjects) {
    // The shell's deleter must still be set at this point for the objects to be released.
    if (object && gdiObjectDeleter) gdiObjectDeleter(object);
    object = nullptr;
  }
  delete folders;
  DeleteSettings();
  delete cpu;
  delete systemInfo;
}

int32_t AppEnvironment::Init() { return Init(new AppFolders(u"/Tamrin Plovora 3", u"/Tamrin/Tamrin Plovora 3")); }

int32_t AppEnvironment::Init(AppFolders* givenFolders) {
  requirementsNotMet = false;
  fatalRequirements = false;
  for (void*& object : gdiObjects) object = nullptr;
  quickSetup = false;
  colour32 = true;
  // Earlier results are deleted before new ones are built, so Init can run again on the same
  // object without leaking them.
  delete cpu;
  cpu = new CQBCpuId();
  delete systemInfo;
  systemInfo = new CSystemInfo(true);
  InstallWindowLayerDisplayFacts();
  physicalMemoryMB = systemInfo->physicalMemoryMB;
  delete folders;
  folders = givenFolders;

  identity.title.LoadString(GetResourcePackModule(), identity.titleId);
  identity.splashImage = u"Images/STUDIOSPLASH";
  const Quelbrook::String program = ProgramPath();
  int last = -1;
  for (int i = 0; i < program.GetLength(); ++i) {
    if (IsSeparator(program[i])) last = i;
  }
  // Without a separator last stays -1, and Mid(0) keeps the whole path as the name.
  identity.programName = program.Mid(last + 1);

  uint32_t ms = 0, ls = 0;
  if (SUCCEEDED(GetFileVersionNumbers(program, &ms, &ls))) {
    version.Format(u"%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                   static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
  }
  LoadHelp();
  return 0;
}

bool AppEnvironment::GetUserFlag(const WCHAR* name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0, size = sizeof value, type = 0;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // Type and size are checked along with the value, so text stored under the name reads as off,
  // and so does a DWORD of 2.
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
}

void AppEnvironment::SetUserFlag(const WCHAR* name, bool on) const {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  DWORD value = on ? 1 : 0;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void AppEnvironment::GetLanguage(Quelbrook::String& out) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    out = u"en_US";
    return;
  }
  WCHAR buffer[MAX_PATH + 1];
  // The query is offered one unit less than the buffer holds, because a registry string may be
  // stored without its terminator. Even at full size the zero written below then lands on the
  // spare last unit.
  DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    buffer[size / sizeof(WCHAR)] = 0;
    out = buffer;
  }
  RegCloseKey(key);
}

Quelbrook::String AppEnvironment::GetHelpFilePath() const {
  // Preset because GetLanguage leaves its argument alone when the key exists but the value cannot
  // be read.
  Quelbrook::String language(u"en_US");
  GetLanguage(language);
  Quelbrook::String path = folders ? folders->Get(AppFolders::kProgram) : Quelbrook::String();
  path += u"/Help/Plovora3Help";
  path += language;
  path += u".chm";
  return path;
}

void AppEnvironment::LoadHelp() {
  Quelbrook::String map;
  HMODULE module = GetResourcePackModule();
  if (HRSRC res = FindResourceW(module, u"Helpmap", u"Misc")) {
    HGLOBAL data = LoadResource(module, res);
    const auto* bytes = static_cast<const BYTE*>(LockResource(data));
    const DWORD size = SizeofResource(module, res);
    // The first 2 bytes are skipped as the mark. Without the resource the map text stays empty,
    // and help.Load still records the help file path.
    if (bytes && size >= 2) map = TextFromUtf16Bytes(bytes + 2, size - 2);
  }
  help.Load(GetHelpFilePath(), map);
}

int32_t AppEnvironment::ReadStreamText(IStream* stream, Quelbrook::String& out) {
  out.Empty();
  if (!stream) return 1;
  STATSTG stat = {};
  // The upper limit keeps the byte count within a signed 32-bit number, as TextFromUtf16Bytes
  // converts its unit count to int.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart < 2 ||
      stat.cbSize.QuadPart > 0x7FFFFFFFu) {
    return 1;
  }
  BYTE mark[2];
  ULONG read = 0;
  if (FAILED(stream->Read(mark, 2, &read)) || read != 2) return 1;
  const ULONG rest = static_cast<ULONG>(stat.cbSize.QuadPart - 2);
  std::vector<BYTE> bytes(rest);
  read = 0;
  // A stream that holds just the mark is valid and gives empty text. A short read counts as a
  // failure, so out is not filled with part of the text.
  if (rest && (FAILED(stream->Read(bytes.data(), rest, &read)) || read != rest)) return 1;
  out = TextFromUtf16Bytes(bytes.data(), rest);
  return 0;
}

int32_t AppEnvironment::MessageBoxText(HWND owner, const WCHAR* text, UINT captionId, UINT flags) const {
  Quelbrook::String caption;
  caption.LoadString(GetResourcePackModule(), captionId);
  return plvui::GetDialogService()->MessageBox(owner, text ? std::u16string(text) : std::u16string(), caption.GetString(),
                                       flags);
}

int32_t AppEnvironment::MessageBoxIds(HWND owner, UINT textId, UINT captionId, UINT flags) const {
  Quelbrook::String text;
  text.LoadString(GetResourcePackModule(), textId);
  return MessageBoxText(owner, text, captionId, flags);
}

void AppEnvironment::BrowseToFolder(const WCHAR* path) const {
  // The pointer is loaded once, so a handler cleared by another thread between the test and the
  // call cannot turn this into a call through null.
  if (BrowseToFolderFn fn = g_browseToFolder.load()) fn(path);
}

Quelbrook::String AppEnvironment::GetAppSettingsPath() const {
  Quelbrook::String path = folders ? folders->Get(AppFolders::kUserData) : Quelbrook::String();
  path += u"/AppSettings3.xml";
  return path;
}

void SetBrowseToFolderHandler(BrowseToFolderFn fn) { g_browseToFolder.store(fn); }

// ---- title engine ----

void SetTitleEngineHooks(const TitleEngineHooks* hooks) { g_titleEngine.store(hooks); }

HRESULT OpenTitleEngine() {
  // The table is kept by address and not copied, so it has to stay alive for as long as it is
  // installed. Either function in it may be null.
  const TitleEngineHooks* hooks = g_titleEngine.load();
  return hooks && hooks->open ? hooks->open() : REGDB_E_CLASSNOTREG;
}

void CloseTitleEngine() {
  const TitleEngineHooks* hooks = g_titleEngine.load();
  if (hooks && hooks->close) hooks->close();
}

// ---- helpers ----

const Quelbrook::String& GetResourceLibraryName() {
  static Quelbrook::String name;
  static std::once_flag once;
  std::call_once(once, [] {
    WCHAR locale[16];
    // When the locale cannot be found, the name becomes "Plovora30en_US.dll".
    if (FAILED(GetUILocaleName(locale))) WcsCpyN(locale, u"en_US", 16);
    name.Format(u"Plovora30%s.dll", locale);
  });
  return name;
}

// With the documents folder /home/u/Documents, the path /home/u/Documents/a.txt becomes
// Documents/a.txt, and the folder itself becomes Documents.
Quelbrook::String GetDocumentsRelativePath(const WCHAR* path, const WCHAR* documents) {
  if (!path) return {};
  if (!documents || !*documents) return path;
  Quelbrook::String folder(documents);
  const int pathLength = static_cast<int>(WcsLen(path));
  Quelbrook::String prefix = folder;
  // The added separator keeps /home/u/Documents2/a.txt from matching /home/u/Documents. It is left
  // out at equal length, so that the folder itself can still match.
  if (pathLength != folder.GetLength() && !IsSeparator(folder[folder.GetLength() - 1])) prefix += u'/';
  // Either separator matches either separator; everything else exactly.
  if (pathLength < prefix.GetLength()) return path;
  for (int i = 0; i < prefix.GetLength(); ++i) {
    const WCHAR a = path[i], b = prefix[i];
    if (a != b && !(IsSeparator(a) && IsSeparator(b))) return path;
  }
  // From the documents folder's own name on.
  int end = folder.GetLength();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  int start = end;
  while (start > 0 && !IsSeparator(folder[start - 1])) --start;
  return Quelbrook::String(path + start);
}

Quelbrook::String GetDocumentsRelativePath(const WCHAR* path) {
  WCHAR documents[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) return path;
  return GetDocumentsRelativePath(path, documents);
}
