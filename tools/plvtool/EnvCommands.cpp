// plvtool env [--init]: the application environment as start-up builds it
// (folders, version, title, language, help); with --init also the user
// folders, the first-run migration, the status log and the default settings.
// plvtool settings get KEY / set KEY VALUE: one application setting, keys as
// "Group.Key" or "Key" with an optional "[index]" ("Application.ExportPath",
// "ShellViewType[3]"); set writes the file back.
// plvtool sysinfo: the system facts and the start-up checks.
// plvtool splash OUT.png: the splash window as start-up shows it, with the
// status line "Initializing main program window...", as a PNG screenshot.
#include <cstdio>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/core/ClassRegistry.h"
#include "studio/app/ProcessorInfo.h"
#include "studio/app/Splash.h"
#include "studio/app/SystemCheck.h"
#include "studio/app/SystemInfo.h"
#include "studio/app/UserFolders.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/WindowShot.h"

namespace plvtool {
namespace {

// Runs the application's start-up steps from the command line and prints what they produce. A
// command handler checks its arguments, calls StartEnvironment, works on the environment it
// returns and calls StopEnvironment before it reports its result. The loaded language module is
// the state they share: StartEnvironment makes it the resource module and StopEnvironment frees it
// last. OpenStatusLog builds the splash object from strings in the resource pack, and SaveSettings
// writes the settings file for the commands that change it.
HMODULE g_language = nullptr;

// Null means that the language module did not load and no environment was created, so handlers
// return at once without calling StopEnvironment. After a non-null result the handler has to call
// StopEnvironment exactly once.
AppEnvironment* StartEnvironment() {
  g_language = LoadLibraryW(u"Plovora30en_US.dll");
  if (!g_language) return nullptr;
  // The module has to be installed before Init, so that it is already the resource module while
  // the environment is being built.
  SetResourceModule(g_language);
  AppEnvironment* env = AppEnvironment::Get();
  env->Init();
  return env;
}

// The splash object as start-up makes it; with `log` the status log runs in
// the user-data folder.
IQBPMSplash* OpenStatusLog(AppEnvironment& env, bool log = true) {
  IQBPMSplash* splash = nullptr;
  // On failure the result is null, and both callers test for that before they use or release the
  // object. On success the caller owns the reference and must Release it.
  if (FAILED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)))) return nullptr;
  Quelbrook::String versionFormat, third, first, second;
  HMODULE module = GetResourcePackModule();
  versionFormat.LoadString(module, 12711);
  third.LoadString(module, 12710);
  first.LoadString(module, 12722);
  second.LoadString(module, 12725);
  // With `log` false the folder argument is null instead of the user-data path, which is how the
  // splash command runs without a status log.
  splash->Init(module, 12020, log ? env.folders->Get(AppFolders::kUserData).GetString() : nullptr, versionFormat,
               env.version, third,
               env.identity.title, first, second, env.identity.splashImage, 0xE6E6E6);
  return splash;
}

// Tears down in the reverse order of start-up: the path updater and the environment go first, then
// the module whose resources they were built with. Clearing g_language keeps a repeated call from
// freeing the module twice.
void StopEnvironment() {
  QBPathUpdate::Destroy();
  AppEnvironment::Destroy();
  if (g_language) FreeLibrary(g_language);
  g_language = nullptr;
}

// Writes the settings to their file.
bool SaveSettings(AppEnvironment& env) {
  // Without a settings object nothing is written and the caller gets false. A failed write also
  // prints its HRESULT on stderr, so callers only add their own message.
  if (!env.settings) return false;
  HRESULT hr = env.settings->SaveToFile(env.GetAppSettingsPath());
  if (FAILED(hr)) std::fprintf(stderr, "plvtool: saving the settings: 0x%08X\n", static_cast<uint32_t>(hr));
  return SUCCEEDED(hr);
}

