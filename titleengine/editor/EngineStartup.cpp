/*
 * Brings the engine up for a host, keeps its process-wide state and takes it down again.
 * EBT_EarlyInit resets the shared EngineStartup record, finds the folders and reads the command
 * line and settings; EBT_LateInit relies on that when it starts the caches, prepares the folders
 * and builds the editor. EBT_Close releases it all, and the three hold the same recursive lock.
 * The phase field goes from 0 to 2 while the editor is built, and other code asks it whether the
 * host may be notified. The accessors return references to static objects, so callers share one
 * state.
 */
#include "titleengine/editor/EngineStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/win32/KnownFolders.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/CGProject.h"
#include "titleengine/editor/TextTables.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/DefringeTable.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/EngineState.h"
#include "titleengine/graphics/FileSystem.h"
#include "titleengine/graphics/MessageBox.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/StartupTables.h"
#include "titleengine/graphics/WorkChannels.h"

namespace {

// A longer path on the command line is ignored, not cut.
constexpr size_t kCommandPathMax = 256;
constexpr const char* kMyDocuments = "My Documents";

bool FolderExists(const std::string& path) { return !path.empty() && CGFileSys::FolderExists(path.c_str()); }
// Makes a single level, so a parent must be made before its subfolder.
void MakeFolder(const std::string& path) {
  if (!FolderExists(path)) mkdir(path.c_str(), 0777);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first match at or after from. Testing i + n against the size keeps the comparison
// inside the text, also when the token is longer than the text.
size_t FindNoCase(const std::string& text, const char* token, size_t from = 0) {
  const size_t n = std::strlen(token);
  for (size_t i = from; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && Lower(text[i + k]) == Lower(token[k])) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

// Accepts both kinds of slash. A file in the root keeps the slash ("/a.prj" gives "/"), and a bare
// name gives the current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

// Cuts at the last dot only: "shows/news.v2.prj" gives "news.v2".
std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A configured folder: relative values lie in the user's documents folder,
// which the text "My Documents" names.
std::string ResolveFolder(const std::string& value) {
  const EngineStartup& s = Engine_Startup();
  if (value.empty() || value[0] == '/') return value;
  if (value == kMyDocuments) return s.documentsFolder;
  // Without a documents folder the value stays relative, rather than turning into a path below the
  // root.
  if (s.documentsFolder.empty()) return value;
  return s.documentsFolder + "/" + value;
}

void RemoveReadOnly(const std::string& path) { chmod(path.c_str(), 0666); }

// The defaults go in before the file is read, so entries in the file replace them and absent ones
// keep them. It also sets the project back to one page, so it must not run while a project is
// open.
void ReadSettings() {
  EngineStartup& s = Engine_Startup();
  Engine_Project().currentPage = 0;
  Engine_Project().pageCount = 1;
  s.pageWidth = 640;
  s.pageHeight = 480;
  Ini_ClearConfig();
  Ini_SetText("EMBED_IMPORTED_GRAPHICS", "1");
  Ini_SetText("AUTO_OPEN_LAST_PROJECT", "0");
  Ini_SetText("AUTO_PREVIEW_ENABLE", "1");
  Ini_SetText("EXPORT_SPEED_POLARITY", "1");
  Ini_SetText("KEYBOARD", "0");
  s.iniRead = Ini_ReadConfig();
  if (Ini_Given("PAGE_WIDTH")) s.pageWidth = Ini_GetInt("PAGE_WIDTH", 640);
  if (Ini_Given("PAGE_HEIGHT")) s.pageHeight = Ini_GetInt("PAGE_HEIGHT", 480);
}

// The settings file's values after a read (the absent-file defaults when there was none).
void ApplyReadSettings() {
  EngineStartup& s = Engine_Startup();
  CGResolutionMgr& r = Engine_Resolution();
  if (Ini_Given("PAGE_WIDTH")) s.pageWidth = Ini_GetInt("PAGE_WIDTH", 640);
  if (Ini_Given("PAGE_HEIGHT")) s.pageHeight = Ini_GetInt("PAGE_HEIGHT", 480);
  // Without a settings file the page takes the size of the hardware, and a resolution that has no
  // pixel aspect yet is given that size.
  if (!s.iniRead) {
    if (r.hardwarePresent) s.pageWidth = r.hardwareWidth, s.pageHeight = r.hardwareHeight;
    if (r.pixelAspect == 0) r.SetSize(s.pageWidth, s.pageHeight, r.hardwareAspect, 1.0f);
  }
}

// A configured folder counts only if it exists. The fallback is not checked, so the caller has to
// make it.
std::string ConfiguredOr(const char* key, const std::string& fallback) {
  const std::string value = Ini_Given(key) ? ResolveFolder(Ini_GetText(key)) : std::string();
  return FolderExists(value) ? value : fallback;
}

// Does its work once; EBT_Close clears foldersDone so that a later start does it again. The folder
// keys are looked up after the settings are read, and the page size is chosen last, replacing the
// one from the settings.
void PrepareFoldersAndSettings() {
  EngineStartup& s = Engine_Startup();
  if (s.foldersDone) return;
  CGResolutionMgr& r = Engine_Resolution();
  ReadSettings();
  // The size is detected automatically only when there is no settings file.
  r.autoDetect = s.iniRead ? 0 : 1;
  r.hardwareWidth = 640, r.hardwareHeight = 480, r.hardwareAspect = 1.33333f, r.hardwarePresent = 1;
  Ini_ClearConfig();
  ReadSettings();
  ApplyReadSettings();
  if (!Ini_Given("SAFE_TITLE_PERCENT")) Ini_SetText("SAFE_TITLE_PERCENT", "80"), Ini_SetText("SAFE_TITLE_ENABLE", "1");
  s.projectsFolder = ConfiguredOr("PROJECTS_FOLDER", s.titleFolder + "/Projects");
  s.exportFolder = ConfiguredOr("EXPORT_FOLDER", s.titleFolder + "/Export");
  const std::string stylesDefault = s.titleFolder + "/Styles";
  s.stylesFolder = ConfiguredOr("STYLES_FOLDER", stylesDefault);
  s.imageFolder = ConfiguredOr("IMAGE_FOLDER", s.engineFolder + "/Pictures");
  s.textFolder = ConfiguredOr("TEXT_DOCUMENT_FOLDER", ResolveFolder(kMyDocuments));
  // The documents folder may be missing too, so there is a second fallback inside the engine
  // folder.
  if (!FolderExists(s.textFolder)) s.textFolder = s.engineFolder + "/Text Files";
  MakeFolder(s.projectsFolder);
  MakeFolder(s.exportFolder);
  // The shipped styles are copied only when the folder is new, so styles the user has changed are
  // not overwritten at each start.
  if (!FolderExists(s.stylesFolder)) {
    MakeFolder(s.stylesFolder);
    const std::string shipped = s.engineFolder + "/Styles";
    if (FolderExists(shipped)) CGFileSys::CopyFolder(shipped.c_str(), s.stylesFolder.c_str());
  }
  MakeFolder(s.imageFolder);
  MakeFolder(s.textFolder);
  int32_t w = 0, h = 0;
  r.ChooseStartupSize(&w, &h);
  s.pageWidth = w, s.pageHeight = h;
  // During start-up there is no editor yet; CreateEditor then takes the size from pageWidth and
  // pageHeight.
  if (CGEditor* e = Engine_Editor()) e->NewPage(r.width, r.height, r.aspect, r.pixelAspect);
  Engine_Log("SiAsp %f  SWAsp %f   EHWSigAsp %f", static_cast<double>(r.aspect), static_cast<double>(r.pixelAspect),
             static_cast<double>(r.hardwareAspect));
  // Writes the defaults out as well, so the next start finds a settings file.
  Ini_WriteConfig();
  s.foldersDone = 1;
}

// Returns 0 when the Util folder cannot be made, and then neither the settings nor the folders are
// prepared. The log may fail to open without stopping the start, which is why EBT_Close tests it.
int CreateFolders() {
  EngineStartup& s = Engine_Startup();
  plv::win32::CreateFolderTree(s.titleFolder, 0777);
  MakeFolder(s.titleFolder + "/Util");
  if (!FolderExists(s.titleFolder + "/Util")) return 0;
  const std::string log = s.titleFolder + "/Util/zeb.x";
  RemoveReadOnly(log);
  unlink(log.c_str());
  s.debugLog = std::fopen(log.c_str(), "w");
  Engine_SetDebugLog(s.debugLog);
  Tables_BuildDefringeTable();
  PrepareFoldersAndSettings();
  // Parent before child: Util exists by now, then comes Current, then its Tmp, and the new project
  // needs them in place.
  MakeFolder(s.currentFolder);
  MakeFolder(s.currentFolder + "/Tmp");
  Engine_Project().New(s.currentFolder.c_str());
  return 1;
}

// Runs even when CreateFolders failed, so it has its own values for missing aspects and makes its
// folders itself.
void CreateEditor() {
  EngineStartup& s = Engine_Startup();
  CGProject& project = Engine_Project();
  project.operationsEnabled = 0;
  project.untitled = 1;
  const CGResolutionMgr& r = Engine_Resolution();
  const double aspect = r.aspect > 0 ? r.aspect : 1.3333;
  const double pixelAspect = r.pixelAspect > 0 ? r.pixelAspect : 1.0;
  Engine_Editor() = new CGEditor(0, s.pageWidth, s.pageHeight, aspect, pixelAspect, 1.0);
  // The timers tick through the window messages of the host's UI thread; a
  // host without a window has no message loop to deliver them.
  if (s.hostWindow) Engine_Editor()->CreateTimers(&Engine_ApiLock());
  Engine_Editor()->CreatePreviewBitmap(120, 90);
  project.SetNumbering(0);
  MakeFolder(s.titleFolder + "/Util");
  MakeFolder(s.currentFolder);
  // From phase 1 on, SetKeyboardRemap passes its changes on to the host.
  s.phase = 1;
  if (!Ini_GetInt("AUTO_STARTUP", 0)) {
    const std::string marker = s.titleFolder + "/edit.rec";
    // This marker lies in the title folder while the engine is open; EBT_Close removes it.
    if (FILE* f = std::fopen(marker.c_str(), "wb")) {
      const uint8_t one[2] = {1, 0};
      std::fwrite(one, 1, 2, f);
      std::fclose(f);
    }
  }
  s.phase = 2;
  project.modified = 0;
}

}  // namespace

EngineStartup& Engine_Startup() {
  static EngineStartup state;
  return state;
}

// Returns a reference to the pointer, so start-up and EBT_Close can replace the editor through it.
// It is null before CreateEditor and after EBT_Close, and users must test it.
CGEditor*& Engine_Editor() {
  static CGEditor* editor = nullptr;
  return editor;
}

// The lock is recursive, so a host callback may call back into the engine on the same thread
// without blocking itself. It is not destroyed, so it still works while other statics are torn
// down at exit.
std::recursive_mutex& Engine_ApiLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();  // lives for the process
  return *lock;
}

HostAttributeChangeFn& Host_AttributeChangeCallback() {
  static HostAttributeChangeFn callback = nullptr;
  return callback;
}

// The two steps are independent: the host is told only if it registered a callback, and the sample
// is refreshed only if there is an editor.
void Host_NotifyAttributeChange(bool notifyHost, bool refreshSample) {
  if (notifyHost && Host_AttributeChangeCallback()) Host_AttributeChangeCallback()(4186);
  if (refreshSample && Engine_Editor()) Engine_Editor()->PostCommand(73, nullptr, 0, 0, 0);
}

// Registering null ends the notices.
extern "C" void EBT_RegisterNotifyUIAttributeChange(void (*callback)(uint32_t)) {
  std::lock_guard<std::recursive_mutex> hold(Engine_ApiLock());
  Host_AttributeChangeCallback() = callback;
}

// Linux ends each argument with a zero byte; these become spaces and the trailing ones are cut.
// Argument borders are lost, so an argument with a space looks like two. The result is empty when
// the file cannot be read.
std::string Init_ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : bytes)
    if (c == 0) c = ' ';
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

