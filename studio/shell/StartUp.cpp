/*
 * Brings the program up, runs the main frame's message loop and takes everything down again.
 * RunStudio drives the sequence on the calling thread and keeps what outlives a single step in the
 * StartupState singleton, where the helpers' results are stored for the frame to pick up. Later
 * steps lean on earlier ones: texts need the resource pack, folders need the initialised
 * environment, and the thumbnail cache needs the image manager. Shutdown therefore releases users
 * before the things they use, and the pack goes last.
 */
#include "studio/shell/ShellText.h"
#include "studio/shell/StartUp.h"

#include <ctime>
#include <iterator>
#include <string>

#include "platform/audio/AudioCard.h"
#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/app/Splash.h"
#include "studio/app/UserFolders.h"
#include "studio/app/SystemCheck.h"
#include "studio/control/ControlIds.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/AdviceDialogs.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/Placement.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellIds.h"
#include "studio/shell/standins/ShellFactories.h"
#include "studio/shell/sysconfig/SysConfig.h"
#include "studio/shell/standins/ThumbnailCache.h"

namespace shell {
namespace {

constexpr int kStartFailed = 1;

// A pack file named by the environment variable wins; if it is unset or does not load, the library
// with the default name is tried. Null means neither loaded, and the resource modules then stay as
// they were.
HMODULE LoadResourceLibrary() {
  HMODULE pack = nullptr;
  if (const char* path = std::getenv("PLOVORA_PACK_FILE")) pack = LoadResourcePackFile(path);
  if (!pack) pack = LoadLibraryW(GetResourceLibraryName().GetString());
  if (pack) {
    // Both places are set because they are separate lookups: LoadShellText goes through
    // AppModule's resource instance.
    SetResourceModule(pack);
    AppModule().SetResourceInstance(pack);
  }
  return pack;
}

// The launcher; false when the program must end (another instance runs).
bool StartLauncher(IQBAppLauncher** out) {
  *out = nullptr;
  IQBAppLauncher* launcher = nullptr;
  // A launcher that cannot be created is answered like a running instance: false, which RunStudio
  // turns into exit code 0.
  if (FAILED(QBCreateInstance(CLSID_CQBAppLauncher, IID_IQBAppLauncher, reinterpret_cast<void**>(&launcher))) ||
      !launcher)
    return false;
  IQBPropertySet* parameters = nullptr;
  CreateRegisteredPropertySet(&parameters);
  if (parameters) {
    // The program's file name, not its path: a dot in a folder name would cut the lock's name.
    AppEnvironment* env = AppEnvironment::Get();
    const std::u16string program = env ? std::u16string(env->identity.programName.GetString()) : u"plovora";
    // This text comes from the pack, so the pack has to be loaded before the launcher starts.
    const std::u16string version = LoadShellText(12644);
    // The values follow the keys of the format in order, %S taking a string and %i an integer, so
    // a new key needs its value at the same position.
    psetf(parameters, "APPEXENAME%S VERSION%S WINDOWMSG%S WNDCLASSNAME%S AUTORESTART%i BETALOGGING%i",
          program, version, std::u16string(kHandOverMessageName), std::u16string(kFrameClassName),
          0, 0);
  }
  const HRESULT hr = launcher->Start(parameters);
  if (parameters) parameters->Release();
  // Any failure of Start counts as the sign to end, and the reference is dropped here because the
  // caller gets null.
  if (FAILED(hr)) {
    launcher->Release();
    return false;
  }
  *out = launcher;
  return true;
}

// Runs the requirements script "<Bin>/config.txt" against this machine; the
// result set, or null when the object cannot be made.
IQBPropertySet* GatherSystemConfiguration(AppEnvironment& env) {
  IQBSysConfig* config = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBSysConfig, IID_IQBSysConfig, reinterpret_cast<void**>(&config))) || !config)
    return nullptr;
  const std::u16string bin = env.folders ? std::u16string(env.folders->Get(AppFolders::kBin).GetString()) : u"";
  const std::u16string script = bin + u"/config.txt";
  IQBPropertySet* set = nullptr;
  // The result is not looked at: the set stays null when Gather supplies none, and the users of
  // sysConfig here check for that.
  config->Gather(script.c_str(), &set, nullptr);
  config->Release();
  return set;
}

// False: end the program now.
bool CheckSystem(AppEnvironment& env) {
  // One evaluation decides all the messages. The 32-bit advice comes first and does not end the
  // program; a fatal outcome shows its text and skips the requirements advice, which is meant for
  // a start that goes on.
  const StartupCheckOutcome outcome = EvaluateStartupChecks(env);
  if (outcome.show32BitAdvice) Run32BitAdvice();
  if (outcome.endProgram) {
    MessageBoxW(nullptr, outcome.fatalText.GetString(), ProductTitle().c_str(), MB_ICONHAND);
    return false;
  }
  if (outcome.showRequirementsAdvice)
    RunMinimumRequirementsAdvice(env.requirementsText.GetString(), env.videoMemoryText.GetString(),
                                 env.displayErrorText.GetString());
  return true;
}