// Null text becomes an empty string, because std::string cannot be built from a null pointer. The
// returned temporary lives until the end of the full expression, so calling c_str() on it inside a
// printf argument is valid.
std::string U8(const WCHAR* text) { return text ? Utf16ToUtf8(text) : std::string(); }
std::string U8(const Quelbrook::String& text) { return Utf16ToUtf8(text.GetString()); }

void PrintEnvironment(const AppEnvironment& env) {
  // Indexed by folder number, so the order must match the AppFolders values and there must be at
  // least kCount names.
  static const char* const kNames[] = {"program", "bin", "content", "documents", "user data"};
  for (int i = 0; i < AppFolders::kCount; ++i) {
    std::printf("folder %d (%s): %s\n", i, kNames[i], U8((*env.folders)[i]).c_str());
  }
  // Starts as en_US, so that value is printed if GetLanguage leaves the string as it is.
  Quelbrook::String language(u"en_US");
  env.GetLanguage(language);
  std::printf("version: %s\ntitle: %s\nprogram: %s\nlanguage: %s\nlanguage module: %s\nhelp: %s\nsettings: %s\n",
              U8(env.version).c_str(), U8(env.identity.title).c_str(), U8(env.identity.programName).c_str(),
              U8(language).c_str(), U8(GetResourceLibraryName()).c_str(), U8(env.GetHelpFilePath()).c_str(),
              U8(env.GetAppSettingsPath()).c_str());
}

int Env(const Args& args) {
  bool init = false;
  for (const std::string& a : args) {
    if (a == "--init") init = true;
    else return Fail("usage: plvtool env [--init]");
  }
  AppEnvironment* env = StartEnvironment();
  if (!env) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  int result = 0;
  if (init) {
    IQBPMSplash* splash = OpenStatusLog(*env);
    HRESULT hr = env->LoadAppSettings();
    // REGDB_E_CLASSNOTREG passes without a message. Other failures are printed but do not stop the
    // run, so the migration and the save still take place.
    if (FAILED(hr) && hr != REGDB_E_CLASSNOTREG) std::fprintf(stderr, "plvtool: settings step: 0x%08X\n", hr);
    QBPathUpdate::Get()->MigrateUserData(splash);
    // The migration runs between loading and saving, so the file is written after it. The failure
    // is kept in `result` rather than returned, because the splash and the environment still have
    // to be shut down.
    if (!SaveSettings(*env)) result = Fail("the settings cannot be written to " + U8(env->GetAppSettingsPath()));
    if (splash) {
      splash->Wait();
      splash->Release();
    }
  }
  // Reads the live environment, so it has to come before StopEnvironment. Without --init it shows
  // the state right after Init, with no settings loaded.
  PrintEnvironment(*env);
  StopEnvironment();
  return result;
}

int SettingsGet(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool settings get KEY");
  AppEnvironment* env = StartEnvironment();
  if (!env) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  env->LoadAppSettings();
  std::string value;
  // The text is copied into a local string, so it can be printed after the environment is gone.
  // Stopping before the HRESULT is tested gives success and failure the same clean-up.
  HRESULT hr = env->settings->GetText(args[0].c_str(), &value);
  StopEnvironment();
  if (FAILED(hr)) return Fail("no setting " + args[0]);
  std::printf("%s\n", value.c_str());
  return 0;
}

int SettingsSet(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool settings set KEY VALUE");
  AppEnvironment* env = StartEnvironment();
  if (!env) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  env->LoadAppSettings();
  HRESULT hr = env->settings->SetText(args[0].c_str(), args[1].c_str());
  // The && keeps the file untouched when the key or value is refused. The two outcomes stay apart
  // in `hr` and `saved`, so each gets its own message once the environment is stopped.
  bool saved = SUCCEEDED(hr) && SaveSettings(*env);
  StopEnvironment();
  if (FAILED(hr)) return Fail("cannot set " + args[0] + " to " + args[1]);
  return saved ? 0 : Fail("the settings file was not written");
}