void Init_ParseCommandLine(const char* commandLine) {
  EngineStartup& s = Engine_Startup();
  const std::string line = commandLine ? commandLine : "";
  // prj:"PATH" anywhere in the line (the path may hold spaces).
  const size_t prj = FindNoCase(line, "prj:");
  // The 5 covers "prj:" and the opening quote. From prj:"/a/news.prj" come the page /a/news.prj,
  // the folder /a and the name news. An empty path, one above the limit or one without a closing
  // quote changes nothing.
  if (prj != std::string::npos && prj + 5 <= line.size()) {
    const size_t from = prj + 5;
    const size_t close = line.find('"', from);
    if (close != std::string::npos && close - from <= kCommandPathMax && close > from) {
      s.pageToOpen = line.substr(from, close - from);
      Ini_SetText("LAST_OPENED_PROJECT", s.pageToOpen);
      s.projectsFolder = FolderOf(s.pageToOpen);
      s.projectName = BaseNameOf(s.pageToOpen);
    }
  }
  // bg:"PATH" inside one token.
  size_t start = 0;
  // Tokens end at spaces, so unlike the project path a background path cannot hold any. The prefix
  // must stand at the start of the token.
  while (start < line.size()) {
    size_t stop = line.find(' ', start);
    if (stop == std::string::npos) stop = line.size();
    const std::string token = line.substr(start, stop - start);
    if (FindNoCase(token, "bg:") == 0 && token.size() > 4) {
      const size_t close = token.find('"', 4);
      if (close != std::string::npos && close - 4 <= kCommandPathMax) {
        s.backgroundPath = token.substr(4, close - 4);
        s.backgroundFlag = 1;
      }
    }
    start = stop + 1;
  }
}