// Null when the object cannot be made. The start then continues without a status window, and the
// shutdown code checks for null before it logs, waits or releases.
IQBPMSplash* StartStatusWindow(AppEnvironment& env, HMODULE pack) {
  IQBPMSplash* status = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&status))) || !status)
    return nullptr;
  const std::u16string logFolder = env.folders ? std::u16string(env.folders->Get(4).GetString()) : u"";
  status->Init(pack, 12020, logFolder.c_str(), LoadShellText(12711).c_str(), env.version.GetString(), LoadShellText(12710).c_str(),
               ProductTitle().c_str(), LoadShellText(12722).c_str(), LoadShellText(12725).c_str(), env.identity.splashImage.GetString(),
               0xE6E6E6);
  return status;
}

// The image module manager, kept until shutdown. Its first creation fills it
// from the program's resource "res:?DEFAULTS/IMGDEF.XML" with the JPEG
// module as the default, so the list is read once.
IQBImageIOManager* InitImageDefaults() {
  IQBImageIOManager* manager = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&manager))))
    return nullptr;
  return manager;
}

// Without folders the cache gets null paths. It is also handed the image manager, which is why
// shutdown stops the cache before releasing the manager.
void StartThumbnailCache(AppEnvironment& env, IQBImageIOManager* imageIO) {
  const AppFolders* folders = env.folders;
  IconCacheStartup(folders ? folders->Get(AppFolders::kProgram).GetString() : nullptr,
                   folders ? folders->Get(AppFolders::kBin).GetString() : nullptr,
                   folders ? folders->Get(AppFolders::kUserData).GetString() : nullptr, imageIO,
                   GetSysColor(COLOR_WINDOW), kThumbnailKindImages, std::size(kThumbnailKindImages),
                   kThumbnailKindBitmaps, std::size(kThumbnailKindBitmaps));
}

void LoadContentFolderMap(AppEnvironment& env) {
  if (!env.folders) return;
  Quelbrook::String language;
  env.GetLanguage(language);
  // The file name is text 12977 with the language put in: a text of "map_%s" and language "en"
  // would give "<folder 1>/map_en".
  const std::u16string manifest = std::u16string(env.folders->Get(1).GetString()) + u"/" +
                                  FormatShellText(12977, std::u16string(language.GetString()));
  ContentFolderMap::Load(manifest.c_str(), env.folders->Get(2).GetString());
}

void WriteEndLogLine(IQBPMSplash* status, const std::u16string& title) {
  if (!status) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64] = {};
  // asctime_r ends its text with a newline, which is stripped below so that the log entry stays on
  // one line.
  asctime_r(&local, when);
  std::string stamp(when);
  while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
  // The title goes in first; the time fills the second "%s".
  std::u16string line = FormatShellText(12864, title);
  const size_t at = line.find(u"%s");
  if (at != std::u16string::npos) line.replace(at, 2, Utf8ToUtf16(stamp));
  status->AddStatus(line.c_str(), u"Tavish::_tWinMain()", 3);
}

// The result starts as kStartFailed and changes only when the message loop returns, so a refused
// placement or a frame that cannot be created both give 1. The inner block destroys the frame
// while the loop is still registered with the module.
int Run(const StudioOptions& options) {
  CMessageLoop loop;
  AppModule().AddMessageLoop(&loop);
  int code = kStartFailed;
  {
    CMainFrame frame;
    RECT rect{};
    uint32_t style = 0;
    HRESULT placed = E_FAIL;
    {
      // The block releases the Application group as soon as the placement is known, instead of
      // holding it for the whole run.
      SettingsGroup app("Application");
      placed = ComputePlacement(app, &rect, &style);
    }
    if (FAILED(placed)) {
      if (AppEnvironment* env = AppEnvironment::Get())
        env->MessageBoxText(nullptr, FormatShellText(12862, ProductTitle()).c_str(), 12326, MB_ICONHAND | MB_TOPMOST);
    } else if (frame.CreateFrame(rect, kFrameStyle & ~WS_VISIBLE)) {
      // Before the window shows: a SIGTERM once it can be seen closes it.
      plvui::CloseOnTerminationSignals(frame.m_hWnd);
      // The frame was created without WS_VISIBLE, so this is its first appearance. The stored
      // style contributes only its maximize bit; other stored states open as a normal window.
      ShowWindow(frame.m_hWnd, (style & WS_MAXIMIZE) ? SW_MAXIMIZE : SW_SHOWNORMAL);
      frame.NoteShown();
      // The controller gets the machine check's set here, but the reference in StartupState stays
      // and is released at shutdown.
      GetControllerCalls().SetSysConfigSet(GetStartupState().sysConfig);
      if (options.onStep) options.onStep(StartupStep::kFrameShown);
      if (options.onShown) options.onShown(frame);
      code = loop.Run();
      plvui::StopClosingOnTerminationSignals();
    }
  }
  AppModule().RemoveMessageLoop();
  return code;
}

}  // namespace

