/*
 * The receiving end of a crash: reads the file the handler wrote, logs and shows the report, and
 * starts the program again if the plan allows it and the user agrees. RunCrashReport drives it,
 * passing the path through ReadOwnFile and the text through ParseCrashFile before anything is
 * shown. It runs in its own process, so it may use the heap, streams and windows that the signal
 * handler must avoid.
 */
#include "studio/shell/CrashReport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/ui/User.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/app/StatusLog.h"
#include "studio/shell/InstanceChannel.h"

extern char** environ;

namespace shell {
namespace {

// Large enough for the handler's output: header and report each stay below 32 KiB.
constexpr size_t kMaxCrashFile = 64 * 1024;

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept as it stands, since nothing follows it to decode.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// The file when it is a regular file of ours directly inside the runtime folder.
bool ReadOwnFile(const std::string& path, std::string* text) {
  const std::string folder = InstanceRuntimeFolder();
  const size_t slash = path.find_last_of('/');
  // The folder part is compared as plain text, so a file in a subfolder or a differently spelled
  // path to the same folder is refused.
  if (folder.empty() || slash == std::string::npos || path.substr(0, slash) != folder) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor and not on the path, so the file examined is the one that gets
  // read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            static_cast<size_t>(st.st_size) <= kMaxCrashFile;
  if (ok) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < text->size()) {
      const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      // If the file ends early or a read fails, the text is cut to what arrived and the parser
      // decides whether it is complete.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text->resize(done);
  }
  ::close(fd);
  return ok;
}

void AppendToStatusLog(const std::string& folder, const std::string& base, const std::string& report) {
  if (folder.empty()) return;
  const std::u16string line =
      StatusLog::FormatLine(Utf8ToUtf16(report).c_str(), Utf8ToUtf16(base).c_str());
  std::ofstream out(folder + "/" + StatusLog::kFileName, std::ios::binary | std::ios::app);
  out << Utf16ToUtf8(line);
}

}  // namespace

bool ParseCrashFile(const std::string& text, CrashFile* out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "PLOVORA-CRASH 1") return false;
  *out = CrashFile{};
  while (std::getline(in, line)) {
    // Ends the keyed lines; the rest is taken raw, without unescaping. A file that stops before
    // this line is refused, as is one without a base name.
    if (line == "report") {
      std::ostringstream rest;
      rest << in.rdbuf();
      out->report = rest.str();
      return !out->base.empty();
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string key = line.substr(0, tab), value = Unescape(line.substr(tab + 1));
    // Unknown keys are skipped, while each "arg" line adds one argument, so their order in the
    // file is the order of the command line.
    if (key == "base") out->base = value;
    else if (key == "restart") out->autoRestart = value == "1";
    else if (key == "folder") out->startFolder = value;
    else if (key == "log") out->logFolder = value;
    else if (key == "arg") out->restartArgv.push_back(value);
  }
  return false;
}

bool SpawnInFolder(const std::vector<std::string>& argv, const std::string& folder) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child only; this process keeps its own working directory.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Success means the process was started; its exit is not waited for.
  return rc == 0;
}

int RunCrashReport(const std::string& path, const RestartStarter& start) {
  std::string text;
  CrashFile crash;
  // An unreadable or malformed file gives status 1 and stays in place; an accepted one is removed
  // before the first dialog.
  if (!ReadOwnFile(path, &text) || !ParseCrashFile(text, &crash)) return 1;
  ::unlink(path.c_str());
  // Logged before the message box, so the entry does not depend on the user closing it.
  AppendToStatusLog(crash.logFolder, crash.base, crash.report);
  InitUiApplication();
  const std::u16string caption = Utf8ToUtf16(crash.base) + u" - Unexpected Termination";
  MessageBoxW(nullptr, Utf8ToUtf16(crash.report).c_str(), caption.c_str(), MB_SETFOREGROUND | MB_TOPMOST);
  if (!crash.autoRestart) return 0;
  if (MessageBoxW(nullptr, u"Do you wish to restart the application?", u"Automatic Restart", MB_YESNO) != IDYES)
    return 0;
  // A caller's starter takes precedence and SpawnInFolder is the default. A failed restart is
  // shown to the user, but the status remains 0.
  const bool started = start ? start(crash.restartArgv, crash.startFolder) : SpawnInFolder(crash.restartArgv, crash.startFolder);
  if (!started) MessageBoxW(nullptr, u"Failed to restart, sorry!\n", u"Automatic Restart", MB_OK);
  return 0;
}

}  // namespace shell