// Must come before EBT_LateInit. The record is reset first, so nothing of an earlier session
// remains, and the folders are worked out before the steps that build paths from them.
extern "C" void EBT_EarlyInit(uint32_t edition, void* instance, intptr_t value, const char* commandLine) {
  std::lock_guard<std::recursive_mutex> hold(Engine_ApiLock());
  Engine_Editor() = nullptr;
  EngineStartup& s = Engine_Startup();
  s = EngineStartup{};
  Engine_Project().Init();
  s.edition = edition;
  s.instance = instance;
  s.earlyValue = value;
  char folder[kCGPathMax] = {};
  CGFileSys::FindEngineFolder(folder);
  s.engineFolder = folder;
  s.documentsFolder = plv::win32::SpecialFolderPath(CSIDL_PERSONAL);
  if (!s.documentsFolder.empty()) {
    const std::string own = s.documentsFolder + "/Plovora";
    // The subfolder is used only if it is already there; otherwise the titles go straight into the
    // documents folder.
    s.titleFolder = (FolderExists(own) ? own : s.documentsFolder) + "/My Titles";
  } else {
    s.titleFolder = s.engineFolder + "/My Titles";
  }
  s.currentFolder = s.titleFolder + "/Util/Current";
  Engine_State().utilFolder = s.titleFolder + "/Util";
  Tables_Init(0);
  TitlePictureIO::Install();
  s.paletteFile = s.engineFolder + "/Util/Vorsel_CG.PAL";
  s.helpFile = s.engineFolder + "/Util/Help/Vorsel_CG.chm";
  FontList()->EnsureBuilt();
  s.binFont = "MS Sans Serif";
  Ctl_LoadTextTables(s.engineFolder);
  // The string is held in a local so that its c_str stays valid during the parse. The process's
  // own command line is read only when the host passes none.
  const std::string own = commandLine ? std::string() : Init_ProcessCommandLine();
  Init_ParseCommandLine(commandLine ? commandLine : own.c_str());
  ReadSettings();
  Engine_Resolution().Clear();
}

