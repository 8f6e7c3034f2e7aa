// The single-instance launcher (CQBAppLauncher): keeps the program to one
// running instance, hands a later start's command line to the running one
// and installs the crash handler. One process-wide instance, reached through
// the class registry under CLSID_CQBAppLauncher; its last release frees the
// instance lock.
//
// Start reads "APPEXENAME%S VERSION%S WINDOWMSG%S WNDCLASSNAME%S
// AUTORESTART%i" and then "BETALOGGING%i" (beta logging is not built: a
// non-zero value is only logged). The lock is "<base>_MUTEX" in the private
// runtime folder, base being the program file name up to its first dot. The
// first instance listens for hand-overs; each is put in the hand-over inbox
// and the registered message is posted to the window of the main class. A
// later instance writes sharedParms.txt, sends its command line and gets
// kLauncherOtherInstance.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"
#include "studio/properties/PropertySet.h"

constexpr HRESULT kLauncherOtherInstance = static_cast<HRESULT>(0xC6880001u);
constexpr HRESULT kLauncherMissingParameter = static_cast<HRESULT>(0xC6880002u);
constexpr HRESULT kLauncherNoParameters = static_cast<HRESULT>(0xC6880003u);

// The crash callback's object: its first operation runs first in the crash
// handler, so it must be async-signal-safe.
struct IQBCrashCallback {
  virtual void OnCrash(int32_t value) = 0;

 protected:
  ~IQBCrashCallback() = default;
};

struct IQBAppLauncher : IUnknown {
  // E_FAIL (nothing stored) when the text is longer than 4095 characters.
  virtual HRESULT SetCommandLine(const WCHAR* commandLine) = 0;
  virtual HRESULT SetCrashCallback(IQBCrashCallback* callback, int32_t value) = 0;
  // 0 for the first instance; kLauncherOtherInstance after the hand-over;
  // kLauncherMissingParameter, kLauncherNoParameters.
  virtual HRESULT Start(IQBPropertySet* parameters) = 0;

 protected:
  ~IQBAppLauncher() = default;
};

namespace shell {

// "Plovora.exe" -> "Plovora"; "plovora" stays.
std::u16string LauncherBaseName(const std::u16string& programFile);
// "Plovora.exe" -> "Plovora_MUTEX"; "plovora" -> "plovora_MUTEX".
std::u16string LauncherLockName(const std::u16string& programFile);
// The process's own command line, arguments quoted as the Windows rules read them.
std::u16string ProcessCommandLine();
// $XDG_DATA_HOME/Tamrin/Launcher/<base>/sharedParms.txt.
std::string HandOverFilePath(const std::u16string& base);

HRESULT RegisterLauncherFactory();

}  // namespace shell
