// plvtool launcher ...: the single-instance launcher and the crash handler.
//   launcher start [--program NAME] [--auto-restart 0|1] [--hold MS] [--missing KEY|set] [-- ARG...]
//       prints "started first" (then "handover \"TEXT\"" for each hand-over
//       while it holds, and "released"), "started other 0xC6880001" or
//       "refused 0x...". --missing set gives Start no parameter set.
//   launcher crash segv|bus|ill|fpe|stack|trap|abort [--program NAME] [--auto-restart 0|1]
//       [--answer N]... [--restart-command TEXT]
//       faults for real after starting the application environment and the
//       launcher; the report process prints "message caption \"...\"" for
//       each box and "restart ARG..." before it restarts. Ends with 255.
//   --crash-report FILE   the report process itself (started by the handler)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/ui/ShellApi.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/ControlIds.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/CrashHandler.h"
#include "studio/shell/CrashReport.h"
#include "studio/shell/HandOverInbox.h"
#include "studio/shell/Launcher.h"
#include "studio/shell/MainFrame.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Carries the --answer values from the crashing process to the report process: LauncherCrash sets
// it before the fault and CrashReport reads it.
constexpr const char* kAnswersVariable = "PLVTOOL_CRASH_ANSWERS";

// Keeps each text on one output line and its end recognisable. Quotes and backslashes get a
// backslash in front, and a line feed becomes the two characters \n.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + "\"";
}

// Filled by ParseLaunchOption for both launcher commands; the defaults apply to options not given.
struct LaunchOptions {
  std::string program = "plovora";
  int autoRestart = 0;
  int64_t holdMs = 0;
  std::vector<std::string> missing;
  // Tells an empty command line, as left by a bare --, from none at all. SetCommandLine is called
  // only when this is true.
  bool commandLineGiven = false;
  std::u16string commandLine;
  std::vector<int> answers;
  std::string restartCommand;
};

// Handles the option at *i and leaves *i on the last argument it used, so the caller's own ++i
// moves to the next option. On false, *error holds the reason.
bool ParseLaunchOption(const Args& args, size_t* i, LaunchOptions* o, std::string* error) {
  const std::string& a = args[*i];
  auto value = [&](std::string* out) {
    if (*i + 1 >= args.size()) {
      *error = a + " needs a value";
      return false;
    }
    *out = args[++*i];
    return true;
  };
  std::string v;
  if (a == "--program") return value(&o->program);
  if (a == "--auto-restart") {
    // The comma expression stores the message and yields false. It also replaces the "needs a
    // value" text when the value is absent.
    if (!value(&v) || (v != "0" && v != "1")) return *error = "--auto-restart takes 0 or 1", false;
    o->autoRestart = v == "1";
    return true;
  }
  if (a == "--hold") {
    uint64_t ms = 0;
    // At most 600000 ms, which is ten minutes.
    if (!value(&v) || !ParseUnsigned(v, &ms) || ms > 600000) return *error = "--hold takes milliseconds", false;
    o->holdMs = static_cast<int64_t>(ms);
    return true;
  }
  if (a == "--missing") {
    if (!value(&v)) return false;
    // Keys are collected unchecked; one that StartLauncher does not ask about has no effect.
    o->missing.push_back(v);
    return true;
  }
  if (a == "--answer") {
    uint64_t n = 0;
    // 1 to 11 is the range of the standard Windows button ids, from IDOK to IDCONTINUE.
    if (!value(&v) || !ParseUnsigned(v, &n) || n < 1 || n > 11) return *error = "--answer takes a button id", false;
    o->answers.push_back(static_cast<int>(n));
    return true;
  }
  if (a == "--restart-command") return value(&o->restartCommand);
  *error = "unknown option " + a;
  return false;
}

bool Missing(const LaunchOptions& o, const char* key) {
  for (const std::string& m : o.missing)
    if (m == key) return true;
  return false;
}