// A failure shows a message but does not stop the start: the editor is still created. The folders
// are prepared only if Chan_Init succeeded.
extern "C" void EBT_LateInit(void* hostWindow, intptr_t hostValue) {
  std::lock_guard<std::recursive_mutex> hold(Engine_ApiLock());
  EngineStartup& s = Engine_Startup();
  s.phase = 0;
  s.hostWindow = hostWindow;
  s.hostValue = hostValue;
  Engine_Project().currentPage = 0;
  Engine_Project().pageCount = 1;
  GlyphCache()->Init();
  PageRenderCache()->Init();
  if (!Chan_Init()) Sys_MessageBox("FAILED - open mem m");
  else if (!CreateFolders()) Sys_MessageBox("FAILED - open cg");
  CreateEditor();
  if (!s.pageToOpen.empty()) {
    // Opening a page needs the editor, so it waits until CreateEditor has run.
    EBT_API_PageTemplateOpen(s.pageToOpen.c_str());
    // PrepareFoldersAndSettings has replaced the folder taken from the command line with the
    // configured one, so it is set again.
    s.projectsFolder = FolderOf(s.pageToOpen);
    s.projectName = BaseNameOf(s.pageToOpen);
  }
}

// The settings are saved first, and the editor goes before the tables, fonts and caches it works
// with. The log goes last, and is detached from the engine before it is closed so that nothing
// writes to a closed file.
extern "C" void EBT_Close() {
  std::lock_guard<std::recursive_mutex> hold(Engine_ApiLock());
  EngineStartup& s = Engine_Startup();
  s.phase = 0;
  Ini_WriteConfig();
  delete Engine_Editor();
  Engine_Editor() = nullptr;
  unlink((s.titleFolder + "/edit.rec").c_str());
  Tables_FreeDefringeTable();
  FontList()->Free();
  GlyphCache()->Shutdown();
  PageRenderCache()->Flush();
  FontCache()->Clear();
  Ctl_FreeTextTables();
  s.foldersDone = 0;
  Chan_Shutdown();
  Tables_Free();
  Engine_SetDebugLog(nullptr);
  if (s.debugLog) std::fclose(s.debugLog);
  s.debugLog = nullptr;
}