// Made on first use and destroyed at process exit, after RunStudio has returned. The raw pointers
// have no destructor to release them, so RunStudio does it by hand, and splashCloser must be
// joined by then because destroying a joinable thread terminates the process.
StartupState& GetStartupState() {
  static StartupState state;
  return state;
}

// There are three early ways out: no window layer gives 1, a launcher that refuses gives 0, and a
// failed system check gives 1. Each undoes just what was set up before it, so a new step placed
// above one of them needs its release there too.
int RunStudio(const StudioOptions& options) {
  StartupState& start = GetStartupState();
  // The window layer lives on the main thread; the splash window's thread comes later.
  if (!InitUiApplication()) return kStartFailed;
  // The engine's sound output when the environment names one ("sim", "none").
  if (const char* card = std::getenv("PLOVORA_CARD")) plv::audio::SelectAudioCard(card);
  // 3-5.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_USEREX_CLASSES};
  InitCommonControlsEx(&controls);
  // Loaded ahead of the environment, the launcher and the message boxes, all of which come later
  // and may need its texts.
  HMODULE pack = LoadResourceLibrary();
  AppEnvironment* env = AppEnvironment::Get();
  if (options.folders) env->Init(options.folders());
  else env->Init();
  // 6-7.
  IQBAppLauncher* launcher = nullptr;
  if (!StartLauncher(&launcher)) {
    AppEnvironment::Destroy();
    return 0;
  }
  // The machine check's result set, kept for the controller.
  start.sysConfig = GatherSystemConfiguration(*env);
  // 8-10.
  if (!CheckSystem(*env)) {
    // This path never reaches the shutdown code below, so the set is released and cleared here.
    if (start.sysConfig) {
      start.sysConfig->Release();
      start.sysConfig = nullptr;
    }
    launcher->Release();
    AppEnvironment::Destroy();
    return kStartFailed;
  }
  start.commandLine = ParseCommandLine(options.args);
  // A refused path only brings up a message; the start goes on with the rest of the command line.
  if (!start.commandLine.refusedPath.empty()) {
    MessageBoxW(nullptr, LoadShellText(19961).c_str(), ProductTitle().c_str(), MB_OK | MB_ICONEXCLAMATION);
  }
  // The mode is kept in three places, and all are set before the settings load and the frame
  // exists.
  CQBAppProps::SetQuickSetupMode(start.commandLine.quickSetup);
  env->quickSetup = start.commandLine.quickSetup;
  SetQuickSetupMode(start.commandLine.quickSetup);
  // The high bit says whether the key is down at this moment. It is sampled once, so releasing the
  // key later in the start changes nothing.
  start.shiftDown = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
  start.ctrlDown = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  // 12-17.
  const auto step = [&options](StartupStep done) {
    if (options.onStep) options.onStep(done);
  };
  // Made before the settings and the migration, so that MigrateUserData can be given the status
  // window.
  start.status = StartStatusWindow(*env, pack);
  step(StartupStep::kStatusWindow);
  env->LoadAppSettings();
  step(StartupStep::kSettings);
  QBPathUpdate::Get()->MigrateUserData(start.status);
  step(StartupStep::kUserFolders);
  start.imageIO = InitImageDefaults();
  step(StartupStep::kImageDefaults);
  StartThumbnailCache(*env, start.imageIO);
  step(StartupStep::kThumbnailCache);
  LoadContentFolderMap(*env);
  step(StartupStep::kContentFolders);
  // 18.
  const int code = Run(options);
  // 19-21.
  if (start.splashCloser.joinable()) start.splashCloser.join();
  // Run has returned by now, so the frame is already destroyed when the folder map is emptied.
  ContentFolderMap::Clear();
  step(StartupStep::kContentFoldersCleared);
  const std::u16string title = ProductTitle();
  AppEnvironment::Destroy();
  QBPathUpdate::Destroy();
  if (start.sysConfig) {
    start.sysConfig->Release();
    start.sysConfig = nullptr;
  }
  step(StartupStep::kEnvironmentDestroyed);
  if (start.status) {
    // The end line has to go in before Wait and Release. It also needs the pack, since its text is
    // loaded at this point.
    WriteEndLogLine(start.status, title);
    start.status->Wait();
    start.status->Release();
    start.status = nullptr;
  }
  step(StartupStep::kEndLogLine);
  // Must come before the image manager's release further down, as the cache was started with that
  // pointer.
  IconCacheShutdown();
  step(StartupStep::kThumbnailCacheStopped);
  // Held until this late so that the launcher lives through nearly the whole shutdown, after the
  // settings environment and the status window are gone.
  launcher->Release();
  step(StartupStep::kLauncherReleased);
  if (start.imageIO) {
    start.imageIO->Release();
    start.imageIO = nullptr;
  }
  step(StartupStep::kImageDefaultsReleased);
  // Last, because the status window was given this module and the end log line still read a text
  // from it.
  if (pack) FreeLibrary(pack);
  return code;
}

}  // namespace shell