// The launcher with the parameters the program passes, less the missing ones.
HRESULT StartLauncher(const LaunchOptions& o, IQBAppLauncher** out) {
  *out = nullptr;
  // *out stays null until the launcher exists. After that it is handed over even when Start fails,
  // so the caller releases it whenever it is not null.
  IQBAppLauncher* launcher = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBAppLauncher, IID_IQBAppLauncher, reinterpret_cast<void**>(&launcher));
  // A success code without an object is turned into E_FAIL, so callers need not test for that
  // case.
  if (FAILED(hr) || !launcher) return FAILED(hr) ? hr : E_FAIL;
  // The command line has to be in place before Start runs.
  if (o.commandLineGiven) launcher->SetCommandLine(o.commandLine.c_str());
  IQBPropertySet* set = nullptr;
  // With --missing set the pointer stays null and Start receives null. Otherwise each key is left
  // out on its own.
  if (!Missing(o, "set")) {
    CreateRegisteredPropertySet(&set);
    const std::u16string program = Utf8ToUtf16(o.program);
    if (!Missing(o, "APPEXENAME")) psetf(set, "APPEXENAME%S", program);
    if (!Missing(o, "VERSION")) psetf(set, "VERSION%S", std::u16string(u"3.0"));
    if (!Missing(o, "WINDOWMSG")) psetf(set, "WINDOWMSG%S", std::u16string(shell::kHandOverMessageName));
    if (!Missing(o, "WNDCLASSNAME")) psetf(set, "WNDCLASSNAME%S", std::u16string(shell::kFrameClassName));
    if (!Missing(o, "AUTORESTART")) psetf(set, "AUTORESTART%i", o.autoRestart);
    if (!Missing(o, "BETALOGGING")) psetf(set, "BETALOGGING%i", 0);
  }
  hr = launcher->Start(set);
  if (set) set->Release();
  *out = launcher;
  return hr;
}

int LauncherStart(const Args& args) {
  LaunchOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      std::u16string line;
      for (size_t j = i + 1; j < args.size(); ++j) {
        if (!line.empty()) line += u' ';
        const std::u16string a = Utf8ToUtf16(args[j]);
        // Arguments that are empty or hold a space or tab are put in quotes, so x, a b and an
        // empty one join to x "a b" "". Each argument therefore adds at least one character, which
        // the separator test above relies on.
        line += a.find_first_of(u" \t") == std::u16string::npos && !a.empty() ? a : u"\"" + a + u"\"";
      }
      o.commandLine = line;
      o.commandLineGiven = true;
      break;
    }
    std::string error;
    if (!ParseLaunchOption(args, &i, &o, &error)) return Fail("launcher start: " + error);
  }
  IQBAppLauncher* launcher = nullptr;
  const HRESULT hr = StartLauncher(o, &launcher);
  // Tested before FAILED so that a second instance is reported as such and not as a refusal.
  if (hr == kLauncherOtherInstance) {
    std::printf("started other %s\n", Hex(hr).c_str());
  } else if (FAILED(hr)) {
    std::printf("refused %s\n", Hex(hr).c_str());
  } else {
    std::printf("started first\n");
    // Flushed at once so that a script reading through a pipe knows it can start the second
    // instance now.
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.holdMs);
    // The body runs at least once, so hand-overs are polled even with a hold of 0.
    do {
      for (const std::string& text : shell::TakeHandOvers()) {
        std::printf("handover %s\n", Quoted(text).c_str());
        std::fflush(stdout);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    // Picks up texts that arrived during the last 5 ms sleep, after the loop's final poll.
    for (const std::string& text : shell::TakeHandOvers()) std::printf("handover %s\n", Quoted(text).c_str());
  }
  if (launcher) launcher->Release();
  // Printed after the Release above, so a reader of this line knows this command has given up its
  // launcher reference.
  if (SUCCEEDED(hr) && hr != kLauncherOtherInstance) std::printf("released\n");
  // A refusal or another instance also ends with 0; the outcome is in the printed line.
  return 0;
}

// Deeper until the stack's guard page stops it (the limit keeps the compiler from calling it endless).
[[gnu::noinline]] int Recurse(volatile int* depth) {
  // Each call takes at least 4 KB of stack, so an 8 MB stack lasts for about 2000 calls. The
  // volatile array, read again after the inner call returns, keeps the frame real and prevents a
  // tail call.
  volatile char frame[4096];
  frame[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  if (*depth > (1 << 30)) return 0;
  return Recurse(depth) + frame[0];
}

// Returns only when no fault happened, for instance when the temporary file could not be made;
// LauncherCrash then reports that.
void Fault(const std::string& kind) {
  if (kind == "segv") {
    *static_cast<volatile int*>(nullptr) = 1;
  } else if (kind == "bus") {
    // Reading a mapped page past the end of its file.
    char path[] = "/tmp/plvtool-bus-XXXXXX";
    // The new file is empty, so the whole mapped page lies past its end and touching it raises
    // SIGBUS. The name is unlinked at once and no file stays behind.
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
      ::unlink(path);
      void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (page != MAP_FAILED) std::printf("%d\n", *static_cast<volatile char*>(page));
    }
  } else if (kind == "ill") {
    __builtin_trap();
  } else if (kind == "fpe") {
    // volatile keeps the division for run time, where an integer division by zero raises SIGFPE on
    // x86.
    volatile int zero = 0;
    volatile int one = 1;
    std::printf("%d\n", one / zero);
  } else if (kind == "stack") {
    volatile int depth = 0;
    std::printf("%d\n", Recurse(&depth));
  } else if (kind == "trap") {
    __asm__ volatile("int3");
  } else if (kind == "abort") {
    std::abort();
  }
}

