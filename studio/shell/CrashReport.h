// The crash reporter: the process the crash handler starts as
// "<program> --crash-report FILE". It reads the crash file (which must be a
// file of ours in the private runtime folder), removes it, adds the report to
// the user data folder's StatusLog.txt (prefix: the base name), shows it in a
// message box "<base> - Unexpected Termination" and, when the crashed process
// asked for automatic restarts, offers one and starts its command line in its
// start folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell {

struct CrashFile {
  std::string base;
  bool autoRestart = false;
  std::string startFolder;
  std::string logFolder;
  std::vector<std::string> restartArgv;
  std::string report;
};

// Parses the text of a crash file; false when it is not one.
bool ParseCrashFile(const std::string& text, CrashFile* out);

// Starts the restart; replaced by tools that print it first.
using RestartStarter = std::function<bool(const std::vector<std::string>& argv, const std::string& folder)>;

// 0 when the report was shown, 1 when the file was refused.
int RunCrashReport(const std::string& path, const RestartStarter& start = nullptr);

// Starts argv (searched on PATH) in folder with posix_spawn; true when it ran.
bool SpawnInFolder(const std::vector<std::string>& argv, const std::string& folder);

}  // namespace shell