// Reads or writes one setting by number. Numbers travel as double and texts as zero-terminated
// strings, so value must point to the type that fits the id. Returns 0 for a null pointer or an
// unknown id; a write to a read-only number returns 1 but changes nothing.
int Settings_AccessValue(uint32_t id, void* value, int set, size_t capacity) {
  if (!value) return 0;
  EngineStartup& s = Engine_Startup();
  auto number = [&](int32_t* slot, bool writable) {
    if (set) {
      if (!writable) return 1;
      // The range test comes before the conversion, which is undefined for larger values: 2.9 is
      // stored as 2, while 3e9, NaN and infinity are stored as 0.
      const double v = *static_cast<const double*>(value);
      *slot = std::isfinite(v) && std::fabs(v) < 2147483648.0 ? static_cast<int32_t>(v) : 0;
    } else {
      *static_cast<double*>(value) = *slot;
    }
    return 1;
  };
  auto text = [&](std::string* slot) {
    if (set) {
      *slot = static_cast<const char*>(value);
    } else if (capacity > 0) {
      // The capacity includes the closing zero: with capacity 5, "Pictures" is returned as "Pict".
      const size_t n = std::min(slot->size(), capacity - 1);
      std::memcpy(value, slot->data(), n);
      static_cast<char*>(value)[n] = 0;
    }
    return 1;
  };
  switch (id) {
    case 0x4001: case 0x4002: case 0x4003:
      return number(&s.hostSlots[id - 0x4001], true);
    case 0x4008: case 0x4009: case 0x400A: case 0x400B: case 0x400C: case 0x400D:
      // The ids leave gaps but the slots do not: 0x4001 to 0x4003 use 0 to 2, 0x4008 to 0x400D use
      // 3 to 8, and 0x400F uses 9.
      return number(&s.hostSlots[id - 0x4008 + 3], true);
    case 0x400F:
      return number(&s.hostSlots[9], true);
    case 0x4004:
      return text(&s.engineFolder);
    case 0x4005:
      return text(&s.hostString);
    case 0x400E: {
      // Works on a copy, so a write has to be put back into the settings afterwards.
      std::string face = Ini_GetText("TYPEFACE");
      text(&face);
      if (set) Ini_SetText("TYPEFACE", face);
      return 1;
    }
    case 0x4010: {
      int32_t w = s.pageWidth;
      return number(&w, false);
    }
    case 0x4011: {
      int32_t h = s.pageHeight;
      return number(&h, false);
    }
    case 0x4012:
      return number(&s.phase, true);
    case 0x401A: {
      int32_t one = 1;
      return number(&one, false);
    }
    case 0x401B: {
      int32_t k = Ini_GetInt("KEYBOARD", 0);
      // On a write this turns the host's double into k, which is then stored as text and applied
      // to the editor at once; on a read k goes out unchanged.
      number(&k, true);
      if (set) {
        Ini_SetText("KEYBOARD", std::to_string(k));
        if (Engine_Editor()) Engine_Editor()->SetKeyboardRemap(k);
      }
      return 1;
    }
    default:
      return 0;
  }
}