int LauncherCrash(const Args& args) {
  static const char* const kKinds[] = {"segv", "bus", "ill", "fpe", "stack", "trap", "abort"};
  if (args.empty()) return Fail("usage: plvtool launcher crash segv|bus|ill|fpe|stack|trap|abort [OPTIONS]");
  bool known = false;
  // The kind is checked before any option is parsed or anything is started.
  for (const char* k : kKinds) known = known || args[0] == k;
  if (!known) return Fail("launcher crash: unknown fault " + args[0]);
  LaunchOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string error;
    if (!ParseLaunchOption(args, &i, &o, &error)) return Fail("launcher crash: " + error);
  }
  if (!o.restartCommand.empty()) {
    o.commandLine = Utf8ToUtf16(o.restartCommand);
    o.commandLineGiven = true;
  }
  // Joined with commas, so --answer 1 --answer 7 becomes 1,7. CrashReport splits the text the same
  // way.
  std::string answers;
  for (int a : o.answers) answers += (answers.empty() ? "" : ",") + std::to_string(a);
  ::setenv(kAnswersVariable, answers.c_str(), 1);
  // The environment first: the report goes to its user data folder.
  AppEnvironment::Get()->Init();
  IQBAppLauncher* launcher = nullptr;
  const HRESULT hr = StartLauncher(o, &launcher);
  if (FAILED(hr)) return Fail("launcher crash: the launcher did not start: " + Hex(hr));
  // Output still in the buffer would be lost when the signal ends the process.
  std::fflush(stdout);
  Fault(args[0]);
  return Fail("launcher crash: no fault");
}

int CrashReport(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool --crash-report FILE");
  plvui::ScriptedDialogService dialogs;
  // Without the variable no answers are queued.
  if (const char* answers = std::getenv(kAnswersVariable)) {
    std::string list = answers;
    size_t start = 0;
    // For 1,7 the first round takes 1 and moves start to 2; the second finds no comma, takes 7 and
    // stops. An item that is not a number is skipped.
    while (start < list.size()) {
      const size_t comma = list.find(',', start);
      const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      uint64_t n = 0;
      if (ParseUnsigned(item, &n)) dialogs.AnswerMessageBox(static_cast<int>(n));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const int code = shell::RunCrashReport(args[0], [](const std::vector<std::string>& argv, const std::string& folder) {
    std::string line = "restart";
    for (const std::string& a : argv) line += " " + a;
    std::printf("%s\n", line.c_str());
    // Flushed before the new process starts, so this line comes ahead of its output.
    std::fflush(stdout);
    return shell::SpawnInFolder(argv, folder);
  });
  // The questions are listed after the report has finished, so their lines follow any restart
  // line.
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked())
    std::printf("message caption %s text %s\n", Quoted(Utf16ToUtf8(q.caption)).c_str(),
                Quoted(Utf16ToUtf8(q.text)).c_str());
  std::fflush(stdout);
  return code;
}

// plvtool shows crash reports itself (--crash-report), scripted.
const bool kReporterSet = [] {
  // Runs during static initialisation, before main, so the reporter is set for each plvtool
  // command.
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no ending zero, so the length it returns builds the string. If it fails, no
  // reporter is set here.
  if (n > 0) shell::SetCrashReporter(std::string(path, static_cast<size_t>(n)));
  return true;
}();

PLV_COMMAND("launcher start", "[--program NAME] [--auto-restart 0|1] [--hold MS] [--missing KEY|set] [-- ARG...]",
            LauncherStart);
PLV_COMMAND("launcher crash",
            "segv|bus|ill|fpe|stack|trap|abort [--program NAME] [--auto-restart 0|1] [--answer N]... "
            "[--restart-command TEXT]",
            LauncherCrash);
PLV_COMMAND("--crash-report", "FILE", CrashReport);

}  // namespace
}  // namespace plvtool