int Splash(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool splash OUT.png");
  // The window layer starts before the environment and the splash, since the splash needs it to
  // create a window.
  if (!InitUiApplication()) return Fail("the window layer cannot start");
  AppEnvironment* env = StartEnvironment();
  if (!env) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  IQBPMSplash* splash = OpenStatusLog(*env, false);
  int result = 0;
  // GetSplashWindow is called through the concrete class, hence the cast from the interface. A
  // missing splash and a missing window both end up as a null handle and share one error path.
  HWND hwnd = splash ? static_cast<CQBPMSplash*>(splash)->GetSplashWindow() : nullptr;
  if (!hwnd) {
    result = Fail("the splash window could not be made");
  } else {
    splash->AddStatus(u"Initializing main program window...", u"mainfrm.h", kStatusToSplash | kStatusToLog);
    // The status line is added first and messages are then pumped, so that the window can paint
    // the text before the screenshot is taken.
    PumpMessagesFor(300);
    if (!SaveWindowShot(hwnd, args[0])) result = Fail("cannot write " + args[0]);
  }
  if (splash) {
    splash->Close();
    splash->Release();
  }
  StopEnvironment();
  return result;
}

int SysInfo(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool sysinfo");
  AppEnvironment* env = StartEnvironment();
  if (!env) return Fail("the language module Plovora30en_US.pack cannot be loaded");
  // These references point into the environment and are valid only until StopEnvironment.
  const CSystemInfo& s = *env->systemInfo;
  const CQBCpuId& cpu = *env->cpu;
  std::printf("system: %s\n", U8(s.windowsText).c_str());
  std::printf("platform id: %u, type %d\n", s.platformId, s.windowsType);
  std::printf("memory: %s MB\n", U8(s.memoryText).c_str());
  std::printf("processor: %s (%s, family %d, model %d, stepping %d)\n", cpu.name.c_str(), U8(cpu.speedText).c_str(),
              cpu.family, cpu.model, cpu.stepping);
  std::printf("directx: %s\n", U8(s.directXText).c_str());
  const plv::sysinfo::DisplayFacts d = plv::sysinfo::GetDisplayFacts();
  std::printf("display: %d x %d, %d bits per pixel, format %u, %d dpi, 32-bit colour %s\n", d.width, d.height,
              d.bitsPerPixel, d.format, d.dpi, d.supports32BitColour ? "yes" : "no");
  std::printf("adapter: %s\n", Utf16ToUtf8(d.adapterDescription).c_str());
  // The checks take the environment itself, and its video memory and requirements fields are
  // printed only after this call, so the output shows their state once the checks have run.
  StartupCheckOutcome outcome = EvaluateStartupChecks(*env);
  std::printf("video memory: %u MB\n", env->videoMemoryMB);
  std::printf("display check: 0x%08X\n", static_cast<uint32_t>(outcome.displayFlags));
  std::printf("requirements met: %s\n", env->requirementsNotMet ? "no" : "yes");
  std::printf("start-up: %s\n", outcome.endProgram ? "ends" : "goes on");
  if (outcome.endProgram) std::printf("message: %s\n", U8(outcome.fatalText).c_str());
  if (outcome.show32BitAdvice) std::printf("advice: 32-bit colour\n");
  if (outcome.showRequirementsAdvice) std::printf("advice: %s\n", U8(outcome.adviceText).c_str());
  StopEnvironment();
  // `outcome` is a local value and can still be read after the environment is destroyed. The exit
  // code is 1 when start-up would end, so scripts can test it.
  return outcome.endProgram ? 1 : 0;
}

}  // namespace

// The handlers have internal linkage, so their registrations must stay in the same source file.
PLV_COMMAND("env", "[--init]", Env);
PLV_COMMAND("sysinfo", "", SysInfo);
PLV_COMMAND("splash", "OUT.png", Splash);
PLV_COMMAND("settings get", "KEY", SettingsGet);
PLV_COMMAND("settings set", "KEY VALUE", SettingsSet);

}  // namespace plvtool
